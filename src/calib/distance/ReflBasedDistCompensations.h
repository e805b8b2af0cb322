#pragma once
// Kinds 4 and 8, the reflectance-based distance compensations. For now they hold no data and
// change nothing; their constructors and the loaders' per-column calls already have their
// final form.
#include "calib/distance/CompensationBase.h"

#include <cstdint>

namespace Tz {

class ReflBasedDistCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ReflBasedDistCompensation);

    ReflBasedDistCompensation(bool useReflectance, const Table& table, const Scan2DataDistCalib* calib, int sensorType);
    ReflBasedDistCompensation();

    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;

    bool getUseReflectance() const noexcept { return useReflectance_; }

private:
    bool useReflectance_ = true;
};

class ReflBasedPhase1DistCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ReflBasedPhase1DistCompensation);

    ReflBasedPhase1DistCompensation(bool excluded, bool useReflectance, const Table& table,
                                    const Scan2DataDistCalib* calib, int sensorType);
    ReflBasedPhase1DistCompensation();

    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;

    // The per-column records of the scan lines; ignored for now.
    void resizeScanLineDataInfos(uint64_t) {}
    template <class ScanLineDataInfo>
    void setScanLineDataInfo(uint64_t, const ScanLineDataInfo&)
    {
    }

    bool isExcluded() const noexcept { return excluded_; }
    bool getUseReflectance() const noexcept { return useReflectance_; }

private:
    bool excluded_ = false;
    bool useReflectance_ = true;
};

// Makes the phase-1 table chosen by the record's sensor field the active one: flag 110 set
// takes table 196 and value 202, clear takes table 187 and value 193; they go into the active
// table 203 and value 209, both marked changed. A missing source gives an empty table or 0.
// Nothing without a record or a sensor field.
void restorePhase1CompensationTable(const Kr_1_1::SmartPtr<ScannerParam>& record);

} // namespace Tz
