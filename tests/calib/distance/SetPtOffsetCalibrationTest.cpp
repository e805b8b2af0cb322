// The set-point offset calibration: which of the collected distances give table entries, and
// what the entries are.
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/SetPtOffsetCalibration.h"

#include "host/model/ProgressBar.h"
#include "host/testkit/SkipControl.h"
#include "support/DistanceRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kr_1_1::SmartPtr;
using Tz::CompensationBase;
using Tz::SetPtOffsetCalibration;
using Table = CompensationBase::Table;

// A point at distance d along a direction that is not an axis.
Tz::SetPtOffsetCalibration::ScanPt pointAt(double d)
{
    const double k = d / std::sqrt(3.0);
    return Tz::SetPtOffsetCalibration::ScanPt(Kr_1_1::Vec3d<float>(static_cast<float>(k), static_cast<float>(-k),
                                                                    static_cast<float>(k)));
}

// The calibration's stored distance table with a slope of 0.001.
SmartPtr<Tz::Scan2DataDistCalib> slopedCalib()
{
    kelvo::test::DistanceValues v;
    v.deltaDist = {{0, 0}, {10, 0.01}};
    SmartPtr<Tz::Scan2DataDistCalib> c(new Tz::Scan2DataDistCalib);
    c->adjustParamTo(SmartPtr<const Tz::ScannerParam>(kelvo::test::phaseShiftRecord(v).get()));
    return c;
}

Table entriesOf(const std::vector<double>& distances, double offset, const Tz::Scan2DataDistCalib* calib)
{
    SetPtOffsetCalibration v(nullptr, offset);
    for (double d : distances)
        v.visit(pointAt(d));
    const SmartPtr<Tz::Scan2DataDistCalib> fresh = v.createDistCalib(calib);
    if (!fresh)
        return {};
    return static_cast<const Tz::DistBasedDistCompensation&>(
               *fresh->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION))
        .getDeltaDistTable();
}

void expectTable(const Table& got, const Table& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
    }
}

TEST(SetPtOffsetCalibration, TheFirstRunOfCloseDistancesGivesTheEntries)
{
    const SmartPtr<Tz::Scan2DataDistCalib> sloped = slopedCalib();
    const auto delta = [](double d) { return 0.001 * d; };
    // The first 5.000 only starts the run; the copies of the calibration keep its table.
    expectTable(entriesOf({5.050, 5.000, 5.001, 5.000}, 0.01, sloped.get()),
                {{0, 0}, {5.01, delta(5.0) + 0.01}, {5.011, delta(5.001) + 0.01}, {5.06, delta(5.05) + 0.01}, {10, 0.01}});
    // Two points at the origin change nothing: they are missing points.
    expectTable(entriesOf({0.0, 5.050, 5.000, 0.0, 5.001, 5.000}, 0.01, sloped.get()),
                entriesOf({5.050, 5.000, 5.001, 5.000}, 0.01, sloped.get()));
    // A gap of 0.1 m or more ends the run.
    expectTable(entriesOf({2.0, 5.0, 5.02, 9.0}, 0.01, nullptr), {{0, 0}, {5.03, 0.01}});
    // 5.1 lies 0.1 above 5.0 in whole millimetres, though not in binary.
    EXPECT_TRUE(entriesOf({5.0, 5.1, 5.2}, 0.01, nullptr).empty());
    // Distances round to whole millimetres.
    expectTable(entriesOf({3.0, 3.0004, 3.0006}, -0.002, nullptr), {{0, 0}, {2.998, -0.002}, {2.999, -0.002}});
}

TEST(SetPtOffsetCalibration, NoRunGivesNoCalibration)
{
    SetPtOffsetCalibration v(nullptr, 0.01);
    for (double d : {1.0, 2.0, 3.0})
        v.visit(pointAt(d));
    EXPECT_FALSE(v.createDistCalib(nullptr));
    EXPECT_EQ(v.getDistances(), (std::vector<double>{1.0, 2.0, 3.0}));
    SetPtOffsetCalibration none(nullptr, 0.01);
    EXPECT_FALSE(none.createDistCalib(slopedCalib().get()));
}

TEST(SetPtOffsetCalibration, ProgressStepsAndTheSkip)
{
    SetPtOffsetCalibration v(nullptr, 0.01);
    // No set: every point is a step of one; the bar reaches 100 % at once.
    Tz::ProgressBar bar;
    EXPECT_EQ(v.progressVisit(pointAt(1.0)), 0);
    EXPECT_EQ(Tz::ProgressBar::getPercent(), 100.0);
    host::testkit::SkipScope skip(0);
    EXPECT_EQ(v.progressVisit(pointAt(1.0)), 2);
}

} // namespace
