/*
 * Tests how distance and intensity pairs travel between the raw, basic and real stages. Raw to
 * basic is a scale and an offset. Basic to real turns the reflectance into a signal, sends
 * distance and signal through nine compensations in ascending order and turns the signal back;
 * real to basic runs them in descending order. Recording compensations with adjustable shifts and
 * scales show the order and the values passed along.
 */
#include "DistCalibFixture.h"

#include "core/StoragePrecision.h"

#include <cmath>

using kelvo::test::ALL_KINDS;
using kelvo::test::DistCalibTest;
using Tz::Scan2DataDistCalib;

namespace {

using ConversionTest = DistCalibTest;

} // namespace

// Reflectance is converted to a signal and back even when nothing is compensated, hence the
// tolerance. The integer grey value has to return exactly.
TEST_F(ConversionTest, InertCompensationsKeepBasicValues)
{
    auto calib = newCalib();
    installRecorders(*calib);
    ASSERT_TRUE(calib->prepareForCalibration(false));

    Scan2DataDistCalib::DistRefl p(3.0, 1000.0);
    calib->convertBasic2Real(p, 4, 9, 0.25);
    EXPECT_NEAR(p.first, 3.0, 1e-9);
    EXPECT_NEAR(p.second, 1000.0, 1e-9);
    calib->convertReal2Basic(p, 4, 9, 0.25);
    EXPECT_NEAR(p.first, 3.0, 1e-9);
    EXPECT_NEAR(p.second, 1000.0, 1e-9);

    Scan2DataDistCalib::DistGrey q(3.0, 1000);
    calib->convertBasic2Real(q, 4, 9, 0.25);
    EXPECT_EQ(q.second, 1000);

    // Every compensation saw the caller's row, column and vertical angle.
    for (const auto& c : calls_->calls()) {
        EXPECT_EQ(c.row, 4);
        EXPECT_EQ(c.column, 9);
        EXPECT_EQ(c.extra, 0.25);
    }
}

// The shifts 0.001 to 0.009 differ, so a swapped pair would show up in the distances seen: 3.0,
// 3.001, 3.003 and so on up to a final 3.045. The signal doubles nine times, to 512 times its
// start.
TEST_F(ConversionTest, ApplyAscendingRevertDescendingEachSeeingItsPredecessor)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    for (size_t i = 0; i < recorders.size(); ++i) {
        recorders[i]->distanceShift = 0.001 * static_cast<double>(i + 1);
        recorders[i]->applyScale = 2.0;
        recorders[i]->revertScale = 0.5;
    }
    ASSERT_TRUE(calib->prepareForCalibration(false));

    // The signal the first compensation must receive; it is read after preparation, when the
    // conversion factors are set.
    const double s0 = calib->refl2PMOutputSignal(1000.0);
    Scan2DataDistCalib::DistRefl p(3.0, 1000.0);
    calib->convertBasic2Real(p, 0, 0, 0.0);
    auto calls = calls_->calls();
    ASSERT_EQ(calls.size(), 9u);
    double d = 3.0, s = s0;
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(calls[i].kind, ALL_KINDS[i]);
        EXPECT_TRUE(calls[i].apply);
        EXPECT_NEAR(calls[i].distance, d, 1e-12);
        EXPECT_NEAR(calls[i].signal, s, 1e-12 * s);
        d += 0.001 * static_cast<double>(i + 1);
        s *= 2.0;
    }
    EXPECT_NEAR(p.first, Tz::roundToStoragePrecision(d), 1e-12);
    EXPECT_NEAR(p.second, calib->pmOutputSignal2refl(s), 1e-9);

    // Empties the shared log, so that the descending check starts at index 0 again.
    calls_->clear();
    calib->convertReal2Basic(p, 0, 0, 0.0);
    calls = calls_->calls();
    ASSERT_EQ(calls.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(calls[i].kind, ALL_KINDS[8 - i]);
        EXPECT_FALSE(calls[i].apply);
    }
    // Wider than the other tolerances, because the real distance was rounded to five decimals
    // before it was converted back.
    EXPECT_NEAR(p.first, 3.0, 1e-5);
    EXPECT_NEAR(p.second, 1000.0, 1e-6);
}

// These two conversions run without prepareForCalibration and leave the intensity alone.
TEST_F(ConversionTest, RawToBasicScalesAndOffsets)
{
    auto calib = newCalib();
    Scan2DataDistCalib::DistRefl p(1000.0, 777.0);
    calib->convertRaw2Basic(p, 0.0);
    EXPECT_DOUBLE_EQ(p.first, 1.0);
    EXPECT_EQ(p.second, 777.0);

    calib->setDistFactor(2.0);
    calib->setDistOffset(0.001);
    p = {1000.0, 777.0};
    calib->convertRaw2Basic(p, 0.0);
    // 1000 * 0.001 * 2 + 0.001 = 2.001. The offset is added after scaling, so the way back has to
    // subtract it before dividing.
    EXPECT_DOUBLE_EQ(p.first, 2.001);
    calib->convertBasic2Raw(p, 0.0);
    EXPECT_NEAR(p.first, 1000.0, 1e-9);
    EXPECT_EQ(p.second, 777.0);
}

// The upper limit depends on the target stage: 65535 for real values, 2047 for basic ones. The
// extreme scales drive the signal past each limit.
TEST_F(ConversionTest, GreyValuesAreClampedPerStage)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    recorders[3]->applyScale = 1e200;
    recorders[5]->revertScale = 1e4;
    ASSERT_TRUE(calib->prepareForCalibration(false));

    Scan2DataDistCalib::DistRefl p(3.0, 1000.0);
    calib->convertBasic2Real(p, 0, 0, 0.0);
    EXPECT_EQ(p.second, 65535.0);

    p = {3.0, 1000.0};
    calib->convertReal2Basic(p, 0, 0, 0.0);
    EXPECT_EQ(p.second, 2047.0);

    Scan2DataDistCalib::DistGrey q(3.0, 1000);
    calib->convertBasic2Real(q, 0, 0, 0.0);
    EXPECT_EQ(q.second, 65535);

    // A signal driven to 0 gives reflectance 0.
    recorders[3]->applyScale = 0.0;
    p = {3.0, 1000.0};
    calib->convertBasic2Real(p, 0, 0, 0.0);
    EXPECT_EQ(p.second, 0.0);
}

// Distance 0 bypasses the compensations and the limits too: 3000 survives the way to basic
// although it exceeds 2047.
TEST_F(ConversionTest, ZeroDistancePassesUntouched)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    recorders[0]->applyScale = 3.0;
    ASSERT_TRUE(calib->prepareForCalibration(false));
    Scan2DataDistCalib::DistRefl p(0.0, 5000.0);
    calib->convertBasic2Real(p, 0, 0, 0.0);
    EXPECT_EQ(p, Scan2DataDistCalib::DistRefl(0.0, 5000.0));
    p = {0.0, 3000.0};
    calib->convertReal2Basic(p, 0, 0, 0.0);
    EXPECT_EQ(p, Scan2DataDistCalib::DistRefl(0.0, 3000.0));
    EXPECT_TRUE(calls_->calls().empty());
}

TEST_F(ConversionTest, CompensationsOffOnlyScales)
{
    // Set before the calibration is built and prepared, so the switch is already in place when the
    // settings are needed.
    setCompensationsOff(true);
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    recorders[0]->applyScale = 3.0;
    calib->setDistFactor(2.0);
    ASSERT_TRUE(calib->prepareForCalibration(false));
    EXPECT_TRUE(calib->isCompensationsOff());

    // Only 1000 * 0.001 * 2 = 2.0 is left of the conversion. The reflectance 3000 is not limited
    // to 2047, and the recorder's scale of 3 has no effect.
    Scan2DataDistCalib::DistRefl p(1000.0, 3000.0);
    calib->convertRaw2Real(p, 0, 0, 0.0);
    EXPECT_DOUBLE_EQ(p.first, 2.0);
    EXPECT_EQ(p.second, 3000.0);
    calib->convertReal2Raw(p, 0, 0, 0.0);
    EXPECT_DOUBLE_EQ(p.first, 1000.0);
    EXPECT_EQ(p.second, 3000.0);
    EXPECT_TRUE(calls_->calls().empty());
}

// 1.0 + 0.1234567 is 112345.67 in units of 0.00001 and rounds to 112346, giving 1.12346.
TEST_F(ConversionTest, RealDistancesKeepFiveDecimals)
{
    auto calib = newCalib();
    auto recorders = installRecorders(*calib);
    recorders[4]->distanceShift = 0.1234567;
    ASSERT_TRUE(calib->prepareForCalibration(false));
    Scan2DataDistCalib::DistRefl p(1.0, 1000.0);
    calib->convertBasic2Real(p, 0, 0, 0.0);
    EXPECT_DOUBLE_EQ(p.first, 1.12346);
    // Beyond the 32-bit range of the scaled distance the rounding still holds.
    EXPECT_DOUBLE_EQ(Tz::roundToStoragePrecision(123456.789012), 123456.78901);
    // -200000.49 units round to -200000. Adding 0.5 and cutting off the fraction would give
    // -199999, so negative distances need their own check.
    EXPECT_DOUBLE_EQ(Tz::roundToStoragePrecision(-2.0000049), -2.0);
}
