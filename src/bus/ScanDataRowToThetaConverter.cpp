#include "bus/ScanDataRowToThetaConverter.h"

#include "bus/AngleMath.h"
#include "bus/BusLog.h"

#include "host/base/Exceptions.h"
#include "host/scanner/ScannerViews.h"

#include <algorithm>
#include <cmath>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(ScanDataRowToThetaConverter, Kr_1_1::BaseNode)

ScanDataRowToThetaConverter::ScanDataRowToThetaConverter(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    setEncoderAngleMapper(std::move(mapper));
}

void ScanDataRowToThetaConverter::setEncoderAngleMapper(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    if (!mapper)
        throw InternalErrorException(Kr_1_1::String("row-to-theta converter without an encoder angle mapper"),
                                     __func__, __FILE__, __LINE__);
    mapper_ = std::move(mapper);
}

void ScanDataRowToThetaConverter::init(const uint32_t (&firstRows)[2], uint32_t subsample, double triggerOffset,
                                       uint32_t oversample)
{
    firstRowEnc_[0] = firstRows[0];
    firstRowEnc_[1] = firstRows[1];
    subsample_ = subsample == 0 ? 1 : subsample;
    triggerOffset_ = triggerOffset;
    oversample_ = oversample >= 1 && oversample <= 4 ? oversample : 1;
    firstRowScanLine_[0] = firstRowEnc_[0] / subsample_;
    firstRowScanLine_[1] = firstRowEnc_[1] / subsample_;
}

uint32_t ScanDataRowToThetaConverter::scanLineIndexFromRow(uint32_t row, ScanHalf half) const
{
    const uint64_t l = sizeOfScanline();
    const uint64_t r = std::min<uint64_t>(row, l / 2);
    if (index(half) == 0) {
        const uint64_t f0 = firstRowScanLine_[0];
        return static_cast<uint32_t>(f0 >= r ? f0 - r : f0 + l - r);
    }
    const uint64_t s = firstRowScanLine_[1] + r;
    return static_cast<uint32_t>(s >= l ? s - l : s);
}

uint32_t ScanDataRowToThetaConverter::rowFromScanLineIndex(uint32_t s, ScanHalf& half) const
{
    const uint32_t f0 = firstRowEnc_[0] / subsample_;
    if (s > f0) {
        half = SECOND_SCAN_HALF;
        const uint64_t l = sizeOfScanline();
        if (l == 0)
            return 0;
        return static_cast<uint32_t>((uint64_t{s} + l - firstRowScanLine_[1] % l) % l);
    }
    half = FIRST_SCAN_HALF;
    return f0 - s;
}

double ScanDataRowToThetaConverter::thetaFromRowVd(uint32_t row, uint8_t weight, ScanHalf half) const
{
    const uint32_t s = scanLineIndexFromRow(row, half);
    const uint32_t p = s == 0 ? 0 : s - 1;
    const double h = weight * 0.00392156862745098;
    const double x = mapper_->alphaFromEncoderIndex(p * subsample_) * (1.0 - h) +
                     mapper_->alphaFromEncoderIndex(s * subsample_) * h - reference();
    return index(half) == 0 ? x : std::numbers::pi - x;
}

std::pair<uint32_t, uint32_t> ScanDataRowToThetaConverter::rowRangeFromOversampledRow(uint32_t row, uint32_t oversample,
                                                                                     ScanHalf) noexcept
{
    if (oversample % 2 == 1) {
        const uint32_t c = row * oversample + (oversample - 1) / 2;
        return {c, c};
    }
    const uint32_t c = row * oversample + oversample / 2;
    return {c - 1, c};
}

double ScanDataRowToThetaConverter::thetaFromRowWithOversample(uint32_t row, ScanHalf half) const
{
    const auto [r1, r2] = rowRangeFromOversampledRow(row, oversample_, half);
    if (r1 == r2)
        return thetaFromRow(r2, half);
    const double before = thetaFromRow(r1, half);
    return (thetaFromRow(r2, half) + before) * 0.5;
}

uint32_t ScanDataRowToThetaConverter::nearestRowFromTheta(double theta, ScanHalf half) const
{
    const double a = alphaFromTheta(theta, half);
    uint32_t b = mapper_->encoderIndexFromAlpha(a) / subsample_;
    // Differences on the circle, so that an angle past the seam finds its neighbour there.
    if (!(std::fabs(encoder::wrapPi(a - mapper_->alphaFromEncoderIndex(b * subsample_))) <
          std::fabs(encoder::wrapPi(a - mapper_->alphaFromEncoderIndex((b + 1) * subsample_)))))
        ++b;
    // An index outside the half's part of the revolution lies either beyond its first row
    // (row 0) or, across the encoder seam, beyond its other end, where its rows continue
    // through the seam; the nearer reading wins. Without this, an angle just past the seam
    // (the bottom of the first half with a negative trigger offset) would give row 0.
    const int64_t l = sizeOfScanline();
    const int64_t f0 = firstRowScanLine_[0];
    const int64_t f1 = firstRowScanLine_[1];
    int64_t i = b;
    if (index(half) == 0 && i > f0) {
        if (l - i < i - f0)
            return static_cast<uint32_t>(std::max<int64_t>(f0 + l - i, 0));
        i = f0;
    } else if (index(half) != 0 && i < f1) {
        if (i + 1 < f1 - i)
            return static_cast<uint32_t>(i + l - f1);
        i = f1;
    }
    return static_cast<uint32_t>(i <= f0 ? f0 - i : i - f1);
}

void ScanDataRowToThetaConverter::computeIncludingRowRange(double a, double b, uint32_t& firstRow,
                                                           uint32_t& lastRow) const
{
    const double hi = std::max(a, b);
    const double lo = std::min(a, b);
    const uint32_t f0 = firstRowScanLine_[0];
    const uint32_t f1 = firstRowScanLine_[1];
    const uint32_t end = sizeOfScanline() - 1;  // the last scan line index
    const uint32_t m = std::min(end > f0 ? end - f1 : f0 - end, f0);

    // Angles below the half's last usable row give that row, so the run is never empty.
    uint32_t first = std::min(m, nearestRowFromTheta(hi, FIRST_SCAN_HALF));
    uint32_t last = std::min(m, nearestRowFromTheta(lo, FIRST_SCAN_HALF));
    // Usually one row per half is enough. With first rows shifted by half a measuring
    // position (older sensors) the second half lies up to a row further off, so widen until
    // both halves include the angles.
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        while (first != 0 && thetaFromRow(first, h) < hi)
            --first;
        while (last < m && thetaFromRow(last, h) > lo)
            ++last;
    }
    firstRow = first;
    lastRow = last;
}

long ScanDataRowToThetaConverter::suggestNumRows(const ConstScanViewDef* view) const
{
    if (!view) {
        bus::log(bus::LOG_ERROR, Kr_1_1::String("no view definition to size rows for"), __FILE__, __LINE__, __func__);
        return 0;
    }
    uint32_t first = 0, last = 0;
    computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), first, last);
    const int64_t d = int64_t{scanLineIndexFromRow(first, FIRST_SCAN_HALF)} -
                      int64_t{scanLineIndexFromRow(last, FIRST_SCAN_HALF)} + 1;
    const auto n = static_cast<int32_t>(d);
    const auto o = static_cast<int32_t>(std::max<uint32_t>(oversample_, 1));
    return n - n % o;
}

long ScanDataRowToThetaConverter::suggestNumCols(const ConstScanViewDef* view) const
{
    if (!view) {
        bus::log(bus::LOG_ERROR, Kr_1_1::String("no view definition to size columns for"), __FILE__, __LINE__, __func__);
        return 0;
    }
    const auto c = static_cast<double>(static_cast<int32_t>(sizeOfScanline()));
    const double span = view->getColEndAngle() - view->getColStartAngle();
    double f = span * 0.15915494309189535;
    if (!(f >= 0.0))
        return 0;
    if (std::round(1000.0 - span * 159.15494309189535) == 0.0)
        f += 0.006944444444444444;  // a full turn gets 2.5 degrees of overlap
    int32_t n = encoder::toInt32(std::round(c * f));
    if (n % 2 != 0)
        n -= 1;
    return n;
}

} // namespace Tz
