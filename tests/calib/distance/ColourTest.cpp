/*
 * Checks an integer conversion between 8-bit RGB and hue, lightness and saturation on a scale of 0
 * to 4095, and the writing of a reflection value into a scan point that builds on it. A coloured
 * point takes the value as its new lightness, passing through the conversion and back. A point
 * without colour stores it as a 16-bit number instead. The flag given as fourth colour component
 * decides between the two.
 */
#include "calib/distance/CompensationStateChanger.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Kr_1_1::Color4d;
using Point = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

namespace {

struct Hls {
    int h, l, s;
};

Hls hls(int r, int g, int b)
{
    Hls v{};
    Tz::rgbToHls(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), v.h, v.l,
                 v.s);
    return v;
}

Point colouredPoint(unsigned char r, unsigned char g, unsigned char b)
{
    return Point(Kr_1_1::Vec3d<float>(1.0f, 2.0f, 3.0f), Color4d<unsigned char>(r, g, b, 1), 7);
}

} // namespace

TEST(ColourConversion, KnownColours)
{
    const Hls red = hls(255, 0, 0);
    EXPECT_EQ(red.h, 0);
    // Half of 4095 is 2047.5, rounded up. The hue circle is also 4095 long, which puts green at a
    // third, 1365, and blue at two thirds, 2730.
    EXPECT_EQ(red.l, 2048);
    EXPECT_EQ(red.s, 4095);
    EXPECT_EQ(hls(0, 255, 0).h, 1365);
    EXPECT_EQ(hls(0, 0, 255).h, 2730);
    EXPECT_EQ(hls(255, 0, 128).h, 3753);
    const Hls grey = hls(128, 128, 128);
    // Grey has no hue. The function returns 2730, the same as for blue, so the hue means nothing
    // while the saturation is 0.
    EXPECT_EQ(grey.h, 2730);
    EXPECT_EQ(grey.s, 0);
    EXPECT_EQ(hls(0, 0, 0).l, 0);
    EXPECT_EQ(hls(255, 255, 255).l, 4095);
    EXPECT_EQ(Tz::hlsValue(0, 4095, -1), 0);
    // The hue wraps, so 4096 counts as 1. That is one step into the first sixth of the circle,
    // which is 682.5 long: 4095 * 1 / 682.5 = 6.
    EXPECT_EQ(Tz::hlsValue(0, 4095, 4096), 6);
}

TEST(ColourConversion, RoundTripOfEveryColour)
{
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const Hls v = hls(r, g, b);
                unsigned char c0 = 0, c1 = 0, c2 = 0;
                Tz::hlsToRgb(v.h, v.l, v.s, c0, c1, c2);
                // One step per channel is allowed for rounding. FAIL leaves the test at the first
                // bad colour, which avoids a flood of messages from 16.7 million colours.
                if (std::abs(c0 - r) > 1 || std::abs(c1 - g) > 1 || std::abs(c2 - b) > 1)
                    FAIL() << r << " " << g << " " << b << " -> " << int(c0) << " " << int(c1) << " " << int(c2);
            }
}

TEST(ColourConversion, AgreesWithFloatingPointHls)
{
    // (H, L, S) of Python's colorsys.rgb_to_hls times 4095, rounded.
    const int table[][6] = {
        {77, 133, 51, 1149, 1477, 1825},   {167, 86, 13, 324, 1445, 3503},   {210, 208, 38, 675, 1991, 2840},
        {52, 64, 163, 2656, 1726, 2114},   {242, 230, 210, 427, 3629, 2259}, {106, 102, 162, 2775, 2120, 999},
        {171, 168, 218, 2771, 3099, 1651}, {47, 251, 207, 1900, 2393, 3940}, {41, 105, 124, 2204, 1325, 2060},
        {17, 103, 48, 1611, 964, 2935},    {42, 97, 129, 2299, 1373, 2083},  {145, 156, 131, 983, 2304, 459},
        {83, 60, 11, 464, 755, 3137},      {136, 119, 112, 199, 1991, 396},  {121, 28, 6, 131, 1020, 3708},
        {153, 143, 70, 600, 1791, 1524},   {171, 229, 78, 945, 2465, 3046},  {140, 221, 80, 1075, 2417, 2763},
        {84, 207, 61, 1257, 2152, 2471},   {64, 219, 176, 1858, 2272, 2796},
    };
    for (const auto& row : table) {
        // For the first row, 77, 133, 51, the lightness is (133 + 51) / 2 / 255 * 4095 = 1477 and
        // the saturation (133 - 51) / (133 + 51) * 4095 = 1825.
        const Hls v = hls(row[0], row[1], row[2]);
        EXPECT_LE(std::abs(v.h - row[3]), 1) << row[0] << " " << row[1] << " " << row[2];
        EXPECT_LE(std::abs(v.l - row[4]), 1) << row[0] << " " << row[1] << " " << row[2];
        EXPECT_LE(std::abs(v.s - row[5]), 1) << row[0] << " " << row[1] << " " << row[2];
    }
}

TEST(ScanPtReflection, ColouredPointsTakeItAsLightness)
{
    Point p = colouredPoint(255, 0, 0);
    Tz::setScanPtReflection(p, 1000);
    // At full saturation and lightness 1000 the largest channel is 2 * 1000 / 4095 * 255 = 124.5,
    // rounded to 125, and the others are 0.
    EXPECT_EQ(p.color, (Color4d<unsigned char>(125, 0, 0, 1)));
    const Hls v = hls(p.color.r, p.color.g, p.color.b);
    EXPECT_EQ(v.h, 0);
    EXPECT_EQ(v.s, 4095);
    // One step of an 8-bit channel moves the lightness by about 8, so the value cannot come back
    // more precisely.
    EXPECT_NEAR(v.l, 1000, 8);
    EXPECT_EQ(p.position(), Kr_1_1::Vec3d<float>(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(p.normal, 7);

    // Lightness saturates at 4095 rather than wrapping.
    Point bright = colouredPoint(255, 0, 0);
    Tz::setScanPtReflection(bright, 5000);
    EXPECT_EQ(bright.color, (Color4d<unsigned char>(255, 255, 255, 1)));
    Point dark = colouredPoint(10, 200, 30);
    // A negative value is held at 0. Black keeps no hue or saturation, so a later call could not
    // bring the old colour back.
    Tz::setScanPtReflection(dark, -3);
    EXPECT_EQ(dark.color, (Color4d<unsigned char>(0, 0, 0, 1)));

    // A mid-lightness colour keeps its hue and saturation within a step.
    Point teal = colouredPoint(64, 219, 176);
    const Hls before = hls(64, 219, 176);
    Tz::setScanPtReflection(teal, 1500);
    const Hls after = hls(teal.color.r, teal.color.g, teal.color.b);
    EXPECT_NEAR(after.h, before.h, 8);
    EXPECT_NEAR(after.s, before.s, 16);
    EXPECT_NEAR(after.l, 1500, 8);
}

TEST(ScanPtReflection, ReflectionPointsSaturateAt16Bits)
{
    // Without the limit 65536 would be stored as 0 and 70000 as 4464, turning the brightest points
    // dark.
    struct Case {
        int value;
        uint16_t stored;
    } cases[] = {{0, 0}, {1234, 1234}, {65535, 65535}, {65536, 65535}, {70000, 65535}, {-5, 0}};
    for (const Case& c : cases) {
        Point p(Kr_1_1::Vec3d<float>(1, 1, 1), Color4d<unsigned char>(9, 9, 9, 0));
        Tz::setScanPtReflection(p, c.value);
        EXPECT_EQ(p.color.rawReflectance(), c.stored) << c.value;
        EXPECT_FALSE(p.color.hasColor());
        // The blue byte is not part of the stored reflectance and must survive the write.
        EXPECT_EQ(p.color.b, 9);
    }
    // The stray-candidate flag stays.
    Point stray(Kr_1_1::Vec3d<float>(1, 1, 1), Color4d<unsigned char>(0, 0, 0, 2));
    Tz::setScanPtReflection(stray, 300);
    EXPECT_EQ(stray.color.flags, 2);
    EXPECT_EQ(stray.color.rawReflectance(), 300);
}
