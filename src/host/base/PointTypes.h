#pragma once
// The host's packed scan point records. They are stored and exchanged
// byte-for-byte (little-endian, no padding), so the layouts below are fixed:
//
//   Color4d<unsigned char>                    4 bytes
//     0 r   1 g   2 b   3 flags
//
//   ScanPtColor<Vec3d<float>>                 18 bytes
//     0-11  float x, y, z (Cartesian position; (0, 0, 0) is a missing point)
//     12-13 int16 normal code
//     14-17 colour (Color4d<unsigned char>)
//
//   ScanPtColor<double>                       14 bytes
//     0-7   double value (distance)
//     8-9   int16 normal code
//     10-13 colour
//
//   ScanPtColorExt<double>                    16 bytes
//     0-13  as ScanPtColor<double>
//     14-15 uint16 grey
//
//   ScanPtColor<int>                          10 bytes
//     0-3   int32 value
//     4-5   int16 (not used)
//     6-9   colour
//
// The colour's flags byte decides what r, g, b mean: with bit 0 clear, r | g << 8
// is the point's 16-bit reflectance; with bit 0 set, r, g, b are a colour.
// flags == 2 marks a stray-point candidate.
//
// The position of the 18-byte record is three floats rather than a Vec3d
// member: a Vec3d inside a packed record is misaligned, and calling its
// member functions there would be undefined. position() copies it out.
#include "host/base/Vec.h"

#include <bit>
#include <cstdint>

namespace Kr_1_1 {

#pragma pack(push, 1)

template <class T>
struct Color4d {
    T r{}, g{}, b{}, flags{};

    static constexpr unsigned char COLOR_FLAG = 0x01;
    static constexpr unsigned char STRAY_CANDIDATE = 0x02;

    constexpr Color4d() = default;
    constexpr Color4d(T r_, T g_, T b_, T flags_) : r(r_), g(g_), b(b_), flags(flags_) {}

    constexpr bool hasColor() const { return (flags & COLOR_FLAG) != 0; }
    // The 16-bit reflectance kept in r (low byte) and g (high byte).
    constexpr std::uint16_t rawReflectance() const
    {
        return static_cast<std::uint16_t>(static_cast<unsigned>(r) | static_cast<unsigned>(g) << 8);
    }
    constexpr void setRawReflectance(std::uint16_t v)
    {
        r = static_cast<T>(v & 0xFF);
        g = static_cast<T>(v >> 8);
    }

    friend constexpr bool operator==(const Color4d&, const Color4d&) = default;
};

// A scan value (distance or count) with normal code and colour.
template <class P>
struct ScanPtColor {
    P value{};
    std::int16_t normal = 0;
    Color4d<unsigned char> color;

    static const ScanPtColor& nullReference()
    {
        static const ScanPtColor zero{};
        return zero;
    }
    friend constexpr bool operator==(const ScanPtColor&, const ScanPtColor&) = default;
};

// A Cartesian point with normal code and colour.
template <class T>
struct ScanPtColor<Vec3d<T>> {
    T x{}, y{}, z{};
    std::int16_t normal = 0;
    Color4d<unsigned char> color;

    constexpr ScanPtColor() = default;
    constexpr explicit ScanPtColor(const Vec3d<T>& p, Color4d<unsigned char> c = {}, std::int16_t n = 0)
        : x(p.x), y(p.y), z(p.z), normal(n), color(c)
    {
    }

    constexpr Vec3d<T> position() const { return Vec3d<T>(x, y, z); }
    constexpr void setPosition(const Vec3d<T>& p)
    {
        x = p.x;
        y = p.y;
        z = p.z;
    }
    constexpr bool isNullPosition() const { return x == T(0) && y == T(0) && z == T(0); }

    // The all-zero point.
    static const ScanPtColor& nullReference()
    {
        static const ScanPtColor zero{};
        return zero;
    }
    friend constexpr bool operator==(const ScanPtColor&, const ScanPtColor&) = default;
};

// ScanPtColor<P> plus a 16-bit grey value.
template <class P>
struct ScanPtColorExt {
    P value{};
    std::int16_t normal = 0;
    Color4d<unsigned char> color;
    std::uint16_t grey = 0;

    static const ScanPtColorExt& nullReference()
    {
        static const ScanPtColorExt zero{};
        return zero;
    }
    friend constexpr bool operator==(const ScanPtColorExt&, const ScanPtColorExt&) = default;
};

#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "the records are stored in host byte order");
static_assert(sizeof(Color4d<unsigned char>) == 4);
static_assert(sizeof(ScanPtColor<Vec3d<float>>) == 18);
static_assert(sizeof(ScanPtColor<double>) == 14);
static_assert(sizeof(ScanPtColorExt<double>) == 16);
static_assert(sizeof(ScanPtColor<int>) == 10);

} // namespace Kr_1_1
