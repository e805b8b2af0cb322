#pragma once
// The angular model's equality test on doubles: the difference scaled by a factor rounds to 0.
#include <cmath>

namespace Tz::angles {

// round((a - b) * factor) == 0 (half away from zero). Two NaNs, or two equal infinities, count
// as the same value, so a record compares equal to itself.
inline bool sameAt(double a, double b, double factor) noexcept
{
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return true;
    return std::round((a - b) * factor) == 0.0;
}

} // namespace Tz::angles
