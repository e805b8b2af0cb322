#pragma once
// Kind 128, the APD artifacts compensation, as far as the distance calibration needs it: an
// active switch and no artifacts, so apply and revert change nothing yet.
#include "calib/distance/CompensationBase.h"

namespace Tz {

class ApdArtifactsCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ApdArtifactsCompensation);

    ApdArtifactsCompensation(int sensorType, const Scan2DataDistCalib* calib);
    ApdArtifactsCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field, const Scan2DataDistCalib* calib);
    ApdArtifactsCompensation();

    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    // A new compensation from the field, with this one's active switch.
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    using CompensationBase::createDuplicate;

    void setActive(bool active) noexcept { active_ = active; }
    bool isActive() const noexcept { return active_; }

private:
    bool active_ = true;
};

} // namespace Tz
