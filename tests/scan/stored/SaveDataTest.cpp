// Saving a scan: writing and copy mode, the storage factor, the tidying of the target, the
// element copies, skips, failures and the two spellings of one storage.
#include "StoredFixtures.h"

#include "host/model/ProgressBar.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "scan/streams/StoredStreamNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <string>

namespace Tz {
namespace {

using namespace storedtest;
using Kr_1_1::String;
namespace fs = std::filesystem;

// The default size of the scans saved here; one test passes its own to get an odd number of
// columns.
constexpr int ROWS = 16, COLS = 24;

// Every file of the storage with its bytes.
std::map<std::string, std::string> contents(const fs::path& root)
{
    // Keys are paths relative to the root with forward slashes, so maps of two different folders
    // can be compared directly. A missing root gives an empty map, which serves as the state
    // before a new storage is created.
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            out[fs::relative(e.path(), root).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return out;
}

// Takes the element as a relative path with forward slashes, because the storage is an ordinary
// folder here.
bool has(const fs::path& root, const std::string& element) { return fs::exists(root / element); }

void putElement(const String& storage, const wchar_t* element, const std::string& bytes)
{
    ZipExtOStream os(storage, String(element));
    os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(os.close());
}

// A scene scan saved (grey, with normals) into its own storage, and an unloaded scan of it
// with nothing modified.
struct Stored {
    kelvo::test::TempFolder dir;
    SmartPtr<Scan2DataXYZ> source;
    explicit Stored(int colorMode = 0x01, int rows = ROWS, int cols = COLS)
    {
        source = sceneXYZ(rows, cols);
        source->setColorMode(colorMode);
        // Without this flag no normal streams would be written, and the copies below would not
        // cover them.
        source->normalsFlag() = 1;
        EXPECT_EQ(saveInto(*source, dir.str()), 0);
    }
    SmartPtr<Scan2DataXYZ> unloaded() const
    {
        auto s = freshFrom(dir.str());
        // Both flags are cleared so that saveData sees nothing to write and copies the stored
        // elements instead. A modified scan would have to be loaded and written.
        s->setModifiedCalib(false);
        s->setModifiedInfo(false);
        return s;
    }
};

// Writing mode raises a storage factor of 1000 or 10000 to 100000 and marks the info as modified;
// copy mode leaves both alone.
TEST(SaveData, StorageFactorInWritingModeOnly)
{
    struct Case {
        double factor;
        bool writing;
        double expected;
    };
    // 1000.000004 is close enough to count as 1000, while 1000.1 is a factor of its own and stays.
    const Case cases[] = {{1000.0, true, 100000.0},    {10000.0, true, 100000.0}, {1000.000004, true, 100000.0},
                          {1000.1, true, 1000.1},      {1000.0, false, 1000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + (c.writing ? " writing" : " copy"));
        Stored stored;
        kelvo::test::TempFolder other;
        FileInfo target(other.str());
        target.setWriteAll(c.writing);
        // Writing needs loaded points, so it takes the source; copying takes an unloaded scan of
        // the same storage.
        SmartPtr<Scan2DataXYZ> s = c.writing ? stored.source : stored.unloaded();
        s->storageDistFactor = c.factor;
        EXPECT_EQ(s->saveData(&target), 0);
        EXPECT_EQ(s->storageDistFactor, c.expected);
        EXPECT_EQ(s->isModifiedInfo(), c.expected != c.factor);
    }
}

// Grey and colour streams exclude each other. Saving with the colour bit 0x04 added has to remove
// the old grey pair with its headers, and bit 0x01 is cleared on the scan so that its mode matches
// what is stored.
TEST(SaveData, ColourStreamsReplaceTheGreyPair)
{
    Stored stored;
    ASSERT_TRUE(has(stored.dir.path(), "Scans/1/Grey0"));
    stored.source->setColorMode(0x01 | 0x04);
    ASSERT_EQ(saveInto(*stored.source, stored.dir.str()), 0);
    for (const char* e : {"Scans/1/Color0", "Scans/1/Color1", "Scans/1/Color0.hdr", "Scans/1/Color1.hdr"})
        EXPECT_TRUE(has(stored.dir.path(), e)) << e;
    for (const char* e : {"Scans/1/Grey0", "Scans/1/Grey1", "Scans/1/Grey0.hdr", "Scans/1/Grey1.hdr"})
        EXPECT_FALSE(has(stored.dir.path(), e)) << e;
    EXPECT_EQ(stored.source->getColorMode() & 0x01, 0);
}

// A null target means the scan's own storage. With nothing modified the save only checks that the
// stream pairs are there: 0 when complete, 3 when the reflectance pair is missing. No file may
// change in either case.
TEST(SaveData, UnchangedScanIntoItsOwnFileWritesNothing)
{
    for (bool withGrey : {true, false}) {
        SCOPED_TRACE(withGrey ? "pairs complete" : "no reflectance pair");
        Stored stored;
        if (!withGrey) {
            ASSERT_TRUE(Scan2DataBase::streamsRemove(stored.dir.str(), String(L"Scans\\1\\Grey")));
        }
        // Taken after the grey pair was removed, so the comparison shows only what the save did.
        const auto before = contents(stored.dir.path());
        auto s = stored.unloaded();
        EXPECT_EQ(s->saveData(nullptr), withGrey ? 0 : 3);
        EXPECT_EQ(contents(stored.dir.path()), before);
    }
}

TEST(SaveData, UnchangedScanIntoAnotherFileCopiesElementByElement)
{
    Stored stored;
    const String src = stored.dir.str();
    // The scene save does not provide these optional elements with known content, so they are
    // added by hand to see that the copy carries them along, including both spellings of the row
    // angle headers.
    putElement(src, L"Scans\\1\\AngularCalib", "angular calibration bytes");
    putElement(src, L"Scans\\1\\RowAngles0.hdr", "rows 0");
    putElement(src, L"Scans\\1\\RowAngles1.hdr", "rows 1");
    putElement(src, L"Scans\\1\\RowAngles0.h", "old rows 0");
    putElement(src, L"Scans\\1\\RowAngles1.h", "old rows 1");
    // The length is given explicitly because the bytes contain a zero, at which a plain C string
    // would end.
    putElement(src, L"Scans\\1\\Messages", std::string("\x02SCN\x00\x03", 6));
    kelvo::test::TempFolder other;
    FileInfo target(other.str());
    auto s = stored.unloaded();
    ASSERT_EQ(s->saveData(&target), 0);
    const auto copied = contents(other.path());
    for (const auto& [name, bytes] : contents(stored.dir.path())) {
        if (name == "PointSetInfo")
            continue;  // the host writes it
        SCOPED_TRACE(name);
        ASSERT_TRUE(copied.count(name));
        // cmp -s compares byte by byte without output and exits with 0 only when the files are the
        // same.
        const std::string cmd = "cmp -s '" + (stored.dir.path() / name).string() + "' '" + (other.path() / name).string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    EXPECT_FALSE(s->hasValidData());  // copied, never loaded

    // Without the distance pair the copy is incomplete.
    kelvo::test::TempFolder third;
    // The result is the same 3 as for a missing reflectance pair: an incomplete copy is reported,
    // not taken as success.
    ASSERT_TRUE(Scan2DataBase::streamsRemove(src, String(L"Scans\\1\\Dist")));
    FileInfo t3(third.str());
    EXPECT_EQ(stored.unloaded()->saveData(&t3), 3);
}

// When a stream cannot be opened for writing, the save ends with 17. The points in memory must
// stay valid, so the scan can still be saved elsewhere.
TEST(SaveData, FailingHeaderOpenEndsWith17)
{
    Stored stored;
    kelvo::test::TempFolder other;
    FileInfo target(other.str());
    target.setWriteAll(true);
    host::testkit::FaultScope fault("storage.open.write", {0, 0});
    EXPECT_EQ(stored.source->saveData(&target), 17);
    EXPECT_TRUE(stored.source->hasValidData());
}

// A skipped save may clean up only what it made itself. A new target folder is deleted, but one
// that existed before must keep its elements, also when it is the scan's own folder reached
// through a symbolic link.
TEST(SaveData, SkipDeletesOnlyAStorageThisSaveCreated)
{
    for (int kind = 0; kind < 3; ++kind) {
        const char* names[] = {"new storage", "another project", "second spelling of the own file"};
        SCOPED_TRACE(names[kind]);
        Stored stored;
        kelvo::test::TempFolder parent;
        fs::path targetDir = parent.path() / "target";
        if (kind == 1) {
            auto other = sceneXYZ(ROWS, COLS);
            ASSERT_EQ(saveInto(*other, String(targetDir.string())), 0);
        } else if (kind == 2) {
            fs::create_directory_symlink(stored.dir.path(), targetDir);
        }
        const auto sourceBefore = contents(stored.dir.path());
        const auto targetBefore = contents(targetDir);
        FileInfo target{String(targetDir.string())};
        target.setWriteAll(true);
        // The skip counter is global to the process. It is reset to -1 right after the save,
        // before any check, so that later saves are not skipped too.
        host::setOperationSkippedAfter(3);
        const int r = stored.source->saveData(&target);
        host::setOperationSkippedAfter(-1);
        EXPECT_EQ(r, 24);
        if (kind == 0) {
            EXPECT_FALSE(fs::exists(targetDir));
        } else {
            ASSERT_TRUE(fs::exists(targetDir));
            for (const auto& [name, bytes] : targetBefore)
                EXPECT_TRUE(contents(targetDir).count(name)) << name;
        }
        // In the third case the target is the source folder itself, so its contents may have been
        // rewritten; only the element names were checked for it above.
        if (kind != 2) {
            EXPECT_EQ(contents(stored.dir.path()), sourceBefore);
        }
    }
}

TEST(SaveData, OwnFileUnderAnotherSpellingIsTheSameFile)
{
    Stored stored;
    kelvo::test::TempFolder parent;
    const fs::path link = parent.path() / "link";
    fs::create_directory_symlink(stored.dir.path(), link);
    // Both paths lead to the same folder, one through a symbolic link and one through a trailing
    // dot, though neither equals the stored path as text.
    for (const fs::path& p : {link, stored.dir.path() / "."}) {
        SCOPED_TRACE(p.string());
        const auto before = contents(stored.dir.path());
        FileInfo target{String(p.string())};
        // The same file: nothing to copy, and the pairs count as present.
        EXPECT_EQ(stored.unloaded()->saveData(&target), 0);
        EXPECT_EQ(contents(stored.dir.path()), before);
    }
}

TEST(SaveData, HalvesSplitAtHalfTheColumns)
{
    // An odd column count shows where the extra column goes: 9 / 2 = 4, so the first half covers
    // columns 0 to 3 and the second covers 4 to 8.
    Stored stored(0x01, 6, 9);
    auto fresh = freshFrom(stored.dir.str());
    CRect r0, r1;
    fresh->readHeaderRectangle(StoredStreamNames::scanFolder(), String(L"Dist"), 0, &r0);
    fresh->readHeaderRectangle(StoredStreamNames::scanFolder(), String(L"Dist"), 1, &r1);
    // The order is left, top, right, bottom, with right and bottom exclusive: 4 and 5 columns over
    // 6 rows.
    EXPECT_EQ(r0, CRect(0, 0, 4, 6));
    EXPECT_EQ(r1, CRect(4, 0, 9, 6));
}

// The same scan is saved twice into one storage. The flag alone decides whether normals are
// written, and with it off there must be no header either.
TEST(SaveData, NormalsOnlyWithTheNormalsFlag)
{
    kelvo::test::TempFolder dir;
    auto s = sceneXYZ(ROWS, COLS);
    s->setColorMode(0x01);
    s->normalsFlag() = 0;
    ASSERT_EQ(saveInto(*s, dir.str()), 0);
    EXPECT_FALSE(has(dir.path(), "Scans/1/Normal0"));
    EXPECT_FALSE(has(dir.path(), "Scans/1/Normal0.hdr"));
    s->normalsFlag() = 1;
    ASSERT_EQ(saveInto(*s, dir.str()), 0);
    EXPECT_TRUE(has(dir.path(), "Scans/1/Normal1"));
}

} // namespace
} // namespace Tz
