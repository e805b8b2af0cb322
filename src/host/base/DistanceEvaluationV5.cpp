#include "host/base/DistanceEvaluationV5.h"

#include "host/base/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

constexpr std::uint64_t kNum12[5] = {1, 1, 7, 15, 13};
constexpr std::uint64_t kDen12[5] = {1, 8, 64, 128, 128};
constexpr std::uint64_t kNumV7[6] = {1, 1, 7, 1, 1, 1};
constexpr std::uint64_t kDenV7[6] = {1, 8, 64, 128, 256, 512};

// E moved by whole cycles L to lie nearest to the phase distance m.
double refine(double e, double m, double cycle)
{
    return m + cycle * std::round((e - m) / cycle);
}

std::int64_t reduce(std::int64_t v, std::int64_t period)
{
    const std::int64_t r = v % period;
    return r < 0 ? r + period : r;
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
    // Both periods are powers of two, so this is exact in double.
    return static_cast<double>(p % coarse_) / static_cast<double>(coarse_) * cycleFactor * static_cast<double>(fine_);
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
    const std::uint64_t b13 = (p1 % coarse_ + coarse_ - p3 % coarse_) % coarse_;
    const std::uint64_t b12 = (p1 % coarse_ + coarse_ - p2 % coarse_) % coarse_;
    const double f = static_cast<double>(fine_);

    double e = phaseDistance(b13, 128.0);
    e = refine(e, phaseDistance(b12, 64.0), 64.0 * f);
    e = refine(e, phaseDistance(p1, 8.0), 8.0 * f);
    e = refine(e, static_cast<double>(p0 % fine_), f);

    const auto range = static_cast<std::int64_t>(128 * fine_);
    const auto d = static_cast<std::uint64_t>(reduce(static_cast<std::int64_t>(e), range));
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
    const std::uint64_t b12 = (p1 % coarse_ + coarse_ - p2 % coarse_) % coarse_;
    const double f = static_cast<double>(fine_);

    const int top = count - 1;
    double e = phaseDistance(p[top], static_cast<double>(kDenV7[top]));
    for (int i = top - 1; i >= 3; --i)
        e = refine(e, phaseDistance(p[i], static_cast<double>(kDenV7[i])), static_cast<double>(kDenV7[i]) * f);
    e = refine(e, phaseDistance(b12, 64.0), 64.0 * f);
    e = refine(e, phaseDistance(p1, 8.0), 8.0 * f);
    e = refine(e, static_cast<double>(p0 % fine_), f);

    const auto range = static_cast<std::int64_t>(kDenV7[top] * fine_);
    const auto d = static_cast<std::uint64_t>(reduce(static_cast<std::int64_t>(e), range));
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
