// Sizes with and without data, the second pair of counts, the size for a point budget, and
// the overlap of the two halves without calibration.
#include "host/model/PointSet.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/LockBlocker.h"
#include "support/RawScanStub.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <numbers>

namespace Tz {
namespace {

using testsupport::TestStore;
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

Kr_1_1::SmartPtr<TestStore> storeWithoutData(long rows, long cols)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    s->resize(rows, cols);
    return s;
}

TEST(ScanSizes, WithAndWithoutData)
{
    const auto empty = storeWithoutData(1000, 1000);
    EXPECT_EQ(empty->sizeRows(), 1000);
    EXPECT_EQ(empty->size(), 1000000u);
    EXPECT_EQ(empty->getFileSize(), 7200000u);
    EXPECT_EQ(empty->recordCount(), 0u);
    EXPECT_EQ(empty->viewRows(), 1000);

    const auto s = TestStore::make(host::scanner::RecordBuilder::v6().size(30, 50).fullSize(60, 100).build());
    EXPECT_EQ(s->sizeColRows(), Kr_1_1::SVec2d<int>(50, 30));
    EXPECT_EQ(s->viewCols(), 50);
    EXPECT_EQ(s->oSizeRows(), 60);
    EXPECT_EQ(s->oSizeCols(), 100);
    s->setNumORows(7);
    s->setNumOCols(9);
    EXPECT_EQ(s->viewDef->getONumRows(), 7);
    EXPECT_EQ(s->viewDef->getONumCols(), 9);
    EXPECT_EQ(s->getFileSize(), static_cast<uint64_t>(1500 * 18 * 0.4 + 0.5));
}

TEST(ScanSizes, UpdateSizeForTheBudget)
{
    // The full resolution fits: no second pair, the size-updated bit.
    const auto s = storeWithoutData(100, 200);
    ASSERT_TRUE(s->updateSize());
    EXPECT_EQ(s->sizeRows(), 100);
    EXPECT_EQ(s->sizeCols(), 200);
    EXPECT_EQ(s->oSizeRows(), 0);
    EXPECT_EQ(s->oSizeCols(), 0);
    EXPECT_NE(s->pointSetStateFlags.load() & PointSet::PS_STATE_SIZE_UPDATED, 0);

    // A budget a quarter of the points: every second row and column, the full size kept.
    const auto sub = storeWithoutData(100, 200);
    sub->setMaxLoadSize(5000);
    ASSERT_TRUE(sub->updateSizeFor(5000));
    EXPECT_EQ(sub->sizeRows(), 50);
    EXPECT_EQ(sub->sizeCols(), 100);
    EXPECT_EQ(sub->oSizeRows(), 100);
    EXPECT_EQ(sub->oSizeCols(), 200);
    EXPECT_TRUE(sub->hasSubsampledData());
    EXPECT_EQ(sub->validateLoadSubsample(), Kr_1_1::SVec2d<int>(2, 0));
    // Again: the full size comes from the second pair.
    ASSERT_TRUE(sub->updateSizeFor(5000));
    EXPECT_EQ(sub->sizeRows(), 50);
    EXPECT_EQ(sub->oSizeCols(), 200);

    // Valid data, or a refused setter lock: no update.
    const auto valid = TestStore::make(host::scanner::RecordBuilder::v6().size(10, 10).build());
    EXPECT_FALSE(valid->updateSize());
    const auto locked = storeWithoutData(10, 10);
    {
        testsupport::LockBlocker blocker(locked->const_scan());
        EXPECT_FALSE(locked->updateSize());
    }
    EXPECT_EQ(locked->pointSetStateFlags.load() & PointSet::PS_STATE_SIZE_UPDATED, 0);
}

struct ConsistencyProbe : TestStore {
    using TestStore::checkSizeConsistentWithData;
};

TEST(ScanSizes, ConsistencyWithTheRawScanRecord)
{
    Kr_1_1::SmartPtr<ConsistencyProbe> s(new ConsistencyProbe);
    long c = 0, r = 0;
    // Without raw data: the counts given.
    s->checkSizeConsistentWithData(12, 34, c, r);
    EXPECT_EQ(c, 12);
    EXPECT_EQ(r, 34);
    // A raw scan with its stored record: attributes 7 and 8 over the oversampling 5:29.
    s->fileInfo.stringPath = Kr_1_1::String(L"/raw/scan");
    testsupport::RawScanScript raw(L"/raw/scan", 1);
    s->scanDataParam = host::scanner::makeScannerParam({{-1, 7, 3000}, {-1, 8, 1200}, {5, 29, 3}});
    s->checkSizeConsistentWithData(12, 34, c, r);
    EXPECT_EQ(c, 1000);
    EXPECT_EQ(r, 400);
    s->scanDataParam = host::scanner::makeScannerParam({{-1, 7, 3000}, {-1, 8, 1200}, {5, 29, 0}});
    s->checkSizeConsistentWithData(12, 34, c, r);
    EXPECT_EQ(c, 3000);
    EXPECT_EQ(r, 1200);
    // The record alone is not enough.
    s->fileInfo.stringPath = Kr_1_1::String(L"/not/raw");
    s->checkSizeConsistentWithData(12, 34, c, r);
    EXPECT_EQ(c, 12);
}

Kr_1_1::SmartPtr<TestStore> overlapScan(int cols, double colStart, double colEnd)
{
    return TestStore::make(
        host::scanner::RecordBuilder::v6().size(10, cols).rowAngles(-1.0, 1.0).colAngles(colStart, colEnd).build());
}

TEST(ScanSizes, OverlapOfALinearScan)
{
    // 370 degrees over 1000 columns: the last 27 columns repeat the start of the first half.
    const auto s = overlapScan(1000, 0.0, 370.0 * DEG);
    EXPECT_FALSE(s->overlapComputed.load());
    EXPECT_EQ(s->getOverlap(), Scan2DataBase::Overlap({0, 0}, {27, 973}));
    EXPECT_TRUE(s->overlapComputed.load());
    EXPECT_TRUE(s->isColInOverlap(973));
    EXPECT_TRUE(s->isColInOverlap(999));
    EXPECT_FALSE(s->isColInOverlap(972));
    EXPECT_FALSE(s->isColInOverlap(0));
    EXPECT_EQ(s->sizeOverlapPriorToCol(-1), 27);
    EXPECT_EQ(s->sizeOverlapPriorToCol(5), 0);

    // The base resize makes it be computed again.
    s->Scan2DataBase::resize(10, 1000);
    EXPECT_FALSE(s->overlapComputed.load());

    // Column angles both 0 give no overlap; a single column is one half only.
    EXPECT_EQ(overlapScan(1000, 0.0, 0.0)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    EXPECT_EQ(overlapScan(1, 0.0, 370.0 * DEG)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    // Less than a turn: none.
    EXPECT_EQ(overlapScan(1000, 0.0, 350.0 * DEG)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
}

} // namespace
} // namespace Tz
