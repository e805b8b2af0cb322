// Which layout a raw scan folder holds, its version entry and its entries as streams.
#include "rawscan/RawScanFolder.h"

#include "support/RawFolderBuilder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Tz;
using kelvo::test::RawFolderBuilder;
using kelvo::test::TempFolder;
using Kr_1_1::String;

// The rows fix the order of the decision. A non-empty stream 0 of format 1 settles it without
// regard to the version; otherwise format 2 needs a non-empty stream 0 and a version entry whose
// first number is 2. An empty format-1 stream therefore does not block format 2.
TEST(RawScanFolder, DetectionOverLayouts)
{
    // 200 digits form one number far too large for an integer and exceed the 64 bytes a version
    // entry may have.
    const std::string longToken(200, '7');
    const struct {
        const char* name;
        // Fills an empty folder with just the entries the row is about; what it leaves out is as
        // much part of the case as what it writes.
        std::function<void(RawFolderBuilder&)> build;
        int format;  // 0: no raw scan
    } rows[] = {
        {"format 1, one byte", [](RawFolderBuilder& b) { b.dataStream(1, 0, "x"); }, 1},
        {"format 1 wins over a version", [](RawFolderBuilder& b) { b.dataStream(1, 0, "x").version("2"); }, 1},
        {"format 1 wins over format 2",
         [](RawFolderBuilder& b) { b.dataStream(1, 0, "x").dataStream(2, 0, "y").version("2"); }, 1},
        {"format 2, version 2", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version("2"); }, 2},
        {"format 2, version 2.5 and a line end",
         [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version("  2.5\r\n"); }, 2},
        {"format 2, version 3", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version("3"); }, 0},
        {"format 2, version 10.1", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version("10.1"); }, 0},
        {"format 2, version abc", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version("abc"); }, 0},
        {"format 2, a 200-byte version",
         [&](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version(longToken); }, 0},
        {"format 2 without a version", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc"); }, 0},
        {"format 2, empty version", [](RawFolderBuilder& b) { b.dataStream(2, 0, "abc").version(""); }, 0},
        {"empty stream 0 of format 1", [](RawFolderBuilder& b) { b.dataStream(1, 0, ""); }, 0},
        {"empty stream 0 of format 2", [](RawFolderBuilder& b) { b.dataStream(2, 0, "").version("2"); }, 0},
        {"empty format-1 stream, format 2 present",
         [](RawFolderBuilder& b) { b.dataStream(1, 0, "").dataStream(2, 0, "z").version("2"); }, 2},
        {"only stream 1", [](RawFolderBuilder& b) { b.dataStream(1, 1, "x"); }, 0},
        {"empty folder", [](RawFolderBuilder&) {}, 0},
    };
    for (const auto& r : rows) {
        // A new folder for each row, so a stream left by one row cannot decide the next.
        TempFolder folder;
        RawFolderBuilder b(folder.path());
        r.build(b);
        const auto paths = detectRawScanPaths(b.wstr());
        if (r.format == 0) {
            EXPECT_EQ(paths, nullptr) << r.name;
            // There is nothing to look into for these rows, and the lines below dereference the
            // result.
            continue;
        }
        ASSERT_NE(paths, nullptr) << r.name;
        EXPECT_EQ(paths->getFormatNumber(), r.format) << r.name;
        // Always the bare version, never the minor numbers of the entry.
        EXPECT_EQ(paths->getVersion().getShortReleaseNumbers(), String(std::to_wstring(r.format) + L".0.0.0.0"))
            << r.name;
        EXPECT_EQ(paths->getVersion().getLabel(), String(L"RawScanDataFormat")) << r.name;
    }
    // A missing folder and an empty path are answered with null like a folder without a scan, not
    // with an exception.
    EXPECT_EQ(detectRawScanPaths(L"/no/such/folder"), nullptr);
    EXPECT_EQ(detectRawScanPaths(L""), nullptr);
}

// The version passed in has two roles: its first number says which format's entry to look for, and
// it receives the numbers found. "2.5" gets three zeros and becomes 2.5.0.0.0. Leading blanks and
// line ends are skipped, and text after the number is ignored.
TEST(RawScanFolder, VersionEntryIsPaddedToFiveNumbers)
{
    const struct {
        const char* text;
        // Whether the entry counts as read. The first number is not checked against the format
        // here: 10.1 reads, and it is the detection that turns it down.
        bool read;
        const wchar_t* version;
    } rows[] = {
        {"2", true, L"2.0.0.0.0"},       {"2.5", true, L"2.5.0.0.0"},   {"10.1", true, L"10.1.0.0.0"},
        {"2.1.3", true, L"2.1.3.0.0"},   {"2.1.3.4.5", false, L"2.0.0.0.0"} /* padded past five numbers */, {"\n 2.4 tail", true, L"2.4.0.0.0"},
        {"abc", false, L"2.0.0.0.0"},    {"", false, L"2.0.0.0.0"},     {"-2", false, L"2.0.0.0.0"},
        {"1.2.3.4.5.6", false, L"2.0.0.0.0"},
    };
    for (const auto& r : rows) {
        TempFolder folder;
        RawFolderBuilder b(folder.path());
        b.version(r.text);
        // The start value is what failing rows expect back, so they show that a failed read leaves
        // the version alone. For "2" the numbers are equal either way and only the return value
        // tells.
        VersionNum v(2, 0, 0, 0, 0);
        EXPECT_EQ(readVersionEntry(b.wstr(), v), r.read) << r.text;
        EXPECT_EQ(v.getShortReleaseNumbers(), String(r.version)) << r.text;
    }
    // 64 bytes are read, 65 are too many.
    for (const auto& [length, read] : {std::pair{64, true}, std::pair{65, false}}) {
        TempFolder folder;
        RawFolderBuilder b(folder.path());
        // Length 64 is "2." and 62 zeros, length 65 one zero more. Both would be the same number,
        // so only the length separates them.
        b.version("2." + std::string(size_t(length - 2), '0'));
        VersionNum v(2, 0, 0, 0, 0);
        EXPECT_EQ(readVersionEntry(b.wstr(), v), read) << length;
    }
    // Format 1 has no version entry; format 2 without the entry reads nothing.
    TempFolder folder;
    RawFolderBuilder b(folder.path());
    VersionNum v1(1, 0, 0, 0, 0);
    // The entry is there, so the two refusals that follow come from the first number of the
    // version passed in, 1 and then 4.
    b.version("2");
    EXPECT_FALSE(readVersionEntry(b.wstr(), v1));
    VersionNum other(4, 0, 0, 0, 0);
    EXPECT_FALSE(readVersionEntry(b.wstr(), other));
    b.remove(L"Version");
    VersionNum v2(2, 0, 0, 0, 0);
    EXPECT_FALSE(readVersionEntry(b.wstr(), v2));
}

TEST(RawScanFolder, OpensEntriesForReading)
{
    TempFolder folder;
    RawFolderBuilder b(folder.path());
    // The length is given because a plain literal would end at the NUL, after two bytes.
    b.entry(L"Scans\\1\\ScanLog", std::string("ab\0cd", 5));
    // On POSIX systems a path takes '\' as an ordinary character, so this is a single component
    // there. Splitting it into folders is left to the code behind the call.
    auto s = openRawScanStream(b.wstr(), std::filesystem::path(L"Scans\\1\\ScanLog"));
    ASSERT_NE(s, nullptr);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(*s)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("ab\0cd", 5));
    // No entry named, an absent entry, a path leading above the root and an absent root all give
    // null, so callers have one thing to test.
    EXPECT_EQ(openRawScanStream(b.wstr(), {}), nullptr);
    EXPECT_EQ(openRawScanStream(b.wstr(), std::filesystem::path(L"Scans\\1\\Missing")), nullptr);
    EXPECT_EQ(openRawScanStream(b.wstr(), std::filesystem::path(L"..\\x")), nullptr);
    EXPECT_EQ(openRawScanStream(L"/no/such", std::filesystem::path(L"Scans\\1\\ScanLog")), nullptr);
}
