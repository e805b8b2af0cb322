#pragma once
// Stored distances keep five decimals (1e-5 m).
#include <cmath>

namespace Tz {

// round(x * 100000) * 0.00001, half away from zero. Computed in double, so distances whose
// scaled value leaves the 32-bit range stay finite and correct instead of overflowing.
inline double roundToStoragePrecision(const double& x)
{
    return std::round(x * 100000.0) * 0.00001;
}

} // namespace Tz
