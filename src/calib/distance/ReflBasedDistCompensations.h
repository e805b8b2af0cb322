#pragma once
// Kinds 4 and 8: the dependence of the measured distance on how strongly the target
// reflects. A table (first base table) gives a distance correction over the reflectance (or
// over the detector signal itself).
//
// Kind 4 subtracts the correction at the point's own signal. Kind 8 does the same and adds
// back the correction at the reflectance of the scan line's reference measurement, so that
// the reference part's own error cancels; it keeps a copy of the per-column scan line records
// for that and is switched off while its calibration is prepared with excludeReflDistPhase1.
#include "calib/angles/ScanLineDataInfo.h"
#include "calib/distance/CompensationBase.h"
#include "calib/distance/TableLookup.h"

#include <cstdint>
#include <vector>

namespace Tz {

class ReflBasedDistCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ReflBasedDistCompensation);

    // Table from attribute 151 (phase shift) or 102 (time of flight), use reflectance from
    // 150 or 101.
    ReflBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                              const Scan2DataDistCalib* calib);
    ReflBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field, const Scan2DataDistCalib* calib);
    ReflBasedDistCompensation(bool useReflectance, const Table& table, const Scan2DataDistCalib* calib, int sensorType);
    ReflBasedDistCompensation();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    // The block "ReflDeltaDistData": count, "{", one "x y" line per entry. Counts outside
    // [0, MAX_TABLE_ENTRIES] and truncated blocks give 18 and leave the table as it was.
    int readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat& in) override;
    int writeData(std::ostream& os, int format, ModelOutFormat& out,
                  Kr_1_1::SmartPtr<WriteContextBase> ctx) const override;
    void initData(bool& changed) override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;

    static constexpr int MAX_TABLE_ENTRIES = 1000000;

    bool getUseReflectance() const noexcept { return useReflectance_; }
    // Cleared for good by an initData that finds only zero corrections.
    bool isActive() const noexcept { return active_; }
    const Table& getTable() const noexcept { return table1_; }

private:
    double correction(double signal) const
    {
        return lookup_(useReflectance_ ? pmOutputSignal2refl(signal) : signal);
    }

    bool useReflectance_ = true;
    bool active_ = true;
    TableLookup lookup_;  // the table, built by initData
};

class ReflBasedPhase1DistCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ReflBasedPhase1DistCompensation);

    // Active table 203 (or a copy of 187 when empty), use reflectance 186, selection 110,
    // stored tables 196 and 187; excluded until a calibration says otherwise.
    ReflBasedPhase1DistCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                    const Scan2DataDistCalib* calib);
    ReflBasedPhase1DistCompensation(bool excluded, bool useReflectance, const Table& table,
                                    const Scan2DataDistCalib* calib, int sensorType);
    ReflBasedPhase1DistCompensation();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    void initData(bool& changed) override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    using CompensationBase::createDuplicate;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    // Takes the calibration's excludeReflDistPhase1 and copies its angular calibration's
    // scan line records; either clears the prepared state.
    void updateCachedValues(const Scan2DataDistCalib* calib) override;

    // The per-column records, as the loaders keep them up to date. Not while converting.
    void resizeScanLineDataInfos(uint64_t n);
    void setScanLineDataInfo(uint64_t index, const ScanLineDataInfo& info);
    const std::vector<ScanLineDataInfo>& getScanLineDataInfos() const noexcept { return infos_; }

    bool isExcluded() const noexcept { return excluded_; }
    bool getUseReflectance() const noexcept { return useReflectance_; }
    bool getTableSelection() const noexcept { return selection_; }
    const Table& getActiveTable() const noexcept { return table1_; }
    const Table& getAlternativeTable() const noexcept { return table196_; }
    const Table& getStoredTable() const noexcept { return table187_; }

private:
    template <int Sign>
    void correct(double& distance, double signal, int column) const;
    double lookupAt(double signal) const
    {
        return lookup_(useReflectance_ ? pmOutputSignal2refl(signal) : signal);
    }
    // The correction at column's reference reflectance, 0 when it has none.
    double referenceTerm(const ScanLineDataInfo& info) const;

    bool excluded_ = false;
    bool useReflectance_ = true;
    std::vector<ScanLineDataInfo> infos_;
    bool selection_ = false;
    Table table196_;
    Table table187_;
    // Derived: the active table's lookup and the reference term per column.
    TableLookup lookup_;
    std::vector<double> referenceTerms_;
};

// Makes the phase-1 table chosen by the record's sensor field the active one: flag 110 set
// takes table 196 and value 202, clear takes table 187 and value 193; they go into the active
// table 203 and value 209, both marked changed. A missing source gives an empty table or 0.
// Nothing without a record or a sensor field.
void restorePhase1CompensationTable(const Kr_1_1::SmartPtr<ScannerParam>& record);

} // namespace Tz
