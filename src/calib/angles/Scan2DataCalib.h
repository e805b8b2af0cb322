#pragma once
// PLACEHOLDER until the angular calibration lands: the members the scan calls, with the
// angular calibration's signatures, inert.
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/ScanHalf.h"
#include "host/base/BaseNode.h"
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"
#include "host/platform/Rect.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/FileInfo.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tz {

class Scan2DataBase;

class Scan2DataCalib : public Kr_1_1::BaseNode {
public:
    struct ScanInfo {
        bool hasRawStreams = false;
        bool isLoading = false;
        int sizeCols = 0;
        int sizeRows = 0;
        int oSizeRows = 0;
        bool hasSubsampledData = false;
        Kr_1_1::SVec2d<int> loadSubsample{1, 0};
        Kr_1_1::SmartPtr<const ScannerParam> record;
        Kr_1_1::SmartPtr<const ScanViewDef> viewDef;
        std::shared_ptr<const Polar3d<double>> polarPrototype;
        static ScanInfo of(const Scan2DataBase& scan);
    };

    Scan2DataCalib() = default;
    Scan2DataCalib(const ScanDataRowToThetaConverter&, unsigned, int, size_t) {}
    explicit Scan2DataCalib(const ScanInfo* scan)
    {
        if (!scan)
            throw std::exception();
    }
    explicit Scan2DataCalib(Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    void adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>) {}
    void copyParamTo(Kr_1_1::SmartPtr<ScannerHW>) const {}
    virtual void copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib>, unsigned, const CRect*, int, bool) {}

    bool setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>&, const ScanInfo*, const Kr_1_1::SVec2d<int>&)
    {
        cacheValid_.store(true);
        return true;
    }
    bool setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>& view, const Scan2DataBase* scan,
                    const Kr_1_1::SVec2d<int>& loadSubsample);
    void invalidateCache() { cacheValid_.store(false); }
    bool isCacheValid() const noexcept { return cacheValid_.load(); }
    void applyReducedSizeLoadToVerticalAngleStorage(const Kr_1_1::SVec2d<int>&, unsigned) {}
    void setLoadSubsample(Kr_1_1::SVec2d<int>) {}

    virtual int getIndexEndFirstHalf() const { return -1; }
    virtual bool moveScanLineInfos(int, int, uint64_t) { return true; }
    virtual bool resizeScanLineInfos(uint64_t) { return true; }
    void fillEncoderIndicesFromAngles(const HorizontalAngleConverter*) {}
    uint64_t getNumScanLines() const { return 0; }
    bool getEncoderIndicesPresent() const { return true; }
    int getCalibVersion() const noexcept { return 0; }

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

    virtual double getPhi(int, int, double) const { return 0.0; }
    virtual double getTheta(int, int, double) const { return 0.0; }
    Polar3d<double> getPolar(int, int, double) const { return {}; }
    virtual void getCartPointFromRowColAndDistance(int, int, double, Kr_1_1::Vec3d<float>&) const {}
    virtual void getCartPointFromRowColAndRawDistance(int, int, double, Kr_1_1::Vec3d<float>&) const {}
    virtual double getRawDistance(int, int, const Kr_1_1::Vec3d<float>&) const { return 0.0; }
    virtual bool getFractionalColRowInScanHalf(const Polar3d<float>&, ScanHalf, Kr_1_1::SVec2d<double>&, int) const
    {
        return false;
    }
    virtual int load(FileInfo*, ScanViewDef*, int, const ScanDataRowToThetaConverter&, int, unsigned) { return 0; }

private:
    std::atomic<bool> cacheValid_{false};
    double thetaShiftPeriod_ = 0.0, thetaShiftStep_ = 0.0, thetaShiftScale_ = 1.0, thetaShiftPhase_ = 0.0,
           thetaShiftDistOffset_ = 0.0, thetaShiftDistFactor_ = 0.0;
};

} // namespace Tz
