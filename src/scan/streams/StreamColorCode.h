#pragma once
// The colour code of the grey and colour streams in both directions (decodeColorCode is the
// scan's, see scan/ColorCode.h).
#include "host/base/PointTypes.h"
#include "scan/ColorCode.h"

#include <cstdint>

namespace Tz {

// A coloured point (flag bit 0): the channels interleaved bit by bit into bits 0-23 and the
// flags byte, without its bits 1 and 2, in bits 24-31. Otherwise the 16-bit reflectance of
// bytes 0 and 1.
constexpr uint32_t encodeColorCode(const Kr_1_1::Color4d<unsigned char>& c) noexcept
{
    if ((c.flags & 0x01) == 0)
        return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8;
    uint32_t v = 0;
    const unsigned ch[3] = {c.r, c.g, c.b};
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned i = 0; i < 3; ++i)
            v |= ((ch[i] >> k) & 1u) << (3 * k + i);
    return v | static_cast<uint32_t>(c.flags & ~0x06u) << 24;
}

} // namespace Tz
