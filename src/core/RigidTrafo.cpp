#include "core/RigidTrafo.h"

#include <cmath>

namespace Tz {

void setRotationAxisAngle4d(Kr_1_1::Mat4d<double>& m, const AxisAngle& rotation)
{
    double x = rotation.x, y = rotation.y, z = rotation.z;
    const double sq = x * x + y * y + z * z;
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (std::round(sq * 1e16) != 0.0) {
        const double len = std::sqrt(sq);
        x /= len;
        y /= len;
        z /= len;
        const double c = std::cos(rotation.angle), s = std::sin(rotation.angle), k = 1.0 - c;
        r[0][0] = c + k * x * x;
        r[0][1] = k * x * y - s * z;
        r[0][2] = k * x * z + s * y;
        r[1][0] = k * x * y + s * z;
        r[1][1] = c + k * y * y;
        r[1][2] = k * y * z - s * x;
        r[2][0] = k * x * z - s * y;
        r[2][1] = k * y * z + s * x;
        r[2][2] = c + k * z * z;
    }
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = r[row][col];
    m(3, 0) = m(3, 1) = m(3, 2) = 0.0;
}

void invertRigidTrafo4d(Kr_1_1::Mat4d<double>& m)
{
    const Kr_1_1::Mat4d<double> a = m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = a(col, row);
    for (int row = 0; row < 3; ++row)
        m(row, 3) = -(a(0, row) * a(0, 3) + a(1, row) * a(1, 3) + a(2, row) * a(2, 3));
}

} // namespace Tz
