#pragma once
// Running statistics of a cyclic quantity (a phase, a fine distance): each value is unwrapped to
// within half a period of the running mean before it is summed, so a cluster that straddles the
// seam of the period keeps its true mean instead of one half a period away.
//
// While values are added, `sum` and `sumSquares` hold the sums of the unwrapped values; finish()
// turns them into the mean (brought into [0, period)) and the standard deviation, once.
#include <cmath>
#include <cstdint>

namespace Tz {

template <class T>
struct StatisticValSetCyclic {
    T period{};
    T halfPeriod{};
    uint64_t count = 0;
    T sum{};         // the mean after finish()
    T sumSquares{};  // the deviation after finish()

    StatisticValSetCyclic() = default;
    explicit StatisticValSetCyclic(T p) noexcept : period(p), halfPeriod(p / T(2)) {}

    void reset() noexcept
    {
        count = 0;
        sum = sumSquares = T();
    }

    // v is taken from [0, period).
    void add(T v) noexcept
    {
        if (count > 0) {
            const T m = sum / static_cast<T>(count);
            if (v - m > halfPeriod)
                v -= period;
            else if (m - v > halfPeriod)
                v += period;
        }
        sum += v;
        sumSquares += v * v;
        ++count;
    }

    // Nothing without values.
    void finish() noexcept
    {
        if (count == 0)
            return;
        const T n = static_cast<T>(count);
        T mean = sum / n;
        const T variance = sumSquares / n - mean * mean;
        const T deviation = std::sqrt(variance > T(0) ? variance : T(0));
        if (period > T(0) && std::isfinite(mean)) {
            // The unwrapped mean lies within a period or so of [0, period); a far value (a
            // period that changed while adding) is folded at once instead of stepped.
            if (mean >= T(4) * period || mean < T(-4) * period)
                mean = std::fmod(mean, period);
            while (mean >= period)
                mean -= period;
            while (mean < T(0))
                mean += period;
        }
        sum = mean;
        sumSquares = deviation;
    }

    T getMean() const noexcept { return sum; }
    T getDeviation() const noexcept { return sumSquares; }
};

} // namespace Tz
