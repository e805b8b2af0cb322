#pragma once
// Kind 256: the fall-off of the detector signal with distance. Beyond the reference
// distance the signal is scaled by (distance / reference)^2. It acts while prepared, enabled
// (bit 0 of the calibration flags) and active (the scan switches it off while it determines
// APD artifacts). The distance is never changed.
#include "calib/distance/CompensationBase.h"

namespace Tz {

class IntensityCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(IntensityCompensation);

    // Below sensor type 12 an unset (zero) reference distance becomes this on preparation.
    static constexpr double DEFAULT_REFERENCE_DISTANCE = 14.0;

    IntensityCompensation(double referenceDistance, const Scan2DataDistCalib* calib, int sensorType);
    IntensityCompensation(const Scan2DataDistCalib* calib, int sensorType);
    // Reference distance from attribute 275 of the field (0 when absent).
    IntensityCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field, const Scan2DataDistCalib* calib);
    IntensityCompensation();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    void initData(bool& changed) override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    // Phase-shift field only: attribute 176 gets bit 0 when enabled (never cleared), 275 the
    // reference distance.
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    using CompensationBase::createDuplicate;
    void updateCachedValues(const Scan2DataDistCalib* calib) override;
    bool testData() const override;

    double getReferenceDistance() const noexcept { return referenceDistance_; }
    // Takes effect at the next preparation.
    void setReferenceDistance(double d) noexcept
    {
        referenceDistance_ = d;
        prepared_ = false;
    }
    bool isEnabled() const noexcept { return enabled_; }
    void setActive(bool active) noexcept { active_ = active; }
    bool isActive() const noexcept { return active_; }

private:
    void takeEnabledFrom(const Scan2DataDistCalib* calib);
    bool acts(double distance) const
    {
        return active_ && prepared_ && enabled_ && distance > referenceDistance_;
    }

    double referenceDistance_ = 0.0;
    double inverseReference_ = 0.0;  // set by initData
    bool enabled_ = false;
    bool active_ = true;
};

} // namespace Tz
