/*
 * Maps grid indices and sizes to and from a subsampled grid. The public functions normalize the
 * subsample first, so the helpers can rely on k >= 1 and 0 <= o < k and divide without checks.
 * forBudget() builds on the same size rule to choose a step.
 */
#include "host/model/Subsample.h"

#include <algorithm>
#include <limits>

namespace Tz {
namespace {

// With k = 3 and o = 1, index 7 maps to 2, while 8 falls between kept indices and gives -1.
int keptIndex(int v, int k, int o) noexcept
{
    if (v < o)
        return -1;
    const int d = v - o;
    return d % k == 0 ? d / k : -1;
}

int storedIndex(int v, int k, int o) noexcept
{
    if (v < 0)
        return -1;
    // Computed in 64 bits, because the product can exceed int before it is saturated.
    const int64_t x = static_cast<int64_t>(v) * k + o;
    return x > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(x);
}

// For w = 10, k = 3, o = 1 the result is 8 / 3 + 1 = 3, for the indices 1, 4 and 7.
int keptCount(int w, int k, int o) noexcept { return w > o ? (w - o - 1) / k + 1 : 0; }

} // namespace

Subsample::Vec Subsample::normalize(const Vec& s) noexcept
{
    const int k = s.x <= 1 ? 1 : s.x;
    int o = s.y % k;
    // The remainder takes the sign of s.y: -1 with k = 3 leaves -1, which becomes offset 2.
    if (o < 0)
        o += k;
    return Vec(k, o);
}

bool Subsample::isIdentity(const Vec& s) noexcept
{
    const Vec n = normalize(s);
    return n.x == 1 && n.y == 0;
}

Subsample::Vec Subsample::evaluateColRow(const Vec& colRow, const Vec& s) noexcept
{
    const Vec n = normalize(s);
    return Vec(keptIndex(colRow.x, n.x, n.y), keptIndex(colRow.y, n.x, n.y));
}

Subsample::Vec Subsample::evaluateColRowInverse(const Vec& colRow, const Vec& s) noexcept
{
    const Vec n = normalize(s);
    return Vec(storedIndex(colRow.x, n.x, n.y), storedIndex(colRow.y, n.x, n.y));
}

Subsample::Vec Subsample::evaluateSize(const Vec& s, const Vec& size) noexcept
{
    const Vec n = normalize(s);
    return Vec(keptCount(size.x, n.x, n.y), keptCount(size.y, n.x, n.y));
}

int64_t Subsample::keptPoints(const Vec& s, const Vec& size) noexcept
{
    const Vec kept = evaluateSize(s, size);
    return static_cast<int64_t>(kept.x) * kept.y;
}

Subsample::Vec Subsample::forBudget(const Vec& colRow, int64_t budget) noexcept
{
    budget = std::max<int64_t>(budget, 1);
    if (keptPoints(identity(), colRow) <= budget)
        return identity();
    // The kept count falls as k grows, and one point is left at k = max(c, r): search for
    // the smallest step that fits.
    int lo = 2;
    int hi = std::max({colRow.x, colRow.y, 2});
    // For a 10 by 10 grid and a budget of 20, step 2 keeps 25 points and step 3 keeps 16, so the
    // search ends at 3.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (keptPoints(Vec(mid, 0), colRow) <= budget)
            hi = mid;
        else
            lo = mid + 1;
    }
    return Vec(lo, 0);
}

} // namespace Tz
