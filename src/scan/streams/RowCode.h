#pragma once
// The byte code of the stored distance and colour streams (also the row code of the raw scan
// writer): one signed number in one to five bytes, sign and magnitude.
//
//   first byte     bits 0-5 magnitude bits 0-5, bit 6 the sign (1 = negative), bit 7 "more"
//   bytes 2 to 5   bits 0-6 the next seven magnitude bits, bit 7 "more"
//
// The writer uses ceil((b + 1) / 7) bytes, b = max(6, significant bits of the magnitude), so
// 0..63 take one byte, up to 8191 two, up to 2^20 - 1 three, up to 2^27 - 1 four, larger
// ones five (at most 34 magnitude bits). A reader stops after the fifth byte whatever its
// bit 7.
//
// Columns are delta coded: the first cell of a column carries its value as an unsigned 32-bit
// number, every further cell the difference (current - previous) of the unsigned 32-bit
// values in 64-bit arithmetic.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Tz::RowCode {

inline constexpr int MAX_BYTES = 5;
// The largest magnitude five bytes hold.
inline constexpr uint64_t MAX_MAGNITUDE = (uint64_t(1) << 34) - 1;

// Bytes the writer uses for a magnitude.
constexpr int encodedSize(uint64_t magnitude) noexcept
{
    const int bits = std::max(6, static_cast<int>(std::bit_width(magnitude)));
    const int n = (bits + 1 + 6) / 7;
    return n > MAX_BYTES ? MAX_BYTES : n;
}

// Writes the bytes of sign and magnitude (at most MAX_MAGNITUDE; higher bits are dropped) and
// returns their number.
constexpr int encode(bool negative, uint64_t magnitude, uint8_t* out) noexcept
{
    const int n = encodedSize(magnitude);
    uint8_t first = static_cast<uint8_t>(magnitude & 0x3F);
    if (negative)
        first |= 0x40;
    if (n > 1)
        first |= 0x80;
    out[0] = first;
    uint64_t rest = magnitude >> 6;
    for (int i = 1; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(rest & 0x7F);
        rest >>= 7;
        if (i + 1 < n)
            b |= 0x80;
        out[i] = b;
    }
    return n;
}

// A signed value; |value| must not exceed MAX_MAGNITUDE.
constexpr int encode(int64_t value, uint8_t* out) noexcept
{
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return encode(negative, magnitude, out);
}

// The number the delta rule stores for a cell: the value itself (unsigned, sign 0) for the
// first cell of a column, else the difference of the unsigned 32-bit values.
constexpr int64_t delta(uint32_t current, uint32_t previous, bool firstOfColumn) noexcept
{
    return firstOfColumn ? static_cast<int64_t>(current)
                         : static_cast<int64_t>(current) - static_cast<int64_t>(previous);
}

// Encodes the delta of a cell; returns the bytes written.
constexpr int encodeDelta(uint32_t current, uint32_t previous, bool firstOfColumn, uint8_t* out) noexcept
{
    return encode(delta(current, previous, firstOfColumn), out);
}

// Decodes one number from `available` bytes at p. Returns the bytes used, or 0 when the
// number's bytes are not all there (value unchanged).
constexpr int decode(const uint8_t* p, size_t available, int64_t& value) noexcept
{
    if (available == 0)
        return 0;
    const uint8_t first = p[0];
    uint64_t magnitude = first & 0x3F;
    int used = 1;
    bool more = (first & 0x80) != 0;
    int shift = 6;
    while (more && used < MAX_BYTES) {
        if (static_cast<size_t>(used) >= available)
            return 0;
        const uint8_t b = p[used++];
        magnitude |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        more = (b & 0x80) != 0;
    }
    const int64_t m = static_cast<int64_t>(magnitude);
    value = (first & 0x40) ? -m : m;
    return used;
}

} // namespace Tz::RowCode
