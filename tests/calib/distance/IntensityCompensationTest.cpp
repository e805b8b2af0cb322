/*
 * Checks the compensation that scales a signal by the squared ratio of distance to a reference
 * distance and leaves the distance itself alone. The helper struct keeps the order the code needs:
 * set the calibration's flags, prepare it, build the compensation, update its cached values, then
 * run initData. The tests apply and revert single points, then look at the prepared state, the
 * defaults by sensor type, the way to and from a scanner record, and the tolerance of equality.
 */
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

using Tz::CompensationBase;
using Tz::IntensityCompensation;

namespace {

struct Prepared {
    // The flags are set before updateCachedValues because that call picks up the enabled bit, and
    // initData then settles the prepared state. The compensation is handed a raw pointer to the
    // calibration; members are destroyed in reverse order, so comp goes before calib.
    Prepared(double reference, int sensorType, bool enabled) : calib(new Tz::Scan2DataDistCalib)
    {
        calib->setCalibFlags(enabled ? 1 : 0);
        calib->prepareForCalibration(false);
        comp = Kr_1_1::SmartPtr<IntensityCompensation>(new IntensityCompensation(reference, calib.get(), sensorType));
        comp->updateCachedValues(calib.get());
        bool changed = false;
        comp->initData(changed);
    }
    double apply(double d, double s = 1.0) const
    {
        comp->apply(d, s, 0, 0, 0.0);
        return s;
    }
    double revert(double d, double s = 1.0) const
    {
        comp->revert(d, s, 0, 0, 0.0);
        return s;
    }
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib;
    Kr_1_1::SmartPtr<IntensityCompensation> comp;
};

} // namespace

TEST(IntensityCompensation, ScalesBeyondTheReferenceDistance)
{
    Prepared s(10.0, 0, true);
    ASSERT_TRUE(s.comp->getPreparedState());
    EXPECT_TRUE(s.comp->isEnabled());
    EXPECT_TRUE(s.comp->isActive());
    // The factor is (20 / 10)^2 = 4 on apply and 1 / 4 on revert. At or below the reference
    // distance the signal stays exactly as it was.
    EXPECT_DOUBLE_EQ(s.apply(20.0), 4.0);
    EXPECT_EQ(s.apply(10.0), 1.0);
    EXPECT_EQ(s.apply(5.0), 1.0);
    EXPECT_DOUBLE_EQ(s.revert(20.0), 0.25);
    EXPECT_DOUBLE_EQ(s.revert(20.0, s.apply(20.0, 0.3)), 0.3);

    s.comp->setActive(false);
    EXPECT_EQ(s.apply(20.0), 1.0);
    EXPECT_EQ(s.revert(20.0), 1.0);
    s.comp->setActive(true);

    // The distance itself never changes.
    double d = 20.0, sig = 1.0;
    s.comp->apply(d, sig, 3, 4, 0.5);
    EXPECT_EQ(d, 20.0);
}

TEST(IntensityCompensation, NotEnabledChangesNothing)
{
    Prepared s(10.0, 0, false);
    EXPECT_TRUE(s.comp->getPreparedState());
    EXPECT_FALSE(s.comp->isEnabled());
    EXPECT_EQ(s.apply(20.0), 1.0);
    EXPECT_EQ(s.revert(20.0), 1.0);

    // The calibration's flag bit, seen at the next update, enables it and asks for preparation.
    s.calib->setCalibFlags(1);
    s.comp->updateCachedValues(s.calib.get());
    EXPECT_TRUE(s.comp->isEnabled());
    EXPECT_FALSE(s.comp->getPreparedState());
}

TEST(IntensityCompensation, ReferenceDistanceDefaults)
{
    // A zero reference is replaced by 14 for sensor type 11 but not for type 12, which stays
    // unprepared and so changes nothing. With 14, a distance of 28 gives (28 / 14)^2 = 4.
    Prepared old(0.0, 11, true);
    EXPECT_EQ(old.comp->getReferenceDistance(), 14.0);
    EXPECT_TRUE(old.comp->getPreparedState());
    EXPECT_DOUBLE_EQ(old.apply(28.0), 4.0);

    Prepared newer(0.0, 12, true);
    EXPECT_FALSE(newer.comp->getPreparedState());
    EXPECT_EQ(newer.comp->getReferenceDistance(), 0.0);
    EXPECT_EQ(newer.apply(28.0), 1.0);

    // A negative reference distance is as unusable as zero.
    Prepared negative(-5.0, 12, true);
    EXPECT_FALSE(negative.comp->getPreparedState());
    EXPECT_EQ(negative.apply(1.0), 1.0);

    // Not enabled, zero is harmless.
    Prepared off(0.0, 12, false);
    EXPECT_TRUE(off.comp->getPreparedState());
}

TEST(IntensityCompensation, WritesFlagsAndReference)
{
    struct Case {
        bool enabled;
        int before;
        int after;
    } cases[] = {{false, 5, 5}, {true, 4, 5}, {true, 1, 1}, {false, 0, 0}};
    // Writing can set bit 0 of attribute 176 but does not clear it: enabled turns 4 into 4 | 1 =
    // 5, while not enabled leaves 5 at 5. The reference distance goes to attribute 275 either way.
    for (const Case& c : cases) {
        Prepared s(12.5, 0, c.enabled);
        auto rec = host::scanner::RecordBuilder::v6().build();
        auto* field = rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        field->set<int32_t>(176, c.before);
        s.comp->setToScannerParam(rec);
        EXPECT_EQ(field->getAttrValue<int32_t>(176), c.after) << c.before;
        EXPECT_EQ(field->getAttrValue<double>(275), 12.5);
        EXPECT_TRUE(field->getAttribute(275)->isMarked(Tz::Attribute::MARK_CHANGED));
    }
    // A time-of-flight field gets nothing.
    Prepared s(12.5, 0, true);
    auto tof = host::scanner::RecordBuilder::legacy().build();
    s.comp->setToScannerParam(tof);
    const auto* a = tof->getContainer(Tz::ScannerParam::SENSOR_FIELD)->getAttribute(275);
    EXPECT_TRUE(!a || !a->hasValue());

    // And reads back through a phase-shift field.
    auto rec = host::scanner::RecordBuilder::v6().sensorType(9).build();
    s.comp->setToScannerParam(rec);
    // The sensor type comes from the record's field, so it reads 9 although the compensation that
    // wrote the record was built with type 0.
    const IntensityCompensation back(rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD), nullptr);
    EXPECT_EQ(back.getReferenceDistance(), 12.5);
    EXPECT_EQ(back.getSensorType(), 9);
    EXPECT_EQ(back.getOrderNumber(), CompensationBase::INTENSITY_COMPENSATION);
}

TEST(IntensityCompensation, EqualityAtFiveDecimals)
{
    auto eq = [](double a, double b) {
        const IntensityCompensation x(a, nullptr, 0);
        return x.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new IntensityCompensation(b, nullptr, 0)));
    };
    // Values 1e-6 apart are equal, values 1e-4 apart are not.
    EXPECT_TRUE(eq(14.000001, 14.000002));
    EXPECT_FALSE(eq(14.0, 14.0001));
    // The switches are not compared.
    const IntensityCompensation x(14.0, nullptr, 0);
    Kr_1_1::SmartPtr<IntensityCompensation> y(new IntensityCompensation(14.0, nullptr, 0));
    y->setActive(false);
    EXPECT_TRUE(x.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(y.get())));
}
