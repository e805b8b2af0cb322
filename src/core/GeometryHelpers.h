#pragma once
// Small vector and rotation helpers of the picture code.
#include "host/base/Mat4d.h"
#include "host/base/Vec.h"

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

} // namespace Tz
