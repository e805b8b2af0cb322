// The entries of a raw scan folder per format, and the versions the paths carry.
#include "core/RawScanPaths.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

using namespace Tz;
using Kr_1_1::String;

// Checks the exact relative path text for both supported formats: format 1 keeps its streams under
// Scans\1, format 2 under ScanData. The ASSERT comes first because the results are dereferenced
// right after it, and a refused format would leave nothing to dereference.
TEST(RawScanPaths, StreamPathsPerFormat)
{
    const auto v1 = RawScanPaths::fromFormatNumber(1);
    const auto v2 = RawScanPaths::fromFormatNumber(2);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->getFormatNumber(), 1);
    EXPECT_EQ(v1->getVersion().getLabel(), String(L"RawScanDataFormat"));
    EXPECT_EQ(v1->getVersion().getShortReleaseNumbers(), String(L"1.0.0.0.0"));
    EXPECT_EQ(v1->getScanDataDir().wstring(), L"Scans\\1");
    EXPECT_EQ(v1->getDataStreamPath(0).wstring(), L"Scans\\1\\DataStream0");
    EXPECT_EQ(v2->getScanDataDir().wstring(), L"ScanData");
    EXPECT_EQ(v2->getDataStreamPath(12).wstring(), L"ScanData\\DataStream12");
    // The stream number is appended as plain decimal text without a range check, so -1 yields
    // DataStream-1 rather than an empty path.
    EXPECT_EQ(v2->getDataStreamPath(-1).wstring(), L"ScanData\\DataStream-1");
    // 0 and 3 are the neighbours just outside the supported numbers 1 and 2.
    EXPECT_FALSE(RawScanPaths::fromFormatNumber(0));
    EXPECT_FALSE(RawScanPaths::fromFormatNumber(3));
}

// Calls the same getters on format 1, format 2 and an unsupported format, and compares with one
// table row per entry. An empty text in a row means the format has no such entry.
TEST(RawScanPaths, EntryTableOfBothFormats)
{
    const auto v1 = *RawScanPaths::fromFormatNumber(1);
    const auto v2 = *RawScanPaths::fromFormatNumber(2);
    // The constructor accepts a version that the factories refuse, which is how the third column
    // gets its object.
    const RawScanPaths other(VersionNum(5, 0, 0, 0, 0));
    using Getter = std::filesystem::path (RawScanPaths::*)() const;
    const struct {
        const char* name;
        // One pointer type serves the whole table, so a getter fits only if it is const, takes no
        // argument and returns a single path.
        Getter get;
        const wchar_t* format1;
        const wchar_t* format2;
        // Entries whose name is the same in both formats, such as Index and HashList, keep it
        // here; the ones that depend on the format become empty.
        const wchar_t* otherFormat;
    } rows[] = {
        {"scan data dir", &RawScanPaths::getScanDataDir, L"Scans\\1", L"ScanData", L""},
        {"index", &RawScanPaths::getIndexPath, L"Index", L"Index", L"Index"},
        {"version", &RawScanPaths::getVersionPath, L"", L"Version", L""},
        {"hash list", &RawScanPaths::getHashListPath, L"HashList", L"HashList", L"HashList"},
        {"signature", &RawScanPaths::getSignaturePath, L"HashList.sig", L"HashList.sig", L"HashList.sig"},
        {"scan start", &RawScanPaths::getScanStartParametersPath, L"", L"Parameters\\Scan0", L""},
        {"scan end", &RawScanPaths::getScanEndParametersPath, L"", L"Parameters\\Scan1", L""},
        {"hardware", &RawScanPaths::getScannerHardwareParametersPath, L"", L"Parameters\\ScannerHardware", L""},
        {"info", &RawScanPaths::getScannerInfoParametersPath, L"", L"Parameters\\ScannerInfo", L""},
        {"v1 parameters", &RawScanPaths::getV1ParametersPath, L"Scans\\1\\ScanParam", L"", L""},
        {"v1 root", &RawScanPaths::getV1Key0StreamPath, L"Root", L"", L""},
        {"log", &RawScanPaths::getKey50StreamPath, L"Scans\\1\\ScanLog", L"ScanLog", L""},
        {"trajectory", &RawScanPaths::getQuorlLiveTrajectoryPath, L"Scans\\1\\LiveTrajectory", L"SP\\LiveTrajectory",
         L""},
        {"anchors", &RawScanPaths::getAnchorScansDir, L"Anchor", L"Anchor", L"Anchor"},
        {"anchor metadata", &RawScanPaths::getAnchorScansMetadataPath, L"Anchor\\Metadata", L"Anchor\\Metadata",
         L"Anchor\\Metadata"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ((v1.*r.get)().wstring(), r.format1) << r.name;
        EXPECT_EQ((v2.*r.get)().wstring(), r.format2) << r.name;
        EXPECT_EQ((other.*r.get)().wstring(), r.otherFormat) << r.name;
    }
    // This getter returns a list and cannot be a table row. Order matters: ReferencePicture comes
    // before RefPicture, and the size is asserted before the elements are indexed.
    const auto pictures = v1.getReferencePicturePaths();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].wstring(), L"Scans\\1\\ReferencePicture");
    EXPECT_EQ(pictures[1].wstring(), L"Scans\\1\\RefPicture");
    EXPECT_TRUE(v2.getReferencePicturePaths().empty());
    EXPECT_TRUE(other.getReferencePicturePaths().empty());
}

TEST(RawScanPaths, FromVersionKeepsTheVersion)
{
    // The major number decides acceptance, so 2.7 and 1.3 pass while 0.0 and 3.0 are refused. The
    // minor number survives: the text reads 2.7.0.0.0, not 2.0.0.0.0.
    const auto p = RawScanPaths::fromVersion(VersionNum(2, 7, 0, 0, 0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getVersion().getShortReleaseNumbers(), String(L"2.7.0.0.0"));
    EXPECT_EQ(p->getVersionPath().wstring(), L"Version");
    EXPECT_TRUE(RawScanPaths::fromVersion(VersionNum(1, 3, 0, 0, 0)));
    EXPECT_FALSE(RawScanPaths::fromVersion(VersionNum(0, 0, 0, 0, 0)));
    EXPECT_FALSE(RawScanPaths::fromVersion(VersionNum(3, 0, 0, 0, 0)));
}

TEST(RawScanPaths, OtherFormatsAreLoggedAndUseTheRoot)
{
    // The capture must exist before the first constructor runs, and it lives to the end so that
    // the final count covers the whole test.
    host::testkit::LogCapture log;
    const RawScanPaths p(VersionNum(3, 1, 0, 0, 0));
    EXPECT_TRUE(log.expectOne(1, String(L"Unsupported scan format version: 3.1.0.0.0"),
                              String(L"Tz::RawScanPaths::RawScanPaths")));
    EXPECT_EQ(p.getFormatNumber(), 3);
    EXPECT_TRUE(p.getScanDataDir().empty());
    // With an empty data folder the stream name stands alone, with no leading separator.
    EXPECT_EQ(p.getDataStreamPath(4).wstring(), L"DataStream4");
    // Copies keep the version.
    const RawScanPaths copy = p;
    EXPECT_EQ(copy.getVersion(), p.getVersion());
    const RawScanPaths v2(VersionNum(2, 7, 0, 0, 0));
    EXPECT_EQ(v2.getDataStreamPath(0).wstring(), L"ScanData\\DataStream0");
    // fromFormatNumber and fromVersion refuse without a log entry.
    EXPECT_FALSE(RawScanPaths::fromFormatNumber(7));
    EXPECT_FALSE(RawScanPaths::fromVersion(VersionNum(7, 0, 0, 0, 0)));
    // The single entry is the one from constructing 3.1. The copy, the supported 2.7 and both
    // refusals add none, so a factory that constructed first and checked afterwards would raise
    // this count.
    EXPECT_EQ(log.records().size(), 1u);
}
