#pragma once
// The byte-wise decoder of compressed scan points.
//
// A point is a pair of deltas, most significant byte first:
//   first value (distance delta), header byte then 0 to 3 bytes:
//     01vvvvvv           6-bit signed
//     10vvvvvv + 1 byte  14-bit signed
//     11vvvvvv + 2 bytes 22-bit signed
//     00s10vvv + 3 bytes 28-bit signed (s the sign of vvv)
//     0x00               padding, skipped
//   second value (reflectance delta), header byte RrmSvvvv (R: a second byte follows, 13-bit
//   signed, else 5-bit signed; r: both totals restart from 0, the point is a line's sync
//   point; m: the mark flag; S: the sign of vvvv).
// The totals carry the distance and the reflectance of the point.
#include <cstdint>

namespace Tz {

class ScanDataDecompression {
public:
    // What a byte did.
    enum ByteResult { MORE = 0, POINT = 1, STRAY = 2 };

    ScanDataDecompression() = default;
    ScanDataDecompression(const ScanDataDecompression&) = default;
    ScanDataDecompression& operator=(const ScanDataDecompression&) = default;
    virtual ~ScanDataDecompression() = default;

    // POINT when the byte completed a point (its totals, mark and reset flags are then
    // current); STRAY for a byte where a first value header is due that is none (nothing
    // changes); MORE otherwise.
    ByteResult addByte(uint8_t byte) noexcept
    {
        switch (state) {
        case 0:
        case 6:
            if ((byte & 0xC0) == 0x40) {
                firstValue = signed6(byte);
                state = 4;
            } else if ((byte & 0xC0) == 0x80) {
                firstValue = int32_t(uint32_t(signed6(byte)) << 8);
                state = 1;
            } else if ((byte & 0xC0) == 0xC0) {
                firstValue = int32_t(uint32_t(signed6(byte)) << 16);
                state = 2;
            } else if ((byte & 0xD8) == 0x10) {
                const int32_t v = (byte & 7) - ((byte & 0x20) ? 8 : 0);
                firstValue = int32_t(uint32_t(v) << 24);
                state = 3;
            } else if (byte == 0x00) {
                state = 6;
            } else {
                return STRAY;
            }
            return MORE;
        case 3:
            firstValue |= int32_t(uint32_t(byte) << 16);
            state = 2;
            return MORE;
        case 2:
            firstValue |= int32_t(uint32_t(byte) << 8);
            state = 1;
            return MORE;
        case 1:
            firstValue |= byte;
            state = 4;
            return MORE;
        case 4: {
            if (byte & 0x40) {
                firstTotal = 0;
                secondTotal = 0;
                resetFlag = 1;
            } else {
                resetFlag = 0;
            }
            markFlag = (byte >> 5) & 1;
            const int32_t v = (byte & 0x0F) - ((byte & 0x10) ? 16 : 0);
            if (byte & 0x80) {
                secondValue = int32_t(uint32_t(v) << 8);
                state = 5;
                return MORE;
            }
            secondValue = v;
            addTotals();
            return POINT;
        }
        case 5:
            secondValue |= byte;
            addTotals();
            return POINT;
        default: return MORE;
        }
    }

    void reset() noexcept
    {
        state = 0;
        firstValue = secondValue = 0;
        resetFlag = markFlag = 0;
        firstTotal = secondTotal = 0;
    }

    int32_t getState() const noexcept { return state; }
    int32_t getFirstTotal() const noexcept { return firstTotal; }
    int32_t getSecondTotal() const noexcept { return secondTotal; }
    int32_t getMarkFlag() const noexcept { return markFlag; }
    int32_t getResetFlag() const noexcept { return resetFlag; }

    int32_t state = 0;
    int32_t firstValue = 0;
    int32_t secondValue = 0;
    int32_t resetFlag = 0;
    int32_t markFlag = 0;
    int32_t firstTotal = 0;
    int32_t secondTotal = 0;

private:
    static int32_t signed6(uint8_t byte) noexcept { return (byte & 0x1F) - ((byte & 0x20) ? 32 : 0); }

    // Totals wrap as 32-bit numbers, whatever the stream holds.
    void addTotals() noexcept
    {
        firstTotal = int32_t(uint32_t(firstTotal) + uint32_t(firstValue));
        secondTotal = int32_t(uint32_t(secondTotal) + uint32_t(secondValue));
        state = 0;
    }
};

} // namespace Tz
