#pragma once
// The compact coded form of scan points: a 32-bit distance code and six 16-bit phase codes.
//
// ScanLineCodeInfo says which scan halves the columns of a scan use; ScanPtCodeInfo holds the
// coding parameters; ScanPtCodeInterf converts between real values (distances in 0.1 mm),
// raw values and codes in data mode 0, 1 or 2. Every conversion fails (false, output
// untouched) in another data mode. Rounding is half away from zero; a rounded value that is
// not finite or lies outside int32 codes as 0, and phase codes keep their low 16 bits.
#include "bus/BusClass.h"
#include "bus/ScanLineBase.h"

#include "host/base/BaseNode.h"
#include "host/base/StaticVector.h"
#include "host/base/String.h"
#include "host/base/Vec.h"

#include <cstdint>
#include <istream>
#include <ostream>

namespace Tz {

class ScanLineCodeInfo : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    enum ColOperationMode : int32_t { BOTH_HALVES = 0, FIRST_HALF_ONLY = 1, SECOND_HALF_ONLY = 2 };

    ScanLineCodeInfo() = default;
    ScanLineCodeInfo(const ScanLineCodeInfo& other) : Kr_1_1::BaseNode(other), colOperationMode_(other.colOperationMode_) {}
    ScanLineCodeInfo& operator=(const ScanLineCodeInfo& other)
    {
        colOperationMode_ = other.colOperationMode_;
        return *this;
    }
    ~ScanLineCodeInfo() override = default;

    ColOperationMode getColOperationMode() const noexcept { return colOperationMode_; }
    void setColOperationMode(ColOperationMode mode) noexcept { colOperationMode_ = mode; }

    // Half 0 is used unless the mode is SECOND_HALF_ONLY; any other half unless it is
    // FIRST_HALF_ONLY.
    static bool isHalfUsed(ColOperationMode mode, int32_t half) noexcept
    {
        return half == 0 ? mode != SECOND_HALF_ONLY : mode != FIRST_HALF_ONLY;
    }

private:
    ColOperationMode colOperationMode_ = BOTH_HALVES;
};

class ScanPtCodeInfo : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();
    using Factors = StaticVector<6, double>;
    using Ranges = StaticVector<6, int>;

    static constexpr double DEFAULT_DIST_OFFSET = 650.0;
    static constexpr double DEFAULT_DIST_FACTOR = 5.8537225;

    explicit ScanPtCodeInfo(int32_t sensorType = 0) { resetParam(sensorType); }
    ScanPtCodeInfo(const ScanPtCodeInfo& other) : Kr_1_1::BaseNode(other) { init(&other); }
    ScanPtCodeInfo& operator=(const ScanPtCodeInfo& other)
    {
        if (this != &other)
            init(&other);
        return *this;
    }
    ~ScanPtCodeInfo() override = default;

    int32_t getDataMode() const noexcept { return dataMode_; }
    void setDataMode(int32_t mode) noexcept { dataMode_ = mode; }
    const Factors& getRawDistFact() const noexcept { return rawDistFact_; }
    void setRawDistFact(const Factors& f) noexcept { rawDistFact_ = f; }
    const Ranges& getRawDistRange() const noexcept { return rawDistRange_; }
    void setRawDistRange(const Ranges& r) noexcept { rawDistRange_ = r; }
    double getDistOffset() const noexcept { return distOffset_; }
    void setDistOffset(double v) noexcept { distOffset_ = v; }
    double getDistFactor() const noexcept { return distFactor_; }
    void setDistFactor(double v) noexcept { distFactor_ = v; }
    int32_t getSensorMode() const noexcept { return sensorMode_; }
    void setSensorMode(int32_t v) noexcept { sensorMode_ = v; }

protected:
    // Every parameter from `other`; without one, the type-0 parameters.
    void init(const ScanPtCodeInfo* other);
    // Offset 650, factor 5.8537225, data mode 0 and the factors, ranges and sensor mode of
    // sensor type 1, 2 or 3 (any other type: those of type 0).
    void resetParam(int32_t type);

private:
    int32_t dataMode_ = 0;
    Factors rawDistFact_;
    Ranges rawDistRange_;
    double distOffset_ = DEFAULT_DIST_OFFSET;
    double distFactor_ = DEFAULT_DIST_FACTOR;
    int32_t sensorMode_ = 0;
};

class ScanPtCodeInterf {
public:
    using Phases = StaticVector<6, int>;
    using PhasesD = StaticVector<6, double>;
    using Codes = StaticVector<6, unsigned short>;

    explicit ScanPtCodeInterf(ScanPtCodeInfo* info) noexcept : info_(info) {}
    ScanPtCodeInterf(const ScanPtCodeInterf&) = default;
    ScanPtCodeInterf(ScanPtCodeInterf&&) = default;
    ScanPtCodeInterf& operator=(const ScanPtCodeInterf&) = default;
    ScanPtCodeInterf& operator=(ScanPtCodeInterf&&) = default;

    // The reference values of phases 0 to 2 in data mode 2; phases 3 to 5 use 0.
    const Kr_1_1::SVec3d<int>& getPhaseRefVal() const noexcept { return phaseRefVal_; }
    void setPhaseRefVal(const Kr_1_1::SVec3d<int>& v) noexcept { phaseRefVal_ = v; }
    ScanPtCodeInfo* getCodeInfo() const noexcept { return info_; }

    bool codeDistance(const int32_t& real, int32_t& code) const;
    // real = round(metres x 10000)
    bool codeDistance(const double& metres, int32_t& code) const;
    bool decodeDistance(const int32_t& code, int32_t& real) const;
    // metres = real x 1e-4
    bool decodeDistance(const int32_t& code, double& metres) const;
    bool codeRawDist(const int32_t& raw, int32_t& code) const;
    bool decodeRawDist(const int32_t& code, int32_t& raw) const;

    bool codePhases(const Phases& phases, Codes& codes) const;
    // phase = round(value x 10000)
    bool codePhases(const PhasesD& phases, Codes& codes) const;
    bool decodePhases(const Codes& codes, Phases& phases) const;
    // value = phase x 1e-4
    bool decodePhases(const Codes& codes, PhasesD& phases) const;
    bool codeRawPhases(const Phases& raw, Codes& codes) const;
    bool decodeRawPhases(const Codes& codes, Phases& raw) const;

private:
    bool validMode() const noexcept;
    int32_t refVal(int i) const noexcept { return i < 3 ? phaseRefVal_[size_t(i)] : 0; }

    Kr_1_1::SVec3d<int> phaseRefVal_{0, 0, 0};
    ScanPtCodeInfo* info_;
};

// Text forms: values separated by one blank in the host string's number format (doubles in
// the shortest form that reads back exactly), read back separated by white space.
//   ScanPtCodeInfo: data mode, six factors, six ranges, offset, factor, sensor mode
//   RawScanLinePt: distance, reflectance, six phases, the extra value
//   ScanLinePt: distance, reflectance
// A String reader leaves the target unchanged when the text does not hold every value; the
// stream readers set failbit then.
Kr_1_1::String& operator<<(Kr_1_1::String& s, const ScanPtCodeInfo& info);
const Kr_1_1::String& operator>>(const Kr_1_1::String& s, ScanPtCodeInfo& info);
Kr_1_1::String& operator<<(Kr_1_1::String& s, const RawScanLinePt& p);
const Kr_1_1::String& operator>>(const Kr_1_1::String& s, RawScanLinePt& p);
Kr_1_1::String& operator<<(Kr_1_1::String& s, const ScanLinePt& p);
const Kr_1_1::String& operator>>(const Kr_1_1::String& s, ScanLinePt& p);
std::ostream& operator<<(std::ostream& os, const RawScanLinePt& p);
std::istream& operator>>(std::istream& is, RawScanLinePt& p);
std::ostream& operator<<(std::ostream& os, const ScanLinePt& p);
std::istream& operator>>(std::istream& is, ScanLinePt& p);

} // namespace Tz
