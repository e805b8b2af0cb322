#pragma once
// Stored distances keep five decimals (1e-5 m). The scan's polar form of a point lives here
// too, so that the scan and its calibrations share one conversion.
//
// Scan polar form (r, phi, theta): phi in [0, 2 pi) grows from +x towards -y, theta is the
// elevation in [-pi/2, pi/2]; x = r cos(theta) cos(phi), y = -r cos(theta) sin(phi),
// z = r sin(theta).
#include "host/base/Vec.h"

#include <cmath>
#include <numbers>

namespace Tz {

// round(x * 100000) * 0.00001, half away from zero. Computed in double, so distances whose
// scaled value leaves the 32-bit range stay finite and correct instead of overflowing.
inline double roundToStoragePrecision(const double& x)
{
    return std::round(x * 100000.0) * 0.00001;
}

// (r, phi, theta) of a Cartesian point. The sum of squares is taken in T, the angles in
// double. Within 1e-5 of the origin phi = theta = 0; within 1e-9 (in |z / r|) of the vertical
// axis phi = 0 and theta = +-pi/2 by the sign of z. Otherwise phi comes from acos or asin of
// the better conditioned of x / (r cos theta) and -y / (r cos theta).
template <class T>
Kr_1_1::Vec3d<double> scanPolarFromCartesian(T x, T y, T z)
{
    constexpr double pi = std::numbers::pi;
    const T rt = std::sqrt(x * x + y * y + z * z);
    const double r = rt;
    if (std::round(r * 100000.0) == 0.0)
        return {r, 0.0, 0.0};
    // Rounding of r (in T) can push |z / r| just past 1, where asin has no value.
    const double s = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(z) / r));
    if (std::round((1.0 - std::fabs(s)) * 1e9) == 0.0)
        return {r, 0.0, z >= 0 ? 0.5 * pi : -0.5 * pi};
    const double theta = std::asin(s);
    const double rc = r * std::cos(theta);
    const double sn = std::fmax(-1.0, std::fmin(1.0, -static_cast<double>(y) / rc));
    const double cs = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x) / rc));
    double phi;
    if (std::fabs(sn) > std::fabs(cs)) {
        phi = std::acos(cs);
        if (y > 0)
            phi = 2.0 * pi - phi;
    } else {
        phi = std::asin(sn);
        if (x < 0)
            phi = pi - phi;
        if (phi < 0.0)
            phi += 2.0 * pi;
    }
    return {r, phi, theta};
}

// The Cartesian point of (r, phi, theta), computed in double.
inline Kr_1_1::Vec3d<double> cartesianFromScanPolar(double r, double phi, double theta)
{
    const double c = r * std::cos(theta);
    return {c * std::cos(phi), -c * std::sin(phi), r * std::sin(theta)};
}

} // namespace Tz
