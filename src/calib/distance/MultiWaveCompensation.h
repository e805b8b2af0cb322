#pragma once
// Kind 32, the multi-wave compensation. For now it holds no data and changes nothing; its
// constructor already has its final form.
#include "calib/distance/CompensationBase.h"
#include "core/LibraryClass.h"

#include <vector>

namespace Tz {

class MultiWaveCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(MultiWaveCompensation);

    MultiWaveCompensation(std::vector<double> periods, std::vector<double> amplitudes, std::vector<double> phases,
                          std::vector<double> signalAxis, double carriedValue, double tableStep,
                          const Scan2DataDistCalib* calib, int sensorType);
    MultiWaveCompensation();

    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
};

// One dataset of the multi-wave compensation. Runtime class only for now.
class MultiWaveDataset : public CompensationBase {
public:
    KELVO_CLASS();
};

} // namespace Tz
