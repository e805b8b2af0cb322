#include "host/base/DistanceEvaluationV5.h"

#include "host/base/Exceptions.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Tz {

namespace {

constexpr std::uint64_t kNum12[5] = {1, 1, 7, 15, 13};
constexpr std::uint64_t kDen12[5] = {1, 8, 64, 128, 128};
constexpr std::uint64_t kNumV7[6] = {1, 1, 7, 1, 1, 1};
constexpr std::uint64_t kDenV7[6] = {1, 8, 64, 128, 256, 512};

// std::round (halves away from zero) without a library call; exact for every double.
inline double roundHalfAway(double x)
{
    if (!(std::fabs(x) < 4503599627370496.0))  // 2^52: already a whole number (or NaN)
        return x;
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    const double d = x - t;  // exact
    // Without branches: noisy phases make them unpredictable.
    return t + static_cast<double>(int(d >= 0.5) - int(d <= -0.5));
}

// The distance a phase alone gives within a cycle of cycleFactor fine cycles. Periods and
// cycle factors are powers of two, so this is exact in double.
inline double phaseDistanceOf(std::uint64_t p, std::uint64_t coarse, std::uint64_t fine, double cycleFactor)
{
    return static_cast<double>(p & (coarse - 1)) * (cycleFactor * static_cast<double>(fine) / static_cast<double>(coarse));
}

// E moved by whole cycles L to lie nearest to the phase distance m. Cycles are powers of
// two, so multiplying by the inverse is the same as dividing.
inline double refine(double e, double m, double cycle)
{
    return m + cycle * roundHalfAway((e - m) * (1.0 / cycle));
}

std::int64_t reduce(std::int64_t v, std::int64_t period)
{
    const std::int64_t r = v % period;
    return r < 0 ? r + period : r;
}

// refine() in integers for a cycle of 2^k, when e and m are whole numbers (they are whenever
// 8 F >= C, as with the usual widths): the same result without floating point.
inline std::int64_t refineInt(std::int64_t e, std::int64_t m, unsigned k)
{
    const std::int64_t x = e - m;
    const std::int64_t s = x >> 63;  // 0 or -1
    const std::int64_t a = (x ^ s) - s;
    const std::int64_t q = (((a + (std::int64_t(1) << (k - 1))) >> k) ^ s) - s;  // halves away from zero
    return m + q * (std::int64_t(1) << k);
}

constexpr unsigned kLogDenV7[6] = {0, 3, 6, 7, 8, 9};

// reduce() for a power-of-two period.
inline std::int64_t reducePow2(std::int64_t v, std::int64_t period)
{
    return v & (period - 1);
}

} // namespace

DistanceEvaluationV5::DistanceEvaluationV5(std::uint64_t fineBits, std::uint64_t coarseBits,
                                           std::uint64_t coarseShift)
{
    if (fineBits < 1 || fineBits > 30 || coarseBits < 1 || coarseBits > 16 || coarseBits + coarseShift > 31)
        throw InvalidParamsException(Kr_1_1::String(L"invalid phase widths"), __func__, __FILE__, __LINE__);
    fine_ = std::uint64_t(1) << fineBits;
    coarseSteps_ = std::uint64_t(1) << coarseBits;
    coarseLsb_ = std::uint64_t(1) << coarseShift;
    coarse_ = coarseSteps_ * coarseLsb_;
}

double DistanceEvaluationV5::phaseDistance(std::uint64_t p, double cycleFactor) const
{
    return phaseDistanceOf(p, coarse_, fine_, cycleFactor);
}

double DistanceEvaluationV5::cycleResidual(std::uint64_t distance, std::uint64_t p, Ratio r) const
{
    const std::uint64_t cycle = r.den * fine_;
    const double predicted =
        static_cast<double>((distance % cycle) * r.num % cycle) / static_cast<double>(cycle);
    const double measured = static_cast<double>(p % coarse_) / static_cast<double>(coarse_);
    double d = measured - predicted;
    d -= std::round(d);
    return std::fabs(d);
}

std::uint64_t DistanceEvaluationV5::calcDistance12Mhz(std::uint64_t p0, std::uint64_t p1, std::uint64_t p2,
                                                      std::uint64_t p3, std::uint64_t p4, Uncertainty* unc) const
{
    // The periods are powers of two: masks take the place of the remainders.
    const std::uint64_t mask = coarse_ - 1;
    const std::uint64_t b13 = (p1 - p3) & mask;
    const std::uint64_t b12 = (p1 - p2) & mask;
    const auto range = static_cast<std::int64_t>(128 * fine_);
    const unsigned fb = unsigned(std::countr_zero(fine_)), cb = unsigned(std::countr_zero(coarse_));
    std::uint64_t d;
    if (fb + 3 >= cb) {
        std::int64_t e = std::int64_t(b13) << (7 + fb - cb);
        e = refineInt(e, std::int64_t(b12) << (6 + fb - cb), 6 + fb);
        e = refineInt(e, std::int64_t(p1 & mask) << (3 + fb - cb), 3 + fb);
        e = refineInt(e, std::int64_t(p0 & (fine_ - 1)), fb);
        d = static_cast<std::uint64_t>(reducePow2(e, range));
    } else {
        const double f = static_cast<double>(fine_);
        double e = phaseDistanceOf(b13, coarse_, fine_, 128.0);
        e = refine(e, phaseDistanceOf(b12, coarse_, fine_, 64.0), 64.0 * f);
        e = refine(e, phaseDistanceOf(p1, coarse_, fine_, 8.0), 8.0 * f);
        e = refine(e, static_cast<double>(p0 & (fine_ - 1)), f);
        d = static_cast<std::uint64_t>(reducePow2(static_cast<std::int64_t>(e), range));
    }
    if (unc) {
        const std::uint64_t p[5] = {p0, p1, p2, p3, p4};
        unc->maxResidual = 0.0;
        for (int i = 1; i < 5; ++i)
            unc->maxResidual = std::max(unc->maxResidual, cycleResidual(d, p[i], {kNum12[i], kDen12[i]}));
        unc->phasesUsed = 5;
    }
    return d;
}

std::uint64_t DistanceEvaluationV5::calcDistanceV7(std::uint64_t p0, std::uint64_t p1, std::uint64_t p2,
                                                   std::uint64_t p3, std::uint64_t p4, std::uint64_t p5,
                                                   std::uint8_t count, Uncertainty* unc) const
{
    if (count < 4 || count > 6) {
        if (unc)
            *unc = Uncertainty{};
        return 0;
    }
    const std::uint64_t p[6] = {p0, p1, p2, p3, p4, p5};
    const std::uint64_t mask = coarse_ - 1;
    const std::uint64_t b12 = (p1 - p2) & mask;
    const int top = count - 1;
    const auto range = static_cast<std::int64_t>(kDenV7[top] * fine_);
    const unsigned fb = unsigned(std::countr_zero(fine_)), cb = unsigned(std::countr_zero(coarse_));
    std::uint64_t d;
    if (fb + 3 >= cb) {
        std::int64_t e = std::int64_t(p[top] & mask) << (kLogDenV7[top] + fb - cb);
        for (int i = top - 1; i >= 3; --i)
            e = refineInt(e, std::int64_t(p[i] & mask) << (kLogDenV7[i] + fb - cb), kLogDenV7[i] + fb);
        e = refineInt(e, std::int64_t(b12) << (6 + fb - cb), 6 + fb);
        e = refineInt(e, std::int64_t(p1 & mask) << (3 + fb - cb), 3 + fb);
        e = refineInt(e, std::int64_t(p0 & (fine_ - 1)), fb);
        d = static_cast<std::uint64_t>(reducePow2(e, range));
    } else {
        const double f = static_cast<double>(fine_);
        double e = phaseDistanceOf(p[top], coarse_, fine_, static_cast<double>(kDenV7[top]));
        for (int i = top - 1; i >= 3; --i)
            e = refine(e, phaseDistanceOf(p[i], coarse_, fine_, static_cast<double>(kDenV7[i])),
                       static_cast<double>(kDenV7[i]) * f);
        e = refine(e, phaseDistanceOf(b12, coarse_, fine_, 64.0), 64.0 * f);
        e = refine(e, phaseDistanceOf(p1, coarse_, fine_, 8.0), 8.0 * f);
        e = refine(e, static_cast<double>(p0 & (fine_ - 1)), f);
        d = static_cast<std::uint64_t>(reducePow2(static_cast<std::int64_t>(e), range));
    }
    if (unc) {
        unc->maxResidual = 0.0;
        for (int i = 1; i <= top; ++i)
            unc->maxResidual = std::max(unc->maxResidual, cycleResidual(d, p[i], {kNumV7[i], kDenV7[i]}));
        unc->phasesUsed = count;
    }
    return d;
}

std::int32_t DistanceEvaluationV5::quantise(std::uint64_t distance, Ratio r) const
{
    // frac(D / L) = q / M exactly, with M = den * F and q = D * num mod M;
    // then round(steps * q / M) with halves up (q is never negative).
    const std::uint64_t m = r.den * fine_;
    const std::uint64_t q = (distance % m) * r.num % m;
    const std::uint64_t step = (2 * coarseSteps_ * q + m) / (2 * m);
    return static_cast<std::int32_t>((step % coarseSteps_) * coarseLsb_);
}

std::optional<DistanceEvaluationV5::Phases> DistanceEvaluationV5::forward(std::uint64_t distance,
                                                                         int evaluationType,
                                                                         const Phases& offsets) const
{
    if (evaluationType < 0 || evaluationType > 3)
        return std::nullopt;
    Phases out{};
    out[0] = static_cast<std::int32_t>(distance % fine_);
    for (int i = 1; i < 6; ++i) {
        if (evaluationType == 0)
            out[i] = i < 5 ? quantise(distance, {kNum12[i], kDen12[i]}) : 0;
        else
            out[i] = quantise(distance, {kNumV7[i], kDenV7[i]});
    }
    for (int i = 0; i < 6; ++i) {
        const auto period = static_cast<std::int64_t>(i == 0 ? fine_ : coarse_);
        out[i] = static_cast<std::int32_t>(reduce(std::int64_t(out[i]) + offsets[i], period));
    }
    return out;
}

std::optional<DistanceEvaluationV5::Phases> DistanceEvaluationV5::forwardModel(std::uint64_t distance,
                                                                              int evaluationType,
                                                                              const Phases& offsets)
{
    static const DistanceEvaluationV5 standard;
    return standard.forward(distance, evaluationType, offsets);
}

} // namespace Tz
