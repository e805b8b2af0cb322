/*
 * Turns encoder values into angles through the mapper and interpolates where a value falls between
 * two indices. computeScanHalfAngles first interpolates encoder values along the scan line and
 * then sends them through angleFromEncoderIndex. pulses_ and angleStep_ are cached from the
 * mapper, so they must be renewed together with it.
 */
#include "bus/HorizontalAngleConverter.h"

#include "bus/AngleMath.h"
#include "bus/ScanDataRowToThetaConverter.h"

#include "host/base/Exceptions.h"
#include "host/base/LinearInterpolatedFunction.h"

#include <algorithm>
#include <cmath>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(HorizontalAngleConverter, Kr_1_1::BaseNode)

HorizontalAngleConverter::HorizontalAngleConverter(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    setEncoderAngleMapper(std::move(mapper));
}

void HorizontalAngleConverter::setEncoderAngleMapper(Kr_1_1::SmartPtr<const EncoderAngleMapperInterface> mapper)
{
    // The test comes before any assignment, so a refused null leaves the old mapper and its cached
    // values in place.
    if (!mapper)
        throw InternalErrorException(Kr_1_1::String("horizontal angle converter without an encoder angle mapper"),
                                     __func__, __FILE__, __LINE__);
    mapper_ = std::move(mapper);
    pulses_ = mapper_->getEncoderPulsesPerRevolution();
    angleStep_ = encoder::TWO_PI / pulses_;
}

double HorizontalAngleConverter::angleFromEncoderIndex(double x) const
{
    using encoder::normAngle;
    // Values above 2^20 stand for negative ones: 2097151 becomes -1, while 1048576 itself stays
    // positive.
    if (x > 1048576.0)
        x -= 2097152.0;
    const double w = std::trunc(x);
    double f = x - w;
    const int64_t n = pulses_;
    const int64_t i = encoder::foldFully(encoder::toInt32(w), n);
    const auto alpha = [&](int64_t k) { return normAngle(mapper_->alphaFromEncoderIndex(static_cast<uint32_t>(k))); };
    if (f == 0.0)
        return alpha(i);
    int64_t low = i, high = i + 1;
    // Truncation goes towards zero, so a negative value has its lower neighbour at i - 1. For x =
    // -1.25, w is -1 and f is -0.25; the pair becomes n - 2 and n - 1, with f = 0.75 counted from
    // the lower one.
    if (w < 0.0) {
        high = i;
        low = encoder::foldFully(i - 1, n);
        f += 1.0;
    }
    const double a = alpha(high);
    const double b = alpha(low);
    return normAngle(b + f * encoder::circularDiff(a, b));
}

void HorizontalAngleConverter::computeScanHalfAngles(double hs, double he, uint32_t, uint32_t rowsPerHalf,
                                                     const ScanDataRowToThetaConverter& rowToTheta, double& h1,
                                                     double& h2, double& span, double& a1, double& a2,
                                                     double& angleSpan) const
{
    const auto period = static_cast<double>(pulses_);
    const auto l = static_cast<double>(rowToTheta.sizeOfScanline());
    // Both samples are cyclic with period N, so a line that crosses the seam is interpolated
    // across it and not back through the whole revolution.
    LinearInterpolatedFunctionCyclic counts(period);
    counts.addCyclicSample(0.0, CyclicValue<double>(hs, period));
    counts.addCyclicSample(l, CyclicValue<double>(he, period));
    // A first row beyond one revolution takes the nearer end of the line.
    const auto valueAt = [&](uint32_t s) {
        double v = 0.0;
        if (!counts.evaluateAt(std::clamp(static_cast<double>(s), 0.0, l), v))
            counts.evaluateAt(0.0, v);
        return v;
    };
    h1 = valueAt(rowToTheta.scanLineIndexFromRow(0, FIRST_SCAN_HALF));
    h2 = valueAt(rowToTheta.scanLineIndexFromRow(0, SECOND_SCAN_HALF));
    const double hl = valueAt(rowToTheta.scanLineIndexFromRow(rowsPerHalf - 1, FIRST_SCAN_HALF));
    // This is the plain difference of two values in [0, N), whereas angleSpan below is taken on
    // the circle.
    span = h1 - hl;
    a1 = encoder::normAngle(angleFromEncoderIndex(h1));
    a2 = encoder::normAngle(angleFromEncoderIndex(h2));
    const double al = encoder::normAngle(angleFromEncoderIndex(hl));
    angleSpan = -encoder::circularDiff(al, a1);
}

} // namespace Tz
