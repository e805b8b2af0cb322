#include "core/GeometryHelpers.h"

#include "core/RigidTrafo.h"

#include <cmath>

namespace Tz {

bool normalizeVec3d(Kr_1_1::Vec3d<double>& v)
{
    const double sq = v.x * v.x + v.y * v.y + v.z * v.z;
    if ((sq < 0.001 && std::round(sq * 1e16) == 0.0) || !std::isfinite(sq)) {
        v = Kr_1_1::Vec3d<double>(1.0, 0.0, 0.0);
        return false;
    }
    const double len = std::sqrt(sq);
    v.x /= len;
    v.y /= len;
    v.z /= len;
    return true;
}

void setRotationFromAngles(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& angles)
{
    Kr_1_1::Mat4d<double> rx = Kr_1_1::Mat4d<double>::identity();
    Kr_1_1::Mat4d<double> ry = rx, rz = rx;
    setRotationAxisAngle4d(rx, AxisAngle(1.0, 0.0, 0.0, angles.x));
    setRotationAxisAngle4d(ry, AxisAngle(0.0, 1.0, 0.0, angles.y));
    setRotationAxisAngle4d(rz, AxisAngle(0.0, 0.0, 1.0, angles.z));
    const Kr_1_1::Mat4d<double> r = rz * ry * rx;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = r(row, col);
    m(3, 0) = m(3, 1) = m(3, 2) = 0.0;
    m(3, 3) = 1.0;
}

} // namespace Tz
