#pragma once
// The host's 4x4 matrix.
//
// Storage is column-major: element (row, col) is m[4 * col + row], so the
// rotation block is m[0..2], m[4..6], m[8..10] and the translation m[12..14].
// Matrices act on column vectors (p' = M p). A default-constructed matrix is
// all zero; use identity() for the neutral transform.
#include "host/base/Vec.h"

#include <cstddef>

namespace Kr_1_1 {

template <class T>
struct Mat4d {
    T m[16]{};

    constexpr Mat4d() = default;

    static constexpr Mat4d identity()
    {
        Mat4d r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = T(1);
        return r;
    }

    constexpr T& operator()(std::size_t row, std::size_t col) { return m[4 * col + row]; }
    constexpr const T& operator()(std::size_t row, std::size_t col) const { return m[4 * col + row]; }
    constexpr T& operator[](std::size_t i) { return m[i]; }
    constexpr const T& operator[](std::size_t i) const { return m[i]; }

    constexpr Vec3d<T> getTranslation() const { return Vec3d<T>(m[12], m[13], m[14]); }
    constexpr void setTranslation(const Vec3d<T>& t)
    {
        m[12] = t.x;
        m[13] = t.y;
        m[14] = t.z;
    }

    constexpr Mat4d transposed() const
    {
        Mat4d r;
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t row = 0; row < 4; ++row)
                r(c, row) = (*this)(row, c);
        return r;
    }

    friend constexpr Mat4d operator*(const Mat4d& a, const Mat4d& b)
    {
        Mat4d r;
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t row = 0; row < 4; ++row) {
                T s{};
                for (std::size_t k = 0; k < 4; ++k)
                    s += a(row, k) * b(k, c);
                r(row, c) = s;
            }
        return r;
    }
    constexpr Mat4d& operator*=(const Mat4d& b) { return *this = *this * b; }

    friend constexpr Vec4d<T> operator*(const Mat4d& a, const Vec4d<T>& v)
    {
        Vec4d<T> r;
        for (std::size_t row = 0; row < 4; ++row)
            r[row] = a(row, 0) * v.x + a(row, 1) * v.y + a(row, 2) * v.z + a(row, 3) * v.w;
        return r;
    }

    // A point (w = 1): rotation block times p plus the translation. The bottom
    // row is not used, so this is the affine part of the matrix only.
    constexpr Vec3d<T> transformPoint(const Vec3d<T>& p) const
    {
        return Vec3d<T>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                        m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                        m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
    }
    // A direction (w = 0): the rotation block only.
    constexpr Vec3d<T> transformVector(const Vec3d<T>& v) const
    {
        return Vec3d<T>(m[0] * v.x + m[4] * v.y + m[8] * v.z,
                        m[1] * v.x + m[5] * v.y + m[9] * v.z,
                        m[2] * v.x + m[6] * v.y + m[10] * v.z);
    }
    friend constexpr Vec3d<T> operator*(const Mat4d& a, const Vec3d<T>& p) { return a.transformPoint(p); }

    friend constexpr bool operator==(const Mat4d& a, const Mat4d& b)
    {
        for (std::size_t i = 0; i < 16; ++i)
            if (!(a.m[i] == b.m[i]))
                return false;
        return true;
    }
};

static_assert(sizeof(Mat4d<double>) == 128 && sizeof(Mat4d<float>) == 64);

} // namespace Kr_1_1
