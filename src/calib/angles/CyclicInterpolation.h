#pragma once
// The scanner tilt compensations: a series of corrections measured at equal steps around one
// turn of the head, made a periodic function of the horizontal angle and cached at 1024 equally
// spaced angles.
#include "calib/angles/Scan2DataAnglesDataAccess.h"

#include "host/base/BaseNode.h"
#include "host/model/AttrContainer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Tz {

class CyclicInterpolation : public Kr_1_1::BaseNode {
public:
    static constexpr int CACHE_SIZE = 1024;
    // CACHE_SIZE / 2 pi: horizontal angle to cache index.
    static constexpr double INDEX_PER_RADIAN = 162.97466172610083;

    // A zero cache, no values, both angles 0, disabled.
    CyclicInterpolation();
    CyclicInterpolation(const CyclicInterpolation&) = default;
    CyclicInterpolation& operator=(const CyclicInterpolation&) = default;
    ~CyclicInterpolation() override;

    // Missing attributes read as an empty series, 0 and false; then calculateCorrections.
    virtual void readFromScannerParam(const Kr_1_1::SmartPtr<const AttrContainer>& record) = 0;
    // Writes the start count, the values and the enabled flag (each marked changed); the end
    // count and the pulses per revolution are not written.
    virtual void writeToScannerParam(const Kr_1_1::SmartPtr<AttrContainer>& record) const = 0;

    // Rebuilds the cache: with values and enabled, the periodic linear interpolation of the
    // values placed from the start angle on; otherwise zeros. A series that cannot be placed
    // (non-finite angles or values) gives zeros and a log entry.
    void calculateCorrections();

    // trunc(phi * 1024 / 2 pi) reduced into [0, 1024); a non-finite phi gives 0.
    static int cacheIndex(double phi) noexcept
    {
        const double v = phi * INDEX_PER_RADIAN;
        // NaN fails both comparisons.
        if (!(v > -2147483648.0 && v < 2147483648.0)) [[unlikely]]
            return cacheIndexOutOfRange(v);
        int idx = static_cast<int32_t>(v) % CACHE_SIZE;  // truncates toward zero
        return idx < 0 ? idx + CACHE_SIZE : idx;
    }
    // The cached correction at the index of phi (no interpolation between entries).
    double getValueAt(const double& phi) const noexcept { return cache_[static_cast<std::size_t>(cacheIndex(phi))]; }

    // Equal flags, start and end angle, values (when both have as many) and cache, each within
    // 1e-8.
    bool isEqual(const CyclicInterpolation& other) const;

    const std::array<double, CACHE_SIZE>& getCorrections() const noexcept { return cache_; }
    const std::vector<double>& getValues() const noexcept { return values_; }
    double getStartAngle() const noexcept { return startAngle_; }
    double getEndAngle() const noexcept { return endAngle_; }
    bool isEnabled() const noexcept { return enabled_; }

    // Direct setup (the record is the usual source); call calculateCorrections afterwards.
    void setValues(std::vector<double> values) { values_ = std::move(values); }
    void setAngles(double start, double end) noexcept
    {
        startAngle_ = start;
        endAngle_ = end;
    }
    void setEnabled(bool on) noexcept { enabled_ = on; }

protected:
    // Beyond the 32-bit range the conversion would be undefined.
    static int cacheIndexOutOfRange(double v) noexcept;

    // The attributes of one tilt direction in field 3 of the record.
    struct RecordAttributes {
        uint32_t values;
        uint32_t startCount;
        uint32_t endCount;
        uint32_t pulsesPerRevolution;
        uint32_t enabled;
    };
    void readFrom(const Kr_1_1::SmartPtr<const AttrContainer>& record, const RecordAttributes& attrs);
    void writeTo(const Kr_1_1::SmartPtr<AttrContainer>& record, const RecordAttributes& attrs) const;

    std::array<double, CACHE_SIZE> cache_{};
    std::vector<double> values_;
    double startAngle_ = 0.0;
    double endAngle_ = 0.0;
    bool enabled_ = false;
};

// Tilt about x: field 3, values 45, start count 46, enabled 47 (end count 41, pulses 16).
class Scan2DataAnglesDataAccess::PanTiltXCompensation : public CyclicInterpolation {
public:
    static constexpr RecordAttributes ATTRIBUTES{45, 46, 41, 16, 47};
    void readFromScannerParam(const Kr_1_1::SmartPtr<const AttrContainer>& record) override;
    void writeToScannerParam(const Kr_1_1::SmartPtr<AttrContainer>& record) const override;
};

// Tilt about y: field 3, values 48, start count 49, enabled 50 (end count 41, pulses 16).
class Scan2DataAnglesDataAccess::PanTiltYCompensation : public CyclicInterpolation {
public:
    static constexpr RecordAttributes ATTRIBUTES{48, 49, 41, 16, 50};
    void readFromScannerParam(const Kr_1_1::SmartPtr<const AttrContainer>& record) override;
    void writeToScannerParam(const Kr_1_1::SmartPtr<AttrContainer>& record) const override;
};

} // namespace Tz
