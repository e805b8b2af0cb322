#pragma once
// Statistics with quantile limits, and the rounded set that derives them from a histogram.
//
// The rounded set bins every value by floor(value / bin width) into an ordered histogram of
// 32-bit keys and counts. Finishing gives mean, deviation, the four limits (the first bins
// whose cumulative share exceeds the fractions, counted from each end) and the median. Sets
// collected on several threads are merged by re-binning, then finished once.
#include "core/StatisticVal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace Tz {

template <class T>
class StatisticValLimits : public StatisticVal<T> {
public:
    explicit StatisticValLimits(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T(),
                                T median_ = T()) noexcept
        : StatisticVal<T>(mean_, minimum_, maximum_, deviation_), median(median_)
    {
    }

    T lowerLimit1 = T();
    T upperLimit1 = T();
    T lowerLimit2 = T();
    T upperLimit2 = T();
    T lowerFraction1 = T(0.01);
    T upperFraction1 = T(0.01);
    T lowerFraction2 = T(0.05);
    T upperFraction2 = T(0.05);
    T median;
};

template <class T>
class StatisticValLimitsRounded : public StatisticValLimits<T> {
public:
    explicit StatisticValLimitsRounded(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T(),
                                       T binWidth_ = T(1), T median_ = T()) noexcept
        : StatisticValLimits<T>(mean_, minimum_, maximum_, deviation_, median_), binWidth(binWidth_)
    {
    }

    // The width the bins are made with: a width that is not positive and finite (a scan
    // without a distance precision) counts as 0.1.
    T effectiveBinWidth() const noexcept
    {
        return (binWidth > T(0) && std::isfinite(binWidth)) ? binWidth : T(0.1);
    }

    T binWidth;
};

template <class T>
class StatisticValLimitsSetRounded : public StatisticValLimitsRounded<T> {
public:
    using Histogram = std::map<int32_t, int32_t>;

    explicit StatisticValLimitsSetRounded(T mean_ = T(), T minimum_ = T(), T maximum_ = T(), T deviation_ = T(),
                                          T binWidth_ = T(1), T median_ = T())
        : StatisticValLimitsRounded<T>(mean_, minimum_, maximum_, deviation_, binWidth_, median_)
    {
    }
    // Copies get the whole histogram as bins; the counting window stays behind.
    StatisticValLimitsSetRounded(const StatisticValLimitsSetRounded& o)
        : StatisticValLimitsRounded<T>(o), count(o.count), histogram_(o.histogram())
    {
    }
    StatisticValLimitsSetRounded(StatisticValLimitsSetRounded&& o) noexcept
        : StatisticValLimitsRounded<T>(o), count(o.count), histogram_(std::move(o.histogram_)),
          window_(std::move(o.window_)), windowBase_(o.windowBase_), windowUsed_(o.windowUsed_)
    {
        o.count = 0;
        o.histogram_.clear();
        o.window_.clear();
        o.windowUsed_ = false;
    }
    StatisticValLimitsSetRounded& operator=(const StatisticValLimitsSetRounded& o)
    {
        if (this != &o) {
            StatisticValLimitsRounded<T>::operator=(o);
            count = o.count;
            histogram_ = o.histogram();
            window_.clear();
            windowUsed_ = false;
        }
        return *this;
    }
    StatisticValLimitsSetRounded& operator=(StatisticValLimitsSetRounded&& o) noexcept
    {
        if (this != &o) {
            StatisticValLimitsRounded<T>::operator=(o);
            count = o.count;
            histogram_ = std::move(o.histogram_);
            window_ = std::move(o.window_);
            windowBase_ = o.windowBase_;
            windowUsed_ = o.windowUsed_;
            o.count = 0;
            o.histogram_.clear();
            o.window_.clear();
            o.windowUsed_ = false;
        }
        return *this;
    }

    // floor(v / width) as a 32-bit key; the most negative key when it lies outside the range
    // (NaN included).
    static int32_t binKey(double v, double width) noexcept
    {
        const double q = std::floor(v / width);
        if (!(q >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
              q <= static_cast<double>(std::numeric_limits<int32_t>::max())))
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(q);
    }

    // Sums, extremes and limits cleared, histogram emptied; bin width and fractions stay.
    void reset() noexcept
    {
        this->mean = this->minimum = this->maximum = this->deviation = T();
        this->lowerLimit1 = this->upperLimit1 = this->lowerLimit2 = this->upperLimit2 = T();
        this->median = T();
        count = 0;
        histogram_.clear();
        window_.clear();
        windowUsed_ = false;
    }

    void add(T v)
    {
        this->accumulate(v, count == 0);
        addToBin(binKey(static_cast<double>(v), static_cast<double>(this->effectiveBinWidth())), 1);
        ++count;
    }

    // An unfinished record B into this one, its bins re-binned to this width: key k of B goes
    // to floor((k + 0.5) × B's width / this width). An empty B changes nothing. Limits,
    // fractions and median stay; finish afterwards.
    void merge(const StatisticValLimitsSetRounded& b)
    {
        if (b.count == 0)
            return;
        this->mean += b.mean;
        this->deviation += b.deviation;
        if (count != 0) {
            this->minimum = std::min(this->minimum, b.minimum);
            this->maximum = std::max(this->maximum, b.maximum);
        } else {
            this->minimum = b.minimum;
            this->maximum = b.maximum;
        }
        count += b.count;
        const double wa = static_cast<double>(this->effectiveBinWidth());
        const double wb = static_cast<double>(b.effectiveBinWidth());
        const auto into = [&](int32_t k, int32_t c) { addToBin(wa == wb ? k : binKey((static_cast<double>(k) + 0.5) * wb, wa), c); };
        b.forEachBin(into);
    }

    // The first bin in ascending order whose cumulative share reaches x, times the bin width;
    // 0 without values or when no bin does.
    T quantile(double x) const
    {
        if (count == 0)
            return T();
        const Histogram* bins = &histogram_;
        Histogram merged;
        if (windowUsed_) {
            merged = histogram();
            bins = &merged;
        }
        const double n = static_cast<double>(count);
        uint64_t c = 0;
        for (const auto& [k, cnt] : *bins) {
            c += static_cast<uint64_t>(cnt);
            if (x <= static_cast<double>(c) / n)
                return static_cast<T>(static_cast<double>(k) * static_cast<double>(this->effectiveBinWidth()));
        }
        return T();
    }

    // Once per accumulation; nothing without values.
    void finish()
    {
        if (count == 0)
            return;
        fold();
        const double n = static_cast<double>(count);
        const double m = static_cast<double>(this->mean) / n;
        this->deviation = static_cast<T>(detail::clampedDeviation(static_cast<double>(this->deviation), m, n));
        this->mean = static_cast<T>(m);

        int32_t lo1 = 0, lo2 = 0, up1 = 0, up2 = 0;
        {
            bool f1 = false, f2 = false;
            uint64_t c = 0;
            for (auto it = histogram_.begin(); it != histogram_.end() && !(f1 && f2); ++it) {
                c += static_cast<uint64_t>(it->second);
                const double share = static_cast<double>(c) / n;
                if (!f1 && share > static_cast<double>(this->lowerFraction1)) {
                    lo1 = it->first;
                    f1 = true;
                }
                if (!f2 && share > static_cast<double>(this->lowerFraction2)) {
                    lo2 = it->first;
                    f2 = true;
                }
            }
        }
        {
            bool f1 = false, f2 = false;
            uint64_t c = 0;
            for (auto it = histogram_.rbegin(); it != histogram_.rend() && !(f1 && f2); ++it) {
                c += static_cast<uint64_t>(it->second);
                const double share = static_cast<double>(c) / n;
                if (!f1 && share > static_cast<double>(this->upperFraction1)) {
                    up1 = it->first;
                    f1 = true;
                }
                if (!f2 && share > static_cast<double>(this->upperFraction2)) {
                    up2 = it->first;
                    f2 = true;
                }
            }
        }
        const double w = static_cast<double>(this->effectiveBinWidth());
        this->lowerLimit1 = static_cast<T>(lo1 * w);
        this->lowerLimit2 = static_cast<T>(lo2 * w);
        this->upperLimit1 = static_cast<T>(up1 * w);
        this->upperLimit2 = static_cast<T>(up2 * w);
        this->median = quantile(0.5);
    }

    // The histogram (every bin with its count); records are read, merged and copied through it.
    Histogram histogram() const
    {
        Histogram h = histogram_;
        forEachWindowBin([&](int32_t k, int32_t c) { h[k] += c; });
        return h;
    }
    // Replaces the histogram (a record read back from storage); the count stays the caller's.
    void setHistogram(Histogram h)
    {
        window_.clear();
        windowUsed_ = false;
        histogram_ = std::move(h);
    }
    // Adds c to bin k, creating it when absent.
    void addToBin(int32_t k, int32_t c)
    {
        const uint64_t off = static_cast<uint64_t>(static_cast<int64_t>(k) - windowBase_);
        // Only positive counts go to the window: a bin made with 0 must exist as one.
        if (off < window_.size() && c > 0) [[likely]] {
            window_[off] += c;
            windowUsed_ = true;
            return;
        }
        histogram_[k] += c;
        if (c > 0)
            growWindow(k);
    }

    // Reference records without the histogram and the count (a load stores the sets
    // themselves, which readers take as these).
    StatisticValLimits<T> toLimits() const { return StatisticValLimits<T>(*this); }
    StatisticValLimitsRounded<T> toLimitsRounded() const { return StatisticValLimitsRounded<T>(*this); }

    uint64_t count = 0;

private:
    // The keys around those seen are counted in a flat window of counts (an index and an
    // add per value, and no pointer to chase); the ordered map holds the rest, and the
    // histogram is the sum of both. The window covers at most MAX_WINDOW keys.
    static constexpr int64_t WINDOW_BLOCK = 1024;
    static constexpr int64_t MAX_WINDOW = 65536;

    void growWindow(int32_t k)
    {
        const int64_t blockStart =
            static_cast<int64_t>(k) - (static_cast<int64_t>(k) % WINDOW_BLOCK + WINDOW_BLOCK) % WINDOW_BLOCK;
        int64_t lo = blockStart;
        int64_t hi = blockStart + WINDOW_BLOCK;
        if (!window_.empty()) {
            lo = std::min(lo, windowBase_);
            hi = std::max(hi, windowBase_ + static_cast<int64_t>(window_.size()));
        }
        if (hi - lo > MAX_WINDOW)
            return;
        std::vector<int32_t> grown(static_cast<size_t>(hi - lo), 0);
        for (size_t i = 0; i < window_.size(); ++i)
            grown[static_cast<size_t>(windowBase_ - lo) + i] = window_[i];
        window_ = std::move(grown);
        windowBase_ = lo;
    }

    template <class F>
    void forEachWindowBin(F&& f) const
    {
        if (!windowUsed_)
            return;
        for (size_t i = 0; i < window_.size(); ++i)
            if (window_[i] != 0)
                f(static_cast<int32_t>(windowBase_ + static_cast<int64_t>(i)), window_[i]);
    }

    // Every bin with its count; a key may come twice (map and window), which adding allows.
    template <class F>
    void forEachBin(F&& f) const
    {
        for (const auto& [k, c] : histogram_)
            f(k, c);
        forEachWindowBin(f);
    }

    // The window's counts into the map.
    void fold()
    {
        forEachWindowBin([&](int32_t k, int32_t c) { histogram_[k] += c; });
        std::fill(window_.begin(), window_.end(), 0);
        windowUsed_ = false;
    }

    Histogram histogram_;
    std::vector<int32_t> window_;
    int64_t windowBase_ = 0;
    bool windowUsed_ = false;
};

} // namespace Tz
