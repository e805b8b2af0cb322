/*
 * Checks the correction that depends on which half of the scan a column belongs to. One bit per
 * column, taken from the angular calibration's flags, picks the grid of the first or second half;
 * apply subtracts the stored delta and revert undoes it. The constructor already looks at the
 * angular calibration's records, so the fixture attaches them in SetUp. The tests also cover a
 * differential mode, a part that scales the signal, and the cases in which the correction is left
 * out.
 */
#include "DistCalibFixture.h"

#include "../../support/DistanceRecords.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/ScanHalfDisplCompensation.h"

#include <gtest/gtest.h>

using Tz::CompensationBase;
using Tz::ScanHalfDisplCompensation;

namespace {

using Comp = Kr_1_1::SmartPtr<ScanHalfDisplCompensation>;
using Grid = kelvo::test::DistanceValues::HalfGrid;

// Angles 0.1, 0.2, distances 1, 5 with one constant stored delta.
Grid constantGrid(double delta)
{
    // The same delta at each node makes the result independent of angle and distance within the
    // grid, so the default angle 0.13 and the distance 3 used below, which lie between nodes,
    // still have simple expected values.
    return kelvo::test::halfGrid({0.1, 0.2}, {1.0, 5.0}, [delta](double, double) { return delta; });
}

class ScanHalf : public kelvo::test::DistCalibTest {
protected:
    void SetUp() override
    {
        DistCalibTest::SetUp();
        setIntensityParts(true);
        calib_ = newCalib();
        // Records of four columns: halves 1 (first), 3 (second, known), 0 (unknown), 1.
        angular_ = Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(new Tz::Scan2DataCalib);
        angular_->resizeScanLineInfos(4);
        // Of these flags just 1 becomes a set bit; 3 and 0 both become clear ones, so a column of
        // unknown half is treated like the second half. The bits come out as 1, 0, 0, 1.
        const unsigned char flags[] = {1, 3, 0, 1};
        for (int c = 0; c < 4; ++c)
            angular_->setHorAngleAndIndex(c, {0.0, 0.0}, {0.0, 0.0}, flags[c]);
        calib_->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(angular_.get()));
    }

    void setIntensityParts(bool on) { settings_->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->set<bool>(1, on); }

    // Installed in the calibration and prepared by it.
    Comp install(const Grid& first, const Grid& second, std::vector<double> factors, bool enabled, bool differential,
                 bool secondHalf)
    {
        Comp c(new ScanHalfDisplCompensation(first.distances, second.distances, first.angles, second.angles,
                                             first.corrections, second.corrections, factors, enabled, differential,
                                             secondHalf, calib_.get(), 14));
        // A test may install several compensations in one calibration, so the previous preparation
        // is ended before the new one starts. Its result goes to prepareOk_ because the function
        // returns the compensation.
        calib_->setCompensation(c);
        calib_->endOfCalibration();
        prepareOk_ = calib_->prepareForCalibration(false);
        return c;
    }

    static std::pair<double, double> applied(const ScanHalfDisplCompensation& c, int column, double d, double s = 1.0,
                                             double angle = 0.13)
    {
        c.apply(d, s, 0, column, angle);
        return {d, s};
    }
    static std::pair<double, double> reverted(const ScanHalfDisplCompensation& c, int column, double d,
                                              double s = 1.0, double angle = 0.13)
    {
        c.revert(d, s, 0, column, angle);
        return {d, s};
    }

    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib_;
    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> angular_;
    bool prepareOk_ = false;
};

TEST_F(ScanHalf, TheColumnBitsComeFromTheHalfFlags)
{
    const Comp c = install(constantGrid(-0.002), constantGrid(0.001), {}, true, false, true);
    ASSERT_TRUE(prepareOk_);
    ASSERT_EQ(c->getNumColumnBits(), 4u);
    EXPECT_TRUE(c->isFirstHalfColumn(0));
    EXPECT_FALSE(c->isFirstHalfColumn(1));
    EXPECT_FALSE(c->isFirstHalfColumn(2));
    EXPECT_TRUE(c->isFirstHalfColumn(3));
    // A set bit takes the first-half part (+0.002 on apply), a clear one the second (-0.001).
    EXPECT_NEAR(applied(*c, 0, 3.0).first, 3.002, 1e-12);
    EXPECT_NEAR(applied(*c, 1, 3.0).first, 2.999, 1e-12);
    // A column's half can be changed after the preparation, and the next apply follows it without
    // another initData.
    c->setScanHalfInfo(0, Tz::SECOND_SCAN_HALF);
    EXPECT_NEAR(applied(*c, 0, 3.0).first, 2.999, 1e-12);
    c->setScanHalfInfo(1, Tz::FIRST_SCAN_HALF);
    EXPECT_NEAR(applied(*c, 1, 3.0).first, 3.002, 1e-12);
    // At or beyond the bit count, and negative columns: nothing.
    c->setScanHalfInfo(4, Tz::FIRST_SCAN_HALF);
    EXPECT_EQ(c->getNumColumnBits(), 4u);
    EXPECT_EQ(applied(*c, 4, 3.0).first, 3.0);
    EXPECT_EQ(applied(*c, -1, 3.0).first, 3.0);
    EXPECT_NEAR(reverted(*c, 1, applied(*c, 1, 3.0).first).first, 3.0, 1e-12);
}

TEST_F(ScanHalf, DifferentialModeCorrectsOneHalfByTheDifference)
{
    for (bool secondHalf : {true, false}) {
        SCOPED_TRACE(secondHalf);
        const Comp c = install(constantGrid(-0.002), constantGrid(0.001), {}, true, true, secondHalf);
        const int moved = secondHalf ? 1 : 0, kept = secondHalf ? 0 : 1;
        // One half moves by the difference of both deltas and the other stays. For the second half
        // that is -(0.001 - (-0.002)) = -0.003, for the first -(-0.002 - 0.001) = +0.003. Column 0
        // belongs to the first half, column 1 to the second.
        const double shift = secondHalf ? -0.003 : 0.003;
        const double d = applied(*c, moved, 3.0).first;
        EXPECT_NEAR(d, 3.0 + shift, 1e-12);
        EXPECT_EQ(applied(*c, kept, 3.0).first, 3.0);
        EXPECT_NEAR(reverted(*c, moved, d).first, 3.0, 1e-12);
        EXPECT_EQ(reverted(*c, kept, 3.0).first, 3.0);
    }
}

TEST_F(ScanHalf, DisabledOrWithoutColumnsItIsLeftOut)
{
    const Comp off = install(constantGrid(-0.002), constantGrid(0.001), {}, false, false, true);
    // Being disabled counts as prepared with an empty table, not as a failure.
    EXPECT_TRUE(off->getPreparedState());
    EXPECT_TRUE(off->isEmptyTable());
    EXPECT_EQ(applied(*off, 0, 3.0).first, 3.0);

    // Without an angular calibration: no bits, every point passes.
    calib_->setAngularCalib(nullptr);
    const Comp noCalib = install(constantGrid(-0.002), constantGrid(0.001), {}, true, false, true);
    EXPECT_EQ(noCalib->getNumColumnBits(), 0u);
    EXPECT_TRUE(noCalib->isEmptyTable());
    EXPECT_EQ(applied(*noCalib, 0, 3.0).first, 3.0);

    // An angular calibration without records: logged, unprepared until the next initData.
    calib_->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(new Tz::Scan2DataCalib));
    // Earlier steps may have written to the log, so it is emptied to tie the warning to the
    // constructor call below; no preparation runs in between.
    log_.clear();
    Comp none(new ScanHalfDisplCompensation(constantGrid(-0.002).distances, {}, {}, {}, {}, {}, {}, true, false, true,
                                            calib_.get(), 14));
    EXPECT_TRUE(log_.find([](const host::LogRecord& r) {
        return r.level == host::log::Warning &&
               r.text == Kr_1_1::String(L"No col to scanhalf infos available. ScanHalfDispl compensation disabled.");
    }));
    EXPECT_EQ(none->getNumColumnBits(), 0u);
}

TEST_F(ScanHalf, IntensityPartsScaleTheSignalOnlyWhenTheSettingIsOn)
{
    // Four factors, as many as the 2 by 2 grid has nodes. The stored deltas are zero, so just the
    // signal can change.
    const std::vector<double> factors(4, 1.25);
    const Comp on = install(constantGrid(0.0), constantGrid(0.0), factors, true, false, true);
    ASSERT_TRUE(on->hasIntensityParts());
    ASSERT_TRUE(on->getPreparedState());
    // Apply divides by the factor in a first-half column, 1 / 1.25 = 0.8, and revert multiplies,
    // 0.8 * 1.25 = 1. The second-half column keeps its signal.
    EXPECT_NEAR(applied(*on, 0, 3.0, 1.0).second, 0.8, 1e-12);
    EXPECT_NEAR(applied(*on, 1, 3.0, 1.0).second, 1.0, 1e-12);
    EXPECT_NEAR(reverted(*on, 0, 3.0, 0.8).second, 1.0, 1e-12);

    setIntensityParts(false);
    // Two factors do not fit four nodes, but with the setting off no intensity part is made, so
    // testData still passes.
    const Comp off = install(constantGrid(0.0), constantGrid(0.0), {1.0, 2.0}, true, false, true);  // bad factors
    EXPECT_FALSE(off->hasIntensityParts());
    EXPECT_FALSE(off->getIntensityPart(true));
    EXPECT_TRUE(off->testData());
    EXPECT_TRUE(off->getPreparedState());
    EXPECT_EQ(applied(*off, 0, 3.0, 1.0).second, 1.0);
}

TEST_F(ScanHalf, EqualityAndTheScannerParameters)
{
    const auto rec = kelvo::test::phaseShiftRecord(kelvo::test::allKindsValues());
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> field(
        rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    const Comp a(new ScanHalfDisplCompensation(field, calib_.get()));
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(a->isCorrectSecondHalf());
    EXPECT_EQ(a->getDistancePart(true)->getValues(), kelvo::test::allKindsValues().half1.corrections);
    using Base = Kr_1_1::SmartPtr<const CompensationBase>;
    const auto dup = a->duplicate(calib_.get());
    EXPECT_TRUE(a->testEqual(Base(dup.get())));
    // The correct-second-half flag is not compared; the differential flag is.
    rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<bool>(278, false);
    EXPECT_TRUE(a->testEqual(Base(Comp(new ScanHalfDisplCompensation(field, calib_.get())).get())));
    // Attribute 278 is still false from the step above and is not compared, so the inequality
    // comes from 277. a keeps the values it read at construction, which is why each comparison
    // builds a new compensation from the changed record.
    rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<bool>(277, true);
    EXPECT_FALSE(a->testEqual(Base(Comp(new ScanHalfDisplCompensation(field, calib_.get())).get())));
    // Copies share the parts.
    const ScanHalfDisplCompensation copy(*a);
    // Comparing the raw pointers proves that the copy refers to the same part object and not to an
    // equal one.
    EXPECT_EQ(copy.getDistancePart(true).get(), a->getDistancePart(true).get());
    EXPECT_EQ(copy.getNumColumnBits(), a->getNumColumnBits());
}

} // namespace
