// Switching compensations in the points of a loaded scan: the intensity compensation on and
// back off, a kind in both masks, coloured points, points without distance, and the visitor
// that lacks what it needs.
#include "calib/distance/CompensationStateChanger.h"
#include "scan/calibration/CompensationStateChangerVisitor.h"
#include "support/AnalyticCalib.h"
#include "support/DistanceRecords.h"
#include "support/TestStore.h"
#include "synthetic/SceneScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace Tz {
namespace {

using Kr_1_1::SmartPtr;
using Pt = Scan2DataBase::ScanPt;
using Color = Scan2DataBase::Color;
using testsupport::AnalyticCalib;
using testsupport::TestStore;

// Checks a visitor that rewrites the reflectance of a scan's points when a compensation is applied
// or reverted. A Scene builds a filled scan, gives it an angle calibration and a distance
// calibration, and keeps a copy of the points from before any visitor ran. The tests run visitors
// over the scan and compare the points with that copy. Uncoloured points beyond the reference gain
// reflectance with the logarithm of their distance, and the reverse visitor takes the gain away
// again.
constexpr unsigned INTENSITY = CompensationBase::INTENSITY_COMPENSATION;
// The room's walls lie 1.5 m to 7.9 m away: half of them beyond this reference.
constexpr double REFERENCE = 5.0;

// The calibration remembers the column each vertical angle is asked for.
class ColumnCalib : public AnalyticCalib {
public:
    using AnalyticCalib::AnalyticCalib;
    double getTheta(int row, int col, double distance) const override
    {
        lastColumn.store(col);
        return AnalyticCalib::getTheta(row, col, distance);
    }
    // Mutable because getTheta is const. It starts at -1, which is no column, so an untouched
    // value cannot pass for the last column.
    mutable std::atomic<int> lastColumn{-1};
};

struct Scene {
    Scene(int rows = 12, int cols = 24)
    {
        scan = TestStore::make(testsupport::sceneRecord(rows, cols));
        calib = SmartPtr<ColumnCalib>(new ColumnCalib(rows, cols));
        // The scan and the calib member point to one object, so a test reads lastColumn from the
        // very instance the scan uses.
        scan->setCalib(SmartPtr<Scan2DataCalib>(calib.get()));
        testsupport::fillScene(*scan);
        kelvo::test::DistanceValues v;
        v.calibFlags = 1;
        // The record and the expected values share this constant; with two different references,
        // points lying between them would fail.
        v.intensityReference = REFERENCE;
        SmartPtr<Scan2DataDistCalib> d(new Scan2DataDistCalib);
        d->adjustParamTo(SmartPtr<const ScannerParam>(kelvo::test::phaseShiftRecord(v).get()));
        scan->setDistCalib(d);
        // Copied last, row by row, in the order was() indexes: with 24 columns, row 3 column 5 is
        // entry 3 * 24 + 5 = 77.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                before.push_back(scan->getScanPt(r, c));
    }
    const Pt& was(int r, int c) const { return before[static_cast<size_t>(r * scan->sizeCols() + c)]; }
    SmartPtr<TestStore> scan;
    SmartPtr<ColumnCalib> calib;
    std::vector<Pt> before;
};

double length(const Pt& p) { return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z); }
// About 142.3. The gain 2 * f2() * ln(d / REFERENCE) for a point at 7.9 m is then 2 * 142.3 *
// 0.457, roughly 130.
double f2() { return 2048.0 * 0.02 * 20.0 / (2.5 * std::numbers::ln10); }

TEST(CompensationStateChanger, IntensityOnAndBackOff)
{
    Scene s;
    CompensationStateChangerVisitor on(SmartPtr<Scan2DataBase>(s.scan.get()), INTENSITY, 0);
    ASSERT_FALSE(on.getError());
    ASSERT_EQ(s.scan->runVisitor(on, 16), 0);
    int beyond = 0, within = 0;
    for (int r = 0; r < s.scan->sizeRows(); ++r)
        for (int c = 0; c < s.scan->sizeCols(); ++c) {
            const Pt& a = s.was(r, c);
            // Coloured points hold their reflectance as lightness in colour bytes, too coarse for
            // the tolerance of 1 used here.
            if (a.color.hasColor())
                continue;
            const Pt b = s.scan->getScanPt(r, c);
            const double d = length(a);
            ASSERT_NEAR(length(b), d, 1e-5);
            // Up to the reference the gain is zero. The logarithm would be negative there and
            // would lower the reflectance of near points.
            const double expected = a.color.rawReflectance() + (d > REFERENCE ? 2.0 * f2() * std::log(d / REFERENCE) : 0.0);
            ASSERT_NEAR(b.color.rawReflectance(), expected, 1.0) << r << " " << c;
            (d > REFERENCE ? beyond : within)++;
        }
    // Guards against a scene in which one of the two branches above was hardly tried.
    EXPECT_GT(beyond, 10);
    EXPECT_GT(within, 10);
    // The visitor asks for the vertical angle of the point's own column.
    EXPECT_EQ(s.calib->lastColumn.load(), static_cast<int>(s.scan->sizeCols()) - 1);

    const std::unique_ptr<CompensationStateChangerVisitor> off = on.getReverseVisitor();
    ASSERT_TRUE(off);
    EXPECT_EQ(off->getApplyMask(), 0u);
    EXPECT_EQ(off->getRevertMask(), INTENSITY);
    // Runs over the points the first visitor changed, so the comparison below covers the whole
    // round trip.
    ASSERT_EQ(s.scan->runVisitor(*off, 16), 0);
    for (int r = 0; r < s.scan->sizeRows(); ++r)
        for (int c = 0; c < s.scan->sizeCols(); ++c) {
            if (s.was(r, c).color.hasColor())
                continue;
            ASSERT_NEAR(s.scan->getScanPt(r, c).color.rawReflectance(), s.was(r, c).color.rawReflectance(), 1.0);
        }
}

TEST(CompensationStateChanger, BothMasksOriginAndColour)
{
    Scene s;
    // Set after the Scene took its copy: was(3, 5) still has the old distance, so the point is
    // read again as origin.
    s.scan->setDistance(3, 5, 0.0);
    const Pt origin = s.scan->getScanPt(3, 5);
    // A kind named in both masks is applied and reverted at once, which must leave the reflectance
    // where it was.
    CompensationStateChangerVisitor both(SmartPtr<Scan2DataBase>(s.scan.get()), INTENSITY, INTENSITY);
    ASSERT_EQ(s.scan->runVisitor(both, 16), 0);
    CompensationStateChangerVisitor on(SmartPtr<Scan2DataBase>(s.scan.get()), INTENSITY, 0);
    for (int r = 0; r < s.scan->sizeRows(); ++r)
        for (int c = 0; c < s.scan->sizeCols(); ++c) {
            if (s.was(r, c).color.hasColor())
                continue;
            ASSERT_NEAR(s.scan->getScanPt(r, c).color.rawReflectance(), s.was(r, c).color.rawReflectance(), 1.0);
        }
    ASSERT_EQ(s.scan->runVisitor(on, 16), 0);
    // A point without distance keeps its reflection.
    EXPECT_EQ(s.scan->getScanPt(3, 5).color, origin.color);
    // Coloured points stay coloured and take the new reflectance as their lightness.
    for (int c = 0; c < s.scan->sizeCols(); c += 3)
        ASSERT_TRUE(s.scan->getScanPt(7, c).color.hasColor());
    // A single point outside the scan shows what happens to the colour itself. In the steps named
    // below, 125 of them make about 1003.7, the nearest lightness to 1000.
    Pt coloured(Kr_1_1::Vec3d<float>(1, 0, 0), Color(200, 60, 90, 1));
    int h0 = 0, l0 = 0, s0 = 0;
    rgbToHls(coloured.color.r, coloured.color.g, coloured.color.b, h0, l0, s0);
    setScanPtReflection(coloured, 1000);
    int h = 0, l = 0, sat = 0;
    rgbToHls(coloured.color.r, coloured.color.g, coloured.color.b, h, l, sat);
    // Colour bytes hold the lightness in steps of 4095 / 510: within half a step.
    EXPECT_NEAR(l, 1000, 4);
    // Hue and saturation are worked out again from rounded colour bytes, hence the wider
    // tolerances.
    EXPECT_NEAR(h, h0, 20);
    EXPECT_NEAR(sat, s0, 40);
    EXPECT_TRUE(coloured.color.hasColor());
}

TEST(CompensationStateChanger, WithoutWhatItNeedsItChangesNothing)
{
    const SmartPtr<TestStore> bare = TestStore::make(testsupport::sceneRecord(4, 6));
    testsupport::fillScene(*bare);
    CompensationStateChangerVisitor none(SmartPtr<Scan2DataBase>(bare.get()), INTENSITY, 0);
    EXPECT_TRUE(none.getError());
    const Pt p = bare->getScanPt(1, 1);
    EXPECT_EQ(none.visit(p), 1);
    // The run reports 0 even though the visitor is in error, so a caller learns of it from
    // getError, not from this result.
    EXPECT_EQ(bare->runVisitor(none, 16), 0);
    EXPECT_EQ(bare->getScanPt(1, 1), p);
    CompensationStateChangerVisitor noScan(nullptr, INTENSITY, 0);
    EXPECT_TRUE(noScan.getError());
    // A copy shares the state.
    CompensationStateChangerVisitor copy(none);
    EXPECT_TRUE(copy.getError());
}

} // namespace
} // namespace Tz
