// The scan with an angular calibration: angles, the cell of a Cartesian point, raw distances,
// the overlap of the halves, and the column edits' calls into the calibration.
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Tz {
namespace {

using host::scanner::RecordBuilder;
using testsupport::AnalyticCalib;
using testsupport::TestStore;
constexpr double PI = std::numbers::pi;
// Turns degrees into radians, so the column directions below can be written in whole degrees.
constexpr double DEG = PI / 180.0;

// The typed calibration handle is kept beside the scan, so a test can read its call counters and
// change its settings while the scan is using it.
struct Calibrated {
    Kr_1_1::SmartPtr<TestStore> scan;
    Kr_1_1::SmartPtr<AnalyticCalib> calib;
};

// The calibration and the view definition disagree on the rows, so a row angle shows which of them
// answered. The column angles are the same in both.
Calibrated calibrated(int rows, int cols)
{
    Calibrated c;
    c.scan = TestStore::make(RecordBuilder::v6().size(rows, cols).rowAngles(-1.2, 1.2).colAngles(0.0, 2.0 * PI).build());
    c.calib = Kr_1_1::SmartPtr<AnalyticCalib>(new AnalyticCalib(rows, cols));
    // Made from the raw pointer, so both handles name one object and the calls the scan makes show
    // up in c.calib's counters.
    c.scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(c.calib.get()));
    return c;
}

TEST(ScanCalibrated, AnglesComeFromTheCalibration)
{
    const Calibrated c = calibrated(10, 20);
    ASSERT_TRUE(c.scan->isCalibLoaded());
    ASSERT_TRUE(c.scan->validateCalibCache());
    EXPECT_DOUBLE_EQ(c.scan->getPhi(3, 5, 1.0), 2.0 * PI * 5 / 20);
    // Row 3 looks at PI/2 - 0.35 PI = 0.471 here, while the view definition would give -1.2 + 2.4
    // * 3 / 10 = -0.48. The phi above is PI/2 from either source and can't tell them apart.
    EXPECT_DOUBLE_EQ(c.scan->getTheta(3, 5, 1.0), 0.5 * PI - PI * 3.5 / 10);
    // 20 / 2 - 1 = 9, the last column of the first half. The value 4 set next has to come through,
    // as it can't follow from the column count.
    EXPECT_EQ(c.scan->getIndexEndFirstHalf(), 9);
    c.calib->setIndexEndFirstHalf(4);
    EXPECT_EQ(c.scan->getIndexEndFirstHalf(), 4);
    // The select-item theta asks the calibration even before its cache is checked.
    c.calib->invalidateCache();
    // The calls above have raised the counter already, so only the difference proves that exactly
    // one more was made.
    const int before = c.calib->thetaCalls.load();
    SelectItem item;
    // Only the row-major index is set, 65, and the row and column have to be derived from it.
    item.index = 3 * 20 + 5;
    EXPECT_DOUBLE_EQ(c.scan->getTheta(item, 2.0), 0.5 * PI - PI * 3.5 / 10);
    EXPECT_EQ(c.calib->thetaCalls.load(), before + 1);
}

TEST(ScanCalibrated, ColRowOfACartesianPointTakesTheCandidateNearTheHint)
{
    // The second half looks again at the directions of the first: column 19 (376 degrees)
    // repeats column 1 (20 degrees) within half a step.
    std::vector<double> phis;
    // Columns 0 to 9 look at 0, 20, ... 180 degrees. Columns 10 to 19 then look at 178, 200, ...
    // 376.
    for (int k = 0; k < 10; ++k)
        phis.push_back(20.0 * k * DEG);
    for (int k = 0; k < 10; ++k)
        phis.push_back((178.0 + 22.0 * k) * DEG);
    Kr_1_1::SmartPtr<TestStore> scan = TestStore::make(RecordBuilder::v6().size(10, 20).build());
    Kr_1_1::SmartPtr<AnalyticCalib> calib(new AnalyticCalib(10, phis));
    calib->setIndexEndFirstHalf(9);
    scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(calib.get()));

    // 18 degrees lies 2 degrees from column 1 (20) and 2 degrees from column 19 (376 - 360 = 16),
    // so the direction alone can't decide between them.
    const double phi = 18.0 * DEG, theta = calib->thetaOf(6);
    // The y term is negated because the scan's phi grows from x towards negative y.
    const Kr_1_1::Vec3d<double> p(10.0 * std::cos(theta) * std::cos(phi), -10.0 * std::cos(theta) * std::sin(phi),
                                  10.0 * std::sin(theta));
    // Hint and result are (column, row). Hint 2 is one column from 1 and 17 from 19, so column 1
    // wins; hint 17 below turns the choice round.
    EXPECT_EQ(scan->getColRow(p, Kr_1_1::SVec2d<int>(2, 0)), Kr_1_1::SVec2d<int>(1, 6));
    EXPECT_EQ(scan->getColRow(p, Kr_1_1::SVec2d<int>(17, 0)), Kr_1_1::SVec2d<int>(19, 6));
    // A point at the origin has no direction, and one only 1e-6 away is refused as well.
    EXPECT_EQ(scan->getColRow(Kr_1_1::Vec3d<double>(0, 0, 0), Kr_1_1::SVec2d<int>(2, 0)), Kr_1_1::SVec2d<int>(-1, -1));
    EXPECT_EQ(scan->getColRow(Kr_1_1::Vec3d<double>(1e-6, 0, 0), Kr_1_1::SVec2d<int>(2, 0)), Kr_1_1::SVec2d<int>(-1, -1));
}

TEST(ScanCalibrated, EstimatedPolarAndRawDistance)
{
    const Calibrated c = calibrated(10, 20);
    // The distance starts at 5.0 so that the 0.0 expected below proves it was overwritten.
    Polar3d<double> e(5.0, 0.0, 0.0);
    c.scan->getEstimatedPolar(e, Kr_1_1::SVec2d<int>(5, 3));
    EXPECT_EQ(e.x, 0.0);
    EXPECT_NEAR(e.y, c.calib->phiOf(5), 1e-12);
    EXPECT_NEAR(e.z, c.calib->thetaOf(3), 1e-12);
    // Outside the grid the calibration is not asked.
    c.scan->getEstimatedPolar(e, Kr_1_1::SVec2d<int>(20, 3));
    // e.y held phiOf(5) = PI/2 from the call before, so 0.0 means that a cell outside the grid
    // resets the angles and doesn't leave old ones behind.
    EXPECT_EQ(e.y, 0.0);

    // (0, 0, 0): 0.0 without asking; a point: the calibration's raw distance.
    const int asked = c.calib->rawDistanceCalls.load();
    EXPECT_EQ(c.scan->getRawDistance(3, 5), 0.0);
    EXPECT_EQ(c.calib->rawDistanceCalls.load(), asked);
    // Setting a distance has to place a Cartesian point along the cell's calibrated direction,
    // hence the cartPoint calls checked next.
    c.scan->setDistance(3, 5, 12.34567);
    EXPECT_GT(c.calib->cartPointCalls.load(), 0);
    EXPECT_NEAR(c.scan->getRawDistance(3, 5), 12.34567, 1e-5);
    EXPECT_EQ(c.calib->rawDistanceCalls.load(), asked + 1);
    // The point lies in the calibration's direction.
    const Polar3d<float> p = c.scan->getPolar(3, 5);
    EXPECT_NEAR(p.y, c.calib->phiOf(5), 1e-5);
    EXPECT_NEAR(p.z, c.calib->thetaOf(3), 1e-5);
    // And the search of its direction gives the cell back.
    const CPoint cell = c.scan->getColRow(p);
    // The CPoint holds the column in x and the row in y, the reverse of the (row, column)
    // arguments.
    EXPECT_EQ(cell.x, 5);
    EXPECT_EQ(cell.y, 3);
}

TEST(ScanCalibrated, OverlapFromTheCalibrationsAngles)
{
    std::vector<double> phis;
    for (int k = 0; k < 10; ++k)
        phis.push_back(20.0 * k * DEG);
    for (int k = 0; k < 10; ++k)
        phis.push_back((178.0 + 22.0 * k) * DEG);
    // Builds the same overlapping columns each time and varies only the view definition's end
    // angle and the end of the first half. The scan's own handle keeps the calibration alive after
    // the lambda returns.
    const auto make = [&](double colEnd, int endFirstHalf) {
        Kr_1_1::SmartPtr<TestStore> scan =
            TestStore::make(RecordBuilder::v6().size(10, 20).colAngles(0.0, colEnd).build());
        Kr_1_1::SmartPtr<AnalyticCalib> calib(new AnalyticCalib(10, phis));
        calib->setIndexEndFirstHalf(endFirstHalf);
        scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(calib.get()));
        return scan;
    };
    const auto s = make(2.0 * PI, 9);
    // The halves meet twice. Column 9 at 180 degrees lies past column 10 at 178, and column 19
    // wraps to 16 degrees, past column 0. The pairs {1, 9} and {1, 19} go with these two meetings.
    EXPECT_EQ(s->getOverlap(), Scan2DataBase::Overlap({1, 9}, {1, 19}));
    // -1 gives the sum over both meetings, 1 + 1. Column 8 comes before either of them, and at
    // column 9 just the first counts.
    EXPECT_EQ(s->sizeOverlapPriorToCol(-1), 2);
    EXPECT_EQ(s->sizeOverlapPriorToCol(8), 0);
    EXPECT_EQ(s->sizeOverlapPriorToCol(9), 1);
    EXPECT_TRUE(s->isColInOverlap(9));
    EXPECT_TRUE(s->isColInOverlap(19));
    EXPECT_FALSE(s->isColInOverlap(18));

    // No overlap is reported when the column span is 0, when the first half ends before column 0,
    // or when it ends at the last column and leaves no second half.
    EXPECT_EQ(make(0.0, 9)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    EXPECT_EQ(make(2.0 * PI, -1)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
    EXPECT_EQ(make(2.0 * PI, 19)->getOverlap(), Scan2DataBase::Overlap({0, 0}, {0, 0}));
}

TEST(ScanCalibrated, ColumnEditsMoveTheCalibrationsRecords)
{
    Calibrated c = calibrated(4, 10);
    testsupport::fillScene(*c.scan);
    // Read before the edit: column 6 is the second column of the old second half and becomes
    // column 3 + 1 = 4.
    const double moved = c.scan->getDistance(2, 6);
    ASSERT_TRUE(c.scan->setNumCols(6, true));
    // The arguments are destination, source and count. The second half moves from 10 / 2 = 5 to 6
    // / 2 = 3, and this must come before the resize, since columns 6 and 7 lie past the new count.
    EXPECT_EQ(c.calib->structuralCalls(),
              (std::vector<std::string>{"moveScanLineInfos(3, 5, 3)", "resizeScanLineInfos(6)"}));
    EXPECT_NEAR(c.scan->getDistance(2, 4), moved, 1e-4);
    // Growing: resize first, then the old second half moves up.
    Calibrated g = calibrated(4, 10);
    // With false nothing is moved, so this call logs a resize alone.
    ASSERT_TRUE(g.scan->setNumCols(6, false));
    ASSERT_TRUE(g.scan->setNumCols(10, true));
    EXPECT_EQ(g.calib->structuralCalls(),
              (std::vector<std::string>{"resizeScanLineInfos(6)", "resizeScanLineInfos(10)",
                                        "moveScanLineInfos(5, 3, 3)"}));
    // Dropping 3 of 10 columns moves the remaining 7 to the front, then cuts the count to 7.
    Calibrated d = calibrated(4, 10);
    ASSERT_TRUE(d.scan->dropNumCols(3));
    EXPECT_EQ(d.calib->structuralCalls(),
              (std::vector<std::string>{"moveScanLineInfos(0, 3, 7)", "resizeScanLineInfos(7)"}));
}

} // namespace
} // namespace Tz
