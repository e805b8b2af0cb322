#pragma once
// Kind 128: removes APD artifacts from the reflectance of a scan.
//
// The artifacts with their fitted variables come from the stored form in the sensor field
// (ApdArtifact). updateCachedValues builds their correction model (ApdCorrectionModel, made
// by the APD code's compensation setup) over the scan line image of the distance
// calibration's angular calibration: e scan lines (the leading first-half records) wide and
// 2 n rows high (n rows per half in its row table). apply and revert then add or take off
// the correction of one point's signal; the pass over a loaded scan is the APD code's
// (applyApdArtifactsToScan), which records what it did here.
//
// Without a model (no artifacts, no usable calibration) the compensation holds no data
// (isEmptyTable), so the distance calibration does not call it per point.
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdCorrectionModel.h"
#include "calib/distance/ColRowConverter.h"
#include "calib/distance/CompensationBase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace Tz {

class ApdArtifactsCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ApdArtifactsCompensation);

    // What the last pass over a loaded scan did.
    struct ApplyReport {
        bool applied = false;        // the pass ran over the scan
        int blocks = 0;              // blocks of the model
        int64_t visitedPoints = 0;   // points of the block columns, both halves
        int64_t changedPoints = 0;   // points whose record changed
        double seconds = 0.0;
    };

    // No artifacts; the int is passed on as the sensor type.
    ApdArtifactsCompensation(int sensorType, const Scan2DataDistCalib* calib);
    // The artifacts stored in the field (children that do not read are skipped).
    ApdArtifactsCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field, const Scan2DataDistCalib* calib);
    ApdArtifactsCompensation();
    ~ApdArtifactsCompensation() override;

    // The signal of one point with the correction at its pixel added (revert: taken off).
    // Nothing unless prepared, active and set up, and for a row outside the calibration's
    // rows or a pixel without correction.
    void apply(double& distance, double& signal, int row, int column, const double& extra) const override;
    void revert(double& distance, double& signal, int row, int column, const double& extra) const override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    // Writes the artifacts into the record's sensor field.
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    // A new compensation from the field, with this one's active switch.
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    using CompensationBase::createDuplicate;
    // The factors, then the model for the calibration's scan line image (kept when the image
    // and the artifacts are those of the last build).
    void updateCachedValues(const Scan2DataDistCalib* calib) override;

    // The number of leading scan line records of the first half only; -1 (and a level-3
    // entry) without a distance calibration or its angular calibration.
    static int getScanHalfEndFromCalib(const Scan2DataDistCalib* calib);

    void setActive(bool active) noexcept { active_ = active; }
    bool isActive() const noexcept { return active_; }
    bool hasArtifacts() const noexcept { return !artifacts_.empty(); }
    const std::set<ApdArtifact>& getArtifacts() const noexcept { return artifacts_; }
    // The model and its converter; null until updateCachedValues built them.
    const ApdCorrectionModel* getCompSetup() const noexcept { return compSetup_.get(); }
    const ColRowConverter* getConverter() const noexcept { return converter_ ? &*converter_ : nullptr; }
    // Three factors that both conversions can use.
    bool hasUsableFactors() const noexcept;
    const ApplyReport& getLastApplyReport() const noexcept { return lastApply_; }
    void setLastApplyReport(const ApplyReport& report) { lastApply_ = report; }

private:
    void correct(double& signal, int row, int column, double sign) const;
    void clearModel();

    bool active_ = true;
    std::unique_ptr<ApdCorrectionModel> compSetup_;
    std::set<ApdArtifact> artifacts_;
    std::optional<ColRowConverter> converter_;
    // The image of the last build (e, n); -1 when there was none.
    int builtEnd_ = -1;
    uint64_t builtRows_ = 0;
    ApplyReport lastApply_;
};

} // namespace Tz
