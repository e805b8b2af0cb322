// The line worker on hand-made sections: the column window, columns outside the store or
// taken twice, sections longer than the store, and a scanner range of 0.
//
// The sections carry no distance calibration, so every point they write is (0, 0, 0) with
// no distance; the store is filled with (1, 1, 1) first, so a written cell is told apart.
#include "bus/reader/ScanDataStreamReader.h"
#include "bus/reader/ScanLineDistSection.h"
#include "host/model/PointSet.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/RawScanFixture.h"
#include "support/SectionAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace Tz {
namespace {

constexpr double DEG = std::numbers::pi / 180.0;

struct SectionSpec {
    uint64_t column;
    ScanHalf half;
    double startDeg, widthDeg;
    uint64_t points = 4;
};

Kr_1_1::SmartPtr<ScanLineDistSection> makeSection(const SectionSpec& spec)
{
    Kr_1_1::SmartPtr<ScanLineDistSection> s(new ScanLineDistSection());
    s->setProposedColumn(spec.column);
    s->setHorAngles({spec.startDeg * DEG, spec.widthDeg * DEG});
    ScanLineDistSectionAccess::setScanHalf(*s, spec.half);
    ScanLineDistSectionAccess::points(*s).resize(spec.points);
    for (uint64_t i = 0; i < spec.points; ++i)
        ScanLineDistSectionAccess::setReflection(*s, i, 100 + static_cast<uint32_t>(i));
    return s;
}

class LineWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new kelvo::test::TempFolder();
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 10;
        fixture = new kelvo::test::RawScanFixture(kelvo::test::makeRawScanFolder(folder->str(), o));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete folder;
    }

    // A scan as a load leaves it before its workers run: loading, sized, calibrated, marked.
    void SetUp() override
    {
        scan = kelvo::test::makeFixtureScan(*fixture, Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataXYZ()));
        state = std::make_unique<PointSet::HandleLoadingState>(Kr_1_1::SmartPtr<PointSet>(scan.get()));
        ASSERT_TRUE(scan->resize(scan->numRows, scan->numCols));
        ASSERT_EQ(scan->loadCalib(), 0);
        Scan2DataBase::ScanPt one{};
        one.x = one.y = one.z = 1.0f;
        for (int r = 0; r < scan->numRows; ++r)
            for (int c = 0; c < scan->numCols; ++c)
                scan->setScanPt(r, c, one);
        scan->loadColumnsTaken.assign(static_cast<size_t>(scan->numCols), 0);
    }
    void TearDown() override { state.reset(); }

    void setWindow(double startDeg, double endDeg)
    {
        scan->viewDef->setColStartAngle(startDeg * DEG);
        scan->viewDef->setColEndAngle(endDeg * DEG);
    }
    int run(const std::vector<SectionSpec>& specs)
    {
        ScanDataStreamReader reader;
        for (const SectionSpec& s : specs)
            reader.finishedSections.push_back(makeSection(s));
        return scan->convertScanLineSections(reader, false, stats, {true, true, true});
    }
    bool written(int row, int col) const { return scan->getScanPt(row, col).x == 0.0f; }
    std::set<int> writtenColumns() const
    {
        std::set<int> cols;
        for (int c = 0; c < scan->numCols; ++c)
            if (written(0, c))
                cols.insert(c);
        return cols;
    }

    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    std::unique_ptr<PointSet::HandleLoadingState> state;
    ScanStatistics stats;
    static kelvo::test::TempFolder* folder;
    static kelvo::test::RawScanFixture* fixture;
};
kelvo::test::TempFolder* LineWorker::folder = nullptr;
kelvo::test::RawScanFixture* LineWorker::fixture = nullptr;

TEST_F(LineWorker, ColumnWindow)
{
    const std::vector<SectionSpec> sections = {
        {0, FIRST_SCAN_HALF, 5.0, 4.0},    // ends before the window: skipped and counted
        {1, FIRST_SCAN_HALF, 9.0, 2.0},    // reaches into it
        {2, SECOND_SCAN_HALF, 19.0, 2.0},  // second half past its end: skipped, not counted
    };
    struct Case {
        double startDeg, endDeg;
        std::set<int> written;
        int dropped;
    };
    const Case cases[] = {
        {10.0, 20.0, {1}, 1},
        {10.0, 10.3, {0, 1, 2}, 0},  // ends within 0.5 degrees: the whole turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endDeg);
        SetUp();
        setWindow(c.startDeg, c.endDeg);
        scan->loadedColumnCount = 0;
        scan->droppedColumnCount = 0;
        stats = ScanStatistics();
        ASSERT_EQ(run(sections), 0);
        EXPECT_EQ(writtenColumns(), c.written);
        EXPECT_EQ(scan->loadedColumnCount.load(), static_cast<int>(c.written.size()));
        EXPECT_EQ(scan->droppedColumnCount.load(), c.dropped);
        // Points without a distance only count in reflStatNoDistance.
        EXPECT_EQ(stats.reflStatNoDistance.count, 4 * c.written.size());
        EXPECT_EQ(stats.reflStat.count + stats.distStat.count + stats.reflBrightenedStat.count, 0u);
        TearDown();
    }
}

TEST_F(LineWorker, ColumnsOutsideOrTakenTwiceAndLongSections)
{
    const uint64_t cols = static_cast<uint64_t>(scan->numCols);
    const uint64_t rows = static_cast<uint64_t>(scan->numRows);
    ASSERT_GE(cols, scan->calib->getNumScanLines());
    ASSERT_EQ(run({{3, FIRST_SCAN_HALF, 0.0, 1.0},
                   {3, FIRST_SCAN_HALF, 0.0, 1.0},  // the same column again
                   {cols, FIRST_SCAN_HALF, 0.0, 1.0},
                   {cols + 1000, SECOND_SCAN_HALF, 0.0, 1.0},  // beyond the calibration's lines too
                   {5, FIRST_SCAN_HALF, 0.0, 1.0, rows + 3}}),
              0);
    EXPECT_EQ(writtenColumns(), (std::set<int>{3, 5}));
    EXPECT_TRUE(written(static_cast<int>(rows) - 1, 5));
    EXPECT_EQ(scan->loadedColumnCount.load(), 2);
    // The second column 3 and both outside the store are lost, not dropped from the front.
    EXPECT_EQ(scan->lostColumnCount.load(), 3);
    EXPECT_EQ(scan->droppedColumnCount.load(), 0);
    // Column 3 once, column 5 cut at the store's rows.
    EXPECT_EQ(stats.reflStatNoDistance.count, 4 + rows);
}

TEST_F(LineWorker, RangeZeroKeepsTheReferenceDistanceFinite)
{
    scan->hardware->setRange(0.0);
    ASSERT_EQ(run({{2, FIRST_SCAN_HALF, 0.0, 1.0}}), 0);
    EXPECT_TRUE(std::isfinite(scan->calib->getScanLineDataInfo(2).referenceDistance));
}

} // namespace
} // namespace Tz
