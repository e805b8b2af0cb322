#pragma once
// Statistics with quantile limits, and the rounded set that derives them from a histogram.
//
// The rounded set bins every value by floor(value / bin width) into an ordered histogram of
// 32-bit keys and counts. Finishing gives mean, deviation, the four limits (the first bins
// whose cumulative share exceeds the fractions, counted from each end) and the median. Sets
// collected on several threads are merged by re-binning, then finished once.
#include "core/StatisticVal.h"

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
    // Copies get the histogram deeply; the bin cache stays behind (it points into this one).
    StatisticValLimitsSetRounded(const StatisticValLimitsSetRounded& o)
        : StatisticValLimitsRounded<T>(o), count(o.count), histogram_(o.histogram_)
    {
    }
    StatisticValLimitsSetRounded(StatisticValLimitsSetRounded&& o) noexcept
        : StatisticValLimitsRounded<T>(o), count(o.count), histogram_(std::move(o.histogram_)),
          cache_(std::move(o.cache_)), cacheBase_(o.cacheBase_)
    {
        o.count = 0;
        o.histogram_.clear();
        o.cache_.clear();
    }
    StatisticValLimitsSetRounded& operator=(const StatisticValLimitsSetRounded& o)
    {
        if (this != &o) {
            StatisticValLimitsRounded<T>::operator=(o);
            count = o.count;
            histogram_ = o.histogram_;
            cache_.clear();
        }
        return *this;
    }
    StatisticValLimitsSetRounded& operator=(StatisticValLimitsSetRounded&& o) noexcept
    {
        if (this != &o) {
            StatisticValLimitsRounded<T>::operator=(o);
            count = o.count;
            histogram_ = std::move(o.histogram_);
            cache_ = std::move(o.cache_);
            cacheBase_ = o.cacheBase_;
            o.count = 0;
            o.histogram_.clear();
            o.cache_.clear();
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
        cache_.clear();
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
        if (wa == wb) {
            for (const auto& [k, c] : b.histogram_)
                addToBin(k, c);
        } else {
            for (const auto& [k, c] : b.histogram_)
                addToBin(binKey((static_cast<double>(k) + 0.5) * wb, wa), c);
        }
    }

    // The first bin in ascending order whose cumulative share reaches x, times the bin width;
    // 0 without values or when no bin does.
    T quantile(double x) const noexcept
    {
        if (count == 0)
            return T();
        const double n = static_cast<double>(count);
        uint64_t c = 0;
        for (const auto& [k, cnt] : histogram_) {
            c += static_cast<uint64_t>(cnt);
            if (x <= static_cast<double>(c) / n)
                return static_cast<T>(static_cast<double>(k) * static_cast<double>(this->effectiveBinWidth()));
        }
        return T();
    }

    // Once per accumulation; nothing without values.
    void finish() noexcept
    {
        if (count == 0)
            return;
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

    // The histogram; records are read, merged and copied through it.
    const Histogram& histogram() const noexcept { return histogram_; }
    // Replaces the histogram (a record read back from storage); the count stays the caller's.
    void setHistogram(Histogram h)
    {
        cache_.clear();
        histogram_ = std::move(h);
    }
    // Adds c to bin k, creating it when absent.
    void addToBin(int32_t k, int32_t c)
    {
        const uint64_t off = static_cast<uint64_t>(static_cast<int64_t>(k) - cacheBase_);
        if (off < cache_.size()) [[likely]] {
            int32_t*& slot = cache_[off];
            if (!slot) [[unlikely]]
                slot = &histogram_[k];
            *slot += c;
            return;
        }
        int32_t& bin = histogram_[k];
        bin += c;
        growCache(k, &bin);
    }

    // Reference records without the histogram and the count (a load stores the sets
    // themselves, which readers take as these).
    StatisticValLimits<T> toLimits() const { return StatisticValLimits<T>(*this); }
    StatisticValLimitsRounded<T> toLimitsRounded() const { return StatisticValLimitsRounded<T>(*this); }

    uint64_t count = 0;

private:
    // Bins are counted through a flat table of pointers into the map's nodes (stable until
    // the map loses them), so adding costs an index instead of a tree search. The table
    // covers at most MAX_CACHE keys around those seen; keys beyond it go to the map directly.
    static constexpr int64_t CACHE_BLOCK = 1024;
    static constexpr int64_t MAX_CACHE = 65536;

    void growCache(int32_t k, int32_t* bin)
    {
        const int64_t blockStart = static_cast<int64_t>(k) - (static_cast<int64_t>(k) % CACHE_BLOCK + CACHE_BLOCK) % CACHE_BLOCK;
        int64_t lo = blockStart;
        int64_t hi = blockStart + CACHE_BLOCK;
        if (!cache_.empty()) {
            lo = std::min(lo, cacheBase_);
            hi = std::max(hi, cacheBase_ + static_cast<int64_t>(cache_.size()));
        }
        if (hi - lo > MAX_CACHE)
            return;
        std::vector<int32_t*> grown(static_cast<size_t>(hi - lo), nullptr);
        for (size_t i = 0; i < cache_.size(); ++i)
            grown[static_cast<size_t>(cacheBase_ - lo) + i] = cache_[i];
        cache_ = std::move(grown);
        cacheBase_ = lo;
        cache_[static_cast<size_t>(static_cast<int64_t>(k) - lo)] = bin;
    }

    Histogram histogram_;
    std::vector<int32_t*> cache_;
    int64_t cacheBase_ = 0;
};

} // namespace Tz
