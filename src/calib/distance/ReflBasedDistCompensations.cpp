#include "calib/distance/ReflBasedDistCompensations.h"

#include "core/LibraryModule.h"

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ReflBasedDistCompensation, CompensationBase, "ReflBasedDistCompensation")
KELVO_COMPENSATION_CLASS_DEFINE(ReflBasedPhase1DistCompensation, CompensationBase, "ReflBasedPhase1DistCompensation")

ReflBasedDistCompensation::ReflBasedDistCompensation(bool useReflectance, const Table& table,
                                                     const Scan2DataDistCalib* calib, int sensorType)
    : CompensationBase(REFL_BASED_DIST_COMPENSATION, calib, sensorType, {}, table), useReflectance_(useReflectance)
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

ReflBasedDistCompensation::ReflBasedDistCompensation() : ReflBasedDistCompensation(true, {}, nullptr, 0) {}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ReflBasedDistCompensation(true, {}, calib, sensorTypeOf(field.get())));
}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedDistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                           const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(new ReflBasedDistCompensation(true, {}, calib, sensorTypeOf(field.get())));
}

ReflBasedPhase1DistCompensation::ReflBasedPhase1DistCompensation(bool excluded, bool useReflectance,
                                                                 const Table& table, const Scan2DataDistCalib* calib,
                                                                 int sensorType)
    : CompensationBase(REFL_BASED_PHASE1_DIST_COMPENSATION, calib, sensorType, table, {}), excluded_(excluded),
      useReflectance_(useReflectance)
{
    // No data yet: changes nothing.
    emptyTable_ = true;
}

ReflBasedPhase1DistCompensation::ReflBasedPhase1DistCompensation()
    : ReflBasedPhase1DistCompensation(false, true, {}, nullptr, 0)
{
}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedPhase1DistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                 const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(
        new ReflBasedPhase1DistCompensation(false, true, {}, calib, sensorTypeOf(field.get())));
}

Kr_1_1::SmartPtr<CompensationBase>
ReflBasedPhase1DistCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                 const Scan2DataDistCalib* calib) const
{
    return Kr_1_1::SmartPtr<CompensationBase>(
        new ReflBasedPhase1DistCompensation(false, true, {}, calib, sensorTypeOf(field.get())));
}

} // namespace Tz
