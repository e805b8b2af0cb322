#pragma once
// Rotations and rigid transforms on the host's 4x4 matrix (column vectors, column-major).
#include "host/base/Mat4d.h"
#include "host/model/AttrTypes.h"

namespace Tz {

// Sets the upper-left 3x3 block of m to the right-handed rotation by rotation.angle about the
// normalised axis (Rodrigues' formula) and zeroes the first three elements of the bottom row.
// The translation and m[15] are left as they were. An axis whose squared length rounds to 0 at
// 1e-16 gives the identity block.
void setRotationAxisAngle4d(Kr_1_1::Mat4d<double>& m, const AxisAngle& rotation);

// Replaces the rigid transform m by its inverse: the rotation block is transposed and the
// translation t becomes -R^T t. The bottom row is left as it was.
void invertRigidTrafo4d(Kr_1_1::Mat4d<double>& m);

} // namespace Tz
