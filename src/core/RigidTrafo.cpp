#include "core/RigidTrafo.h"

#include <cmath>
#include <utility>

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

bool invertMat4d(Kr_1_1::Mat4d<double>& m)
{
    // a[i][j] = m[4i + j]: the transpose of the column-vector matrix, whose inverse is the
    // transpose of the inverse, so the layout needs no conversion.
    double* a = m.m;
    const auto at = [a](int i, int j) -> double& { return a[4 * i + j]; };
    bool used[4] = {false, false, false, false};
    int pivotRow[4], pivotCol[4];
    for (int k = 0; k < 4; ++k) {
        double best = 0.0;
        int r = -1, c = -1;
        for (int i = 0; i < 4; ++i) {
            if (used[i])
                continue;
            for (int j = 0; j < 4; ++j) {
                if (used[j])
                    continue;
                const double v = std::fabs(at(i, j));
                if (v > best && v - best > 1e-15) {
                    best = v;
                    r = i;
                    c = j;
                }
            }
        }
        if (r < 0)
            return false;
        pivotRow[k] = r;
        pivotCol[k] = c;
        if (r != c)
            for (int j = 0; j < 4; ++j)
                std::swap(at(r, j), at(c, j));
        const double p = at(c, c);
        at(c, c) = 1.0;
        used[c] = true;
        for (int j = 0; j < 4; ++j)
            at(c, j) /= p;
        for (int i = 0; i < 4; ++i) {
            if (i == c)
                continue;
            const double f = at(i, c);
            at(i, c) = 0.0;
            for (int j = 0; j < 4; ++j)
                at(i, j) -= f * at(c, j);
        }
    }
    for (int k = 3; k >= 0; --k)
        if (pivotRow[k] != pivotCol[k])
            for (int i = 0; i < 4; ++i)
                std::swap(at(i, pivotRow[k]), at(i, pivotCol[k]));
    return true;
}

} // namespace Tz
