#include "calib/distance/MultiWaveCompensation.h"

#include "core/LibraryModule.h"

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(MultiWaveCompensation, CompensationBase, "MultiWaveCompensation")
KELVO_CLASS_DEFINE(MultiWaveDataset, CompensationBase, "MultiWaveDataset")

MultiWaveCompensation::MultiWaveCompensation(std::vector<double>, std::vector<double>, std::vector<double>,
                                             std::vector<double>, double, double, const Scan2DataDistCalib* calib,
                                             int sensorType)
    : CompensationBase(MULTI_WAVE_COMPENSATION, calib, sensorType, {}, {})
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

MultiWaveCompensation::MultiWaveCompensation() : MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, nullptr, 0) {}

Kr_1_1::SmartPtr<CompensationBase>
MultiWaveCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                       const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(
        new MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, calib, sensorTypeOf(field.get())));
}

Kr_1_1::SmartPtr<CompensationBase>
MultiWaveCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                       const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(
        new MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, calib, sensorTypeOf(field.get())));
}

} // namespace Tz
