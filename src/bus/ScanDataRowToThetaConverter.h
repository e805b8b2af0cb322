#pragma once
// Rows of the two scan halves <-> measuring positions of the mirror revolution <-> theta.
//
// One revolution of the mirror has L = N / S measuring positions (scan line indices s): N mirror
// encoder pulses, a point every S pulses. Row r of the first half is s = F0 - r (rows run
// backwards through the revolution), row r of the second half s = F1 + r, both modulo L, where
// F0 and F1 are the scan line indices of the halves' first rows. Theta is the mirror angle less
// the reference T + pi / 2 (T the trigger offset), and pi minus that in the second half.
#include "bus/BusClass.h"
#include "bus/EncoderAngleMapper.h"
#include "bus/ScanHalf.h"

#include <cstdint>
#include <numbers>
#include <utility>

namespace Tz {

class ConstScanViewDef;

class ScanDataRowToThetaConverter : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    // Throws InternalErrorException for a null mapper. init must run before any conversion.
    explicit ScanDataRowToThetaConverter(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    ScanDataRowToThetaConverter(const ScanDataRowToThetaConverter&) = default;
    ScanDataRowToThetaConverter(ScanDataRowToThetaConverter&&) noexcept = default;
    ScanDataRowToThetaConverter& operator=(const ScanDataRowToThetaConverter&) = default;
    ScanDataRowToThetaConverter& operator=(ScanDataRowToThetaConverter&&) noexcept = default;
    ~ScanDataRowToThetaConverter() override = default;

    // Encoder indices of the first rows (first, second half), subsample S (0 is taken as 1),
    // trigger offset (rad), oversample (kept when 1 to 4, else 1).
    void init(const uint32_t (&firstRows)[2], uint32_t subsample, double triggerOffset, uint32_t oversample);

    // Throws InternalErrorException for a null mapper.
    void setEncoderAngleMapper(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper);
    const Kr_1_1::SmartPtr<const EncoderAngleMapperInterface>& getEncoderAngleMapper() const noexcept { return mapper_; }

    double getTriggerOffset() const noexcept { return triggerOffset_; }
    uint32_t getSubsampling() const noexcept { return subsample_; }
    uint32_t getOversample() const noexcept { return oversample_; }
    uint32_t getEncoderIndexOfFirstRow(ScanHalf half) const noexcept { return firstRowEnc_[index(half)]; }

    // L = N / S.
    uint32_t sizeOfScanline() const { return mapper_->getEncoderPulsesPerRevolution() / subsample_; }
    uint32_t scanLineIndexFromEncoderIndex(uint32_t e) const noexcept { return e / subsample_; }
    uint32_t encoderIndexFromScanLineIndex(uint32_t s) const noexcept { return s * subsample_; }

    // Rows of L / 2 and more are taken as L / 2.
    uint32_t scanLineIndexFromRow(uint32_t row, ScanHalf half) const;
    // The inverse: an index past the first half's first row belongs to the second half, whose
    // row is (s + L - F1) mod L.
    uint32_t rowFromScanLineIndex(uint32_t s, ScanHalf& half) const;

    double thetaFromAlpha(double alpha, ScanHalf half) const noexcept
    {
        const double x = alpha - reference();
        return index(half) == 0 ? x : std::numbers::pi - x;
    }
    double alphaFromTheta(double theta, ScanHalf half) const noexcept
    {
        return reference() + (index(half) == 0 ? theta : std::numbers::pi - theta);
    }
    double getNormTriggerEncoderAngle(const double& alpha) const noexcept { return alpha - triggerOffset_; }

    double thetaFromRow(uint32_t row, ScanHalf half) const
    {
        return thetaFromAlpha(mapper_->alphaFromEncoderIndex(scanLineIndexFromRow(row, half) * subsample_), half);
    }
    // Theta moved linearly from the previous measuring position (weight 0) to this row's (255).
    double thetaFromRowVd(uint32_t row, uint8_t weight, ScanHalf half) const;
    // The plain rows making up oversampled row r: odd o (c, c) with c = r o + (o - 1) / 2, even
    // o (c - 1, c) with c = r o + o / 2. The half is not used.
    static std::pair<uint32_t, uint32_t> rowRangeFromOversampledRow(uint32_t row, uint32_t oversample,
                                                                    ScanHalf half = FIRST_SCAN_HALF) noexcept;
    double thetaFromRowWithOversample(uint32_t row, ScanHalf half) const;

    uint32_t nearestRowFromTheta(double theta, ScanHalf half) const;
    // first: the row of the larger angle, last: of the smaller, widened so that the run includes
    // both angles in both halves (as far as rows go).
    void computeIncludingRowRange(double a, double b, uint32_t& firstRow, uint32_t& lastRow) const;

    // Row and column counts a view definition needs; 0 for a null view.
    long suggestNumRows(const ConstScanViewDef* view) const;
    long suggestNumCols(const ConstScanViewDef* view) const;

private:
    static constexpr int index(ScanHalf half) noexcept { return half == FIRST_SCAN_HALF ? 0 : 1; }
    double reference() const noexcept { return triggerOffset_ + 0.5 * std::numbers::pi; }

    double triggerOffset_ = 0.0;
    uint32_t subsample_ = 1;
    uint32_t oversample_ = 1;
    uint32_t firstRowEnc_[2] = {0, 0};
    uint32_t firstRowScanLine_[2] = {0, 0};
    Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper_;
};

} // namespace Tz
