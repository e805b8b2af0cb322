#include "calib/distance/TableLookup.h"

#include <algorithm>

namespace Tz {

void TableLookup::clear()
{
    entries_.clear();
    bucketStart_.clear();
    maxPerBucket_ = 0;
}

void TableLookup::build(const std::vector<Kr_1_1::SVec2d<double>>& table)
{
    clear();
    const size_t n = table.size();
    if (n == 0 || n > UINT32_MAX)
        return;
    entries_.resize(n);
    for (size_t i = 0; i < n; ++i)
        entries_[i] = {table[i].x, table[i].y, 0.0};
    for (size_t i = 0; i + 1 < n; ++i) {
        const double dx = entries_[i + 1].key - entries_[i].key;
        entries_[i].slope = dx > 0.0 ? (entries_[i + 1].value - entries_[i].value) / dx : 0.0;
    }
    maxPerBucket_ = n;
    if (n < 3 || !(entries_[n - 1].key > entries_[0].key)) {
        // Nothing lies strictly inside, or no usable range: a lookup starts at segment 0.
        bucketStart_.assign(1, 0);
        scale_ = 0.0;
        lastBucket_ = 0.0;
        return;
    }
    // Two buckets per entry keep nearly even tables at one key per bucket or none.
    const size_t buckets = 2 * n;
    scale_ = static_cast<double>(buckets) / (entries_[n - 1].key - entries_[0].key);
    lastBucket_ = static_cast<double>(buckets - 1);
    bucketStart_.assign(buckets, 0);
    // bucketOf is monotone in x, so a key of an earlier bucket is below every x of a later
    // one.
    size_t k = 0;
    for (size_t b = 0; b < buckets; ++b) {
        while (k + 1 < n && bucketOf(entries_[k + 1].key) < b)
            ++k;
        bucketStart_[b] = static_cast<uint32_t>(std::min(k, n - 2));
    }
    bool ascending = true;
    for (size_t i = 0; i + 1 < n; ++i)
        ascending = ascending && !(entries_[i + 1].key < entries_[i].key);
    if (!ascending)
        return;  // search step by step
    std::vector<uint32_t> perBucket(buckets, 0);
    for (size_t i = 1; i + 1 < n; ++i)
        ++perBucket[bucketOf(entries_[i].key)];
    maxPerBucket_ = *std::max_element(perBucket.begin(), perBucket.end());
}

} // namespace Tz
