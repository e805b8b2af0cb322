#pragma once
// Small vector and rotation helpers of the picture code.
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"

#include <cmath>

namespace Tz {

// Scales v to unit length and returns true. A vector too short to have a direction (squared
// length below 0.001 that rounds to 0 at 1e-16), or one without a finite length, becomes
// (1, 0, 0) and gives false.
bool normalizeVec3d(Kr_1_1::Vec3d<double>& v);

// result = the transform that applies a first and then b (b * a for column vectors). Elementwise
// on the flat arrays: result[4i + j] = sum over k of a[4i + k] * b[4k + j]. result may be a or b.
void multiplyMat4d(Kr_1_1::Mat4d<double>& result, const Kr_1_1::Mat4d<double>& a,
                   const Kr_1_1::Mat4d<double>& b);

// Sets the rotation block of m to Rot(z, az) * Rot(y, ay) * Rot(x, ax) for angles (ax, ay, az),
// keeps m's translation and sets m[15] to 1.
void setRotationFromAngles(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& angles);

// setRotationAxisAngle4d with the axis and the angle apart: the rotation block of m becomes
// the right-handed rotation by angle about axis; elements 3, 7, 11 become 0, 12..15 stay.
void setRotationAboutAxis4d(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& axis, double angle);

// The rotation block of m becomes diag(scale.x, scale.y, scale.z); 3, 7, 11 and 12..15 stay.
void setScale3d(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& scale);

// The radial factor of the arctangent lens model at w (the squared normalised radius):
// 1 + atan(k1 w + k2 w^2 + k3 w^3) * 2 * 0.5 / 3.1415. The divisor is 3.1415, not pi: the
// stored calibrations were fitted with it.
inline double distortionAtan(double w, double k1, double k2, double k3) noexcept
{
    return 1.0 + std::atan(w * k1 + w * w * k2 + w * w * w * k3) * 2.0 * 0.5 / 3.1415;
}

} // namespace Tz
