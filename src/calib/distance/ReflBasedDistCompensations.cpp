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

void restorePhase1CompensationTable(const Kr_1_1::SmartPtr<ScannerParam>& record)
{
    AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
    if (!sensor)
        return;
    constexpr uint32_t FLAG = 110, TABLE_SET = 196, VALUE_SET = 202, TABLE_CLEAR = 187, VALUE_CLEAR = 193;
    constexpr uint32_t ACTIVE_TABLE = 203, ACTIVE_VALUE = 209;
    const bool flag = sensor->getAttrValue<bool>(FLAG);
    const CompensationBase::Table table = sensor->getAttrValue<CompensationBase::Table>(flag ? TABLE_SET : TABLE_CLEAR);
    const int32_t value = sensor->getAttrValue<int32_t>(flag ? VALUE_SET : VALUE_CLEAR);
    sensor->set<CompensationBase::Table>(ACTIVE_TABLE, table);
    sensor->set<int32_t>(ACTIVE_VALUE, value);
}

} // namespace Tz
