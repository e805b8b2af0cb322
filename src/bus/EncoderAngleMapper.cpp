/*
 * Converts between encoder indices and angles, with equal pulses or with a sum of cosine
 * deviations on top. The calibrated mapper takes base angle, pulse count and 1 / N from a
 * homogeneous one. Its inverse is a search: it starts from the homogeneous index and tries
 * neighbours in one direction. amplitudeSum_ bounds that search, so it has to change together with
 * the terms, as in setCalibParams.
 */
#include "bus/EncoderAngleMapper.h"

#include "bus/AngleMath.h"

#include <algorithm>
#include <cmath>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(EncoderAngleMapperInterface, Kr_1_1::BaseNode)
KELVO_BUS_CLASS_DEFINE(EncoderAngleMapperHomogen, EncoderAngleMapperInterface)
KELVO_BUS_CLASS_DEFINE(EncoderAngleMapperCalib, EncoderAngleMapperInterface)

void EncoderAngleMapperHomogen::init(uint32_t pulsesPerRevolution)
{
    if (pulsesPerRevolution == 0) {
        n_ = 10;
        step_ = 0.6283185307179586;
    } else {
        n_ = pulsesPerRevolution;
        step_ = encoder::TWO_PI / n_;
    }
    inverse_ = 1.0 / n_;
}

uint32_t EncoderAngleMapperHomogen::encoderIndexFromAlpha(double alpha) const
{
    // Rounding down puts angles just below 0 into the last pulse: with N = 10, alpha = -0.1 gives
    // about -0.16, floor -1, index 9.
    const int32_t k = encoder::toInt32(std::floor(alpha / step_));
    return static_cast<uint32_t>(unwrappedEncoderIndex(k));
}

EncoderAngleMapperCalib::EncoderAngleMapperCalib(uint32_t pulsesPerRevolution, CompressedEncoderCalibParams params)
    : homogen_(new EncoderAngleMapperHomogen(pulsesPerRevolution))
{
    setCalibParams(params);
}

EncoderAngleMapperCalib::EncoderAngleMapperCalib(const EncoderAngleMapperCalib& other)
    : EncoderAngleMapperInterface(other), homogen_(other.homogen_), params_(other.params_),
      amplitudeSum_(other.amplitudeSum_)
{
}

EncoderAngleMapperCalib& EncoderAngleMapperCalib::operator=(const EncoderAngleMapperCalib& other)
{
    homogen_ = other.homogen_;
    params_ = other.params_;
    amplitudeSum_ = other.amplitudeSum_;
    return *this;
}

void EncoderAngleMapperCalib::copyFrom(const EncoderAngleMapperCalib* other)
{
    if (!other || other == this)
        return;
    // A new object instead of a change in place, because copies of this mapper may share the old
    // one.
    homogen_ = new EncoderAngleMapperHomogen(other->getEncoderPulsesPerRevolution());
    setCalibParams(other->params_);
}

void EncoderAngleMapperCalib::setCalibParams(const CompressedEncoderCalibParams& params)
{
    params_ = params;
    amplitudeSum_ = 0.0;
    for (const auto& t : params_.terms)
        amplitudeSum_ += std::fabs(t.amplitude);
}

namespace {

// x - trunc(x), the fraction with the sign of x. Below 2^52 through an integer conversion,
// which is exact there and needs no library call; larger values are whole already.
inline double fraction(double x) noexcept
{
    if (std::fabs(x) < 4503599627370496.0)
        return x - static_cast<double>(static_cast<int64_t>(x));
    return x - std::trunc(x);
}

} // namespace

double EncoderAngleMapperCalib::getDeviationForEncIndex(uint32_t index) const
{
    const double r = homogen_->getInverseCount();
    const double i = static_cast<double>(index);
    double sum = 0.0;
    for (const auto& t : params_.terms) {
        // Only the fraction of the periods enters the cosine, which keeps its argument within one
        // turn plus the phase however large the index is.
        const double x = (t.frequency * i) * r;
        const double v = fraction(x);
        sum += t.amplitude * std::cos(encoder::TWO_PI * v + t.phase);
    }
    return sum;
}

namespace {
thread_local uint32_t candidateCount = 0;
}

uint32_t EncoderAngleMapperCalib::lastCandidateCount() noexcept { return candidateCount; }

uint32_t EncoderAngleMapperCalib::encoderIndexFromAlpha(double alpha) const
{
    const int64_t n = getEncoderPulsesPerRevolution();
    // The single fold can leave a negative index, which arrives as a large unsigned value; the
    // cast through int32_t restores its sign.
    const int64_t i0 = static_cast<int32_t>(homogen_->encoderIndexFromAlpha(alpha));
    const auto error = [&](int64_t i) {
        return std::fabs(encoder::wrapPi(alphaFromEncoderIndex(static_cast<uint32_t>(i)) - alpha));
    };
    const double e0 = encoder::wrapPi(alphaFromEncoderIndex(static_cast<uint32_t>(i0)) - alpha);
    // A positive error means the angle at i0 lies beyond alpha, so the candidates run downwards,
    // otherwise upwards.
    const int64_t d = e0 > 0.0 ? -1 : 1;

    // The largest deviation in pulses. More than one revolution examines nothing new, so a
    // wild amplitude cannot make the search run on.
    int64_t limit = 1 - int64_t{encoder::toInt32(static_cast<double>(n) * amplitudeSum_ * (-1.0 / encoder::TWO_PI))};
    // Without terms the limit is 1 and the loop below does not run, which leaves the homogeneous
    // index.
    limit = std::min(limit, n + 1);

    int64_t best = 0;
    double bestError = error(encoder::foldFully(i0, n));
    uint32_t examined = 0;
    for (int64_t k = 1; k < limit; ++k, ++examined) {
        const double e = error(encoder::foldFully(i0 + d * k, n));
        // Strictly smaller, so of equally good candidates the one nearest to i0 wins.
        if (e < bestError) {
            bestError = e;
            best = d * k;
        }
    }
    candidateCount = examined;
    return static_cast<uint32_t>(encoder::foldFully(i0 + best, n));
}

} // namespace Tz
