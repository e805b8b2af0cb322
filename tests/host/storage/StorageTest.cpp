/*
 * Exercises element streams, whole-storage operations and name tables against real folders on
 * disk. The storage tests write through ZipExtOStream or the static StgFile calls, then check the
 * result either through ZipExtIStream or by reading the plain file below the test folder, which
 * shows that an element path maps to a file path. Failures are provoked with FaultScope, which
 * acts on a named point while the scope object lives, and with refused names, modes and targets.
 * Writers must be closed, explicitly or by their destructor, before their element is compared. The
 * name table tests need no folder.
 */
#include "StorageFixture.h"

#include "host/storage/FileInfo.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using Kr_1_1::String;
using Tz::StgFile;
using Tz::ZipExtIStream;
using Tz::ZipExtOStream;
using host::testkit::FaultScope;

namespace {

// An ASSERT inside put leaves only put, so the calling test carries on and later checks may fail
// as a consequence. The explicit close() lets a late write error be reported, which the destructor
// could not do. get returns a marker text for an element that does not open, so that it differs
// from an empty one.
class Storage : public storage_test::TempFolder {
protected:
    // Writes an element through the stream and checks it closed cleanly.
    void put(const std::string& storage, const char* element, const std::string& bytes)
    {
        ZipExtOStream os(storage, element, 1);
        ASSERT_TRUE(os.isOpen()) << element;
        os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(os.close()) << element;
    }
    std::string get(const std::string& storage, const char* element)
    {
        ZipExtIStream is(storage, element, 1);
        if (!is.isOpen())
            return "<missing>";
        std::string s(is.size(), '\0');
        is.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    }
};

// The same seed gives the same bytes on every run. n must be well above 65536: the middle
// insertion starts at 65533, and n minus 8 would wrap around for a tiny n.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    // The bytes a text transformation would touch, at the start, across a buffer edge and at
    // the end.
    const std::string special("\r\n\x1A\0\n\r\r\n", 8);
    for (size_t at : {size_t(0), size_t(65536 - 3), n - special.size()})
        s.replace(at, special.size(), special);
    return s;
}

} // namespace

TEST_F(Storage, RandomBytesAreStoredAndReadBackExactly)
{
    const std::string bytes = randomBytes(1 << 20, 7);
    const std::filesystem::path reference = root() / "reference.bin";
    writeFile(reference, bytes);
    const std::string stg = path("project");

    // Each pass rewrites the same element, so modes 1 and 2 also have to replace the content left
    // by the pass before.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        {
            ZipExtOStream os;
            ASSERT_TRUE(os.open(stg, L"Scans\\1\\Dist0", mode, false, false));
            // Mixed write sizes go through the buffer and around it.
            os.write(bytes.data(), 10);
            // Single puts cover bytes 10 to 4999; the remaining 1043576 bytes then go out in one
            // write.
            for (size_t i = 10; i < 5000; ++i)
                os.put(bytes[i]);
            os.write(bytes.data() + 5000, static_cast<std::streamsize>(bytes.size() - 5000));
            EXPECT_EQ(os.size(), bytes.size());
            ASSERT_TRUE(os.close());
        }
        const std::filesystem::path file = root() / "project" / "Scans" / "1" / "Dist0";
        // cmp compares the files outside the stream classes, so an error made alike in writing and
        // reading cannot cancel itself out.
        const std::string cmd = "cmp -s '" + reference.string() + "' '" + file.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "stored bytes differ";

        ZipExtIStream is(String(), String(), 1);
        ASSERT_TRUE(is.open(stg, "Scans/1/Dist0", true));
        EXPECT_EQ(is.size(), bytes.size());
        std::string back(bytes.size(), '\0');
        is.read(back.data(), 3);
        // Reading single bytes up to 69999 crosses offset 65536, where one of the special
        // sequences lies.
        for (size_t i = 3; i < 70000; ++i)
            back[i] = static_cast<char>(is.get());
        is.read(back.data() + 70000, static_cast<std::streamsize>(bytes.size() - 70000));
        // The reads asked for exactly the stored count, so the end has not been touched yet and no
        // eofbit is set.
        EXPECT_TRUE(is.good());
        EXPECT_TRUE(back == bytes);
        // This get sets eofbit and failbit. seekg does nothing while failbit is set, so the flags
        // are cleared before positioning.
        EXPECT_EQ(is.get(), std::char_traits<char>::eof());
        // Positions are byte offsets.
        is.clear();
        // The special bytes start at 65533, so the four gets read offsets 65533 to 65536 and the
        // zero byte is the first one past the 64 KiB edge.
        is.seekg(65536 - 3);
        EXPECT_EQ(is.tellg(), std::streampos(65536 - 3));
        EXPECT_EQ(is.get(), '\r');
        EXPECT_EQ(is.get(), '\n');
        EXPECT_EQ(is.get(), 0x1A);
        EXPECT_EQ(is.get(), 0);
    }
}

TEST_F(Storage, StreamsAreUsableThroughTheirStandardBases)
{
    const std::string stg = path("p");
    std::unique_ptr<std::ostream> os = std::make_unique<ZipExtOStream>(stg, "a\\b", 0);
    *os << "line 1\r\n" << 42;
    os.reset();  // the destructor closes
    std::unique_ptr<std::istream> is = std::make_unique<ZipExtIStream>(stg, "a\\b");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(*is)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "line 1\r\n42");
}

TEST_F(Storage, ElementsAreNamedByPathFileInfoOrStorageLevel)
{
    const std::string stg = path("p");
    Tz::FileInfo info{String(stg)};
    info.setElementName(L"Scans\\1\\Grey0");
    {
        ZipExtOStream os(info, 1);
        ASSERT_TRUE(os.isOpen());
        os << "g0";
        Kr_1_1::SmartPtr<Tz::StgStorage> s = os.getStorage();
        ASSERT_TRUE(s);
        // One level for the storage root and one per folder of the element path: Scans\1\Grey0
        // gives "", Scans and Scans\1. The element itself is not a level.
        ASSERT_EQ(s->getNumStorages(), 3u);
        EXPECT_EQ(s->getStgStorage(0)->getFolder(), String(L""));
        EXPECT_EQ(s->getStgStorage(1)->getFolder(), String(L"Scans"));
        EXPECT_EQ(s->getStgStorage(2)->getFolder(), String(L"Scans\\1"));
        EXPECT_EQ(s->getStgStorage(Tz::StgStorage::INNERMOST)->getFolder(), String(L"Scans\\1"));
        // An index past the last level yields an empty pointer.
        EXPECT_FALSE(s->getStgStorage(3));
        // Another element beside the first one, through the innermost level.
        ZipExtOStream beside(s->getStgStorage(s->getNumStorages() - 1), L"Grey1", 1);
        ASSERT_TRUE(beside.isOpen());
        beside << "g1";
    }
    EXPECT_EQ(readFile(root() / "p" / "Scans" / "1" / "Grey0"), "g0");
    EXPECT_EQ(readFile(root() / "p" / "Scans" / "1" / "Grey1"), "g1");

    ZipExtIStream is(info);
    ASSERT_TRUE(is.isOpen());
    EXPECT_EQ(is.getElementName(), String(L"Scans\\1\\Grey0"));
    // 0xFFFFFFFF selects the innermost level as well, since Grey1 is found there with the two
    // bytes of "g1".
    ZipExtIStream byLevel(is.getStorage()->getStgStorage(0xFFFFFFFF), L"Grey1");
    EXPECT_EQ(byLevel.size(), 2u);

    // Unbound streams are good until an open fails; wide paths and std::filesystem entries
    // name elements as well.
    ZipExtIStream unbound(String(), String(), 1);
    EXPECT_TRUE(unbound.good());
    EXPECT_FALSE(unbound.isOpen());
    EXPECT_TRUE(unbound.open(std::wstring(String(stg).wstr()), std::filesystem::path("Scans") / "1" / "Grey1", 1));
    EXPECT_EQ(unbound.size(), 2u);
    // The stream was bound to Grey1 until here. A failed open drops that element too, which is why
    // the size falls back to 0.
    EXPECT_FALSE(unbound.open(stg, "Scans\\1\\Grey9", true));
    EXPECT_TRUE(unbound.fail());
    EXPECT_EQ(unbound.size(), 0u);
}

TEST_F(Storage, ElementOperationsWithinAndAcrossStorages)
{
    const std::string a = path("a");
    const std::string b = path("b");
    put(a, "Scans\\1\\Dist0", "dist");
    put(a, "Scans\\1\\Dist0.hdr", "hdr");
    put(a, "Scans\\1\\~Dist0.hdr", "new hdr");

    EXPECT_TRUE(StgFile::hasStreamDirect(a, L"Scans\\1\\Dist0"));
    EXPECT_FALSE(StgFile::hasStreamDirect(a, L"Scans\\1\\Dist1"));
    EXPECT_FALSE(StgFile::hasStreamDirect(a, L"Scans\\1"));  // a folder is no stream
    EXPECT_FALSE(StgFile::hasStreamDirect(b, L"Scans\\1\\Dist0"));

    // Rename over an existing element, by a short name (beside) and by a full element path.
    EXPECT_EQ(StgFile::renameElementDirect(a, L"Scans\\1\\~Dist0.hdr", L"Dist0.hdr"), 0);
    EXPECT_EQ(get(a, "Scans\\1\\Dist0.hdr"), "new hdr");
    EXPECT_FALSE(StgFile::hasStreamDirect(a, L"Scans\\1\\~Dist0.hdr"));
    // This target contains a separator, so it counts from the storage root and not from Scans\1;
    // the folder Moved comes into being on the way.
    EXPECT_EQ(StgFile::renameElementDirect(a, L"Scans\\1\\Dist0.hdr", L"Moved\\Dist0.h"), 0);
    EXPECT_EQ(get(a, "Moved\\Dist0.h"), "new hdr");
    // Renaming a missing element is an error, unlike removing one, which returns 0 below.
    EXPECT_EQ(StgFile::renameElementDirect(a, L"Scans\\1\\Missing", L"X"), 18);

    // Copy into another storage that does not exist yet, then over an existing element.
    EXPECT_EQ(StgFile::copyStreamsDirect(a, b, {String(L"Scans\\1\\Dist0"), String(L"Moved\\Dist0.h")}, 0), 0);
    EXPECT_EQ(get(b, "Scans\\1\\Dist0"), "dist");
    EXPECT_EQ(get(b, "Moved\\Dist0.h"), "new hdr");
    put(a, "Scans\\1\\Dist0", "dist v2");
    const std::set<String> one{String(L"Scans\\1\\Dist0")};
    EXPECT_EQ(StgFile::copyStreamsDirect(a, b, one), 0);
    EXPECT_EQ(get(b, "Scans\\1\\Dist0"), "dist v2");
    // A missing source element copies nothing.
    put(a, "Scans\\1\\Dist0", "dist v3");
    // Dist0 exists and now differs from the copy in b, so a partial copy would show up as "dist
    // v3".
    EXPECT_EQ(StgFile::copyStreamsDirect(a, b, {String(L"Scans\\1\\Dist0"), String(L"Nope")}, 0), 17);
    EXPECT_EQ(get(b, "Scans\\1\\Dist0"), "dist v2");
    // No temporaries are left behind.
    size_t files = 0;
    // Folders add 0 and files add 1; Scans/1/Dist0 and Moved/Dist0.h make the expected two.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root() / "b"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    // Remove: 0 for an existing and for a missing element.
    EXPECT_EQ(StgFile::removeElementDirect(b, L"Scans\\1\\Dist0"), 0);
    EXPECT_FALSE(StgFile::hasStreamDirect(b, L"Scans\\1\\Dist0"));
    EXPECT_EQ(StgFile::removeElementDirect(b, L"Scans\\1\\Dist0"), 0);
    EXPECT_EQ(StgFile::removeElementDirect(path("none"), L"X"), 0);
    EXPECT_EQ(StgFile::removeElementDirect(b, L"Scans"), 18);  // a folder, not a stream

    // The whole storage.
    StgFile stg(b, Tz::StgImplementation::DEFAULT);
    // The storage still holds Moved\Dist0.h, so remove has to delete a folder that is not empty.
    EXPECT_EQ(stg.remove(), 0);
    EXPECT_FALSE(std::filesystem::exists(root() / "b"));
}

TEST_F(Storage, FaultsLeaveElementsAsTheyWere)
{
    const std::string a = path("a");
    put(a, "E", "old");
    put(a, "~E", "new");

    struct Case {
        const char* point;
        int (*op)(const std::string&);
    };
    // Captureless lambdas convert to the plain function pointer in Case. As every operation must
    // fail and change nothing, each case starts from the same two elements.
    const Case cases[] = {
        {"storage.rename", [](const std::string& s) { return StgFile::renameElementDirect(s, L"~E", L"E"); }},
        {"storage.remove", [](const std::string& s) { return StgFile::removeElementDirect(s, L"E"); }},
        {"storage.copy", [](const std::string& s) { return StgFile::copyStreamsDirect(s, s + "2", {String(L"~E")}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // The scope ends with the iteration, so one fault point is active at a time and the reads
        // in get are not affected by it.
        FaultScope fault(c.point);
        EXPECT_EQ(c.op(a), 18);
        EXPECT_EQ(get(a, "E"), "old");
        EXPECT_EQ(get(a, "~E"), "new");
        // Only the copy case targets this second storage; a failed copy must not leave the element
        // there.
        EXPECT_FALSE(StgFile::hasStreamDirect(a + "2", L"~E"));
    }
    {
        FaultScope fault("storage.open.read");
        ZipExtIStream is(a, "E");
        EXPECT_FALSE(is.isOpen());
        EXPECT_TRUE(is.fail());
    }
    {
        FaultScope fault("storage.open.write");
        ZipExtOStream os(a, "E", 1);
        EXPECT_FALSE(os.isOpen());
        EXPECT_TRUE(os.fail());
    }
    // Opening for writing has to fail before the existing content is truncated.
    EXPECT_EQ(get(a, "E"), "old");
    // Without faults the rename goes through.
    EXPECT_EQ(StgFile::renameElementDirect(a, L"~E", L"E"), 0);
    EXPECT_EQ(get(a, "E"), "new");
}

TEST_F(Storage, WriteFaultSetsBadbitAfterTheByteBudget)
{
    const std::string a = path("a");
    const std::string bytes(300, 'x');
    FaultScope fault("storage.write", {.after = 100, .times = 1});
    ZipExtOStream os(a, "E", 2);
    ASSERT_TRUE(os.isOpen());
    os.write(bytes.data(), 100);
    // The 100 bytes use up the budget exactly, which is not yet an error.
    EXPECT_TRUE(os.good());
    // Byte 101 fails in the put itself, so in mode 2 the error is seen at once and not first at
    // close.
    os.put('y');
    EXPECT_TRUE(os.bad());
    EXPECT_FALSE(os.close());
    EXPECT_EQ(readFile(root() / "a" / "E"), std::string(100, 'x'));

    // A large write crosses the budget too.
    ZipExtOStream big(a, "F", 0);
    big.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(big.bad());
    // big is still open here, so the first 100 of its 300 bytes must have reached the file without
    // a close.
    EXPECT_EQ(readFile(root() / "a" / "F").size(), 100u);
}

TEST_F(Storage, ElementPathsMakeFoldersAndRefuseEscapes)
{
    const std::string a = path("a");
    put(a, "x\\y\\z", "deep");
    put(a, "m/n", "slash");
    put(a, "s\\~tmp", "tilde");
    EXPECT_EQ(readFile(root() / "a" / "x" / "y" / "z"), "deep");
    EXPECT_EQ(readFile(root() / "a" / "m" / "n"), "slash");
    // Written with a slash, found with a backslash: both separate folders.
    EXPECT_TRUE(StgFile::hasStreamDirect(a, L"m\\n"));

    // Covers empty names, absolute paths, empty components, dot components, a colon and control
    // characters. A dot component is refused even where the path would stay inside the storage.
    // The literal a\x01 is split from b because \x01b would be read as a single hex escape.
    const wchar_t* refused[] = {L"", L"\\abs", L"/abs", L"a\\\\b", L"a\\", L".", L"..", L"..\\escape",
                                L"a\\..\\..\\escape", L"a\\.\\b", L"c:x", L"a\x01" L"b", L"a\nb"};
    for (const wchar_t* e : refused) {
        SCOPED_TRACE(String(e).toUtf8());
        ZipExtOStream os(a, e, 1);
        EXPECT_FALSE(os.isOpen());
        EXPECT_TRUE(os.fail());
        // Inserting into a failed stream does nothing, so no file may appear from this.
        os << "data";
        ZipExtIStream is(a, e);
        EXPECT_FALSE(is.isOpen());
        EXPECT_FALSE(StgFile::hasStreamDirect(a, e));
        // A refused name gives 17, while a valid name that is merely absent gives 0 here.
        EXPECT_EQ(StgFile::removeElementDirect(a, e), 17);
        // The source exists, so only the target name can cause the refusal, and the source must
        // survive it.
        EXPECT_EQ(StgFile::renameElementDirect(a, L"x\\y\\z", e), 17);
        EXPECT_EQ(StgFile::copyStreamsDirect(a, a, {String(e)}), 17);
    }
    // From storage a, both ..\escape and a\..\..\escape would resolve to this path.
    EXPECT_FALSE(std::filesystem::exists(root() / "escape"));
    EXPECT_EQ(readFile(root() / "a" / "x" / "y" / "z"), "deep");
    // Modes other than 0..2 are refused.
    EXPECT_FALSE(ZipExtOStream(a, "q", 3).isOpen());
    EXPECT_FALSE(ZipExtOStream(String(), "q", 1).isOpen());
}

TEST_F(Storage, StorageFileModesAndArchivesAreReadOnly)
{
    const std::string a = path("a");
    StgFile missing(a);
    // Opening for reading does not create a storage; only CREATE makes the folder.
    EXPECT_FALSE(missing.open(Tz::StgMode::DIRECT_READ_EXCLUSIVE));
    EXPECT_TRUE(missing.open(Tz::StgMode::CREATE));
    EXPECT_TRUE(std::filesystem::is_directory(root() / "a"));
    put(a, "Scans\\1\\Signature", "sig!");
    StgFile stg(a, Tz::StgImplementation::DEFAULT);
    ASSERT_TRUE(stg.open(Tz::StgMode::DIRECT_READ_EXCLUSIVE));
    std::unique_ptr<ZipExtIStream> s = stg.openStream(L"Scans\\1\\Signature", Tz::StgMode::DIRECT_READ_EXCLUSIVE);
    ASSERT_TRUE(s->isOpen());
    EXPECT_EQ(s->size(), 4u);
    // openStream hands back a stream object even when the element is missing, so callers test
    // isOpen() and not the pointer.
    EXPECT_FALSE(stg.openStream(L"Scans\\1\\Missing", Tz::StgMode::DIRECT_READ)->isOpen());

    // A non-empty regular file is a scan archive: nothing writes to it.
    const std::string zip = path("scan.zip");
    writeFile(zip, "PK\x03\x04 not really");
    StgFile archive(zip);
    // Opening succeeds although the text after the first four bytes is no archive, so open does
    // not validate the content.
    EXPECT_TRUE(archive.open(Tz::StgMode::DIRECT_READ));
    EXPECT_FALSE(StgFile(zip).open(Tz::StgMode::CREATE));
    EXPECT_FALSE(ZipExtOStream(zip, "E", 1).isOpen());
    EXPECT_EQ(StgFile::removeElementDirect(zip, L"E"), 18);
    EXPECT_EQ(StgFile::renameElementDirect(zip, L"E", L"F"), 18);
    // The source element exists, so the error comes from the archive as target.
    EXPECT_EQ(StgFile::copyStreamsDirect(a, zip, {String(L"Scans\\1\\Signature")}), 18);
    EXPECT_EQ(readFile(zip), "PK\x03\x04 not really");

    // remove deletes a whole folder tree, so an empty path and the file system root are turned
    // down.
    EXPECT_EQ(StgFile(String(L"")).remove(), 17);
    EXPECT_EQ(StgFile(String(L"/")).remove(), 17);
}

TEST(ModelStrings, KeysAreSingleComponentsAndStable)
{
    // The last two rows show the fallback: a number without a name of its own becomes ModelString
    // plus the number.
    const std::pair<int, const wchar_t*> table[] = {
        {0, L"Root"}, {1, L"Scans"}, {7, L"Pictures"}, {17, L"AngularCalib"}, {19, L"DistCalib"},
        {20, L"Dist"}, {21, L"Color"}, {22, L"Grey"}, {23, L"Normal"}, {31, L"RowAngles"},
        {33, L"DataStream"}, {37, L"ScanParam"}, {42, L"RefPicture"}, {47, L"Messages"},
        {50, L"ScanLog"}, {51, L"ReferencePicture"}, {52, L"Signature"}, {56, L"RosBridge"},
        {57, L"HashList"}, {60, L"LiveTrajectory"}, {61, L"SequenceId"}, {62, L"PreviousHashLists"},
        {2, L"ModelString2"}, {99, L"ModelString99"}};
    for (auto [n, text] : table)
        EXPECT_EQ(Tz::ModelStrings::key(n), String(text)) << n;

    for (int n = 0; n < 256; ++n) {
        const String k = Tz::ModelStrings::key(n);
        EXPECT_TRUE(Tz::ElementPath::isValidComponent(k.view())) << n;
        EXPECT_EQ(k.find(L' '), std::wstring::npos) << n;
        // Numbered data and bridge streams are found by these prefixes.
        for (int prefixed : {33, 56}) {
            // A key trivially starts with itself, so it is skipped. Any other key beginning with
            // DataStream or RosBridge would be mistaken for a numbered stream.
            if (n != prefixed) {
                EXPECT_FALSE(k.startsWith(Tz::ModelStrings::key(prefixed))) << n;
            }
        }
    }
    EXPECT_EQ(Tz::AttrStrings::key(5), String(L"AttrString5"));
    EXPECT_EQ(Tz::ObjNames::key(3), String(L"ObjName3"));
    EXPECT_EQ(Tz::AttrNames::key(64), String(L"AttrName64"));
}

TEST(ModelStrings, StreamHeaderNames)
{
    const String b(L"Scans\\1\\Dist");
    EXPECT_EQ(Tz::getDefaultStreamHeaderExtension(), String(L".hdr"));
    // The old name shortens the extension: Dist0.hdr becomes Dist0.h.
    EXPECT_EQ(Tz::getOldStreamHeaderName(b + L"0" + Tz::getDefaultStreamHeaderExtension()), b + L"0.h");
    // A name without the header extension comes back unchanged.
    EXPECT_EQ(Tz::getOldStreamHeaderName(b + L"0"), b + L"0");
}
