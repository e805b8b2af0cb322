#pragma once
// Kinds 1 and 2: errors of the phase measurement electronics, on the phase of the distance
// within one unambiguity interval (the calibration's lambda).
//
// ElectronicCompensation1 removes a fixed interfering signal vector (length in signal units,
// angle to the distance phase) from every measurement whose signal is not large against it,
// correcting signal and distance. ElectronicCompensation2 corrects a periodic distance error
// of a first and a second harmonic of the phase through a table over one period.
#include "calib/distance/CompensationBase.h"
#include "calib/distance/TableLookup.h"

#include "host/scanner/ScannerViews.h"

#include <cmath>
#include <cstdint>

namespace Tz {

namespace detail {

// std::trunc without its library call: the conversion truncates in one instruction where
// the value fits (beyond 2^52 every double is whole anyway).
inline double wholePart(double x)
{
    return std::fabs(x) < 4.0e15 ? static_cast<double>(static_cast<int64_t>(x)) : std::trunc(x);
}

} // namespace detail

class ElectronicCompensation1 : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ElectronicCompensation1);

    // Points with length / signal below this are left alone.
    static constexpr double SIGNAL_THRESHOLD = 5.24e-4;

    ElectronicCompensation1(double length, double angle, const Scan2DataDistCalib* calib, int sensorType);
    ElectronicCompensation1(Kr_1_1::SmartPtr<const ScannerHW> hw, const Scan2DataDistCalib* calib);
    // Length from attribute 140 (91), angle from 139 (90).
    ElectronicCompensation1(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field, const Scan2DataDistCalib* calib);
    ElectronicCompensation1(Kr_1_1::SmartPtr<const SensorFieldTOF> field, const Scan2DataDistCalib* calib);
    ElectronicCompensation1();

    // With calibration version 3 revert is not the inverse of apply.
    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    // "DistCalibAngle" or "DistCalibLength": one value; 18 when it cannot be read (the
    // member keeps its value).
    int readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat& in) override;
    int writeData(std::ostream& os, int format, ModelOutFormat& out,
                  Kr_1_1::SmartPtr<WriteContextBase> ctx) const override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    void updateCachedValues(const Scan2DataDistCalib* calib) override;
    // Also false for a lambda that is not positive (the phase would be infinite or NaN).
    bool testData() const override;

    double getLength() const noexcept { return length_; }
    double getAngle() const noexcept { return angle_; }
    double getLambda() const noexcept { return lambda_; }
    int getCalibVersion() const noexcept { return calibVersion_; }

private:
    bool acts(double signal) const { return prepared_ && length_ / signal >= SIGNAL_THRESHOLD; }

    double length_ = 0.0;
    double angle_ = 0.0;
    double lambda_ = 0.0;
    int calibVersion_ = 0;
};

class ElectronicCompensation2 : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ElectronicCompensation2);

    // Both amplitudes together below this: nothing to correct.
    static constexpr double NEGLIGIBLE_AMPLITUDE = 1e-5;
    static constexpr double DEFAULT_STEP = 0.001;
    // A step giving more table entries than this is refused.
    static constexpr double MAX_TABLE_ENTRIES = 1000000;

    ElectronicCompensation2(double length1, double length2, double step, double angle1, double angle2,
                            const Scan2DataDistCalib* calib, int sensorType);
    // Lengths 155 and 153, angles 154 and 152 (time of flight 106, 104, 105, 103); step 0.001.
    ElectronicCompensation2(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field, const Scan2DataDistCalib* calib);
    ElectronicCompensation2(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field, const Scan2DataDistCalib* calib);
    // The period and the five constants of other; no tables.
    ElectronicCompensation2(const Kr_1_1::SmartPtr<const ElectronicCompensation2>& other, const Scan2DataDistCalib* calib);
    ElectronicCompensation2();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    int readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat& in) override;
    int writeData(std::ostream& os, int format, ModelOutFormat& out,
                  Kr_1_1::SmartPtr<WriteContextBase> ctx) const override;
    // Builds the error table (second) and its correction table (first).
    void initData(bool& changed) override;
    void clearTables() override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    void updateCachedValues(const Scan2DataDistCalib* calib) override;
    // Also false, with non-negligible amplitudes, for a period or step that is not positive
    // or a step too small for a table.
    bool testData() const override;

    double getPeriod() const noexcept { return period_; }
    double getLength1() const noexcept { return length1_; }
    double getAngle1() const noexcept { return angle1_; }
    double getLength2() const noexcept { return length2_; }
    double getAngle2() const noexcept { return angle2_; }
    double getStep() const noexcept { return step_; }
    const Table& getErrorTable() const noexcept { return table2_; }
    const Table& getCorrectionTable() const noexcept { return table1_; }

private:
    bool negligible() const { return std::fabs(length2_) + std::fabs(length1_) < NEGLIGIBLE_AMPLITUDE; }
    bool acts() const { return prepared_ && !emptyTable_; }
    // fmod (d, period) without its slow exact division: a negative distance stays negative
    // (no correction) and the rest is brought into [0, period).
    double position(double distance) const
    {
        if (!(distance >= 0.0))
            return -1.0;
        double r = distance - period_ * detail::wholePart(distance * inversePeriod_);
        if (r < 0.0)
            r += period_;
        else if (r >= period_)
            r -= period_;
        return r;
    }

    double period_ = 0.0;
    double length1_ = 0.0;
    double angle1_ = 0.0;
    double length2_ = 0.0;
    double angle2_ = 0.0;
    double step_ = DEFAULT_STEP;
    double inversePeriod_ = 0.0;  // set with the tables
    TableLookup correctionLookup_;  // the first table, for apply
};

} // namespace Tz
