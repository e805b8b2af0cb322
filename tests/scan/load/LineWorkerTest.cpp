// The line worker on hand-made sections: the column window, columns outside the store or
// taken twice, sections longer than the store, and a scanner range of 0; and a raw reload of
// a scan recalibrated from its previous distance calibration; the brightened statistics; the
// raw distances the worker writes straight into a distance store.
//
// The sections carry no distance calibration, so every point they write is (0, 0, 0) with
// no distance; the store is filled with (1, 1, 1) first, so a written cell is told apart.
#include "bus/reader/ScanDataStreamReader.h"
#include "bus/reader/ScanLineDistSection.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryModule.h"
#include "host/testkit/RecordBuilder.h"
#include "host/model/PointSet.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "scan/stats/StatisticValLimits.h"
#include "scan/stores/PointRecords.h"
#include "scan/stores/StoreCommon.h"
#include "support/RawScanFixture.h"
#include "support/RecordingCompensation.h"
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

namespace Tz {
namespace {

// A reflectance phase compensation that moves every distance by `shift` metres.
class ShiftingPhase1 : public ReflBasedPhase1DistCompensation {
public:
    KELVO_COMPENSATION_CLASS(ShiftingPhase1);

    ShiftingPhase1(double s, const Scan2DataDistCalib* calib)
        : ReflBasedPhase1DistCompensation(false, true, {}, calib, 10), shift(s)
    {
        emptyTable_ = false;  // acts in the calibration's conversions
    }
    void apply(double& distance, double&, int, int, const double&) const override { distance += shift; }
    void revert(double& distance, double&, int, int, const double&) const override { distance -= shift; }
    // It has no table, yet acts.
    void initData(bool& changed) override
    {
        ReflBasedPhase1DistCompensation::initData(changed);
        emptyTable_ = false;
    }
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>&,
                                                       const Scan2DataDistCalib* calib) const override
    {
        return Kr_1_1::SmartPtr<CompensationBase>(new ShiftingPhase1(shift, calib));
    }
    using ReflBasedPhase1DistCompensation::createDuplicate;

    double shift;
};

const Kr_1_1::TzClass* ShiftingPhase1::Class()
{
    static const ClassCreator record("ShiftingPhase1", ReflBasedPhase1DistCompensation::Class(), libraryModule(), 0);
    return &record;
}
const Kr_1_1::TzClass* ShiftingPhase1::getClassType() const { return Class(); }

Kr_1_1::SmartPtr<Scan2DataDistCalib> shiftedCalib(const Scan2DataBase& scan, double shift)
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib());
    d->adjustParamTo(scan.getScannerParam());
    d->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new ShiftingPhase1(shift, d.get())));
    return d;
}

// Recalibrated from its previous distance calibration: the previous calibration's
// reflectance phase compensation comes out of every loaded distance, in a raw reload as in the
// stored pipeline's reload of the same points.
TEST(LineWorkerRecalibration, ARawReloadRevertsThePreviousPhaseCompensationAsTheStoredOneDoes)
{
    constexpr double PREVIOUS = 0.05;
    host::testkit::AppSettingsScope settings;
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 30;
    o.pointsPerHalfLine = 40;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    const auto recalibrated = [&](Scan2DataBase& s) {
        s.setDistCalib(shiftedCalib(s, 0.0));
        s.oldDistCalib = shiftedCalib(s, PREVIOUS);
        s.useOldDistCalib = true;
    };

    auto plain = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(plain->loadData(0), 0);
    auto raw = kelvo::test::makeFixtureScan(f);
    recalibrated(*raw);
    ASSERT_EQ(raw->loadData(0), 0);

    // The plain points stored, and loaded back recalibrated.
    FileInfo info(f.folder);
    info.setWriteAll(true);
    ASSERT_EQ(plain->save(info, false, true), 0);
    Kr_1_1::SmartPtr<Scan2DataBase> stored(new Scan2DataR);
    FileInfo again(f.folder);
    ASSERT_EQ(stored->load(&again), 0);
    recalibrated(*stored);
    ASSERT_EQ(stored->loadData(0), 0);

    int compared = 0, wrong = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const double d = plain->getDistance(r, c);
            if (d == 0.0)
                continue;
            ++compared;
            if (std::fabs(raw->getDistance(r, c) - (d - PREVIOUS)) > 1e-4 ||
                std::fabs(stored->getDistance(r, c) - raw->getDistance(r, c)) > 1e-4)
                if (wrong++ < 3)
                    ADD_FAILURE() << r << "," << c << ": plain " << d << " raw " << raw->getDistance(r, c) << " stored "
                                  << stored->getDistance(r, c);
        }
    EXPECT_GT(compared, f.rows * f.cols / 2);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace Tz

namespace Tz {
namespace {

// Under a calibration that brightens every signal, the brightened statistics are those of the
// stored (calibrated) reflectances and the normal ones those of the measured values.
TEST(LineWorkerStatistics, BrightenedReflectanceIsTheStoredOne)
{
    host::testkit::AppSettingsScope settings;
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 30;
    o.pointsPerHalfLine = 40;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    auto scan = kelvo::test::makeFixtureScan(f, Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataXYZ()));
    Kr_1_1::SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib());
    d->adjustParamTo(scan->getScannerParam());
    Kr_1_1::SmartPtr<kelvo::test::RecordingCompensation> brighten(
        new kelvo::test::RecordingCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION, d.get()));
    brighten->applyScale = 1.5;
    d->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(brighten.get()));
    scan->setDistCalib(d);
    ASSERT_EQ(scan->loadData(0), 0);

    double sum = 0.0, minimum = 0.0, maximum = 0.0;
    uint64_t n = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            if (std::round(scan->getDistance(r, c) * 100000.0) == 0.0)
                continue;
            const double v = scan->getReflection(r, c);
            minimum = n == 0 ? v : std::min(minimum, v);
            maximum = n == 0 ? v : std::max(maximum, v);
            sum += v;
            ++n;
        }
    ASSERT_GT(n, 0u);
    const StatisticsSlot b = scan->getReflStat(PointSet::REFL_STAT_BRIGHTENED);
    const StatisticsSlot m = scan->getReflStat(PointSet::REFL_STAT_NORMAL);
    const auto* brightened = b.as<StatisticValLimitsSetRounded<double>>();
    const auto* measured = m.as<StatisticValLimitsSetRounded<double>>();
    ASSERT_TRUE(brightened && measured);
    EXPECT_EQ(brightened->count, n);
    EXPECT_EQ(brightened->minimum, minimum);
    EXPECT_EQ(brightened->maximum, maximum);
    EXPECT_NEAR(brightened->mean, sum / static_cast<double>(n), 1e-9);
    // The measured values are those of the fixture, below the brightened ones.
    uint64_t withDistance = 0;
    double measuredSum = 0.0;
    for (const kelvo::test::FixtureCell& c : f.cells)
        if (c.written && std::round(c.distance * 100000.0) != 0.0) {
            ++withDistance;
            measuredSum += c.rawReflectance;
        }
    EXPECT_EQ(measured->count, withDistance);
    EXPECT_NEAR(measured->mean, measuredSum / static_cast<double>(withDistance), 1e-9);
    EXPECT_GT(brightened->mean, measured->mean + 1.0);
}

// The distance store takes the worker's raw distance instead of turning the point it placed
// back into one: every stored distance is the worker's own on the storage grid. The trip it
// replaces lands one grid step off where a float point no longer resolves the step (beyond
// 64 m; 6.5 in 10^4 points of the benchmark's scene, none in this one).
TEST(LineWorkerRawWrites, StoredDistancesAreTheWorkersOwn)
{
    host::testkit::AppSettingsScope settings;
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 300;
    o.pointsPerHalfLine = 400;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    auto scan = kelvo::test::makeFixtureScan(f);
    ASSERT_TRUE(scan->keepsRawDistances());
    ASSERT_EQ(scan->loadData(0), 0);
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan->getCalib();
    ASSERT_TRUE(calib);
    ASSERT_GT(calib->getCalibVersion(), 4);
    uint64_t compared = 0, notOwn = 0, tripOff = 0, tripFar = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const kelvo::test::FixtureCell& t = f.cell(r, c);
            if (!t.written)
                continue;
            bool clamped = false;
            const int64_t stored = encodeStoreDistance(scan->getRawDistance(r, c), clamped);
            notOwn += stored != encodeStoreDistance(t.distance, clamped) ? 1 : 0;
            stores::ScanPt p;
            p.setPosition(t.xyz);
            Kr_1_1::Vec3d<float> placed;
            calib->getCartPointFromRowColAndDistance(r, c, stores::lengthD(p), placed);
            const int64_t trip = encodeStoreDistance(calib->getRawDistance(r, c, placed), clamped);
            ++compared;
            tripOff += stored != trip ? 1 : 0;
            tripFar += std::llabs(stored - trip) > 1 || (stored != trip && stores::lengthD(p) < 64.0) ? 1 : 0;
        }
    ASSERT_GT(compared, 200000u);
    EXPECT_EQ(notOwn, 0u);
    EXPECT_EQ(tripFar, 0u);
    EXPECT_LE(tripOff, compared / 1000);
}

// The worker turns a table of beam rows (one per row, shared by the lines of a half) into the
// points: each is the one the section's own per-point evaluation gives, bit for bit.
TEST(LineWorkerRawWrites, PointsFromTheBeamRowTablesAreThePerPointOnes)
{
    host::testkit::AppSettingsScope settings;
    kelvo::test::TempFolder dir;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 60;
    o.pointsPerHalfLine = 150;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), o);
    auto scan = kelvo::test::makeFixtureScan(f, Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataXYZ()));
    ASSERT_EQ(scan->loadData(0), 0);
    uint64_t compared = 0, different = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const kelvo::test::FixtureCell& t = f.cell(r, c);
            if (!t.written)
                continue;
            const stores::ScanPt p = scan->getScanPt(r, c);
            ++compared;
            different += p.x != t.xyz.x || p.y != t.xyz.y || p.z != t.xyz.z ? 1 : 0;
        }
    ASSERT_GT(compared, 15000u);
    EXPECT_EQ(different, 0u);
}

} // namespace
} // namespace Tz
