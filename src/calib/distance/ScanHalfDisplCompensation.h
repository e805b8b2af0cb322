#pragma once
// Kind 64, the scan-half displacement compensation. For now it holds no data and changes
// nothing; its constructor and the line worker's per-column call already have their final
// form.
#include "bus/ScanHalf.h"
#include "calib/distance/CompensationBase.h"
#include "core/LibraryClass.h"

#include <cstddef>
#include <vector>

namespace Tz {

class ScanHalfDisplCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ScanHalfDisplCompensation);

    ScanHalfDisplCompensation(const std::vector<double>& distances1, const std::vector<double>& distances2,
                              const std::vector<double>& verticalAngles1, const std::vector<double>& verticalAngles2,
                              const std::vector<double>& distanceCorrections1,
                              const std::vector<double>& distanceCorrections2,
                              const std::vector<double>& intensityFactors, bool enabled, bool differentialMode,
                              bool correctSecondHalf, const Scan2DataDistCalib* calib, int sensorType);
    ScanHalfDisplCompensation();

    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;

    // Which half a column belongs to; ignored for now.
    void setScanHalfInfo(size_t, ScanHalf) {}
};

// The per-quantity parts of the scan-half displacement compensation. Runtime classes only for
// now.
class ScanHalfDisplCompensationChild : public CompensationBase {
public:
    KELVO_CLASS();
};

class ScanHalfDisplCompensationDistance : public ScanHalfDisplCompensationChild {
public:
    KELVO_CLASS();
};

class ScanHalfDisplCompensationIntensity : public ScanHalfDisplCompensationChild {
public:
    KELVO_CLASS();
};

} // namespace Tz
