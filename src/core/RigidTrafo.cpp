/*
 * Builds rotations from an axis and an angle and inverts transforms, in place on the host's 4x4
 * matrix. Both axis-angle setters normalise the axis, fall back to the identity block when it is
 * too short, and otherwise share one template for the rotation block. The rigid inverse relies on
 * an orthonormal rotation block and cannot fail, while the general inverse searches for pivots and
 * reports a singular matrix.
 */
#include "core/RigidTrafo.h"

#include <cmath>
#include <utility>

namespace Tz {

namespace {

// Rodrigues' rotation on the unit axis (x, y, z) into the rotation block; zeroes 3, 7, 11.
template <class T>
void setRotationBlock(Kr_1_1::Mat4d<T>& m, T x, T y, T z, T c, T s)
{
    // A quarter turn about z has c = 0, s = 1 and k = 1, so m(0, 1) = -1 and m(1, 0) = 1: +x turns
    // to +y.
    const T k = T(1) - c;
    m(0, 0) = c + k * x * x;
    m(0, 1) = k * x * y - s * z;
    m(0, 2) = k * x * z + s * y;
    m(1, 0) = k * x * y + s * z;
    m(1, 1) = c + k * y * y;
    m(1, 2) = k * y * z - s * x;
    m(2, 0) = k * x * z - s * y;
    m(2, 1) = k * y * z + s * x;
    m(2, 2) = c + k * z * z;
    m(3, 0) = m(3, 1) = m(3, 2) = T(0);
}

template <class T>
void setIdentityBlock(Kr_1_1::Mat4d<T>& m)
{
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = row == col ? T(1) : T(0);
}

} // namespace

void setRotationIdentity4d(Kr_1_1::Mat4d<double>& m)
{
    setIdentityBlock(m);
}

void setRotationAxisAngle4d(Kr_1_1::Mat4d<double>& m, const AxisAngle& rotation)
{
    const double x = rotation.x, y = rotation.y, z = rotation.z;
    const double sq = x * x + y * y + z * z;
    // The product rounds to 0 for sq below 5e-17, an axis shorter than about 7e-9; dividing by
    // such a length would give a meaningless direction.
    if (sq < 0.001 && std::round(sq * 1e16) == 0.0) {
        setIdentityBlock(m);
        return;
    }
    const double len = std::sqrt(sq);
    setRotationBlock(m, x / len, y / len, z / len, std::cos(rotation.angle), std::sin(rotation.angle));
}

bool normalizeVec3f(Kr_1_1::Vec3d<float>& v)
{
    const float sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // A finite but huge vector is refused too: a component of 1e20 has a square beyond the float
    // range, so sq is infinite.
    if ((sq < 0.001f && std::roundf(sq * 1e16f) == 0.0f) || !std::isfinite(sq)) {
        v = Kr_1_1::Vec3d<float>(1.0f, 0.0f, 0.0f);
        return false;
    }
    const float inv = 1.0f / std::sqrt(sq);
    v.x *= inv;
    v.y *= inv;
    v.z *= inv;
    return true;
}

void setRotationAxisAngle4f(Kr_1_1::Mat4d<float>& m, const Kr_1_1::Vec3d<float>& axis, float angle)
{
    Kr_1_1::Vec3d<float> u = axis;
    if (!normalizeVec3f(u)) {
        setIdentityBlock(m);
        return;
    }
    setRotationBlock(m, u.x, u.y, u.z, std::cos(angle), std::sin(angle));
}

void invertRigidTrafo4d(Kr_1_1::Mat4d<double>& m)
{
    // The copy is needed because the loops overwrite elements that later steps still read.
    const Kr_1_1::Mat4d<double> a = m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = a(col, row);
    // With no rotation, a translation (1, 2, 3) becomes (-1, -2, -3).
    for (int row = 0; row < 3; ++row)
        m(row, 3) = -(a(0, row) * a(0, 3) + a(1, row) * a(1, 3) + a(2, row) * a(2, 3));
}

bool invertMat4d(Kr_1_1::Mat4d<double>& m)
{
    // a[i][j] = m[4i + j]: the transpose of the column-vector matrix, whose inverse is the
    // transpose of the inverse, so the layout needs no conversion.
    double* a = m.m;
    const auto at = [a](int i, int j) -> double& { return a[4 * i + j]; };
    // One flag covers both row and column i, since each pivot ends up on the diagonal.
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
                // As best starts at 0, a pivot also has to exceed 1e-15 in magnitude.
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
        // Row c is still unused here, so the swap moves no finished pivot row.
        if (r != c)
            for (int j = 0; j < 4; ++j)
                std::swap(at(r, j), at(c, j));
        const double p = at(c, c);
        // Writing 1 before the division leaves 1 / p in place, which lets the inverse grow inside
        // m without a second matrix.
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
    // Row swaps made during the reduction are undone as column swaps of the inverse, last one
    // first.
    for (int k = 3; k >= 0; --k)
        if (pivotRow[k] != pivotCol[k])
            for (int i = 0; i < 4; ++i)
                std::swap(at(i, pivotRow[k]), at(i, pivotCol[k]));
    return true;
}

} // namespace Tz
