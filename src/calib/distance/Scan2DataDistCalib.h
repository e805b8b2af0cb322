#pragma once
// The distance calibration of one scan.
//
// A point passes three stages: raw (scanner distance units, 11-bit grey value), basic
// (metres after offset and factor, same grey value) and real (metres rounded to 1e-5 and a
// reflectance 0..65535 after all compensations). The grey value and the reflectance are tied
// to the detector output signal s by g = f2 ln(f0 s) + f1; the compensations work on s.
//
// Built once (adjustParamTo or copyParamFrom), prepared once by the first loading thread
// (prepareForCalibration), then read concurrently by every loading worker.
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/CompensationBase.h"

#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Tz {

class Scan2DataDistCalib : public Kr_1_1::BaseNode {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        Kr_1_1::BaseNode* create() const override { return nullptr; }
        void initStatics() const override { Scan2DataDistCalib::initStatics(); }
        void clearStatics() const override { Scan2DataDistCalib::clearStatics(); }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;
    static void initStatics() {}
    static void clearStatics() {}

    // Per-scanner constants of the reflectance model and the modulation.
    class HWTypeConst {
    public:
        virtual ~HWTypeConst() = default;
        double ampMin = 0.0;
        double ampMax = 2.5;
        int greyBits = 11;
        double ampAtRefSignal = 1.75;
        double refSignal = 0.1;
        double ampPerDb = 0.02;
        double lambda = 1.199169832;  // unambiguous distance interval, metres
    };

    using CompensationMap = std::map<CompensationBase::Compensations, Kr_1_1::SmartPtr<CompensationBase>>;
    using DistRefl = std::pair<double, double>;
    using DistGrey = std::pair<double, int>;

    // One empty compensation of each of the nine kinds.
    Scan2DataDistCalib();
    Scan2DataDistCalib(const Scan2DataDistCalib&) = delete;
    Scan2DataDistCalib& operator=(const Scan2DataDistCalib&) = delete;
    ~Scan2DataDistCalib() override;

    // --- Exchange with the scanner parameter record ------------------------------------------
    // 27 without a record, else 0.
    int adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam> record);
    void copyParamTo(Kr_1_1::SmartPtr<ScannerParam> record) const;
    // Values, constants and duplicates of the compensations (not the preparation state).
    virtual void copyParamFrom(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& other);

    // --- Conversions (const, concurrent once prepared) ---------------------------------------
    // d = DistFactor * 0.001 * d + DistOffset; the double is not used.
    void convertRaw2Basic(DistRefl& point, double unused = 0.0) const;
    void convertBasic2Raw(DistRefl& point, double unused = 0.0) const;
    void convertBasic2Real(DistRefl& point, int row, int column, double extra) const;
    void convertReal2Basic(DistRefl& point, int row, int column, double extra) const;
    void convertRaw2Real(DistRefl& point, int row, int column, double extra) const;
    void convertReal2Raw(DistRefl& point, int row, int column, double extra) const;
    void convertBasic2Real(DistGrey& point, int row, int column, double extra) const;
    void convertReal2Basic(DistGrey& point, int row, int column, double extra) const;
    void convertRaw2Real(DistGrey& point, int row, int column, double extra) const;
    void convertReal2Raw(DistGrey& point, int row, int column, double extra) const;

    double pmOutputSignal2refl(double signal) const;
    double refl2PMOutputSignal(double grey) const;

    // --- Preparation -------------------------------------------------------------------------
    // Computes the factors and prepares every compensation, once per excludeReflDistPhase1
    // value, on the first calling thread; the others wait for it. False when a compensation
    // stayed unprepared or the hardware constants were refused (each reported in the model
    // log and as host exception 247); the preparation completes either way.
    bool prepareForCalibration(bool excludeReflDistPhase1) const;
    // Drops the compensations' derived data and the prepared state. Always true.
    bool endOfCalibration() const;
    bool isPrepared() const noexcept { return prepared_.load(std::memory_order_acquire); }
    // Whether the last preparation changed stored compensation data.
    bool isDataChanged() const noexcept { return dataChanged_; }
    bool getExcludeReflDistPhase1() const noexcept { return excludeReflDistPhase1_.load(std::memory_order_acquire); }
    // The host's "all filters and compensations off" switch as read by the last preparation.
    bool isCompensationsOff() const noexcept { return compensationsOff_; }

    // --- Compensations -----------------------------------------------------------------------
    Kr_1_1::SmartPtr<CompensationBase> getCompensation(CompensationBase::Compensations kind) const;
    const CompensationMap& getCompensations() const noexcept { return compensations_; }
    // Inserts under the compensation's kind, replacing one there.
    void setCompensation(const Kr_1_1::SmartPtr<CompensationBase>& compensation);
    void updateCompensations();

    // The stored delta of the distance-based compensation at distance; 0 (and a level-1
    // entry) without one.
    double getRemainingDeltaDist(double distance, unsigned short unused = 0) const;
    // refl with the last compensation of the map (the signal-loss compensation) reverted,
    // 0..2047; unchanged while compensations are off.
    int getReflWithRevertedSignalLossCompensation(double distance, int refl) const;
    // False only when a record is given and its calibration version equals this one's.
    bool isInfoChangedAgainst(const Kr_1_1::SmartPtr<const ScannerHW>& hw) const;
    bool isEqualTo(const Scan2DataDistCalib& other) const;

    // --- The scan's angular calibration ------------------------------------------------------
    // A counted reference; compensations that need per-scan-line data read it.
    void setAngularCalib(const Kr_1_1::SmartPtr<const Scan2DataCalib>& calib);
    void setScanCalib(const Kr_1_1::SmartPtr<const Scan2DataCalib>& calib) { setAngularCalib(calib); }
    const Kr_1_1::SmartPtr<const Scan2DataCalib>& getAngularCalib() const noexcept { return angularCalib_; }

    // --- Values ------------------------------------------------------------------------------
    int getCalibVersion() const noexcept { return calibVersion_; }
    void setCalibVersion(int v) noexcept { calibVersion_ = v; }
    double getDistOffset() const noexcept { return distOffset_; }
    void setDistOffset(double v) noexcept { distOffset_ = v; }
    double getDistFactor() const noexcept { return distFactor_; }
    void setDistFactor(double v) noexcept { distFactor_ = v; }
    double getAddtlAmplOffset() const noexcept { return addtlAmplOffset_; }
    void setAddtlAmplOffset(double v) noexcept { addtlAmplOffset_ = v; }
    double getAddtlAmplFactor() const noexcept { return addtlAmplFactor_; }
    void setAddtlAmplFactor(double v) noexcept { addtlAmplFactor_ = v; }
    uint8_t getCalibFlags() const noexcept { return calibFlags_; }
    void setCalibFlags(uint8_t v) noexcept { calibFlags_ = v; }
    double getLambda() const noexcept { return hw_.lambda; }
    const HWTypeConst& getHWTypeConst() const noexcept { return hw_; }
    void setHWTypeConst(const HWTypeConst& hw) { hw_ = hw; }
    const Kr_1_1::String& getFileName() const noexcept { return fileName_; }
    void setFileName(const Kr_1_1::String& name) { fileName_ = name; }
    const std::vector<double>& getSignal2ReflFactors() const noexcept { return factors_; }

private:
    void insertCompensation(CompensationMap& map, Kr_1_1::SmartPtr<CompensationBase> comp);
    void setCompensations(CompensationMap map);
    // Reads the constants that the sensor field holds values for.
    void readHardwareConstants(const SensorField& field, bool phaseShift);
    // f0, f1, f2 from the constants; false (and the initial ones) for refused constants.
    bool computeFactors() const;
    void readCompensationsOff() const;
    // exp((g - f1) / f2) / f0, with the divisions taken once per preparation.
    double greyToSignal(double g) const { return std::exp((g - factors_[1]) * inverseF2_) * inverseF0_; }
    double signalToGrey(double s) const;

    int calibVersion_ = 1;
    Kr_1_1::SmartPtr<const Scan2DataCalib> angularCalib_;
    // Prepared compensations change their derived data during preparation.
    mutable CompensationMap compensations_;
    // The map's compensations in kind order.
    std::vector<CompensationBase*> ordered_;
    // Those the per-point loops call: after a preparation, the ones that can change a value
    // (a prepared compensation with the empty-table flag holds no data and changes nothing).
    mutable std::vector<const CompensationBase*> acting_;
    mutable std::atomic<bool> prepared_{false};
    mutable std::atomic<bool> excludeReflDistPhase1_{false};
    mutable bool compensationsOff_ = false;
    mutable std::vector<double> factors_ = std::vector<double>(3, 0.0);
    mutable double inverseF0_ = 0.0;
    mutable double inverseF2_ = 0.0;
    double distOffset_ = 0.0;
    double distFactor_ = 1.0;
    double addtlAmplOffset_ = 0.0;
    double addtlAmplFactor_ = 1.0;
    uint8_t calibFlags_ = 0;
    Kr_1_1::String fileName_;
    HWTypeConst hw_;
    mutable bool dataChanged_ = true;
    mutable std::atomic<bool> prepareResult_{true};
    mutable std::mutex preparationMutex_;
};

using DistCalibPtr = Kr_1_1::SmartPtr<Scan2DataDistCalib>;

} // namespace Tz
