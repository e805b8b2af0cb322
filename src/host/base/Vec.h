#pragma once
// Small fixed-size vectors of the host: Vec3d, Vec4d, SVec2d, SVec3d.
//
// All four are plain, trivially copyable values with the components as named
// members (x, y, z, w), so they can live inside packed records and be copied
// byte-wise. A grid cell (column, row) is (x, y) of an SVec2d<int>.
//
// Do not call member functions on a vector that sits inside a #pragma pack(1)
// record: the object may be misaligned. Copy it out first.
#include <cmath>
#include <concepts>
#include <cstddef>

namespace Kr_1_1 {

namespace detail {

// Component-wise arithmetic shared by the vector types. V provides
// operator[](i) for i < N and a default constructor that zeroes.
template <class V, class T, std::size_t N>
struct VecOps {
    using value_type = T;
    static constexpr std::size_t dimension = N;

    constexpr V& operator+=(const V& b)
    {
        V& a = self();
        for (std::size_t i = 0; i < N; ++i)
            a[i] += b[i];
        return a;
    }
    constexpr V& operator-=(const V& b)
    {
        V& a = self();
        for (std::size_t i = 0; i < N; ++i)
            a[i] -= b[i];
        return a;
    }
    constexpr V& operator*=(T s)
    {
        V& a = self();
        for (std::size_t i = 0; i < N; ++i)
            a[i] *= s;
        return a;
    }
    constexpr V& operator/=(T s)
    {
        V& a = self();
        for (std::size_t i = 0; i < N; ++i)
            a[i] /= s;
        return a;
    }

    friend constexpr V operator+(V a, const V& b) { return a += b; }
    friend constexpr V operator-(V a, const V& b) { return a -= b; }
    friend constexpr V operator*(V a, T s) { return a *= s; }
    friend constexpr V operator*(T s, V a) { return a *= s; }
    friend constexpr V operator/(V a, T s) { return a /= s; }
    friend constexpr V operator-(V a)
    {
        for (std::size_t i = 0; i < N; ++i)
            a[i] = -a[i];
        return a;
    }
    friend constexpr bool operator==(const V& a, const V& b)
    {
        for (std::size_t i = 0; i < N; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }

    constexpr T dot(const V& b) const
    {
        const V& a = self();
        T s{};
        for (std::size_t i = 0; i < N; ++i)
            s += a[i] * b[i];
        return s;
    }
    constexpr T squaredLength() const { return dot(self()); }

    // Floating-point vectors measure in their own precision, integer ones in double.
    auto length() const
    {
        if constexpr (std::floating_point<T>)
            return std::sqrt(squaredLength());
        else
            return std::sqrt(static_cast<double>(squaredLength()));
    }

    // Scales to unit length. A zero or non-finite length leaves the vector
    // unchanged and gives false.
    bool normalize()
        requires std::floating_point<T>
    {
        const T len = length();
        if (!(len > T(0)) || !std::isfinite(len))
            return false;
        self() /= len;
        return true;
    }

    V normalized() const
        requires std::floating_point<T>
    {
        V v = self();
        v.normalize();
        return v;
    }

private:
    constexpr V& self() { return static_cast<V&>(*this); }
    constexpr const V& self() const { return static_cast<const V&>(*this); }
};

template <class V, class T>
constexpr V cross3(const V& a, const V& b)
{
    return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

} // namespace detail

template <class T>
struct Vec3d : detail::VecOps<Vec3d<T>, T, 3> {
    T x{}, y{}, z{};

    constexpr Vec3d() = default;
    constexpr Vec3d(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    constexpr T& operator[](std::size_t i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr const T& operator[](std::size_t i) const { return i == 0 ? x : i == 1 ? y : z; }

    constexpr Vec3d cross(const Vec3d& b) const { return detail::cross3<Vec3d, T>(*this, b); }
};

template <class T>
struct Vec4d : detail::VecOps<Vec4d<T>, T, 4> {
    T x{}, y{}, z{}, w{};

    constexpr Vec4d() = default;
    constexpr Vec4d(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    // A point of 3-D space in homogeneous form.
    constexpr explicit Vec4d(const Vec3d<T>& p, T w_ = T(1)) : x(p.x), y(p.y), z(p.z), w(w_) {}

    constexpr T& operator[](std::size_t i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr const T& operator[](std::size_t i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    // Cross product of the first three components; w becomes 0.
    constexpr Vec4d cross(const Vec4d& b) const
    {
        return Vec4d(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, T(0));
    }
    constexpr Vec3d<T> xyz() const { return Vec3d<T>(x, y, z); }
};

template <class T>
struct SVec2d : detail::VecOps<SVec2d<T>, T, 2> {
    T x{}, y{};

    constexpr SVec2d() = default;
    constexpr SVec2d(T x_, T y_) : x(x_), y(y_) {}

    constexpr T& operator[](std::size_t i) { return i == 0 ? x : y; }
    constexpr const T& operator[](std::size_t i) const { return i == 0 ? x : y; }

    // The z component of the 3-D cross product.
    constexpr T cross(const SVec2d& b) const { return x * b.y - y * b.x; }
};

template <class T>
struct SVec3d : detail::VecOps<SVec3d<T>, T, 3> {
    T x{}, y{}, z{};

    constexpr SVec3d() = default;
    constexpr SVec3d(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    constexpr T& operator[](std::size_t i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr const T& operator[](std::size_t i) const { return i == 0 ? x : i == 1 ? y : z; }

    constexpr SVec3d cross(const SVec3d& b) const { return detail::cross3<SVec3d, T>(*this, b); }
};

template <class T>
constexpr T dot(const Vec3d<T>& a, const Vec3d<T>& b) { return a.dot(b); }
template <class T>
constexpr Vec3d<T> cross(const Vec3d<T>& a, const Vec3d<T>& b) { return a.cross(b); }

static_assert(sizeof(Vec3d<float>) == 12 && sizeof(Vec3d<double>) == 24);
static_assert(sizeof(Vec4d<double>) == 32 && sizeof(SVec2d<int>) == 8);
static_assert(sizeof(SVec3d<unsigned short>) == 6);

} // namespace Kr_1_1
