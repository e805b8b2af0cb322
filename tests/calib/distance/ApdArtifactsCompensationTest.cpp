/*
 * Checks how the artifact compensation behaves as an object among the other compensations. It is
 * active from construction but not prepared until initData runs, and without artifacts it leaves
 * distance and signal untouched in both directions. Its duplicates, made from a sensor field or
 * from a calibration pointer, take over the active switch.
 */
#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

using Tz::ApdArtifactsCompensation;
using Tz::CompensationBase;

TEST(ApdArtifactsCompensation, ActiveWithoutArtifacts)
{
    Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> calib(new Tz::Scan2DataDistCalib);
    calib->prepareForCalibration(false);
    ApdArtifactsCompensation comp(7, calib.get());
    EXPECT_EQ(comp.getOrderNumber(), CompensationBase::APD_ARTIFACTS_COMPENSATION);
    EXPECT_EQ(comp.getSensorType(), 7);
    EXPECT_TRUE(comp.isActive());
    EXPECT_FALSE(comp.getPreparedState());
    EXPECT_EQ(comp.getSignal2ReflFactors(), calib->getSignal2ReflFactors());
    EXPECT_STREQ(ApdArtifactsCompensation::Class()->getName().toUtf8().c_str(), "ApdArtifactsCompensation");
    EXPECT_TRUE(ApdArtifactsCompensation::Class()->isDerivedFrom(CompensationBase::Class()));

    // Starts as true, so the false found afterwards shows that initData sets the flag itself.
    bool changed = true;
    comp.initData(changed);
    EXPECT_TRUE(comp.getPreparedState());
    EXPECT_FALSE(changed);
    double d = 3.0, s = 0.25;
    comp.apply(d, s, 1, 2, 0.0);
    comp.revert(d, s, 1, 2, 0.0);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(s, 0.25);
}

TEST(ApdArtifactsCompensation, DuplicatesKeepTheActiveSwitch)
{
    auto rec = host::scanner::RecordBuilder::v6().sensorType(13).build();
    const Kr_1_1::SmartPtr<const Tz::SensorFieldPhaseShift> field(
        rec->getField<Tz::SensorFieldPhaseShift>(Tz::ScannerParam::SENSOR_FIELD).get());
    for (bool active : {true, false}) {
        ApdArtifactsCompensation comp(0, nullptr);
        comp.setActive(active);
        const auto dup = comp.createDuplicate(field, nullptr);
        ASSERT_TRUE(dup && dup->isKindOf(ApdArtifactsCompensation::Class()));
        EXPECT_EQ(static_cast<const ApdArtifactsCompensation&>(*dup).isActive(), active);
        // The sensor type comes from the field, 13, and not from the original, which has 0. The
        // two still test equal below, so the sensor type plays no part in testEqual.
        EXPECT_EQ(dup->getSensorType(), 13);
        EXPECT_TRUE(comp.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(dup.get())));
        const auto copy = comp.duplicate(static_cast<const Tz::Scan2DataDistCalib*>(nullptr));
        EXPECT_EQ(static_cast<const ApdArtifactsCompensation&>(*copy).isActive(), active);
    }
    const ApdArtifactsCompensation comp(0, nullptr);
    // A plain base object is not equal to this kind of compensation.
    EXPECT_FALSE(comp.testEqual(Kr_1_1::SmartPtr<const CompensationBase>(new CompensationBase)));
}
