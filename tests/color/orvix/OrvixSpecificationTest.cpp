// The source kind registry and the scan queries of the panoramic camera accessory.
#include "OrvixTestSupport.h"

#include "color/orvix/SourceSpecification.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "scan/Scan2DataBase.h"
#include "support/OrvixScene.h"
#include "support/TempFolder.h"

#include "host/model/Object.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

using namespace Tz::Orvix;
using kelvo::test::OrvixScene;
using kelvo::test::SpecificationRegistryScope;

namespace {

// Accepts every scan, answers only what the tests ask, and counts its matches.
class AcceptAll : public IOrvixSourceSpecification {
public:
    // The tag is the only thing that differs between two instances, so a test can tell which
    // registered object answered a query.
    explicit AcceptAll(std::string tag) : tag(std::move(tag)) {}
    Tz::IOMessages::IOResult attachCalibration(Tz::PtSetObject&, std::vector<char>) const override { return 0; }
    bool isRawImage(const Tz::GenericBinaryObjectV2&) const override { return true; }
    bool isCalibrationObject(const Tz::GenericBinaryObjectV2&) const override { return false; }
    Kr_1_1::SmartPtr<const Tz::GenericBinaryObjectV2> findIndex(const Tz::PtSetObject&) const override { return {}; }
    Kr_1_1::String getImageName(const Tz::GenericBinaryObjectV2&) const override { return Kr_1_1::String(L""); }
    std::optional<DeviceInfo> extractDeviceInfo(const Tz::PtSetObject&) const override
    {
        // The tag is returned as both device fields, so reading serialNumber shows which
        // specification the registry picked.
        return DeviceInfo{tag, tag};
    }
    bool hasColorizationFlag() const override { return false; }
    bool usesCalibrationForAllScans() const override { return false; }
    Tz::IOMessages::IOResult prepareInput(const Tz::PtSetObject&, Imvex::Coloring::Input&,
                                      std::function<bool(OrvixImage&)>&) const override
    {
        return 0;
    }
    // Together with isRawImage, which also says yes to everything, this lets a scene with a single
    // image object match. The scene needs no index object of its own.
    bool hasIndex(const Tz::PtSetObject&) const override { return true; }
    std::string tag;
};

// Runs a shell command and returns what it wrote to standard output. The exit status is dropped
// and a failed start gives an empty string, so callers notice a missing tool only because the text
// they compare does not match.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    // fgets takes at most 255 characters a time, so a longer line arrives in several pieces that
    // are joined unchanged.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    ::pclose(p);
    return out;
}

} // namespace

TEST(OrvixSpecification, AnEmptyRegistryAnswersNoEverywhere)
{
    // The scene below would match the stationary-scan kind. With the registry left empty, each
    // negative answer comes from the lack of a specification and not from the scan's content.
    SpecificationRegistryScope registry(false);
    OrvixScene scene;
    scene.addComplete(2);
    scene.addCalibration("{}");
    EXPECT_FALSE(isOrvixScan(scene.scan()));
    EXPECT_FALSE(isOrvixCalibrationScan(scene.scan()));
    EXPECT_FALSE(extractDeviceInfo(scene.scan()).has_value());
    EXPECT_FALSE(findIndex(scene.scan()));
    EXPECT_TRUE(findRawImages(scene.scan()).empty());
    EXPECT_TRUE(findCalibrationGBOs(scene.scan()).empty());
    std::vector<std::string> texts;
    // Collecting calibrations without a specification is no error: the result is 0 and the list
    // stays empty. Attaching one is refused with 27.
    EXPECT_EQ(getCalibrationsFromTree(scene.scan(), texts), 0);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(attachCalibration(scene.scan(), {'x'}), 27);
    // The four children are the ones the scene set up, so the refused attach left no object
    // behind.
    EXPECT_EQ(scene.scan().getNumChildren(), 4u);
}

TEST(OrvixSpecification, IndexAndImagesAreBothNeeded)
{
    SpecificationRegistryScope registry;
    OrvixScene indexOnly;
    indexOnly.addIndexOf(2);
    OrvixScene imagesOnly;
    imagesOnly.addImage("img00.tif");
    OrvixScene both;
    both.addComplete(1);
    // Each scene is checked through the registry lookup and through isOrvixScan, so both must
    // agree that one half of the data is not enough.
    EXPECT_FALSE(SourceSpecification::findSpecification(indexOnly.scan()));
    EXPECT_FALSE(SourceSpecification::findSpecification(imagesOnly.scan()));
    EXPECT_FALSE(isOrvixScan(indexOnly.scan()));
    EXPECT_FALSE(isOrvixScan(imagesOnly.scan()));
    EXPECT_TRUE(isOrvixScan(both.scan()));
    // A raw image needs both its kind and its content type.
    OrvixScene wrongType;
    wrongType.addIndexOf(1);
    // The kind ORVIX_PICTURE fits and an index is present, so the type image/tiff alone is what
    // makes this scan fail.
    wrongType.add("x", "image/tiff", "ORVIX_PICTURE", "Orvix/img00.tif");
    EXPECT_FALSE(isOrvixScan(wrongType.scan()));
}

TEST(OrvixSpecification, NameOrderReplaceAndUnregister)
{
    SpecificationRegistryScope registry(false);
    OrvixScene scene;
    // The lookup needs a raw image object to show to a specification. AcceptAll takes whichever it
    // gets, so one image is enough.
    scene.addImage("a.tif");
    // "b" is registered before "a" on purpose: the answer "a" then proves that specifications are
    // tried in name order and not in order of registration.
    SourceSpecification::registerSpecification("b", std::make_shared<const AcceptAll>("b"));
    SourceSpecification::registerSpecification("a", std::make_shared<const AcceptAll>("a"));
    EXPECT_EQ(extractDeviceInfo(scene.scan())->serialNumber, "a");
    // Registering a used name replaces its entry. The list of names further down still holds "a"
    // once, with "a2" answering for it.
    SourceSpecification::registerSpecification("a", std::make_shared<const AcceptAll>("a2"));
    EXPECT_EQ(extractDeviceInfo(scene.scan())->serialNumber, "a2");
    // Removing a name that was never registered must leave the other entries alone and must not
    // fail.
    SourceSpecification::unregisterSpecification("unknown");
    EXPECT_EQ(SourceSpecification::names(), (std::vector<std::string>{"a", "b"}));
    SourceSpecification::unregisterSpecification("a");
    EXPECT_EQ(extractDeviceInfo(scene.scan())->serialNumber, "b");
}

TEST(OrvixSpecification, RegisterAndFindFromFourThreads)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.addComplete(2);
    std::vector<std::thread> threads;
    // The threads only count, and the check runs on the main thread after the joins. The counter
    // is atomic because all four threads raise it.
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has its own name, z0 to z3, so no thread can remove an entry that
                // another one has just registered.
                const std::string name = "z" + std::to_string(t);
                SourceSpecification::registerSpecification(name, createStationaryScansSourceSpecification());
                // StationaryScan stays registered throughout, and the thread's own entry is
                // present as well, so every lookup must succeed: 4 threads times 200 rounds gives
                // the 800 expected below.
                if (SourceSpecification::findSpecification(scene.scan()))
                    ++found;
                SourceSpecification::unregisterSpecification(name);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found.load(), 800);
    // Each round removes what it added, so only the entry from the registry scope may be left.
    EXPECT_EQ(SourceSpecification::names(), std::vector<std::string>{"StationaryScan"});
}

TEST(OrvixSpecification, CalibrationScanByTheSensorAttribute)
{
    SpecificationRegistryScope registry;
    struct Case {
        const char* what;
        kelvo::test::OrvixSceneOptions options;
        // Tells whether the scene also gets index and images. Without them the attribute must not
        // count, even when it is 1.
        bool complete;
        bool expected;
    };
    // `absent` keeps the default options, which stand for a sensor attribute that was not set at
    // all. That must read like 0.
    kelvo::test::OrvixSceneOptions zero, one, absent, noPoints;
    zero.calibrationAttr = 0;
    one.calibrationAttr = 1;
    noPoints.withoutPointSet = true;
    for (const Case& c : {Case{"0", zero, true, false}, Case{"1", one, true, true}, Case{"absent", absent, true, false},
                          Case{"no point set", noPoints, true, false}, Case{"1, no accessory data", one, false, false}}) {
        OrvixScene scene(c.options);
        if (c.complete)
            scene.addComplete(1);
        EXPECT_EQ(isOrvixCalibrationScan(scene.scan()), c.expected) << c.what;
    }
    // A scan point set without scanner parameters.
    OrvixScene bare(one);
    bare.addComplete(1);
    auto* points = dynamic_cast<Tz::Scan2DataBase*>(bare.scan().getPointSet().get());
    // Stops the test here if the scene holds another type of point set, as the next line writes
    // through the pointer.
    ASSERT_NE(points, nullptr);
    points->scannerParam = nullptr;
    EXPECT_FALSE(isOrvixCalibrationScan(bare.scan()));
}

TEST(OrvixSpecification, CalibrationIdIsTheSha1TextWithItsNul)
{
    kelvo::test::TempFolder dir;
    // The fixed seed gives the same 1 MiB block (1 << 20 bytes) on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(45);
    std::vector<char> random(1 << 20);
    for (char& c : random)
        c = static_cast<char>(rng());
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::vector<char>>>{
             {"empty", {}}, {"abc", {'a', 'b', 'c'}}, {"1 MiB", random}}) {
        const std::string id = computeCalibrationId(bytes);
        // SHA-1 has 20 bytes, which makes 40 hex digits, and the closing NUL is part of the
        // string, hence 41. A wrong length ends the test before the digits are cut out.
        ASSERT_EQ(id.size(), 41u) << what;
        EXPECT_EQ(id.back(), '\0') << what;
        const std::string digits = id.substr(0, 40);
        const auto file = dir.path() / "bytes";
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the external tools read it.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(run("sha1sum '" + file.string() + "'").substr(0, 40), digits) << what;
        // With -r openssl prints the digest first, as sha1sum does. Its default output starts with
        // a label, and the first 40 characters would not be the digest.
        const std::string openssl = run("openssl dgst -sha1 -r '" + file.string() + "'");
        EXPECT_EQ(openssl.substr(0, 40), digits) << what;
        // Unchanged through a host string (UTF-8) and the name attribute of an attached object.
        const Kr_1_1::String host{std::string_view(id)};
        EXPECT_EQ(host.size(), 41u);
        EXPECT_EQ(host.toUtf8(), id);
    }
    // These fixed digests hold without the external tools. The NUL is appended separately because
    // the literal is cut at 40 characters.
    EXPECT_EQ(computeCalibrationId({'a', 'b', 'c'}), std::string("a9993e364706816aba3e25717850c26c9cd0d89d", 40) + '\0');
    EXPECT_EQ(computeCalibrationId({}), std::string("da39a3ee5e6b4b0d3255bfef95601890afd80709", 40) + '\0');

    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.addComplete(1);
    ASSERT_EQ(attachCalibration(scene.scan(), {'a', 'b', 'c'}), 0);
    const auto objects = findCalibrationGBOs(scene.scan());
    ASSERT_EQ(objects.size(), 1u);
    // The id serves as the object's path with its NUL included: both sides are compared as strings
    // of 41 characters.
    EXPECT_EQ(objects[0]->getPath().toUtf8(), computeCalibrationId({'a', 'b', 'c'}));
}

TEST(OrvixSpecification, CalibrationsFromTheTree)
{
    SpecificationRegistryScope registry;
    kelvo::test::TempFolder dir;
    OrvixScene scene;
    scene.addComplete(1);
    // The length is given because the text has a NUL inside: 7 characters of JSON, CR and LF, the
    // NUL and "tail" make 14. Reading must not stop at the NUL.
    const std::string first("{\"a\":1}\r\n\0tail", 14);
    scene.addCalibration(first);
    // A file object whose file is missing: no stream.
    scene.addFile((dir.path() / "missing.json").string(), "application/json", "ORVIX_CALIBRATION", "x");
    scene.addCalibration("{\"b\":2}");
    std::vector<std::string> texts;
    // One unreadable object gives the result 209 but does not end the search: the calibrations
    // before and after it are both delivered, in tree order.
    EXPECT_EQ(getCalibrationsFromTree(scene.scan(), texts), 209);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], first);
    EXPECT_EQ(texts[1], "{\"b\":2}");

    // A file object above 16 MiB is not read, as one without stream; a file object that
    // opens is read from its file ('\' separators made native).
    const auto big = dir.path() / "big.json";
    {
        std::ofstream out(big, std::ios::binary);
        // 17 blocks of 1 MiB make 17 MiB, just above the limit. The inner scope closes the file
        // before anything reads it.
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 17; ++i)
            out << block;
    }
    const auto small = dir.path() / "small.json";
    std::ofstream(small, std::ios::binary) << "{\"c\":3}";
    OrvixScene files;
    files.addComplete(1);
    files.addFile(big.string(), "application/json", "ORVIX_CALIBRATION", "big");
    std::string windows = small.string();
    // On a system with '/' separators this path opens only if the reader converts it, so the text
    // of small.json in the result proves the conversion.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    files.addFile(windows, "application/json", "ORVIX_CALIBRATION", "small");
    std::vector<std::string> read;
    EXPECT_EQ(getCalibrationsFromTree(files.scan(), read), 209);
    EXPECT_EQ(read, std::vector<std::string>{"{\"c\":3}"});
}

TEST(OrvixSpecification, AttachedCalibrationsAreObjectsOfTheirId)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.addComplete(1);
    const std::vector<char> bytes{'{', '}'};
    ASSERT_EQ(attachCalibration(scene.scan(), bytes), 0);
    // Attaching the same bytes again is not treated as a duplicate. It adds a second object with
    // the same path, since the id depends on the content alone.
    ASSERT_EQ(attachCalibration(scene.scan(), bytes), 0);
    const auto objects = findCalibrationGBOs(scene.scan());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->getPath(), objects[1]->getPath());
    EXPECT_NE(objects[0].get(), objects[1].get());
    EXPECT_EQ(objects[0]->getFormat().toUtf8(), "application/json");
    EXPECT_EQ(objects[0]->getContext().toUtf8(), "ORVIX_CALIBRATION");
    EXPECT_EQ(objects[0]->getAddMode(), Tz::Object::ADD_CHILD_48);
    {
        // The fault lasts for this block only. While it is active, attachCalibration must return
        // 37906 instead of 0, and the count after the block shows that no third object was left in
        // the scan.
        host::testkit::FaultScope fault("object.addChild");
        EXPECT_EQ(attachCalibration(scene.scan(), bytes), 37906);
    }
    EXPECT_EQ(findCalibrationGBOs(scene.scan()).size(), 2u);
}
