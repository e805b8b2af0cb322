#pragma once
// Angle and index arithmetic shared by the encoder mappers and the row and angle converters.
#include "host/base/CyclicValue.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace Tz::encoder {

inline constexpr double TWO_PI = 2.0 * std::numbers::pi;
inline constexpr double HALF_PI = 0.5 * std::numbers::pi;
inline constexpr double INV_TWO_PI = 0.15915494309189535;

// A double as a signed 32-bit value, truncated toward zero. Out of range values saturate and
// NaN gives 0, so no bad input reaches an undefined conversion.
inline int32_t toInt32(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// i folded into [0, n) however far outside it lies; n = 0 leaves i as it is.
inline int64_t foldFully(int64_t i, int64_t n) noexcept
{
    if (n <= 0)
        return i;
    i %= n;
    return i < 0 ? i + n : i;
}

// [0, 2 pi): v >= 2 pi becomes 2 pi frac(v / 2 pi), a negative v 2 pi - 2 pi frac(-v / 2 pi),
// and a result of 2 pi becomes 0. NaN stays NaN.
inline double normAngle(double v) noexcept
{
    double whole;
    if (v >= TWO_PI)
        v = TWO_PI * std::modf(v * INV_TWO_PI, &whole);
    else if (v < 0.0)
        v = TWO_PI - TWO_PI * std::modf(-v * INV_TWO_PI, &whole);
    return v == TWO_PI ? 0.0 : v;
}

// a - b on the circle, in (-pi, pi].
inline double circularDiff(double a, double b) noexcept
{
    return CyclicValue<double>(a, TWO_PI).diff(CyclicValue<double>(b, TWO_PI));
}

// A finite difference into [-pi, pi); a non-finite one stays as it is.
inline double wrapPi(double x) noexcept
{
    if (!std::isfinite(x))
        return x;
    // Far outside, one reduction first, so that the steps below stay few.
    if (x >= 64.0 * std::numbers::pi || x < -64.0 * std::numbers::pi)
        x -= TWO_PI * std::floor((x + std::numbers::pi) * INV_TWO_PI);
    while (x >= std::numbers::pi)
        x -= TWO_PI;
    while (x < -std::numbers::pi)
        x += TWO_PI;
    return x;
}

} // namespace Tz::encoder
