#include "core/Points.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// An 18-byte point from its stored bytes, colour at 14..17.
Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> pointFromBytes(std::array<unsigned char, 4> colour)
{
    std::array<unsigned char, 18> bytes{};
    std::memcpy(bytes.data() + 14, colour.data(), 4);
    Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> p;
    std::memcpy(&p, bytes.data(), bytes.size());
    return p;
}

} // namespace

TEST(ScanPtReflection, ColourOrStoredReflectanceByFlagBit0)
{
    struct Case {
        std::array<unsigned char, 4> colour;  // c0..c3
        unsigned expected;
    } cases[] = {
        {{255, 0, 128, 0x01}, 2040},         // (255 + 0) x 8
        {{255, 0, 128, 0x00}, 255},          // c0 | c1 << 8
        {{0x34, 0x12, 0xFF, 0x02}, 0x1234},  // the stray mark is not the colour flag
        {{255, 255, 255, 0x03}, 4080},
        {{7, 7, 7, 0x01}, 112},
        {{0xFF, 0xFF, 0, 0x00}, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tz::scanPtReflection(pointFromBytes(c.colour)), c.expected)
            << int(c.colour[0]) << "," << int(c.colour[1]) << "," << int(c.colour[2]) << " flags "
            << int(c.colour[3]);

    // The 14-byte distance point keeps its colour at bytes 10..13.
    std::array<unsigned char, 14> bytes{};
    bytes[10] = 255, bytes[12] = 128, bytes[13] = 1;
    Kr_1_1::ScanPtColor<double> d;
    std::memcpy(&d, bytes.data(), bytes.size());
    EXPECT_EQ(Tz::scanPtReflection(d), 2040);
}
