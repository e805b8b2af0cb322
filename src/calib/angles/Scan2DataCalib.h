#pragma once
// The angular calibration of one scan: for every row and column the encoder angles at which the
// point was measured, and from them, with a distance, the point's direction and coordinates in
// the scanner's local coordinate system; and the inverse, the row and column of a direction.
//
// It holds the per-column scan line records (shared with other calibrations where asked), the
// row table of both halves, the angle model of the scan's mirror velocity and of all
// velocities, and per half the caches of each row's vertical angle and (for old calibration
// versions) horizontal correction.
//
// The calibration version selects the model: 0 no calibration (closed-form angles from the view
// definition), 1 to 4 the old versions (row table angles through the axis misalignment
// compensation), 5 and above the encoder angle model.
//
// Line workers may run the setters for different columns at once while other threads query
// cells whose records are complete. The queries expect built caches (setupCache, and the phi
// cache built on first use); concurrent first builds build once.
#include "bus/EncoderAngleMapper.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/RowAngleConverterStorage.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/ScanHalf.h"
#include "calib/angles/ScanLineDataInfosManager.h"
#include "calib/angles/Scan2DataAnglesManager.h"
#include "calib/angles/Scan2DataAnglesTrafo.h"

#include "host/base/BaseNode.h"
#include "host/base/KeyTable.h"
#include "host/base/Polar3d.h"
#include "host/base/StaticVector.h"
#include "host/base/TzClass.h"
#include "host/base/Vec.h"
#include "host/platform/Rect.h"
#include "host/platform/WinTypes.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/FileInfo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

namespace Tz {

class Scan2DataBase;
class WriteContextBase;

class Scan2DataCalib : public Kr_1_1::BaseNode {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        Kr_1_1::BaseNode* create() const override { return nullptr; }
        void initStatics() const override { Scan2DataCalib::initStatics(); }
        void clearStatics() const override { Scan2DataCalib::clearStatics(); }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;
    // The class's key table, (0, "Scan2DataCalib"): made when absent, freed by clearStatics.
    static void initStatics();
    static void clearStatics();
    static const KeyTable* getKeyTable();

    // What the calibration reads of the scan it is built for or caches: the scan's own queries,
    // gathered once. ScanInfo::of fills it from a scan.
    struct ScanInfo {
        bool hasRawStreams = false;
        bool isLoading = false;
        int sizeCols = 0;
        int sizeRows = 0;
        int oSizeRows = 0;
        bool hasSubsampledData = false;
        Kr_1_1::SVec2d<int> loadSubsample{1, 0};        // validateLoadSubsample
        Kr_1_1::SmartPtr<const ScannerParam> record;     // getScannerParam
        Kr_1_1::SmartPtr<const ScanViewDef> viewDef;     // getViewDef
        // The scan's polar kind (ScanPolar3dGen<double>::makePolar3d); null: the host's own.
        std::shared_ptr<const Polar3d<double>> polarPrototype;

        // Defined with the scan container.
        static ScanInfo of(const Scan2DataBase& scan);
    };

    // --- Construction ---------------------------------------------------------------------------
    // No records, velocity 0 model; only for the sentinel points.
    Scan2DataCalib();
    // Version 1, records for `columns` columns, the row table filled from the converter (half
    // its scan line from `firstRow`) and the converter's mirror pulses.
    Scan2DataCalib(const ScanDataRowToThetaConverter& converter, unsigned firstRow, int sensorType, size_t columns);
    // The calibration of a raw scan being loaded. Throws InternalErrorException ("No scan
    // given.", "Only works for raw scans.", "Only works while loading scan.", "Only supported by
    // >= V6", "Stored offset of first saved row in params is wrong.").
    explicit Scan2DataCalib(const ScanInfo* scan);
    // The same over ScanInfo::of(*scan); defined with the scan container.
    explicit Scan2DataCalib(Kr_1_1::SmartPtr<const Scan2DataBase> scan);
    Scan2DataCalib(const Scan2DataCalib&) = delete;
    Scan2DataCalib& operator=(const Scan2DataCalib&) = delete;
    ~Scan2DataCalib() override;

    // --- Parameters ---------------------------------------------------------------------------
    // Version, distance factor and offset, sensor type, mirror pulses and velocity, and the
    // angle models from the record; nothing for null.
    void adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW> hardware);
    void copyParamTo(Kr_1_1::SmartPtr<ScannerHW> hardware) const;
    // The other's row table (rows c = factor j (+ the rectangle's top), averaged with row
    // c + factor - 1 when asked), parameters, models and records, cropped and subsampled like
    // the scan; the caches are not touched.
    virtual void copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib> other, unsigned rows, const CRect* rect,
                               int factor, bool average);
    bool hasVelocityTrafoChanged(Kr_1_1::SmartPtr<const ScannerHW> hardware) const;
    bool hasAnglesManagerChanged(Kr_1_1::SmartPtr<const ScannerHW> hardware) const;

    // --- Caches -------------------------------------------------------------------------------
    // False without a view definition or scan, for version 0 with fewer than two rows, or with
    // no mirror pulses for version 5 and above.
    bool setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>& view, const ScanInfo* scan,
                    const Kr_1_1::SVec2d<int>& loadSubsample);
    // The same over ScanInfo::of(*scan); defined with the scan container.
    bool setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>& view, const Scan2DataBase* scan,
                    const Kr_1_1::SVec2d<int>& loadSubsample);
    void invalidateCache();
    bool isCacheValid() const noexcept { return cacheValid_.load(std::memory_order_acquire); }
    void setupPhiCache() const;
    void applyReducedSizeLoadToVerticalAngleStorage(const Kr_1_1::SVec2d<int>& loadSubsample, unsigned rows);
    // The row must be inside the cache.
    double getCachedTheta(ScanHalf half, int row) const { return thetaCache_[half != 0 ? 1 : 0][static_cast<size_t>(row)]; }
    const std::vector<double>& getThetaCache(ScanHalf half) const noexcept { return thetaCache_[half != 0 ? 1 : 0]; }
    const std::vector<double>& getPhiOffsetCache(ScanHalf half) const noexcept
    {
        return phiOffsetCache_[half != 0 ? 1 : 0];
    }

    // --- Setters of the line workers ----------------------------------------------------------
    bool setHorAngleAndIndex(int column, const Kr_1_1::SVec2d<double>& angles, const Kr_1_1::SVec2d<double>& indices,
                             unsigned char halfFlags);
    bool setEncoderMeasures(int column, const ScanLineDataInfosManager::EncoderMeasures& measures,
                            const HorizontalAngleConverter* converter);
    bool setRefDistance(int column, const StaticVector<6, int>& values);
    void setReferenceData(size_t column, const double& distance, const uint16_t& reflectance);
    void setDualColorReferenceData(size_t column, const DualColorReferenceData& data);
    void setAutomationTime(int column, ULARGE_INTEGER from, ULARGE_INTEGER to);
    void validateRefDistances(bool valid);
    void setLoadSubsample(Kr_1_1::SVec2d<int> subsample);

    // --- Records ------------------------------------------------------------------------------
    virtual void evaluateFirstHalf();
    // The last column of the first half; -1 when there is none.
    virtual int getIndexEndFirstHalf() const;
    ScanHalf getScanHalfFromColumn(int column) const;
    virtual bool moveScanLineInfos(int destination, int source, uint64_t count);
    virtual bool resizeScanLineInfos(uint64_t count);
    void fillEncoderIndicesFromAngles(const HorizontalAngleConverter* converter);
    void updateAnglesFromEncoderIndices(const HorizontalAngleConverter* converter);
    int dataContainer_To_ScanLineDataInfos();
    int scanLineDataInfos_To_DataContainer();
    const std::vector<ScanLineDataInfo>& getAllScanLineDataInfo() const noexcept
    {
        return scanLineDataInfosManager_->getAllScanLineDataInfo();
    }
    // The column must be inside the records.
    ScanLineDataInfo getScanLineDataInfo(int column) const;
    uint64_t getNumScanLines() const noexcept { return scanLineDataInfosManager_->getNumScanLines(); }
    bool getEncoderIndicesPresent() const;
    bool hasHorCalibDataAndRefDistances() const;
    // From now on the records are the other's (shared).
    void setScanLineDataInfoManager(Kr_1_1::SmartPtr<const Scan2DataCalib> other);
    const Kr_1_1::SmartPtr<ScanLineDataInfosManager>& getScanLineDataInfosManager() const noexcept
    {
        return scanLineDataInfosManager_;
    }
    // The record's pairs; (0, 0) for a column outside the records.
    const Kr_1_1::SVec2d<double>& getHorAngle(int column) const;
    const Kr_1_1::SVec2d<double>& getHorAngleIndex(int column) const;

    // --- Angle model --------------------------------------------------------------------------
    int getCalibVersion() const noexcept { return calibVersion_; }
    void setCalibVersion(int version) noexcept { calibVersion_ = version; }
    const Scan2DataAnglesTrafo& getScan2DataAngles() const noexcept { return scan2DataAngles_; }
    const Scan2DataAnglesManager& getAnglesManager() const noexcept { return anglesManager_; }
    double getTriggerOffset() const;
    double getMirrorAdjustment() const;
    double getMirrorAxisAdjustment() const;
    double getVertLaserAdjustment() const;
    double getHorLaserAdjustment() const;
    double calcApproximateLocalTheta(double alpha) const;
    double getDistOffset() const noexcept { return distOffset_; }
    double getDistFactor() const noexcept { return distFactor_; }
    double getMirrorVelocity() const noexcept { return mirrorVelocity_; }
    uint32_t getVertEncoderSteps() const noexcept { return vertEncoderSteps_; }
    int getNumRows() const noexcept { return numRows_; }
    int getNumCols() const noexcept { return numCols_; }

    // The row table; the scan replaces it when the trigger offset changes.
    const Kr_1_1::SmartPtr<RowAngleConverterStorage>& getRowAngles() const noexcept { return rowAngles_; }
    void setRowAngles(Kr_1_1::SmartPtr<RowAngleConverterStorage> rows) { rowAngles_ = std::move(rows); }

    // The vertical angle of old versions oscillates with the line's reference distance:
    // theta + c x scale x step x (+1 second half, -1 first), c = 0 for period 0, else
    // 1 - fmod(referenceDistance x 0.001 x factor - offset + period / 2 + phase + distance,
    // period) / period.
    void setThetaShiftPeriod(double v) noexcept { thetaShiftPeriod_ = v; }
    void setThetaShiftStep(double v) noexcept { thetaShiftStep_ = v; }
    void setThetaShiftScale(double v) noexcept { thetaShiftScale_ = v; }
    void setThetaShiftPhase(double v) noexcept { thetaShiftPhase_ = v; }
    void setThetaShiftDistOffset(double v) noexcept { thetaShiftDistOffset_ = v; }
    void setThetaShiftDistFactor(double v) noexcept { thetaShiftDistFactor_ = v; }
    double getThetaShiftPeriod() const noexcept { return thetaShiftPeriod_; }
    double getThetaShiftStep() const noexcept { return thetaShiftStep_; }
    double getThetaShiftScale() const noexcept { return thetaShiftScale_; }
    double getThetaShiftPhase() const noexcept { return thetaShiftPhase_; }
    double getThetaShiftDistOffset() const noexcept { return thetaShiftDistOffset_; }
    double getThetaShiftDistFactor() const noexcept { return thetaShiftDistFactor_; }

    // --- Times --------------------------------------------------------------------------------
    bool getTimeOfSyncPulse(int column, ULARGE_INTEGER* time) const;
    // The line's start time plus its duration scaled by the row's mirror position; false for a
    // row or column outside the table or records, or without mirror pulses.
    bool getTimeOfScanPoint(int row, int column, ULARGE_INTEGER* time) const;
    bool getNearestScanPoint(const ULARGE_INTEGER& time, int* row, int* column) const;

    // --- Queries ------------------------------------------------------------------------------
    virtual double getPhiNonAxisCompensated(int row, int column, bool halfAdjust, const ScanHalf* half) const;
    // Rows outside the cache throw std::out_of_range.
    virtual double getPhi(int row, int column, double distance) const;
    virtual double getTheta(int row, int column, double distance) const;
    Polar3d<double> getPolar(int row, int column, double distance) const;

    template <class T>
    void getCartPointFromEncoderAnglesAndDistance(double phi, double theta, double distance,
                                                  Kr_1_1::Vec3d<T>& out) const;
    template <class T>
    void getCartPointFromEncoderAnglesAndRawDistance(double phi, double theta, double distance,
                                                     Kr_1_1::Vec3d<T>& out) const;
    // The same point from theta's beam row (getScan2DataAngles().getBeamRow(theta, false)),
    // bit for bit: a row of many lines turns into its beams without the mirror's trigonometry.
    void getCartPointFromBeamRowAndRawDistance(const Scan2DataAnglesTrafo::BeamRow& row, double phi,
                                               double distance, Kr_1_1::Vec3d<float>& out) const;
    virtual void getCartPointFromRowColAndDistance(int row, int column, double distance,
                                                   Kr_1_1::Vec3d<float>& out) const;
    virtual void getCartPointFromRowColAndRawDistance(int row, int column, double rawDistance,
                                                      Kr_1_1::Vec3d<float>& out) const;
    virtual void getCartPointFromFractRowColAndDistance(double row, double column, double distance,
                                                        Kr_1_1::Vec3d<float>& out) const;
    // 0 for the sentinel or a non-finite point.
    virtual double getRawDistance(int row, int column, const Kr_1_1::Vec3d<float>& point) const;
    // (column, row) of a direction (r, phi, theta) in one half; false when the row or column is
    // not found.
    virtual bool getFractionalColRowInScanHalf(const Polar3d<float>& point, ScanHalf half,
                                               Kr_1_1::SVec2d<double>& out, int columnHint) const;
    // (column, row) of a direction, first half first; (-1, -1) when neither half sees it and
    // nearest is not set, else the half whose cell lies closer in phi.
    virtual Kr_1_1::SVec2d<double> getColRow(const Polar3d<float>& point, bool nearest) const;

    // The point of a zero distance.
    static const Kr_1_1::Vec3d<double>& dummy1();
    static const Kr_1_1::Vec3d<float>& dummy2();

    // --- Storage ------------------------------------------------------------------------------
    // 0, 17 (an element cannot be opened), 18 (a stream failed), 27 (no file); the container
    // update's code.
    virtual int save(FileInfo* file, bool safe);
    // 0, 18, 22, 27, 42 (no calibration element), 43 (default angles were set).
    virtual int load(FileInfo* file, ScanViewDef* view, int oversample, const ScanDataRowToThetaConverter& converter,
                     int oldVerticalCount, unsigned fallbackRows);
    // The block stream of the records.
    virtual int writeData(std::ostream& os, const WriteContextBase* ctx) const;

    // Element names inside the storage.
    static Kr_1_1::String scanFolderName();
    static Kr_1_1::String rowAnglesElementName(ScanHalf half);
    static Kr_1_1::String calibElementName();
    static Kr_1_1::String tempCalibElementName();

protected:
    virtual bool getFractionalColToPhi(double phi, unsigned row, ScanHalf half, double& column, int columnHint) const;
    virtual bool getFractionalRowToTheta(double theta, ScanHalf half, double& row) const;

private:
    ScanHalf halfOf(int column) const noexcept { return scanLineDataInfosManager_->getScanHalfFromColumn(column); }
    bool insideRecords(int column) const noexcept
    {
        return column >= 0 && static_cast<size_t>(column) < scanLineDataInfosManager_->getNumScanLines();
    }
    const std::vector<double>& thetaRow(ScanHalf half) const noexcept { return thetaCache_[half != 0 ? 1 : 0]; }
    bool buildCaches(const ConstScanViewDef& view, const ScanInfo& scan);
    // Takes a new angle model and what the point queries keep of it.
    void setAngleModel(const Scan2DataAnglesTrafo& model);

    Kr_1_1::SmartPtr<ScanLineDataInfosManager> scanLineDataInfosManager_;
    int32_t calibVersion_ = 0;
    Scan2DataAnglesTrafo scan2DataAngles_;
    double laserOffsetY_ = 0.0;  // the model's distance offset along the beam
    Scan2DataAnglesManager anglesManager_;
    std::atomic<bool> cacheValid_{false};
    std::mutex cacheMutex_;
    int32_t numRows_ = 0;
    int32_t numCols_ = 0;
    std::array<std::vector<double>, 2> thetaCache_;
    std::array<std::vector<double>, 2> phiOffsetCache_;
    double distOffset_ = 0.0;
    double distFactor_ = 0.0;
    double mirrorVelocity_ = 0.0;
    uint32_t vertEncoderSteps_ = 0;
    Kr_1_1::SmartPtr<RowAngleConverterStorage> rowAngles_;
    double thetaShiftPeriod_ = 0.0;
    double thetaShiftStep_ = 0.0;
    double thetaShiftScale_ = 1.0;
    double thetaShiftPhase_ = 0.0;
    double thetaShiftDistOffset_ = 0.0;
    double thetaShiftDistFactor_ = 0.0;
};

extern template void Scan2DataCalib::getCartPointFromEncoderAnglesAndDistance<float>(double, double, double,
                                                                                    Kr_1_1::Vec3d<float>&) const;
extern template void Scan2DataCalib::getCartPointFromEncoderAnglesAndDistance<double>(double, double, double,
                                                                                     Kr_1_1::Vec3d<double>&) const;
extern template void Scan2DataCalib::getCartPointFromEncoderAnglesAndRawDistance<float>(double, double, double,
                                                                                       Kr_1_1::Vec3d<float>&) const;
extern template void Scan2DataCalib::getCartPointFromEncoderAnglesAndRawDistance<double>(double, double, double,
                                                                                        Kr_1_1::Vec3d<double>&) const;

} // namespace Tz
