// What the constructors, copies and small members of the calibration classes do.
#include "calib/angles/Scan2DataAnglesTrafo.h"
#include "calib/angles/ScanLineDataInfo.h"
#include "calib/distance/CompensationBase.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/scanner/ScannerFields.h"
#include "host/storage/ModelFormat.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Tz;

TEST(InlineMembers, CalibrationTable)
{
    // A compensation made from a sensor field takes its sensor type (attribute 28) and nothing
    // else; without a field the type is 0.
    Kr_1_1::SmartPtr<SensorFieldPhaseShift> field(new SensorFieldPhaseShift);
    field->set<int32_t>(28, 12);
    Kr_1_1::SmartPtr<CompensationBase> fromField(new CompensationBase(Kr_1_1::SmartPtr<const SensorField>(field.get())));
    EXPECT_EQ(fromField->getSensorType(), 12);
    EXPECT_EQ(fromField->getOrderNumber(), CompensationBase::NO_COMPENSATION);
    EXPECT_FALSE(fromField->getPreparedState());
    EXPECT_TRUE(fromField->getSignal2ReflFactors().empty());
    Kr_1_1::SmartPtr<CompensationBase> plain(new CompensationBase);
    EXPECT_EQ(plain->getSensorType(), 0);

    // A copy has the same values and a fresh base node.
    fromField->addRef();
    Kr_1_1::SmartPtr<CompensationBase> copy(new CompensationBase(*fromField));
    EXPECT_EQ(copy->getSensorType(), 12);
    EXPECT_EQ(copy->getRefCount(), 1u);
    fromField->release();

    // The base class compensates nothing and reads nothing.
    double distance = 1.5, signal = 0.25;
    plain->apply(distance, signal, 3, 4, 0.0);
    plain->revert(distance, signal, -1, 4, 0.0);
    EXPECT_EQ(distance, 1.5);
    EXPECT_EQ(signal, 0.25);
    std::istringstream is;
    ModelInFormat in(is);
    EXPECT_EQ(plain->readData(Kr_1_1::String("Anything"), is, 1, in), 22);
    CompensationBase::initStatics();
    CompensationBase::clearStatics();

    // The angular model's default is velocity 0; a copy keeps the velocity.
    Scan2DataAnglesTrafo trafo;
    EXPECT_EQ(trafo.getMirrorVelocityRPM(), 0.0);
    Scan2DataAnglesTrafo fast(3000.0);
    Scan2DataAnglesTrafo fastCopy(fast);
    EXPECT_EQ(fastCopy.getMirrorVelocityRPM(), 3000.0);

    // A scan line record starts at zero but for the dual colour value; copies share the
    // encoder snapshots.
    ScanLineDataInfo line;
    EXPECT_EQ(line.dualColorReferenceData.floatValue, -1.0f);
    EXPECT_EQ(line.referenceReflectance, 0);
    EXPECT_EQ(line.halfFlags, 0);
    auto snapshots = std::make_shared<const ScanLineDataInfo::EncoderSnapShots>();
    line.setEncoderSnapShots(snapshots);
    ScanLineDataInfo lineCopy(line);
    EXPECT_EQ(lineCopy.getEncoderSnapShots(), snapshots);
    EXPECT_EQ(snapshots.use_count(), 3);

    // The distance calibration's map and flag.
    Kr_1_1::SmartPtr<Scan2DataDistCalib> calib(new Scan2DataDistCalib);
    EXPECT_EQ(&calib->getCompensations(), &calib->getCompensations());
    EXPECT_FALSE(calib->getExcludeReflDistPhase1());
    EXPECT_EQ(Scan2DataDistCalib::Class()->create(), nullptr);
}

} // namespace
