/*
 * Checks both electronic compensations against closed formulas, then at their limits, in their
 * text form and in scanner records. A test takes a calibration with a chosen lambda and version,
 * brings a compensation into the prepared state with prepare(), and sends distance and signal
 * through applied() and reverted(). The first compensation subtracts an interfering vector from
 * the signal; the second corrects the distance by a periodic error held in tables. A compensation
 * that could not be prepared must leave its input as it is.
 */
#include "../../support/DistanceRecords.h"

#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/storage/ModelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <sstream>

using Tz::CompensationBase;
using Tz::ElectronicCompensation1;
using Tz::ElectronicCompensation2;
using Tz::Scan2DataDistCalib;

namespace {

constexpr double PI = std::numbers::pi;

// Only lambda and version differ from the defaults. The result of the preparation is ignored on
// purpose, because a lambda of 0 makes it fail and some tests need just that.
Kr_1_1::SmartPtr<Scan2DataDistCalib> calibWith(double lambda, int version)
{
    Kr_1_1::SmartPtr<Scan2DataDistCalib> calib(new Scan2DataDistCalib);
    Scan2DataDistCalib::HWTypeConst hw;
    hw.lambda = lambda;
    calib->setHWTypeConst(hw);
    calib->setCalibVersion(version);
    calib->prepareForCalibration(false);
    return calib;
}

// The order matters: updateCachedValues() takes over lambda, period and version from the
// calibration, and initData() builds on them. The other way round the data would rest on old
// values. Whether anything changed is of no interest here.
template <class C>
void prepare(C& comp, const Scan2DataDistCalib& calib)
{
    comp.updateCachedValues(&calib);
    bool changed = false;
    comp.initData(changed);
}

// Distance and signal, in the order in which apply() and revert() take them.
struct Point {
    double d, s;
};

// apply() changes its arguments in place. The point is passed by value, so the caller's input
// stays available for comparison.
Point applied(const CompensationBase& c, Point p)
{
    c.apply(p.d, p.s, 0, 0, 0.0);
    return p;
}

Point reverted(const CompensationBase& c, Point p)
{
    c.revert(p.d, p.s, 0, 0, 0.0);
    return p;
}

} // namespace

TEST(ElectronicCompensation1, ActsOnlyWhereTheVectorIsNotNegligible)
{
    auto calib = calibWith(1.2, 4);
    ElectronicCompensation1 ec(0.001, 0.5, calib.get(), 0);
    prepare(ec, *calib);
    ASSERT_TRUE(ec.getPreparedState());
    const Point strong = applied(ec, {0.4, 2.0});  // 0.001 / 2 = 0.0005 < 5.24e-4
    EXPECT_EQ(strong.d, 0.4);
    EXPECT_EQ(strong.s, 2.0);
    // Here the ratio is 0.001 / 1 = 0.001, above the threshold of 5.24e-4, so both values change.
    const Point weak = applied(ec, {0.4, 1.0});
    EXPECT_NE(weak.d, 0.4);
    EXPECT_NE(weak.s, 1.0);
}

TEST(ElectronicCompensation1, WorkedExamples)
{
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        auto calib = calibWith(1.2, version);
        ElectronicCompensation1 ec(0.01, 0.0, calib.get(), 0);
        prepare(ec, *calib);
        EXPECT_EQ(ec.getLambda(), 1.2);
        EXPECT_EQ(ec.getCalibVersion(), version);

        // At distance 0 the phase is 0 and the vectors are parallel: 1 - 0.01 = 0.99, with no
        // angle left to shift the distance.
        const Point atZero = applied(ec, {0.0, 1.0});
        EXPECT_NEAR(atZero.s, 0.99, 1e-15);
        EXPECT_EQ(atZero.d, 0.0);

        // 0.3 is a quarter of lambda, so the interfering vector is perpendicular. The length
        // becomes sqrt(1 + 0.0001) = 1.00005, and the angle of about 0.01 is worth 0.01 / (2 pi) *
        // 1.2 = 0.00191 in distance. Version 3 subtracts that amount, version 4 adds it.
        const Point quarter = applied(ec, {0.3, 1.0});
        EXPECT_NEAR(quarter.s, 1.0000499988, 1e-10);
        EXPECT_NEAR(quarter.d, version == 3 ? 0.2980902 : 0.3019098, 1e-7);
    }
}

TEST(ElectronicCompensation1, MatchesTheVectorModel)
{
    auto calib = calibWith(1.199169832, 4);
    // A fixed seed repeats the same values in each run, so the index printed on failure leads back
    // to its case.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
        const double length = 0.001 + 0.05 * u(rng);
        const double angle = 2 * PI * u(rng) - PI;
        const double s = length * (1.5 + 100.0 * u(rng));  // L < s, and past the threshold
        const double d = 50.0 * u(rng);
        ElectronicCompensation1 ec(length, angle, calib.get(), 0);
        prepare(ec, *calib);
        // One lambda of distance is a full turn of phase; the angle of the interference is taken
        // off.
        const double phi = d / calib->getLambda() * 2 * PI - angle;
        // The signal lies on the real axis and the interfering vector is subtracted from it. The
        // remaining length is the new signal, and its angle, turned back into a distance, is the
        // correction.
        const std::complex<double> v = s - length * std::polar(1.0, phi);
        const Point p = applied(ec, {d, s});
        // The tolerance grows with the signal, as rounding does; the one for the distance is
        // absolute.
        ASSERT_NEAR(p.s, std::abs(v), 1e-12 * s) << i;
        ASSERT_NEAR(p.d, d - std::arg(v) / (2 * PI) * calib->getLambda(), 1e-12) << i;

        // Version 4: revert undoes apply.
        const Point back = reverted(ec, p);
        ASSERT_NEAR(back.d, d, 1e-12) << i;
        ASSERT_NEAR(back.s, s, 1e-12 * s) << i;
    }
}

TEST(ElectronicCompensation1, VectorEqualToTheInterferenceLeavesTheDistance)
{
    // Signal and interfering vector coincide: no phase to take from the rest.
    auto calib = calibWith(1.2, 4);
    // The length 0.5 equals the signal of the first point at phase 0, so the difference is a
    // vector of length 0, which has no direction.
    ElectronicCompensation1 ec(0.5, 0.0, calib.get(), 0);
    prepare(ec, *calib);
    const Point p = applied(ec, {0.0, 0.5});
    EXPECT_EQ(p.d, 0.0);
    EXPECT_EQ(p.s, 0.0);
    // Stronger interference than signal: the signal becomes 0, the distance stays finite.
    const Point q = applied(ec, {0.05, 0.1});
    EXPECT_EQ(q.s, 0.0);
    EXPECT_TRUE(std::isfinite(q.d));
}

TEST(ElectronicCompensation1, Version3RevertIsNotTheInverse)
{
    // Kept as the scanner's calibration defines it.
    auto calib = calibWith(1.2, 3);
    ElectronicCompensation1 ec(0.01, 0.0, calib.get(), 0);
    prepare(ec, *calib);
    // The distance comes back about 3.8e-7 too short and the signal about 0.0002 too high, while
    // version 4 returns to its start within 1e-12.
    const Point back = reverted(ec, applied(ec, {0.3, 1.0}));
    EXPECT_NEAR(back.d, 0.29999962, 1e-8);
    EXPECT_NEAR(back.s, 1.0002, 1e-4);
}

// Values can arrive through the hardware data or through the sensor field, and both ways must give
// equal compensations in both record layouts.
TEST(ElectronicCompensation1, HardwareConstructorsAgree)
{
    kelvo::test::DistanceValues v;
    v.sensorType = 12;
    v.ec1Angle = 0.75;
    v.ec1Length = 0.004;
    for (bool tof : {false, true}) {
        auto rec = tof ? kelvo::test::timeOfFlightRecord(v) : kelvo::test::phaseShiftRecord(v);
        const ElectronicCompensation1 fromHw(Kr_1_1::SmartPtr<const Tz::ScannerHW>(new Tz::ScannerHW(rec)), nullptr);
        EXPECT_EQ(fromHw.getLength(), 0.004);
        EXPECT_EQ(fromHw.getAngle(), 0.75);
        EXPECT_EQ(fromHw.getSensorType(), 12);
        // The default object only provides the call; length, angle and sensor type come from the
        // field passed in.
        Kr_1_1::SmartPtr<CompensationBase> fromField =
            tof ? ElectronicCompensation1().createDuplicate(
                      Kr_1_1::SmartPtr<const Tz::SensorFieldTOF>(rec->getField<Tz::SensorFieldTOF>(2).get()), nullptr)
                : ElectronicCompensation1().createDuplicate(
                      Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift>(rec->getField<Tz::SensorFieldPhaseShift>(2).get()),
                      nullptr);
        EXPECT_TRUE(fromHw.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(fromField.get()))) << tof;
        EXPECT_EQ(fromField->getSensorType(), 12);
    }
    // Without hardware data the length is 0, which means no interference.
    const ElectronicCompensation1 none(Kr_1_1::SmartPtr<const Tz::ScannerHW>(), nullptr);
    EXPECT_EQ(none.getLength(), 0.0);
}

TEST(ElectronicCompensation2, NegligibleAmplitudesGiveNoTable)
{
    auto calib = calibWith(1.2, 4);
    // The arguments are both lengths, the step, then both angles. With both lengths at 0 there is
    // no error to tabulate, yet the compensation counts as prepared and passes distances through.
    ElectronicCompensation2 ec(0.0, 0.0, 0.001, 0.3, 0.4, calib.get(), 0);
    prepare(ec, *calib);
    EXPECT_TRUE(ec.getPreparedState());
    EXPECT_TRUE(ec.isEmptyTable());
    EXPECT_TRUE(ec.getErrorTable().empty());
    EXPECT_EQ(applied(ec, {0.7, 1.0}).d, 0.7);
    EXPECT_EQ(reverted(ec, {0.7, 1.0}).d, 0.7);
}

TEST(ElectronicCompensation2, TablesAndLookups)
{
    const double period = 1.199169832;
    const double l1 = 0.0008, a1 = 0.4, l2 = 0.0005, a2 = -1.1;
    auto calib = calibWith(period, 4);
    ElectronicCompensation2 ec(l1, l2, 0.001, a1, a2, calib.get(), 0);
    prepare(ec, *calib);
    ASSERT_TRUE(ec.getPreparedState());
    EXPECT_FALSE(ec.isEmptyTable());
    EXPECT_EQ(ec.getPeriod(), period);
    // The step is an angle: 2 pi / 0.001 = 6283.19, cut down to 6283 entries. The last has index
    // 6282 and so ends just short of a full period.
    ASSERT_EQ(ec.getErrorTable().size(), 6283u);
    EXPECT_DOUBLE_EQ(ec.getErrorTable().back().x, 6282 * 0.001 * period / (2 * PI));
    EXPECT_EQ(ec.getCorrectionTable().front().x, 0.0);

    // The expected error is one sine per period with the first length and angle, plus one of
    // double frequency with the second pair.
    auto error = [&](double x) {
        const double e = x / period * 2 * PI;
        return l2 * std::sin(2 * e - a2) + l1 * std::sin(e - a1);
    };
    const double last = ec.getErrorTable().back().x;
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
        // The tables cover a single period, so up to 39 whole periods are added to show that only
        // the position within the period counts.
        const int turns = static_cast<int>(u(rng) * 40);
        // Stays 1 % of the period, about 0.012, away from both ends. The error is at most 0.0013,
        // so the reverted distance cannot slip into the neighbouring period.
        const double x = 0.01 * period + u(rng) * (last - 0.02 * period);
        const double d = turns * period + x;
        const Point r = reverted(ec, {d, 1.0});
        // Entries are about 1.9e-4 apart, and a straight line between them misses the curve by up
        // to about 3.5e-10, hence 1e-9 here. The way back is held to 1e-12, so apply() has to undo
        // the tabulated error and not merely the ideal sine.
        ASSERT_NEAR(r.d, d + error(std::fmod(d, period)), 1e-9) << d;
        ASSERT_NEAR(applied(ec, r).d, d, 1e-12) << d;
    }
    // One period is position 0; a negative distance gets no correction.
    EXPECT_NEAR(reverted(ec, {period, 1.0}).d, period + error(0.0), 1e-15);
    EXPECT_EQ(reverted(ec, {-0.2, 1.0}).d, -0.2);
    EXPECT_EQ(applied(ec, {-0.2, 1.0}).d, -0.2);

    // Only the correction table is dropped; the error table stays. apply() then finds nothing to
    // correct with and returns the distance unchanged.
    ec.clearTables();
    EXPECT_TRUE(ec.getCorrectionTable().empty());
    EXPECT_FALSE(ec.getErrorTable().empty());
    EXPECT_EQ(applied(ec, {0.5, 1.0}).d, 0.5);

    // The period follows the calibration.
    auto other = calibWith(1.5, 4);
    ec.updateCachedValues(other.get());
    EXPECT_EQ(ec.getPeriod(), 1.5);
}

TEST(ElectronicCompensations, ZeroLambdaLeavesThemUnprepared)
{
    auto calib = calibWith(0.0, 4);
    ElectronicCompensation1 ec1(0.01, 0.0, calib.get(), 0);
    // The phase is distance divided by lambda, so 0 cannot be used. Preparation is refused, and
    // the values pass through instead of becoming NaN.
    prepare(ec1, *calib);
    EXPECT_FALSE(ec1.getPreparedState());
    const Point p1 = applied(ec1, {0.3, 0.5});
    EXPECT_EQ(p1.d, 0.3);
    EXPECT_EQ(p1.s, 0.5);

    ElectronicCompensation2 ec2(0.001, 0.0, 0.001, 0.0, 0.0, calib.get(), 0);
    prepare(ec2, *calib);
    EXPECT_FALSE(ec2.getPreparedState());
    EXPECT_EQ(applied(ec2, {0.3, 0.5}).d, 0.3);

    // With both lengths at 0 no table is needed, so lambda does not matter and preparation
    // succeeds.
    ElectronicCompensation2 quiet(0.0, 0.0, 0.001, 0.0, 0.0, calib.get(), 0);
    prepare(quiet, *calib);
    EXPECT_TRUE(quiet.getPreparedState());

    // A step that gives no usable table size is refused as well.
    auto good = calibWith(1.2, 4);
    // A step of 0 would divide by zero, a negative one gives a negative count, and 1e-9 would ask
    // for over six billion entries.
    for (double step : {0.0, -0.001, 1e-9}) {
        ElectronicCompensation2 bad(0.001, 0.0, step, 0.0, 0.0, good.get(), 0);
        prepare(bad, *good);
        EXPECT_FALSE(bad.getPreparedState()) << step;
    }

    // In a calibration the failure is reported and preparation goes on.
    EXPECT_FALSE(calib->prepareForCalibration(true));
    Scan2DataDistCalib::DistRefl p(2.0, 1000.0);
    // The compensations that failed are skipped in effect, so the distance 2.0 comes out as it
    // went in.
    calib->convertBasic2Real(p, 0, 0, 0.0);
    EXPECT_FALSE(std::isnan(p.first));
    EXPECT_NEAR(p.first, 2.0, 1e-12);
}

TEST(ElectronicCompensations, ValueBlocks)
{
    ElectronicCompensation1 ec1(0.00123456789, -0.5, nullptr, 0);
    ElectronicCompensation2 ec2(0.25, 0.5, 0.001, 1.0 / 3.0, 2.0, nullptr, 0);
    std::ostringstream os;
    {
        // The inner block ends the writer's scope before the text is read. Numbers are written
        // with eight significant digits, so 0.00123456789 becomes 0.0012345679.
        Tz::WriteToScope scope(os);
        EXPECT_EQ(ec1.writeData(os, 1, scope.writer(), nullptr), 0);
        EXPECT_EQ(ec2.writeData(os, 1, scope.writer(), nullptr), 0);
    }
    EXPECT_EQ(os.str(), "DistCalibAngle -0.5\nDistCalibLength 0.0012345679\n"
                        "DistConstCalibAngle1 0.33333333\nDistConstCalibLength1 0.25\n"
                        "DistConstCalibAngle2 2\nDistConstCalibLength2 0.5\n");

    ElectronicCompensation1 r1(0, 0, nullptr, 0);
    ElectronicCompensation2 r2(0, 0, 0.001, 0, 0, nullptr, 0);
    std::istringstream is(os.str());
    Tz::ReadFromScope scope(is);
    auto& in = scope.reader();
    int lines = 0;
    while (in.hasKeyword()) {
        const Kr_1_1::String key = in.keyword();
        int result = r1.readData(key, is, 1, in);
        // 22 means that the keyword belongs to someone else, so the line is offered to the second
        // compensation. Any other result is final.
        if (result == 22)
            result = r2.readData(key, is, 1, in);
        EXPECT_EQ(result, 0) << key;
        ++lines;
        in.nextKeyword();
    }
    // The count guards against a loop that ends early or never starts, in which case the checks
    // inside would prove nothing.
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(r1.getAngle(), -0.5);
    EXPECT_EQ(r1.getLength(), 0.0012345679);
    EXPECT_EQ(r2.getAngle1(), 0.33333333);
    EXPECT_EQ(r2.getLength2(), 0.5);
    // Equal although the text rounded the values, for example 1/3 to 0.33333333, so the comparison
    // allows a small difference. Different classes are unequal whatever they hold.
    EXPECT_TRUE(ec1.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new ElectronicCompensation1(r1))));
    EXPECT_TRUE(ec2.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new ElectronicCompensation2(r2))));
    EXPECT_FALSE(ec1.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new ElectronicCompensation2(r2))));

    // A value that cannot be read gives 18 and keeps the member; foreign keywords 22.
    for (const char* text : {"DistCalibAngle\n", "DistCalibAngle abc\n"}) {
        std::istringstream bad(text);
        Tz::ReadFromScope s(bad);
        EXPECT_EQ(r1.readData(s.reader().keyword(), bad, 1, s.reader()), 18) << text;
        EXPECT_EQ(r1.getAngle(), -0.5);
    }
    std::istringstream bad2("DistConstCalibLength2 x\n");
    Tz::ReadFromScope s2(bad2);
    EXPECT_EQ(r2.readData(s2.reader().keyword(), bad2, 1, s2.reader()), 18);
    EXPECT_EQ(r2.getLength2(), 0.5);
    EXPECT_EQ(r1.readData(Kr_1_1::String("DeltaDistData"), bad2, 1, s2.reader()), 22);
    EXPECT_EQ(r2.readData(Kr_1_1::String("DistCalibAngle"), bad2, 1, s2.reader()), 22);

    std::ostringstream failed;
    // A stream that is already broken makes both writers return 18.
    failed.setstate(std::ios_base::badbit);
    Tz::WriteToScope fs(failed);
    EXPECT_EQ(ec1.writeData(failed, 1, fs.writer(), nullptr), 18);
    EXPECT_EQ(ec2.writeData(failed, 1, fs.writer(), nullptr), 18);
}

TEST(ElectronicCompensations, RecordExchange)
{
    for (bool tof : {false, true}) {
        auto rec = tof ? host::scanner::RecordBuilder::legacy().build() : host::scanner::RecordBuilder::v6().build();
        const ElectronicCompensation1 ec1(0.003, 0.2, nullptr, 0);
        const ElectronicCompensation2 ec2(0.0004, 0.0002, 0.001, 0.1, 0.7, nullptr, 0);
        ec1.setToScannerParam(rec);
        ec2.setToScannerParam(rec);
        const auto* f = rec->getContainer(2);
        // The angle comes first and the length follows at the next index.
        const uint32_t base = tof ? 90 : 139;
        EXPECT_EQ(f->getAttrValue<double>(base), 0.2);
        EXPECT_EQ(f->getAttrValue<double>(base + 1), 0.003);
        // The second pair is stored ahead of the first: angle 2, length 2, angle 1, length 1. All
        // the values differ, so a swap would show.
        const uint32_t b2 = tof ? 103 : 152;
        EXPECT_EQ(f->getAttrValue<double>(b2), 0.7);
        EXPECT_EQ(f->getAttrValue<double>(b2 + 1), 0.0002);
        EXPECT_EQ(f->getAttrValue<double>(b2 + 2), 0.1);
        EXPECT_EQ(f->getAttrValue<double>(b2 + 3), 0.0004);
        EXPECT_TRUE(f->getAttribute(b2 + 3)->isMarked(Tz::Attribute::MARK_CHANGED));
    }
}
