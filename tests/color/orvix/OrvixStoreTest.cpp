// The accessory's calibrations in the application's data store.
#include "OrvixTestSupport.h"

#include "color/orvix/OrvixFileStore.h"
#include "support/OrvixScene.h"
#include "support/TempFolder.h"

#include "host/imvex/Imvex.h"
#include "host/model/DataStore.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/ServiceScope.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <cmath>
#include <limits>

using namespace Tz;
using kelvo::test::OrvixScene;
using kelvo::test::SpecificationRegistryScope;
using Store = host::testkit::ServiceScope<IDataStoreService>;

namespace {

// Copies by iterators, so a NUL inside the text is kept and the length stays exact.
std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// An item as another scan's calibration would have stored it.
StoreItemDescription item(std::unordered_map<std::string, std::string> metadata)
{
    // Kind and content type match what addCalibration writes, so these items are found by the same
    // queries as real ones.
    return StoreItemDescription{"ORVIX_METADATA", "application/json", std::move(metadata)};
}

// All six parameters are strings, so a swapped pair still compiles. The order is scan, mount,
// device, scanner, time, release.
std::unordered_map<std::string, std::string> full(const std::string& uuid, const std::string& mount,
                                                  const std::string& serial, const std::string& scanner,
                                                  const std::string& time, const std::string& version)
{
    // Gives seven of the nine keys that addCalibration stores; ScanName and NumDNGImages are left
    // out. The library version is the current one, and tests that need an old item overwrite it.
    return {{"ScanUUID", uuid},      {"MountId", mount},
            {"OrvixId", serial},     {"ScannerId", scanner},
            {"ScanRecordingTime", time}, {"TRAVOVersion", version},
            {"ImvexVersion", Imvex::ComputeEngine::Version::longString}};
}

const std::string OTHER = "00000000-0000-0000-0000-0000000000aa";
const std::string SERIAL = "ORVIX-0001";  // of orvixIndexText

} // namespace

TEST(OrvixStore, WithoutTheServiceNothingHappens)
{
    SpecificationRegistryScope registry;
    // A null service stands for a host without a data store. Each call then returns false or an
    // empty value.
    Store none(nullptr);
    OrvixScene scene;
    scene.addComplete(2);
    host::testkit::LogCapture log;
    EXPECT_FALSE(OrvixFileStore::addCalibration(scene.scan(), bytes("{}")));
    EXPECT_EQ(OrvixFileStore::getCalibration(scene.scan()), "");
    EXPECT_TRUE(OrvixFileStore::getCalibWithUUIDandIMlibVer(scene.scan()).empty());
    EXPECT_FALSE(OrvixFileStore::removeAllCalibrations());
    // A missing store is an ordinary condition and must not leave a log entry.
    EXPECT_TRUE(log.records().empty());
}

TEST(OrvixStore, AddingStoresOneItemPerScanAndLibraryVersion)
{
    SpecificationRegistryScope registry;
    auto store = std::make_shared<InMemoryDataStore>();
    Store scope(store);
    // An image without an index matches no source kind, so there is no device information to store
    // and the call returns false.
    OrvixScene noDevice;
    noDevice.addImage("img00.tif");
    EXPECT_FALSE(OrvixFileStore::addCalibration(noDevice.scan(), bytes("{}")));

    OrvixScene scene;
    scene.addComplete(3);
    EXPECT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes("{\"yawOffset\": 0.02}")));
    // The second call succeeds although it stores nothing: an item for this scan and library
    // version exists already. The data read back below is still the first text, with 0.02.
    EXPECT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes("{\"yawOffset\": 0.03}")));
    const auto items = store->findItems([](const StoreItem&) { return true; });
    ASSERT_EQ(items.size(), 1u);
    // The reference points into `items`, a local list that outlives its use, also after the second
    // store takes over.
    const StoreItemDescription& d = items[0].description;
    EXPECT_EQ(d.kind, "ORVIX_METADATA");
    EXPECT_EQ(d.contentType, "application/json");
    EXPECT_EQ(d.metadata.size(), 9u);
    EXPECT_EQ(d.metadata.at("ScanUUID"), scene.scan().getScanId().str().toUtf8());
    EXPECT_EQ(d.metadata.at("ScanName"), "Scan 001");
    EXPECT_EQ(d.metadata.at("OrvixId"), SERIAL);
    EXPECT_EQ(d.metadata.at("MountId"), "mount-1");
    EXPECT_EQ(d.metadata.at("TRAVOVersion"), "1.0.0");
    EXPECT_EQ(d.metadata.at("ImvexVersion"), "0.0.0-standin");
    EXPECT_EQ(d.metadata.at("ScannerId"), "SCANNER-7");
    // Times are stored as text with six decimals; the scene was recorded at 1000.
    EXPECT_EQ(d.metadata.at("ScanRecordingTime"), "1000.000000");
    // This is the number of image objects in the scene, three here.
    EXPECT_EQ(d.metadata.at("NumDNGImages"), "3");
    EXPECT_EQ(store->readItemData(items[0]), bytes("{\"yawOffset\": 0.02}"));

    // An item of an older library version for this scan does not count: a second item.
    auto older = std::make_shared<InMemoryDataStore>();
    // From here on the service is the second store, so the first store's item can't hide what the
    // next call does.
    Store olderScope(older);
    // A copy of the real metadata in which only the library version is changed, so that key alone
    // decides that the old item does not count.
    auto meta = d.metadata;
    meta["ImvexVersion"] = "0.0.0-old";
    older->addItem(item(meta), bytes("old"));
    EXPECT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes("new")));
    EXPECT_EQ(older->findItems([](const StoreItem&) { return true; }).size(), 2u);
    // Both items belong to this scan, but only the one of the current library version is returned.
    EXPECT_EQ(OrvixFileStore::getCalibWithUUIDandIMlibVer(scene.scan()), std::vector<std::string>{"new"});
}

TEST(OrvixStore, RecordingTimeIsTheCFormUnderAnyLocale)
{
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // German writes a decimal comma. Formatting by the locale would give "1,500000", and parsing
    // by it would stop after the 1.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "locales-all is missing";
    EXPECT_EQ(Orvix::recordingTimeText(1.5), "1.500000");
    EXPECT_EQ(Orvix::parseRecordingTime("1.500000"), 1.5);
    SpecificationRegistryScope registry;
    auto store = std::make_shared<InMemoryDataStore>();
    Store scope(store);
    OrvixScene scene;
    scene.addComplete(1);
    // A time with a fraction is needed here, as a whole number would not be enough to tell whether
    // parsing keeps the decimals.
    scene.scan().setRecordingTime(1.5);
    EXPECT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes("{}")));
    // The locale belongs to the whole process, so it is put back before the last check, where a
    // failure can no longer leave it changed.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(store->findItems([](const StoreItem&) { return true; })[0].description.metadata.at("ScanRecordingTime"),
              "1.500000");
}

// A better kind of match wins however far its time is. Within one kind the distance to 1000
// decides: 900 is 100 away, while 1300 and 700 are 300 away. Times 1100 and 900 tie, and then
// release 1.10.0 beats 1.9.0, as the parts are compared as numbers and not as text.
TEST(OrvixStore, BestCalibrationByPriorityThenTimeThenRelease)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;  // recorded at 1000, scanner SCANNER-7, mount-1
    scene.addComplete(1);
    const std::string own = scene.scan().getScanId().str().toUtf8();
    struct Case {
        const char* what;
        // Metadata and data of each item, in the order of storing. In the cases about priority the
        // item that must lose comes first and is nearer in time, so neither order nor time can
        // produce the expected answer.
        std::vector<std::pair<std::unordered_map<std::string, std::string>, std::string>> items;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"another device only", {{full(OTHER, "m9", "ORVIX-9", "S", "1000", "1.0.0"), "x"}}, ""},
        {"the scan's own over its mount",
         {{full(OTHER, "mount-1", SERIAL, "SCANNER-7", "1000", "1.0.0"), "mount"},
          {full(own, "m9", "ORVIX-9", "S", "5000", "1.0.0"), "own"}},
         "own"},
        {"the mount over device and scanner",
         {{full(OTHER, "m9", SERIAL, "SCANNER-7", "1000", "1.0.0"), "device+scanner"},
          {full(OTHER, "mount-1", "ORVIX-9", "S", "9000", "1.0.0"), "mount"}},
         "mount"},
        {"device and scanner over device",
         {{full(OTHER, "m9", SERIAL, "S", "1000", "1.0.0"), "device"},
          {full(OTHER, "m9", SERIAL, "SCANNER-7", "9000", "1.0.0"), "device+scanner"}},
         "device+scanner"},
        {"the device alone", {{full(OTHER, "m9", SERIAL, "S", "1000", "1.0.0"), "device"}}, "device"},
        {"nearest in time",
         {{full(OTHER, "mount-1", "X", "S", "1300", "1.0.0"), "far"},
          {full(OTHER, "mount-1", "X", "S", "900", "1.0.0"), "near"},
          {full(OTHER, "mount-1", "X", "S", "700", "1.0.0"), "farther"}},
         "near"},
        {"same time: the newer release",
         {{full(OTHER, "mount-1", "X", "S", "1100", "1.9.0"), "1.9"},
          {full(OTHER, "mount-1", "X", "S", "900", "1.10.0"), "1.10"}},
         "1.10"},
        {"a key missing: never matches", {{{{"OrvixId", SERIAL}}, "bare"}}, "bare"},
    };
    for (const Case& c : cases) {
        // Each case starts with a store of its own, so items of an earlier case can't win.
        auto store = std::make_shared<InMemoryDataStore>();
        Store scope(store);
        for (const auto& [meta, data] : c.items)
            store->addItem(item(meta), bytes(data));
        // This case has no answer to compare: the item matches by its device, and reading its
        // absent keys throws. Its `expected` text is not used.
        if (std::string(c.what).starts_with("a key missing")) {
            // Matched by the device alone, but without its recording time and release.
            EXPECT_THROW(OrvixFileStore::getCalibration(scene.scan()), std::out_of_range) << c.what;
            continue;
        }
        EXPECT_EQ(OrvixFileStore::getCalibration(scene.scan()), c.expected) << c.what;
    }
}

TEST(OrvixStore, BadCandidatesRaiseBeforeSorting)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.addComplete(1);
    // The first three are read as numbers by common parsers but can't be ordered by distance; the
    // others are no number, empty, or a number with text behind it. Each must raise
    // invalid_argument. A NaN distance would break the ordering that a sort relies on.
    for (const std::string time : {"nan", "inf", "-inf", "soon", "", "1.5x"}) {
        auto store = std::make_shared<InMemoryDataStore>();
        Store scope(store);
        // Forty good candidates, with times 900 to 939, surround the search with valid answers. A
        // single bad item must still raise and not be passed over.
        for (int i = 0; i < 40; ++i)
            store->addItem(item(full(OTHER, "mount-1", "X", "S", std::to_string(900 + i), "1.0.0")), bytes("ok"));
        store->addItem(item(full(OTHER, "mount-1", "X", "S", time, "1.0.0")), bytes("bad"));
        EXPECT_THROW(OrvixFileStore::getCalibration(scene.scan()), std::invalid_argument) << time;
    }
    auto store = std::make_shared<InMemoryDataStore>();
    Store scope(store);
    // The time is good here and only the release is absent. A missing key raises out_of_range,
    // unlike a malformed time, even though a complete candidate of the same time exists.
    auto noRelease = full(OTHER, "mount-1", "X", "S", "1000", "1.0.0");
    noRelease.erase("TRAVOVersion");
    store->addItem(item(full(OTHER, "mount-1", "X", "S", "1000", "1.0.0")), bytes("ok"));
    store->addItem(item(noRelease), bytes("bad"));
    EXPECT_THROW(OrvixFileStore::getCalibration(scene.scan()), std::out_of_range);
}

TEST(OrvixStore, ThisScansItemsAndRemovingAll)
{
    SpecificationRegistryScope registry;
    auto store = std::make_shared<InMemoryDataStore>();
    Store scope(store);
    OrvixScene scene;
    scene.addComplete(1);
    const std::string own = scene.scan().getScanId().str().toUtf8();
    // Among the items of this scan only those with the current library version count, and they
    // come back in the order of storing: "first", then "second".
    store->addItem(item(full(own, "a", "b", "c", "1", "1.0.0")), bytes("first"));
    store->addItem(item(full(OTHER, "a", "b", "c", "1", "1.0.0")), bytes("other scan"));
    auto old = full(own, "a", "b", "c", "1", "1.0.0");
    old["ImvexVersion"] = "0.0.0-old";
    store->addItem(item(old), bytes("old library"));
    store->addItem(item(full(own, "a", "b", "c", "2", "1.0.0")), bytes("second"));
    store->addItem(StoreItemDescription{"OTHER_KIND", "text/plain", {}}, bytes("keep"));
    EXPECT_EQ(OrvixFileStore::getCalibWithUUIDandIMlibVer(scene.scan()),
              (std::vector<std::string>{"first", "second"}));
    // Removal goes by kind and not by scan: the items of the other scan and of the old library go
    // too, and only the item of another kind stays.
    EXPECT_TRUE(OrvixFileStore::removeAllCalibrations());
    const auto left = store->findItems([](const StoreItem&) { return true; });
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].description.kind, "OTHER_KIND");
}

TEST(OrvixStore, AFolderStoreKeepsItemsForTheNextStore)
{
    SpecificationRegistryScope registry;
    kelvo::test::TempFolder dir;
    OrvixScene scene;
    scene.addComplete(2);
    // The length of 22 counts 19 characters of JSON, CR, LF and a closing NUL. Without it the NUL
    // would be lost before the text reaches the store.
    const std::string calibration("{\"yawOffset\": 0.01}\r\n\0", 22);
    {
        // The test keeps no other pointer to this store, so what the second store knows must come
        // from the folder.
        Store scope(std::make_shared<FolderDataStore>(dir.path() / "store"));
        ASSERT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes(calibration)));
    }
    auto second = std::make_shared<FolderDataStore>(dir.path() / "store");
    Store scope(second);
    EXPECT_EQ(OrvixFileStore::getCalibration(scene.scan()), calibration);
    // The item read back from the folder counts as existing, so this adds nothing and one item
    // remains.
    EXPECT_TRUE(OrvixFileStore::addCalibration(scene.scan(), bytes("again")));
    ASSERT_EQ(second->findItems([](const StoreItem&) { return true; }).size(), 1u);
    // Store order survives; an unreadable description is skipped with a warning.
    second->addItem(item(full(OTHER, "a", "b", "c", "1", "1.0.0")), bytes("two"));
    // The name has the form of an item's id, so the file is taken for a description, but its JSON
    // does not parse.
    std::ofstream(dir.path() / "store" / "11111111-2222-3333-4444-555555555555.json") << "{broken";
    // Capturing starts after the broken file is written, and the fresh store in the next statement
    // has to read the folder anew. The single warning therefore belongs to that reading.
    host::testkit::LogCapture log;
    const auto items = FolderDataStore(dir.path() / "store").findItems([](const StoreItem&) { return true; });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].description.metadata.at("ScanUUID"), OTHER);
    EXPECT_EQ(log.count(3), 1u);
    // The service is still `second`; the check that follows opens another store on the folder to
    // show that the items are gone from disk too.
    EXPECT_TRUE(OrvixFileStore::removeAllCalibrations());
    EXPECT_TRUE(FolderDataStore(dir.path() / "store").findItemsOfKind("ORVIX_METADATA").empty());
}
