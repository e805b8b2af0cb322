// The first entries of a raw scan folder: the scan data directory and the numbered streams.
#include "rawscan/RawScanPaths.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

using namespace Tz;
using Kr_1_1::String;

// The number picks the folder: Scans\1 for format 1 and ScanData for format 2. For other numbers
// the factory gives nothing, unlike the constructor, which accepts them.
TEST(RawScanPaths, StreamPathsPerFormat)
{
    const auto v1 = RawScanPaths::fromFormatNumber(1);
    const auto v2 = RawScanPaths::fromFormatNumber(2);
    // Both are dereferenced below, so the test must stop if one is empty.
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->getFormatNumber(), 1);
    EXPECT_EQ(v1->getVersion().getLabel(), String(L"RawScanDataFormat"));
    EXPECT_EQ(v1->getVersion().getShortReleaseNumbers(), String(L"1.0.0.0.0"));
    EXPECT_EQ(v1->getScanDataDir().wstring(), L"Scans\\1");
    EXPECT_EQ(v1->getDataStreamPath(0).wstring(), L"Scans\\1\\DataStream0");
    EXPECT_EQ(v2->getScanDataDir().wstring(), L"ScanData");
    EXPECT_EQ(v2->getDataStreamPath(12).wstring(), L"ScanData\\DataStream12");
    // The stream number is appended as it is, with no range check.
    EXPECT_EQ(v2->getDataStreamPath(-1).wstring(), L"ScanData\\DataStream-1");
    EXPECT_FALSE(RawScanPaths::fromFormatNumber(0));
    EXPECT_FALSE(RawScanPaths::fromFormatNumber(3));
}

TEST(RawScanPaths, OtherFormatsAreLoggedAndUseTheRoot)
{
    // Must exist before the constructor runs, since that is where the entry is logged.
    host::testkit::LogCapture log;
    const RawScanPaths p(VersionNum(3, 1, 0, 0, 0));
    EXPECT_TRUE(log.expectOne(1, String(L"Unsupported scan format version: 3.1.0.0.0"),
                              String(L"Tz::RawScanPaths::RawScanPaths")));
    EXPECT_EQ(p.getFormatNumber(), 3);
    EXPECT_TRUE(p.getScanDataDir().empty());
    // With an empty directory the name stands alone, without a leading separator.
    EXPECT_EQ(p.getDataStreamPath(4).wstring(), L"DataStream4");
    // Copies keep the version.
    const RawScanPaths copy = p;
    EXPECT_EQ(copy.getVersion(), p.getVersion());
    // Only the first number decides: 2.7 is treated as format 2.
    const RawScanPaths v2(VersionNum(2, 7, 0, 0, 0));
    EXPECT_EQ(v2.getDataStreamPath(0).wstring(), L"ScanData\\DataStream0");
    // Still the one entry from 3.1, so neither the copy nor version 2.7 logged anything.
    EXPECT_EQ(log.records().size(), 1u);
}
