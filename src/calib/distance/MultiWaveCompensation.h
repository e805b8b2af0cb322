#pragma once
// Kind 32: a periodic distance error, the sum of cosine waves over the distance whose
// amplitudes and phases depend on the detector signal.
//
// The sensor calibration gives J periods and, for each of I signal values (the signal axis),
// one amplitude and one phase per period. Each signal value gets a dataset that tabulates
// the summed error s(r) over [0, 700 m); a point is corrected with the two datasets around
// its signal, interpolated linearly. No block in the compensation data file.
#include "calib/distance/CompensationBase.h"

#include <cstddef>
#include <vector>

namespace Tz {

// The error of one signal value as two tables: apply (r, t - r) at r = i * step, and revert
// (t, r - t), with t = r - s(r). Built by the constructor or initData.
class MultiWaveDataset : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(MultiWaveDataset);

    // The sum of amplitude / period that testData accepts.
    static constexpr double MAX_AMPLITUDE_PER_PERIOD = 1.570796325;

    // Components (period x, amplitude y, phase z). Builds the tables right away when there is
    // at least one component and testData holds.
    MultiWaveDataset(std::vector<Kr_1_1::SVec3d<double>> components, double tableStep, double maxDistance,
                     double axisValue);

    void initData(bool& changed) override;
    bool testData() const override;

    // distance += the apply (revert) table's correction at distance; returns the new
    // distance. The other arguments are not used.
    double applyDistance(double& distance, double& signal, int row, int column, const double& extra) const;
    double revertDistance(double& distance, double& signal, int row, int column, const double& extra) const;

    // The two lookups alone.
    double applyCorrection(double distance) const;
    double revertCorrection(double distance) const;

    // Whether the last build gave strictly increasing revert keys (a usable inversion).
    bool isInvertible() const noexcept { return invertible_; }
    bool isBuilt() const noexcept { return built_; }
    const Table& getApplyTable() const noexcept { return table1_; }
    const Table& getRevertTable() const noexcept { return table2_; }
    double getAxisValue() const noexcept { return axisValue_; }
    size_t getTableBytes() const noexcept { return (table1_.capacity() + table2_.capacity()) * sizeof(table1_[0]); }

private:
    std::vector<Kr_1_1::SVec3d<double>> components_;
    double axisValue_ = 0.0;
    double tableStep_ = 0.001;
    double maxDistance_ = 700.0;
    // Derived by initData for the lookups.
    double inverseStep_ = 0.0;
    double maxAbsError_ = 0.0;  // max |s|: a revert key lies within this of i * step
    bool built_ = false;
    bool invertible_ = false;
};

class MultiWaveCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(MultiWaveCompensation);

    static constexpr double MAX_DISTANCE = 700.0;
    // The table steps accepted (metres): a finer step would ask for millions of entries per
    // table, a coarser one would not follow the waves.
    static constexpr double MIN_TABLE_STEP = 1e-4;
    static constexpr double MAX_TABLE_STEP = 1.0;

    // Attributes 317 (periods), 322 (carried value), 321 (step), 319 (amplitudes), 320
    // (phases), 318 (signal axis) of the field; absent lists are empty.
    MultiWaveCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field, const Scan2DataDistCalib* calib);
    // Amplitudes and phases indexed j + i * J (period j, signal value i).
    MultiWaveCompensation(std::vector<double> periods, std::vector<double> amplitudes, std::vector<double> phases,
                          std::vector<double> signalAxis, double carriedValue, double tableStep,
                          const Scan2DataDistCalib* calib, int sensorType);
    MultiWaveCompensation();

    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    void initData(bool& changed) override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    using CompensationBase::createDuplicate;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    bool testData() const override;

    const std::vector<double>& getPeriods() const noexcept { return periods_; }
    const std::vector<double>& getAmplitudes() const noexcept { return amplitudes_; }
    const std::vector<double>& getPhases() const noexcept { return phases_; }
    const std::vector<double>& getSignalAxis() const noexcept { return signalAxis_; }
    double getCarriedValue() const noexcept { return carriedValue_; }
    double getTableStep() const noexcept { return tableStep_; }
    const std::vector<Kr_1_1::SmartPtr<MultiWaveDataset>>& getDatasets() const noexcept { return datasets_; }

private:
    template <bool Apply>
    void correct(double& distance, double signal) const;

    double maxDistance_ = MAX_DISTANCE;
    std::vector<double> periods_;
    double carriedValue_ = 0.0;
    double tableStep_ = 0.001;
    std::vector<double> amplitudes_;
    std::vector<double> phases_;
    std::vector<double> signalAxis_;
    std::vector<Kr_1_1::SmartPtr<MultiWaveDataset>> datasets_;
    // Plain pointers to the datasets, for the per-point loop.
    std::vector<const MultiWaveDataset*> lookup_;
};

} // namespace Tz
