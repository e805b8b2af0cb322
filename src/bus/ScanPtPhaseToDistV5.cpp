/*
 * Turns six phase values into a distance: each phase has its reference offset subtracted and is
 * wrapped into its period, the evaluator combines them by the chosen evaluation type, and the
 * result is wrapped into that type's distance range. The wrapped phases live in a member that even
 * the const evaluate methods overwrite, so one object must not evaluate in two threads at once.
 * Reference phases have to be set before the points they apply to are evaluated.
 */
#include "bus/ScanPtPhaseToDistV5.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tz {

namespace {

// v reduced into [0, period); 0 for a period of 0. Values within one period of the range,
// the usual case, take no division.
inline int64_t reduce(int64_t v, int64_t period) noexcept
{
    // With a period of 100, 150 gives 50 by subtraction, 250 gives 50 by division, and -30 gives
    // 70.
    if (period <= 0)
        return 0;
    if (v >= 0) {
        if (v < period)
            return v;
        if (v < 2 * period)
            return v - period;
        return v % period;
    }
    if (v >= -period)
        return v + period == period ? 0 : v + period;
    // The remainder is taken of the positive value because % in C++ keeps the sign of the
    // dividend. With a period of 100, -250 gives 100 - 50 = 50, while -300 gives 100 - 0 = 100,
    // which must become 0 to stay below the period.
    const int64_t r = period - (-v) % period;
    return r == period ? 0 : r;
}

// Drops the fraction toward zero, so -2.7 gives -2, and clamps at the int32 limits. The checks
// come before the cast because converting NaN or an out-of-range double to an integer is
// undefined; NaN would fail both comparisons and reach it.
int32_t truncateToInt32(double v) noexcept
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::vector<ScanPtPhaseToDistV5::PhaseValue> initialPhases()
{
    std::vector<ScanPtPhaseToDistV5::PhaseValue> p(6);
    p[0].period = ScanPtPhaseToDistV5::FINE_PERIOD;
    for (int i = 1; i < 6; ++i)
        p[i].period = ScanPtPhaseToDistV5::COARSE_PERIOD;
    return p;
}

} // namespace

ScanPtPhaseToDistV5::ScanPtPhaseToDistV5(ScannerHWBase::DistanceEvaluationType type)
    : distanceEvaluator(std::make_unique<DistanceEvaluationV5>(ScanPtHwStage0::FINE_PHASE_BITS_IN, 8,
                                                               ScanPtHwStage0::COARSE_PHASE_SHIFT)),
      phases(initialPhases()), refPhaseOffsets(6, 0), distanceEvaluationType(type)
{
}

// The evaluator is held by a unique_ptr and cannot be shared, so the copy builds its own from the
// same constants.
ScanPtPhaseToDistV5::ScanPtPhaseToDistV5(const ScanPtPhaseToDistV5& other)
    : ScanPtPhaseToDistanceEvaluationInterf(other),
      distanceEvaluator(std::make_unique<DistanceEvaluationV5>(ScanPtHwStage0::FINE_PHASE_BITS_IN, 8,
                                                               ScanPtHwStage0::COARSE_PHASE_SHIFT)),
      phases(other.phases), refPhaseOffsets(other.refPhaseOffsets), distanceEvaluationType(other.distanceEvaluationType)
{
}

// The evaluator stays in place: every object builds it with the same arguments, so only phases,
// offsets and type differ.
ScanPtPhaseToDistV5& ScanPtPhaseToDistV5::operator=(const ScanPtPhaseToDistV5& other)
{
    if (this != &other) {
        phases = other.phases;
        refPhaseOffsets = other.refPhaseOffsets;
        distanceEvaluationType = other.distanceEvaluationType;
    }
    return *this;
}

ScanPtPhaseToDistV5::~ScanPtPhaseToDistV5() = default;

// The modulus of the distance for each type. A result of 0 marks a type without evaluation, for
// which the distance becomes 0.
uint64_t ScanPtPhaseToDistV5::distanceRange(ScannerHWBase::DistanceEvaluationType type) noexcept
{
    switch (type) {
    case ScannerHWBase::DISTANCE_EVALUATION_12MHZ:
    case ScannerHWBase::DISTANCE_EVALUATION_V7_FIVE_PHASES:
    case ScannerHWBase::DISTANCE_EVALUATION_V7_FOUR_PHASES: return 0x200000;
    case ScannerHWBase::DISTANCE_EVALUATION_V7_SIX_PHASES: return 0x800000;
    default: return 0;
    }
}

void ScanPtPhaseToDistV5::setRefPhases(const std::vector<double>& refPhases)
{
    // Values beyond the sixth are ignored; with fewer than six, the remaining offsets keep their
    // earlier values.
    const size_t n = std::min<size_t>(refPhases.size(), 6);
    for (size_t i = 0; i < n; ++i)
        refPhaseOffsets[i] = truncateToInt32(refPhases[i]);
}

inline void ScanPtPhaseToDistV5::setPhase(int i, int32_t raw) const noexcept
{
    PhaseValue& p = phases[i];
    // Widening to 64 bits first keeps the difference of two int32 values from overflowing. A raw
    // phase of 100 with offset 300 wraps to the period minus 200, never to a negative value.
    p.value = static_cast<int32_t>(reduce(int64_t(raw) - refPhaseOffsets[i], p.period));
}

void ScanPtPhaseToDistV5::evaluate(const ScanPtHwStage0& in, ScanPtHwStage1& out) const
{
    out.distance = in.getDistance();
    out.reflectance = in.getReflection();
    out.status = in.getStatus();
    out.sync = in.isSync() ? 1 : 0;
    // A point with nonzero status keeps its reflectance, status and sync but gets distance 0, and
    // its phases are not evaluated.
    if (out.status != 0) {
        out.distance = 0;
        return;
    }
    for (int i = 0; i < 6; ++i)
        setPhase(i, in.getPhase(i));
    bool flag = false;
    out.distance = evaluateDistFromOffsetPhases(flag);
}

// `raw` must hold six values in the order and scaling of ScanPtHwStage0::getPhase.
int32_t ScanPtPhaseToDistV5::evaluate(const int32_t* raw, bool& flag) const
{
    for (int i = 0; i < 6; ++i)
        setPhase(i, raw[i]);
    return evaluateDistFromOffsetPhases(flag);
}

int64_t ScanPtPhaseToDistV5::calcHostDistance() const
{
    // The conversion to unsigned relies on setPhase having left every value at 0 or above.
    const auto v = [this](int i) { return static_cast<uint64_t>(phases[i].value); };
    uint64_t d;
    switch (distanceEvaluationType) {
    case ScannerHWBase::DISTANCE_EVALUATION_12MHZ:
        d = distanceEvaluator->calcDistance12Mhz(v(0), v(1), v(2), v(3), v(4));
        break;
    case ScannerHWBase::DISTANCE_EVALUATION_V7_SIX_PHASES:
        // All six phases are passed for each V7 type; the last argument tells the evaluator which
        // variant to compute.
        d = distanceEvaluator->calcDistanceV7(v(0), v(1), v(2), v(3), v(4), v(5), 6);
        break;
    case ScannerHWBase::DISTANCE_EVALUATION_V7_FIVE_PHASES:
        d = distanceEvaluator->calcDistanceV7(v(0), v(1), v(2), v(3), v(4), v(5), 5);
        break;
    case ScannerHWBase::DISTANCE_EVALUATION_V7_FOUR_PHASES:
        d = distanceEvaluator->calcDistanceV7(v(0), v(1), v(2), v(3), v(4), v(5), 4);
        break;
    default: return 0;
    }
    // Host distances are far below 2^63; anything larger is no distance of any range.
    return d > uint64_t(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(d);
}

int32_t ScanPtPhaseToDistV5::evaluateDistFromOffsetPhases(bool& flag) const
{
    const int64_t range = static_cast<int64_t>(getDistanceRange());
    // A range of 0 skips the evaluator altogether. Otherwise whole multiples of the range are
    // removed: with range 0x200000, a host distance of 0x200005 gives 5.
    const int64_t d = range == 0 ? 0 : reduce(calcHostDistance(), range);
    flag = false;
    return static_cast<int32_t>(d);
}

} // namespace Tz
