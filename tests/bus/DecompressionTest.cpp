// The byte-wise decompressor of compressed scan points.
#include "bus/ScanDataDecompression.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tz;

namespace {

struct Decoded {
    int32_t first = 0, second = 0, mark = 0, reset = 0;
    int points = 0;
    int strays = 0;
};

Decoded decode(ScanDataDecompression& d, const std::vector<uint8_t>& bytes)
{
    Decoded out;
    for (uint8_t b : bytes) {
        switch (d.addByte(b)) {
        case ScanDataDecompression::POINT:
            ++out.points;
            out.first = d.getFirstTotal();
            out.second = d.getSecondTotal();
            out.mark = d.getMarkFlag();
            out.reset = d.getResetFlag();
            break;
        case ScanDataDecompression::STRAY: ++out.strays; break;
        default: break;
        }
    }
    return out;
}

} // namespace

TEST(Decompression, ValueWidthsAtTheirLimits)
{
    struct Row {
        std::vector<uint8_t> bytes;
        int32_t first, second;
    } rows[] = {
        // First value: 6, 14, 22 and 28 bits; second value 5 bits (0x00 = +0).
        {{0x60, 0x00}, -32, 0},
        {{0x5F, 0x00}, 31, 0},
        {{0xA0, 0x00, 0x00}, -8192, 0},
        {{0x9F, 0xFF, 0x00}, 8191, 0},
        {{0xE0, 0x00, 0x00, 0x00}, -(1 << 21), 0},
        {{0xDF, 0xFF, 0xFF, 0x00}, (1 << 21) - 1, 0},
        {{0x30, 0x00, 0x00, 0x00, 0x00}, -(1 << 27), 0},
        {{0x17, 0xFF, 0xFF, 0xFF, 0x00}, (1 << 27) - 1, 0},
        // Second value: 5 and 13 bits.
        {{0x40, 0x10}, 0, -16},
        {{0x40, 0x0F}, 0, 15},
        {{0x40, 0x90, 0x00}, 0, -4096},
        {{0x40, 0x8F, 0xFF}, 0, 4095},
    };
    for (const Row& row : rows) {
        ScanDataDecompression d;
        const Decoded got = decode(d, row.bytes);
        EXPECT_EQ(got.points, 1) << int(row.bytes[0]);
        EXPECT_EQ(got.first, row.first) << int(row.bytes[0]);
        EXPECT_EQ(got.second, row.second) << int(row.bytes[0]);
        EXPECT_EQ(d.getState(), 0);
    }
}

TEST(Decompression, TotalsMarkResetPaddingAndStrays)
{
    ScanDataDecompression d;
    // +5/+3, then a padding byte, then +2/-1 with the mark flag.
    Decoded got = decode(d, {0x45, 0x03, 0x00, 0x00, 0x42, 0x3F});
    EXPECT_EQ(got.points, 2);
    EXPECT_EQ(got.first, 7);
    EXPECT_EQ(got.second, 2);
    EXPECT_EQ(got.mark, 1);
    EXPECT_EQ(got.reset, 0);
    // The reset bit restarts both totals before the deltas are added.
    got = decode(d, {0x41, 0x41});
    EXPECT_EQ(got.first, 1);
    EXPECT_EQ(got.second, 1);
    EXPECT_EQ(got.reset, 1);
    // A byte where a header is due that is none: no point, nothing changes.
    got = decode(d, {0x05});
    EXPECT_EQ(got.points, 0);
    EXPECT_EQ(got.strays, 1);
    EXPECT_EQ(d.getState(), 0);
    EXPECT_EQ(d.getFirstTotal(), 1);
    // Totals wrap instead of overflowing.
    d.firstTotal = 0x7FFFFFFF;
    got = decode(d, {0x41, 0x00});
    EXPECT_EQ(got.first, int32_t(0x80000000u));
    d.reset();
    EXPECT_EQ(d.getState(), 0);
    EXPECT_EQ(d.getFirstTotal(), 0);
    EXPECT_EQ(d.getSecondTotal(), 0);
}
