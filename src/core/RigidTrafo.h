#pragma once
// Rotations and rigid transforms on the host's 4x4 matrix (column vectors, column-major).
#include "host/base/Mat4d.h"
#include "host/model/AttrTypes.h"

namespace Tz {

// Sets the rotation block of m (elements 0-2, 4-6, 8-10) to the identity; the rest stays.
void setRotationIdentity4d(Kr_1_1::Mat4d<double>& m);

// Sets the upper-left 3x3 block of m to the right-handed rotation by rotation.angle about the
// normalised axis (Rodrigues' formula) and zeroes the first three elements of the bottom row.
// The translation and m[15] are left as they were. An axis whose squared length rounds to 0 at
// 1e-16 gives the identity block and leaves the bottom row alone too.
void setRotationAxisAngle4d(Kr_1_1::Mat4d<double>& m, const AxisAngle& rotation);

// The single-precision twin: the axis goes through normalizeVec3f, and an axis it refuses gives
// the identity block with the bottom row left alone.
void setRotationAxisAngle4f(Kr_1_1::Mat4d<float>& m, const Kr_1_1::Vec3d<float>& axis, float angle);

// Scales v to unit length and returns true. A vector whose squared length is below 0.001 and
// rounds to 0 at 1e-16, or is not finite, becomes (1, 0, 0) and gives false.
bool normalizeVec3f(Kr_1_1::Vec3d<float>& v);

// Replaces the rigid transform m by its inverse: the rotation block is transposed and the
// translation t becomes -R^T t. The bottom row is left as it was.
void invertRigidTrafo4d(Kr_1_1::Mat4d<double>& m);

// Replaces m by its general inverse (Gauss-Jordan with full pivoting on a[i][j] = m[4i + j];
// a pivot must exceed the best candidate so far by more than 1e-15) and returns true. A
// singular matrix gives false and leaves m partly reduced: callers must not use it then.
bool invertMat4d(Kr_1_1::Mat4d<double>& m);

} // namespace Tz
