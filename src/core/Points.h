#pragma once
// Reflectance of a coloured scan point.
#include "host/base/PointTypes.h"

#include <algorithm>
#include <cstdint>

namespace Tz {

// With colour flag clear, the stored 16-bit reflectance; with it set, the colour's
// (max + min) x 8 over R, G and B (0 to 4080).
constexpr std::uint16_t scanPtReflection(const Kr_1_1::Color4d<unsigned char>& c)
{
    if (!c.hasColor())
        return c.rawReflectance();
    unsigned hi = std::max({c.r, c.g, c.b});
    unsigned lo = std::min({c.r, c.g, c.b});
    return static_cast<std::uint16_t>((hi + lo) * 8);
}

template <class P>
constexpr std::uint16_t scanPtReflection(const Kr_1_1::ScanPtColor<P>& p)
{
    return scanPtReflection(p.color);
}

} // namespace Tz
