#include "calib/distance/ApdArtifactsCompensation.h"

#include "core/LibraryModule.h"

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ApdArtifactsCompensation, CompensationBase, "ApdArtifactsCompensation")

ApdArtifactsCompensation::ApdArtifactsCompensation(int sensorType, const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, sensorType, {}, {})
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

ApdArtifactsCompensation::ApdArtifactsCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field,
                                                   const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {})
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

ApdArtifactsCompensation::ApdArtifactsCompensation() : ApdArtifactsCompensation(0, nullptr) {}

bool ApdArtifactsCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    return other && other->isKindOf(Class()) && CompensationBase::testEqual(other);
}

Kr_1_1::SmartPtr<CompensationBase>
ApdArtifactsCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                          const Scan2DataDistCalib* calib) const
{
    auto* copy = new ApdArtifactsCompensation(field, calib);
    copy->active_ = active_;
    return Kr_1_1::SmartPtr<CompensationBase>(copy);
}

} // namespace Tz
