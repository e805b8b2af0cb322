#pragma once
// The one subsample convention of the host: s = (k, o) is a step k and an offset o, applied
// alike to columns and rows. A step k <= 1 counts as 1, the offset is taken modulo k, so
// (1, 0) is the identity. PointSet's static members of the same names forward here.
#include "host/base/Vec.h"

#include <cstdint>

namespace Tz {

struct Subsample {
    using Vec = Kr_1_1::SVec2d<int>;

    static constexpr Vec identity() noexcept { return Vec(1, 0); }

    // (k, o) with k >= 1 and 0 <= o < k.
    static Vec normalize(const Vec& s) noexcept;
    static bool isIdentity(const Vec& s) noexcept;

    // Per component: (v - o) / k when v >= o and (v - o) is a multiple of k; otherwise -1
    // (the index is dropped).
    static Vec evaluateColRow(const Vec& colRow, const Vec& s) noexcept;
    // Per component: v' k + o, saturated at INT32_MAX; a negative (dropped) index stays -1.
    static Vec evaluateColRowInverse(const Vec& colRow, const Vec& s) noexcept;
    // Per component: the number of kept indices below w, (w - o - 1) / k + 1 when w > o,
    // else 0. The subsample comes first, the size second.
    static Vec evaluateSize(const Vec& s, const Vec& size) noexcept;
    // The number of points of a (c, r) grid under s.
    static int64_t keptPoints(const Vec& s, const Vec& size) noexcept;
    // (1, 0) when c·r fits the budget, else (k, 0) with the smallest k >= 2 whose kept grid
    // fits. A budget below 1 counts as 1.
    static Vec forBudget(const Vec& colRow, int64_t budget) noexcept;
};

} // namespace Tz
