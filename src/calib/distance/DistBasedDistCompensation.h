#pragma once
// Kind 16: a distance error that depends on the distance itself.
//
// The stored table (the second table) holds, for a real distance x, the delta y the scanner
// adds: it measures x + y. Reverting (real towards raw) adds the stored table's delta;
// applying adds the delta of the forward table (x + y, -y), derived in initData. A usable
// stored table starts at exactly (0, 0), never decreases in x, and has slopes below 1 in
// magnitude, so that x + y increases strictly.
#include "calib/distance/CompensationBase.h"
#include "calib/distance/TableLookup.h"

#include <cstddef>

namespace Tz {

class DistBasedDistCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(DistBasedDistCompensation);

    // A table count outside [0, MAX_TABLE_ENTRIES] in a data block is refused.
    static constexpr int MAX_TABLE_ENTRIES = 1000000;

    // Stored table from attribute 149 (phase shift) or 100 (time of flight) of the field.
    DistBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field, const Scan2DataDistCalib* calib);
    DistBasedDistCompensation(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field, const Scan2DataDistCalib* calib);
    DistBasedDistCompensation(const Table& table, const Scan2DataDistCalib* calib, int sensorType);
    DistBasedDistCompensation();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    // The block "DeltaDistData": count, "{", one "x y" line per entry. On 18 the stored
    // table is unchanged.
    int readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat& in) override;
    int writeData(std::ostream& os, int format, ModelOutFormat& out,
                  Kr_1_1::SmartPtr<WriteContextBase> ctx) const override;
    void initData(bool& changed) override;
    void clearTables() override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    bool testData() const override;

    const Table& getDeltaDistTable() const noexcept { return table2_; }
    const Table& getDeltaDistTableForwards() const noexcept { return table1_; }

    // The entries bracketing distance in the forward or stored table: false unless prepared
    // with both tables non-empty and distance within [first key, last key).
    bool getLowerAndUpperCorrectionIndex(bool forwards, const double& distance, size_t& lower, size_t& upper) const;
    // Replaces the stored entries in (first x, last x] of table by table's, then repairs.
    void mergeDeltaDistTables(Table table);
    // After an import: sort and thin; repair a table that is still unusable. 38 when
    // entries were removed by the repair, else 0.
    int callRepair();

private:
    void invertBackwardsTable();
    void preRepair();
    // Number of entries removed.
    int repairData();

    TableLookup forwardLookup_;  // the forward table, for apply
};

} // namespace Tz
