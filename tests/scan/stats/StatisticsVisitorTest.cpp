/*
 * Feeds single points to the statistics visitor and checks the records it builds: one histogram
 * for each of two reflectance kinds and one for distance. The fixture first swaps in an empty root
 * object and gives the scan a distance precision of 0.5, which the visitor picks up as its bin
 * width. A test then builds a visitor, visits points, calls finish where it needs derived values
 * such as the mean, and reads the records back. A calibration that shifts grey values by 7 makes
 * the two reflectance kinds tell apart; without one they must be equal.
 */
#include "../../support/RecordingCompensation.h"

#include "scan/stats/KelvoStatisticsVisitor.h"

#include "calib/distance/Scan2DataDistCalib.h"

#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/model/RootObject.h"
#include "host/model/ScanProperties.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Tz::KelvoStatisticsVisitor;
using Tz::PointSet;
using Pt = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

Pt point(float x, float y, float z, Kr_1_1::Color4d<unsigned char> c)
{
    return Pt(Kr_1_1::Vec3d<float>(x, y, z), c);
}

// Packs a raw 16-bit reflectance into the colour a point carries, so a test can pass an exact grey
// value.
Kr_1_1::Color4d<unsigned char> reflection(uint16_t v)
{
    Kr_1_1::Color4d<unsigned char> c;
    c.setRawReflectance(v);
    return c;
}

class StatisticsVisitorTest : public ::testing::Test {
protected:
    // The previous root is saved before it is replaced, because TearDown hands it back. The root
    // is global state, and without the restore it would leak into later tests.
    void SetUp() override
    {
        previousRoot_ = Tz::Models::theRoot();
        Tz::Models::setTheRoot(Kr_1_1::SmartPtr<Tz::RootObject>(new Tz::RootObject));
        scan_->getScanProperties()->setDistStatPrecision(0.5);
    }
    void TearDown() override { Tz::Models::setTheRoot(previousRoot_); }

    // A distance calibration whose signal-loss reversal raises every grey value by 7.
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> shiftingCalib()
    {
        Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib(new Tz::Scan2DataDistCalib);
        Kr_1_1::SmartPtr<kelvo::test::RecordingCompensation> last;
        // One compensation is installed for each of the nine kinds, and the last one, kind 256, is
        // kept so that its reversal can be altered below.
        for (int k : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
            Kr_1_1::SmartPtr<kelvo::test::RecordingCompensation> c(
                new kelvo::test::RecordingCompensation(static_cast<Tz::CompensationBase::Compensations>(k), calib.get()));
            calib->setCompensation(c);
            last = c;
        }
        calib->prepareForCalibration(false);
        // Scaling the signal by exp(7 / f) adds f * ln(exp(7 / f)) = 7 on a logarithmic grey scale
        // with factor f. The factor is read after prepareForCalibration, so the scale has to be
        // set last.
        last->revertScale = std::exp(7.0 / calib->getSignal2ReflFactors()[2]);
        return calib;
    }

    // The settings are declared before the scope that uses them, so they are built first and
    // destroyed last.
    Kr_1_1::SmartPtr<Tz::AppInterface> settings_ = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope settingsScope_{settings_};
    Kr_1_1::SmartPtr<PointSet> scan_{new PointSet};

private:
    Kr_1_1::SmartPtr<Tz::RootObject> previousRoot_;
};

TEST_F(StatisticsVisitorTest, KindsDistanceAndOrigin)
{
    auto calib = shiftingCalib();
    // Confirms that the helper really shifts by 7; the histogram keys below depend on it.
    ASSERT_EQ(calib->getReflWithRevertedSignalLossCompensation(5.0, 1000), 1007);
    KelvoStatisticsVisitor v(scan_, calib, {0.02, 0.03}, {0.1, 0.2});

    // A point at the origin has no distance. The visit still reports success with 0, but none of
    // the three records counts the point.
    EXPECT_EQ(v.visit(point(0, 0, 0, reflection(1500))), 0);
    EXPECT_EQ(v.getReflHistogram(PointSet::REFL_STAT_NORMAL).count, 0u);
    EXPECT_EQ(v.getReflHistogram(PointSet::REFL_STAT_BRIGHTENED).count, 0u);
    EXPECT_EQ(v.getDistHistogram().count, 0u);

    // Distance 5 from the 3-4-5 triangle. With bins 0.5 wide it falls into bin 10, and the next
    // point at 2.2 falls into bin 4, since 2.2 / 0.5 = 4.4.
    EXPECT_EQ(v.visit(point(3, 4, 0, reflection(1000))), 0);
    EXPECT_EQ(v.visit(point(0, 0, -2.2f, Kr_1_1::Color4d<unsigned char>(10, 200, 30, 1))), 0);  // 1680
    v.finish();
    EXPECT_TRUE(v.isFinished());

    const auto& kind0 = v.getReflHistogram(PointSet::REFL_STAT_NORMAL);
    const auto& kind1 = v.getReflHistogram(PointSet::REFL_STAT_BRIGHTENED);
    // The brightened kind keeps the grey values as they came, while the normal kind holds them
    // after the reversal, each 7 higher.
    EXPECT_EQ(kind1.histogram(), (KelvoStatisticsVisitor::Record::Histogram{{1000, 1}, {1680, 1}}));
    EXPECT_EQ(kind0.histogram(), (KelvoStatisticsVisitor::Record::Histogram{{1007, 1}, {1687, 1}}));
    // A kind outside the known values falls back to the normal record; the addresses are compared
    // to show it is the same object.
    EXPECT_EQ(&v.getReflHistogram(static_cast<PointSet::ReflStatType>(5)), &kind0);
    EXPECT_EQ(&v.getReflStat(PointSet::REFL_STAT_BRIGHTENED), &kind1);
    // The first pair given to the constructor becomes the lower and upper fraction 1, the second
    // pair fraction 2, and both reflectance kinds receive them.
    EXPECT_DOUBLE_EQ(kind0.lowerFraction1, 0.02);
    EXPECT_DOUBLE_EQ(kind1.upperFraction1, 0.03);
    EXPECT_DOUBLE_EQ(kind0.lowerFraction2, 0.1);
    EXPECT_DOUBLE_EQ(kind1.upperFraction2, 0.2);
    // Mean of the shifted values: (1007 + 1687) / 2 = 1347.
    EXPECT_DOUBLE_EQ(kind0.mean, 1347.0);

    const auto& dist = v.getDistHistogram();
    EXPECT_EQ(dist.binWidth, 0.5);
    EXPECT_EQ(dist.histogram(), (KelvoStatisticsVisitor::Record::Histogram{{4, 1}, {10, 1}}));
    // The distance record has its own fractions, independent of the ones passed to the
    // constructor.
    EXPECT_DOUBLE_EQ(dist.lowerFraction1, 0.01);
    EXPECT_DOUBLE_EQ(dist.upperFraction2, 0.05);
    EXPECT_FLOAT_EQ(static_cast<float>(v.getDistStat().maximum), 5.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(v.getDistStat().minimum), 2.2f);

    // A copy carries the finished records and the flag.
    const KelvoStatisticsVisitor copy(v);
    EXPECT_TRUE(copy.isFinished());
    EXPECT_EQ(copy.getReflHistogram(PointSet::REFL_STAT_NORMAL).histogram(), kind0.histogram());
}

TEST_F(StatisticsVisitorTest, WithoutCalibrationBothKindsAreStored)
{
    // With no calibration there is nothing to revert, so 300 lands unchanged in both kinds.
    KelvoStatisticsVisitor v(scan_, nullptr, {0.01, 0.01}, {0.05, 0.05});
    v.visit(point(1, 0, 0, reflection(300)));
    EXPECT_EQ(v.getReflHistogram(PointSet::REFL_STAT_NORMAL).histogram(),
              v.getReflHistogram(PointSet::REFL_STAT_BRIGHTENED).histogram());
}

TEST_F(StatisticsVisitorTest, DistanceBinWidthWithoutScanOrAttribute)
{
    KelvoStatisticsVisitor none(nullptr, nullptr, {0.01, 0.01}, {0.05, 0.05});
    // Without a scan there is no precision to read, and the bin width is 0.1.
    EXPECT_EQ(none.getDistHistogram().binWidth, 0.1);

    ASSERT_TRUE(scan_->getScanProperties()->removeAttribute(Tz::ScanProperties::ATTR_DIST_STAT_PRECISION));
    KelvoStatisticsVisitor missing(scan_, nullptr, {0.01, 0.01}, {0.05, 0.05});
    // A missing attribute leaves the reported width at 0, yet binning must not divide by it: 1.25
    // / 0.1 = 12.5 gives bin 12.
    EXPECT_EQ(missing.getDistHistogram().binWidth, 0.0);
    missing.visit(point(1.25f, 0, 0, reflection(1)));
    EXPECT_EQ(missing.getDistHistogram().histogram().begin()->first, 12);  // binned by 0.1

    // A scan without a properties object must bin in the same way as one that lacks only the
    // attribute.
    scan_->setScanProperties(nullptr);
    KelvoStatisticsVisitor noProperties(scan_, nullptr, {0.01, 0.01}, {0.05, 0.05});
    noProperties.visit(point(1.25f, 0, 0, reflection(1)));
    EXPECT_EQ(noProperties.getDistHistogram().histogram().begin()->first, 12);
}

} // namespace
