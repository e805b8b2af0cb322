/*
 * Converts colours between RGB bytes and integer hue, lightness and saturation, so that a scan
 * point's brightness can be replaced while its tint stays. setScanPtReflection splits the colour
 * with rgbToHls, swaps in the new lightness and rebuilds the bytes through hlsToRgb, which asks
 * hlsValue for each channel. The functions share no state.
 */
#include "calib/distance/CompensationStateChanger.h"

#include <algorithm>

namespace Tz {

void rgbToHls(unsigned char c0, unsigned char c1, unsigned char c2, int& h, int& l, int& s)
{
    const int r = c0, g = c1, b = c2;
    const int cMax = std::max({r, g, b});
    const int cMin = std::min({r, g, b});
    const int sum = cMax + cMin;
    l = (sum * HLSMAX + RGBMAX) / (2 * RGBMAX);
    // Greys leave here because the divisions below need a spread: diff would be 0, and black or
    // white would also make a saturation divisor 0. Pure red goes on with sum 255 and gets l 2048,
    // s 4095 and h 0.
    if (cMax == cMin) {
        s = 0;
        h = UNDEFINED_HUE;
        return;
    }
    const int diff = cMax - cMin;
    if (l <= HLSMAX / 2)
        s = (diff * HLSMAX + sum / 2) / sum;
    else
        s = (diff * HLSMAX + (2 * RGBMAX - sum) / 2) / (2 * RGBMAX - sum);
    constexpr int SIXTH = HLSMAX / 6;  // 682
    const int d0 = ((cMax - r) * SIXTH + diff / 2) / diff;
    const int d1 = ((cMax - g) * SIXTH + diff / 2) / diff;
    const int d2 = ((cMax - b) * SIXTH + diff / 2) / diff;
    if (r == cMax)
        h = d2 - d1;
    else if (g == cMax)
        h = HLSMAX / 3 + d0 - d2;
    else
        h = 2 * HLSMAX / 3 + d1 - d0;
    if (h < 0)
        h += HLSMAX;
    if (h > HLSMAX)
        h -= HLSMAX;
}

int hlsValue(int m1, int m2, int hue)
{
    constexpr int SIXTH = HLSMAX / 6;  // 682
    // One turn is enough, since hlsToRgb shifts a hue in 0 to 4095 by at most 1365.
    if (hue < 0)
        hue += HLSMAX;
    if (hue > HLSMAX)
        hue -= HLSMAX;
    if (hue < SIXTH)
        return m1 + ((m2 - m1) * hue + SIXTH / 2) / SIXTH;
    if (hue < HLSMAX / 2)
        return m2;
    if (hue < 2 * HLSMAX / 3)
        return m1 + ((m2 - m1) * (2 * HLSMAX / 3 - hue) + SIXTH / 2) / SIXTH;
    return m1;
}

void hlsToRgb(int h, int l, int s, unsigned char& c0, unsigned char& c1, unsigned char& c2)
{
    if (s == 0) {
        c0 = c1 = c2 = static_cast<unsigned char>(l * RGBMAX / HLSMAX);
        return;
    }
    const int m2 = l <= HLSMAX / 2 ? (l * (s + HLSMAX) + HLSMAX / 2) / HLSMAX : l + s - (l * s + HLSMAX / 2) / HLSMAX;
    const int m1 = 2 * l - m2;
    auto channel = [&](int hue) {
        return static_cast<unsigned char>((hlsValue(m1, m2, hue) * RGBMAX + HLSMAX / 2) / HLSMAX);
    };
    c0 = channel(h + HLSMAX / 3);
    c1 = channel(h);
    c2 = channel(h - HLSMAX / 3);
}

void setScanPtReflection(Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point, int value)
{
    Kr_1_1::Color4d<unsigned char> c = point.color;
    if (c.hasColor()) {
        int h = 0, l = 0, s = 0;
        rgbToHls(c.r, c.g, c.b, h, l, s);
        hlsToRgb(h, std::clamp(value, 0, HLSMAX), s, c.r, c.g, c.b);
    } else {
        // Limiting before the cast keeps 65536 from wrapping to 0.
        c.setRawReflectance(static_cast<uint16_t>(std::clamp(value, 0, 65535)));
    }
    point.color = c;
}

} // namespace Tz
