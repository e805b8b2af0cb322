/*
 * Does plain arithmetic on vectors and 4x4 matrices. Rotations start in setRotationAxisAngle4d,
 * and setRotationFromAngles chains three of them through multiplyMat4d. Nothing is kept between
 * calls; results go into the caller's arguments.
 */
#include "core/GeometryHelpers.h"

#include "core/RigidTrafo.h"

#include <cmath>

namespace Tz {

bool normalizeVec3d(Kr_1_1::Vec3d<double>& v)
{
    const double sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // For (1e-9, 0, 0) sq is 1e-18, the scaled 0.01 rounds to 0 and the fallback is taken; (1e-7,
    // 0, 0) scales to 100 and is normalised. A NaN fails the first comparison, so isfinite has to
    // catch it.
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

void multiplyMat4d(Kr_1_1::Mat4d<double>& result, const Kr_1_1::Mat4d<double>& a,
                   const Kr_1_1::Mat4d<double>& b)
{
    // Summed in a local, because result may be a or b, whose elements are still read until the
    // loops end.
    Kr_1_1::Mat4d<double> r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += a[std::size_t(4 * i + k)] * b[std::size_t(4 * k + j)];
            r[std::size_t(4 * i + j)] = s;
        }
    result = r;
}

void setRotationFromAngles(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& angles)
{
    Kr_1_1::Mat4d<double> rx = Kr_1_1::Mat4d<double>::identity();
    Kr_1_1::Mat4d<double> ry = rx, rz = rx;
    setRotationAxisAngle4d(rx, AxisAngle(1.0, 0.0, 0.0, angles.x));
    setRotationAxisAngle4d(ry, AxisAngle(0.0, 1.0, 0.0, angles.y));
    setRotationAxisAngle4d(rz, AxisAngle(0.0, 0.0, 1.0, angles.z));
    Kr_1_1::Mat4d<double> r;
    multiplyMat4d(r, rx, ry);
    multiplyMat4d(r, r, rz);
    // Only the 3x3 block is copied, so m(0..2, 3), the translation, stays.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = r(row, col);
    m(3, 0) = m(3, 1) = m(3, 2) = 0.0;
    m(3, 3) = 1.0;
}

void setRotationAboutAxis4d(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& axis, double angle)
{
    setRotationAxisAngle4d(m, AxisAngle(axis.x, axis.y, axis.z, angle));
}

void setScale3d(Kr_1_1::Mat4d<double>& m, const Kr_1_1::Vec3d<double>& scale)
{
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = 0.0;
    m(0, 0) = scale.x;
    m(1, 1) = scale.y;
    m(2, 2) = scale.z;
}

} // namespace Tz
