#pragma once
// The 32-bit colour code of the stored grey and colour streams.
#include "host/base/PointTypes.h"

#include <cstdint>

namespace Tz {

// Bit 24 set: the low 24 bits interleave three channels bit by bit (bit 3k is bit k of colour
// byte 0, bit 3k + 1 of byte 1, bit 3k + 2 of byte 2) and byte 3 is the code shifted right
// by 24, so its colour flag is set. Otherwise bytes 0 and 1 hold the 16-bit reflectance and
// bytes 2 and 3 are 0.
constexpr Kr_1_1::Color4d<unsigned char> decodeColorCode(uint32_t v)
{
    if ((v & 0x01000000u) == 0)
        return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
                                              0, 0);
    unsigned c[3] = {0, 0, 0};
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned ch = 0; ch < 3; ++ch)
            c[ch] |= ((v >> (3 * k + ch)) & 1u) << k;
    return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                                          static_cast<unsigned char>(c[2]), static_cast<unsigned char>(v >> 24));
}

} // namespace Tz
