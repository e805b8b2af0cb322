#pragma once
// Horizontal encoder values (possibly fractional, 21-bit with values above 2^20 standing for
// negative ones) -> horizontal angle in [0, 2 pi), and the horizontal encoder values and angles
// at which the two halves of one scan line start.
#include "bus/BusClass.h"
#include "bus/EncoderAngleMapper.h"

#include <cstdint>

namespace Tz {

class ScanDataRowToThetaConverter;

class HorizontalAngleConverter : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    // Throws InternalErrorException for a null mapper.
    explicit HorizontalAngleConverter(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    HorizontalAngleConverter(const HorizontalAngleConverter&) = default;
    HorizontalAngleConverter(HorizontalAngleConverter&&) noexcept = default;
    HorizontalAngleConverter& operator=(const HorizontalAngleConverter&) = default;
    HorizontalAngleConverter& operator=(HorizontalAngleConverter&&) noexcept = default;
    ~HorizontalAngleConverter() override = default;

    // Caches N and 2 pi / N. Throws InternalErrorException for a null mapper.
    void setEncoderAngleMapper(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> getEncoderAngleMapper() const { return mapper_; }
    uint32_t getEncoderPulsesPerRevolution() const noexcept { return pulses_; }
    double getAngleStep() const noexcept { return angleStep_; }

    // A fractional value interpolates between its two neighbouring indices, across the seam
    // of the revolution where they lie on both sides of it.
    double angleFromEncoderIndex(double encoderValue) const;
    double encoderIndexFromAngle(double angle) const
    {
        return static_cast<double>(mapper_->encoderIndexFromAlpha(angle));
    }

    // From the horizontal encoder values at the start (hs) and end (he) of a scan line and the
    // row count n of a half: the encoder values at the first row of the first (h1) and second
    // (h2) half, h1 - hl with hl the value at row n - 1 of the first half, the angles of h1 and
    // h2 in [0, 2 pi), and the angle of h1 less that of hl on the circle. The values come from
    // the cyclic interpolation of period N between hs at position 0 and he at position L and
    // lie in [0, N).
    void computeScanHalfAngles(double hs, double he, uint32_t unused, uint32_t rowsPerHalf,
                               const ScanDataRowToThetaConverter& rowToTheta, double& h1, double& h2, double& span,
                               double& a1, double& a2, double& angleSpan) const;

private:
    Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper_;
    double angleStep_ = 0.0;
    uint32_t pulses_ = 0;
};

} // namespace Tz
