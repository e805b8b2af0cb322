#pragma once
// The record of one scan line (one column of a scan): where the line lies horizontally, which
// half it belongs to, when it was recorded, its reference measurement and, when the line had
// them, the horizontal encoder measures taken while the mirror swept it.
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/base/LinearInterpolatedFunction.h"
#include "host/base/StaticVector.h"
#include "host/base/Vec.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Tz {

class ScanLineDataInfo {
public:
    // Created once per line and then only shared: copies of a record never copy it deeply.
    class EncoderSnapShots {
    public:
        using Measure = std::pair<uint32_t, uint32_t>;  // (horizontal count, mirror position)

        std::vector<Measure> encoderMeasures;
        // The horizontal angle (period 2 pi) over the mirror encoder position.
        LinearInterpolatedFunctionCyclic horAngleFunction;
    };

    // Halves: bit 0 set = the half is known, bit 1 set = the second half.
    static constexpr uint8_t HALF_FIRST = 1;
    static constexpr uint8_t HALF_SECOND = 3;

    ScanLineDataInfo() = default;
    ScanLineDataInfo(const ScanLineDataInfo&) = default;
    ScanLineDataInfo& operator=(const ScanLineDataInfo&) = default;
    virtual ~ScanLineDataInfo() = default;

    // A default record: every field 0, six zero reference values, the dual colour value -1 and
    // no snapshots.
    static const ScanLineDataInfo nullVal;

    std::shared_ptr<const EncoderSnapShots> getEncoderSnapShots() const { return encoderSnapShots; }
    void setEncoderSnapShots(std::shared_ptr<const EncoderSnapShots> s) { encoderSnapShots = std::move(s); }
    bool hasEncoderMeasures() const { return encoderSnapShots && !encoderSnapShots->encoderMeasures.empty(); }

    // With a known half, the flags decide; otherwise a line belongs to the first half when its
    // horizontal increment is negative.
    bool isFirstHalfColumn() const noexcept
    {
        if (halfFlags & 1)
            return !(halfFlags & 2);
        return horAngle.y < 0.0;
    }

    Kr_1_1::SVec2d<double> horAngle;       // start angle, increment over the line (rad)
    Kr_1_1::SVec2d<double> horAngleIndex;  // start encoder value, increment (fractional)
    StaticVector<6, int32_t> refDistances = StaticVector<6, int32_t>(6, 0);
    double referenceDistance = 0.0;
    uint16_t referenceReflectance = 0;
    uint64_t automationTimeFrom = 0;
    uint64_t automationTimeTo = 0;
    uint8_t halfFlags = 0;
    DualColorReferenceData dualColorReferenceData;
    std::shared_ptr<const EncoderSnapShots> encoderSnapShots;
};

} // namespace Tz
