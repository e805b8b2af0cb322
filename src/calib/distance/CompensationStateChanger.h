#pragma once
// Integer RGB <-> HLS on a 0..4095 scale (colour bytes 0..255; the hue of a grey is 2730),
// and putting a new reflectance into a scan point: a coloured point takes it as the
// lightness of its colour.
#include "host/base/PointTypes.h"

namespace Tz {

inline constexpr int HLSMAX = 4095;
inline constexpr int RGBMAX = 255;
// The hue given to greys (two thirds of HLSMAX).
inline constexpr int UNDEFINED_HUE = HLSMAX * 2 / 3;

// c0, c1, c2 are red, green and blue.
void rgbToHls(unsigned char c0, unsigned char c1, unsigned char c2, int& h, int& l, int& s);
void hlsToRgb(int h, int l, int s, unsigned char& c0, unsigned char& c1, unsigned char& c2);
// One channel on the 0..4095 scale.
int hlsValue(int m1, int m2, int hue);

// A coloured point (flag bit 0) gets value as its lightness, limited to 0..4095, with hue
// and saturation kept; any other point gets value as its reflection, limited to 0..65535.
void setScanPtReflection(Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point, int value);

} // namespace Tz
