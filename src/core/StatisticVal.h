#pragma once
// Statistics records: running sums that finish into mean and standard deviation.
//
// While a record accumulates, `mean` holds the sum of the values and `deviation` the sum of
// their squares; finish() turns them into mean and standard deviation once. Finishing is not
// idempotent, and adding after it mixes units: callers finish exactly once per accumulation.
#include "host/base/BaseNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Tz {

namespace detail {

// sqrt(max(0, E[v²] − mean²)): rounding can leave a tiny negative variance.
inline double clampedDeviation(double sumOfSquares, double mean, double n) noexcept
{
    return std::sqrt(std::max(0.0, sumOfSquares / n - mean * mean));
}

} // namespace detail

template <class T>
class StatisticVal : public Kr_1_1::BaseNode {
public:
    explicit StatisticVal(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T()) noexcept
        : mean(mean_), minimum(minimum_), maximum(maximum_), deviation(deviation_)
    {
    }

    // The running sums share the fields of their results.
    T& sum() noexcept { return mean; }
    const T& sum() const noexcept { return mean; }
    T& sumOfSquares() noexcept { return deviation; }
    const T& sumOfSquares() const noexcept { return deviation; }

    T mean;       // the running sum until finished
    T minimum;
    T maximum;
    T deviation;  // the running sum of squares until finished

protected:
    // The sums and extremes of one more value; first tells that it is the first value.
    void accumulate(T v, bool first) noexcept
    {
        mean += v;
        deviation += v * v;
        if (first) {
            minimum = maximum = v;
        } else if (v < minimum) {
            minimum = v;
        } else if (v > maximum) {
            maximum = v;
        }
    }
};

// Sums, extremes and a count.
template <class T>
class StatisticValSet : public StatisticVal<T> {
public:
    explicit StatisticValSet(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T()) noexcept
        : StatisticVal<T>(mean_, minimum_, maximum_, deviation_)
    {
    }

    void reset() noexcept
    {
        this->mean = this->minimum = this->maximum = this->deviation = T();
        count = 0;
    }
    void add(T v) noexcept
    {
        this->accumulate(v, count == 0);
        ++count;
    }
    // Another unfinished record into this one; an empty one changes nothing.
    void merge(const StatisticValSet& other) noexcept
    {
        if (other.count == 0)
            return;
        this->mean += other.mean;
        this->deviation += other.deviation;
        if (count != 0) {
            this->minimum = std::min(this->minimum, other.minimum);
            this->maximum = std::max(this->maximum, other.maximum);
        } else {
            this->minimum = other.minimum;
            this->maximum = other.maximum;
        }
        count += other.count;
    }
    // Nothing without values.
    void finish() noexcept
    {
        if (count == 0)
            return;
        const double n = static_cast<double>(count);
        const double m = static_cast<double>(this->mean) / n;
        this->deviation = static_cast<T>(detail::clampedDeviation(static_cast<double>(this->deviation), m, n));
        this->mean = static_cast<T>(m);
    }

    uint64_t count = 0;
};

template <class T>
class StatisticValMedian : public StatisticVal<T> {
public:
    explicit StatisticValMedian(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T(),
                                T median_ = T()) noexcept
        : StatisticVal<T>(mean_, minimum_, maximum_, deviation_), median(median_)
    {
    }

    T median;
};

// Keeps every value, so that finishing can take the median.
template <class T>
class StatisticValMedianSet : public StatisticValMedian<T> {
public:
    StatisticValMedianSet() = default;

    void reset() noexcept
    {
        this->mean = this->minimum = this->maximum = this->deviation = this->median = T();
        count = 0;
        values.clear();
    }
    void add(T v)
    {
        values.push_back(v);
        this->accumulate(v, count == 0);
        ++count;
    }
    // Mean, deviation and the value at position n / 2 of the sorted values (the upper of the
    // two middle values for even n). Nothing without values.
    void finish()
    {
        if (count == 0)
            return;
        const double n = static_cast<double>(count);
        const double m = static_cast<double>(this->mean) / n;
        this->deviation = static_cast<T>(detail::clampedDeviation(static_cast<double>(this->deviation), m, n));
        this->mean = static_cast<T>(m);
        std::sort(values.begin(), values.end());
        if (!values.empty())
            this->median = values[values.size() / 2];
    }

    uint64_t count = 0;
    std::vector<T> values;
};

} // namespace Tz
