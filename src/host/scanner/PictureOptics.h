#pragma once
// The basic optic parameters of the scanner's built-in camera, where its camera field does not
// give them (attribute 44 overrides the first ones). Lengths in metres, in the scanner head.
//   0, 1   aperture circle radius and offset, fractions of the picture width
//   2..8   aperture outlines: side half-length, side top, side half-distance, side depth, front
//          depth, front half-width, side apex
//   9..11  picture border margins (fraction of the width, pixels, pixels)
//   12     divisor of the weight spread
//   13     margin subtracted from the view-cone cosine
//   14     fixed chip rotation (degrees)
//   15     depth translation
#include <array>

namespace Tz {

struct PictureBasicOpticParams {
    static constexpr std::array<double, 16> DefaultBasicOpticParams{
        0.45, 0.0, 0.15, 0.05, 0.06, 0.05, 0.25, 1.0, 0.22, 0.05, 10.0, 20.0, 2.0, 0.0, 0.0, 0.0};
};

} // namespace Tz
