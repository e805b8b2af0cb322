#include "calib/distance/ScanHalfDisplCompensation.h"

#include "core/LibraryModule.h"

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ScanHalfDisplCompensation, CompensationBase, "ScanHalfDisplCompensation")
KELVO_CLASS_DEFINE(ScanHalfDisplCompensationChild, CompensationBase, "ScanHalfDisplCompensationChild")
KELVO_CLASS_DEFINE(ScanHalfDisplCompensationDistance, ScanHalfDisplCompensationChild,
                   "ScanHalfDisplCompensationDistance")
KELVO_CLASS_DEFINE(ScanHalfDisplCompensationIntensity, ScanHalfDisplCompensationChild,
                   "ScanHalfDisplCompensationIntensity")

ScanHalfDisplCompensation::ScanHalfDisplCompensation(const std::vector<double>&, const std::vector<double>&,
                                                     const std::vector<double>&, const std::vector<double>&,
                                                     const std::vector<double>&, const std::vector<double>&,
                                                     const std::vector<double>&, bool, bool, bool,
                                                     const Scan2DataDistCalib* calib, int sensorType)
    : CompensationBase(SCAN_HALF_DISPL_COMPENSATION, calib, sensorType, {}, {})
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

ScanHalfDisplCompensation::ScanHalfDisplCompensation()
    : ScanHalfDisplCompensation({}, {}, {}, {}, {}, {}, {}, false, false, true, nullptr, 0)
{
}

Kr_1_1::SmartPtr<CompensationBase>
ScanHalfDisplCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ScanHalfDisplCompensation(
        {}, {}, {}, {}, {}, {}, {}, false, false, true, calib, sensorTypeOf(field.get())));
}

Kr_1_1::SmartPtr<CompensationBase>
ScanHalfDisplCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ScanHalfDisplCompensation(
        {}, {}, {}, {}, {}, {}, {}, false, false, true, calib, sensorTypeOf(field.get())));
}

} // namespace Tz
