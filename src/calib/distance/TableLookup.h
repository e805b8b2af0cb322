#pragma once
// A compensation table prepared for the per-point lookups of a load: the piecewise-linear
// lookup of CompensationBase::getCorrectionFromTable (forward), found in constant time for
// nearly evenly spaced keys, with the segment slopes taken once. Results agree with the
// plain lookup up to the rounding of the interpolation.
#include "host/base/Vec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tz {

class TableLookup {
public:
    // Keys x, values y; the table ascending in x.
    void build(const std::vector<Kr_1_1::SVec2d<double>>& table);
    void clear();
    bool empty() const noexcept { return entries_.empty(); }

    // 0 for a negative or NaN x or an empty table; clamped to the end values.
    double operator()(double x) const
    {
        const size_t n = entries_.size();
        if (!(x >= 0.0) || n == 0)
            return 0.0;
        const Entry* e = entries_.data();
        if (x >= e[n - 1].key)
            return e[n - 1].value;
        if (!(x > e[0].key))
            return e[0].value;
        size_t i = bucketStart_[bucketOf(x)];
        if (maxPerBucket_ <= 2) {
            // Without branches: the points' distances are random.
            i += e[i + 1].key <= x;
            i = i < n - 2 ? i : n - 2;
            i += e[i + 1].key <= x;
            i = i < n - 2 ? i : n - 2;
        } else {
            while (i < n - 2 && e[i + 1].key <= x)
                ++i;
        }
        return e[i].value + (x - e[i].key) * e[i].slope;
    }

    // The most keys in one bucket (for tests: 2 or fewer means the branchless search).
    size_t maxPerBucket() const noexcept { return maxPerBucket_; }

private:
    // One segment per entry, together so that a lookup touches one or two cache lines.
    struct Entry {
        double key;
        double value;
        double slope;  // towards the next entry
    };

    size_t bucketOf(double x) const
    {
        const double b = (x - entries_[0].key) * scale_;
        return b < lastBucket_ ? static_cast<size_t>(b) : static_cast<size_t>(lastBucket_);
    }

    std::vector<Entry> entries_;
    // Per bucket, the last entry whose key lies in an earlier bucket (so at or below any x
    // of this bucket).
    std::vector<uint32_t> bucketStart_;
    double scale_ = 0.0;
    double lastBucket_ = 0.0;
    size_t maxPerBucket_ = 0;
};

} // namespace Tz
