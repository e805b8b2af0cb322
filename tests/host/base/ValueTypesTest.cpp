/*
 * Checks the small numeric types: vectors, the 4x4 matrix, the fixed-capacity vector, the cyclic
 * value, polar coordinates and packed scan points. Most tests run a table of inputs chosen to hit
 * one branch or boundary each, and print the row when it fails. Exact comparison is used where
 * small whole numbers leave no rounding, and a tolerance where pi or trigonometry comes in. The
 * layout test compares raw bytes, since the position of each field is part of what it fixes.
 */
#include "host/base/CyclicValue.h"
#include "host/base/Mat4d.h"
#include "host/base/Polar3d.h"
#include "host/base/PointTypes.h"
#include "host/base/StaticVector.h"
#include "host/base/Vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

using Kr_1_1::Mat4d;
using Kr_1_1::Vec3d;
using Kr_1_1::Vec4d;
using Tz::CyclicValue;
using Tz::Polar3d;

namespace {
constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

TEST(Vectors, ArithmeticCrossAndNormalize)
{
    const Vec3d<double> a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, Vec3d<double>(5, -3, 9));
    EXPECT_EQ(a - b, Vec3d<double>(-3, 7, -3));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ(-a, Vec3d<double>(-1, -2, -3));
    EXPECT_EQ(a.dot(b), 12.0);
    // Right-handed: x cross y is z, and the cross product is orthogonal to both factors.
    EXPECT_EQ(Vec3d<double>(1, 0, 0).cross(Vec3d<double>(0, 1, 0)), Vec3d<double>(0, 0, 1));
    EXPECT_EQ(a.cross(b).dot(a), 0.0);
    // In two dimensions the cross product is a single number: 2 * 7 - 3 * 5 = -1.
    EXPECT_EQ(Kr_1_1::SVec2d<int>(2, 3).cross(Kr_1_1::SVec2d<int>(5, 7)), -1);

    Vec3d<double> v(3, 0, 4);
    EXPECT_EQ(v.length(), 5.0);
    ASSERT_TRUE(v.normalize());
    EXPECT_EQ(v, Vec3d<double>(0.6, 0, 0.8));
    // Zero length, infinity and NaN give no direction, so normalize must return false and leave
    // the vector as it was.
    for (Vec3d<double> bad : {Vec3d<double>(), Vec3d<double>(inf, 0, 0), Vec3d<double>(NAN, 1, 0)}) {
        const Vec3d<double> before = bad;
        EXPECT_FALSE(bad.normalize());
        // Compared as bytes because NaN is unequal to itself, so == would report a change where
        // there is none.
        EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
    }
    // Length is sqrt(1 + 4 + 4 + 16) = 5; the fourth component counts like the others.
    Vec4d<float> w(1, 2, 2, 4);
    ASSERT_TRUE(w.normalize());
    EXPECT_FLOAT_EQ(w.length(), 1.0f);
}

TEST(Matrix, ColumnMajorStorageProductAndApplication)
{
    // A default matrix is all zeros, not the identity, so code that wants a neutral start must
    // call identity().
    for (double e : Mat4d<double>().m)
        EXPECT_EQ(e, 0.0);

    // Rotation by 90 degrees about z, then a translation: element (row, col) at m[4 col + row].
    Mat4d<double> r = Mat4d<double>::identity();
    r(0, 0) = 0, r(0, 1) = -1, r(1, 0) = 1, r(1, 1) = 0;
    // Row 0, column 1 lands at 4 * 1 + 0 = 4. Row-major storage would swap this entry with m[1],
    // which has the opposite sign.
    EXPECT_EQ(r.m[4], -1.0);
    EXPECT_EQ(r.m[1], 1.0);
    Mat4d<double> t = Mat4d<double>::identity();
    t.setTranslation({10, 20, 30});
    // The translation fills column 3, which is m[12] to m[14].
    EXPECT_EQ(t.m[12], 10.0);
    EXPECT_EQ(t.m[14], 30.0);

    const Vec3d<double> p(1, 2, 3);
    // The point (x, y, z) turns into (-y, x, z), so (1, 2, 3) becomes (-2, 1, 3).
    EXPECT_EQ(r * p, Vec3d<double>(-2, 1, 3));
    // The right-hand factor acts first: (-2, 1, 3) plus (10, 20, 30) is (8, 21, 33).
    EXPECT_EQ((t * r) * p, Vec3d<double>(8, 21, 33)); // rotate first, then move
    EXPECT_EQ((r * t) * p, r * (t * p));
    // transformVector leaves the translation out, as suits directions; a fourth component of 0 has
    // the same effect in the next check, and 1 brings the translation in.
    EXPECT_EQ((t * r).transformVector(p), Vec3d<double>(-2, 1, 3));
    EXPECT_EQ(t * Vec4d<double>(1, 2, 3, 0), Vec4d<double>(1, 2, 3, 0));
    EXPECT_EQ(t * Vec4d<double>(1, 2, 3, 1), Vec4d<double>(11, 22, 33, 1));
    EXPECT_EQ(r * Mat4d<double>::identity(), r);
    EXPECT_EQ(r.transposed()(1, 0), -1.0);
}

TEST(StaticVectorT, FixedCapacityWithSize)
{
    Tz::StaticVector<3, int> v{1, 2};
    EXPECT_EQ(v.size(), 2u);
    v.push_back(3);
    EXPECT_TRUE(v.full());
    // Going beyond the capacity throws instead of growing, whether by push_back, resize or a too
    // long initializer list.
    EXPECT_THROW(v.push_back(4), std::length_error);
    EXPECT_THROW(v.resize(4), std::length_error);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // template and the braces.
    EXPECT_THROW((Tz::StaticVector<1, int>{1, 2}), std::length_error);
    v.resize(1);
    // at checks against the current size, 1, and not the capacity of 3.
    EXPECT_THROW(v.at(1), std::out_of_range);
    // The element already present stays 1; the fill value goes to the two new places only.
    v.resize(3, 7);
    EXPECT_EQ(v, (Tz::StaticVector<3, int>{1, 7, 7}));
    // Round brackets with one number mean a count of elements, where braces would mean a list
    // holding that number.
    EXPECT_EQ((Tz::StaticVector<6, double>(6).size()), 6u);
}

TEST(CyclicValueT, ConstructionReducesIntoOnePeriod)
{
    struct Case {
        // v is the raw value, p the period and value the expected result. Valid results lie in [0,
        // p), so a sum that rounds up to p itself has to become 0. Invalid input keeps its value
        // and sets the flag.
        double v, p, value;
        bool invalid;
    };
    const Case cases[] = {
        {3.0, 2 * pi, 3.0, false},               // inside: unchanged
        {7.5, 2 * pi, 7.5 - 2 * pi, false},      // above
        {2 * pi, 2 * pi, 0.0, false},            // exactly one period
        {-0.5, 2 * pi, 2 * pi - 0.5, false},     // negative counts back from p
        {-4 * pi, 2 * pi, 0.0, false},           // negative whole turns: p - 0 becomes 0
        {-1e-20, 2 * pi, 0.0, false},            // p - tiny rounds to p, which becomes 0
        {16385, 16384, 1.0, false},
        {-1, 16384, 16383.0, false},
        {1.0, 0.0, 1.0, true},                   // zero period: invalid, unreduced
        {1.0, -2.0, 1.0, true},                  // a negative period cannot be reduced into
        {inf, 2 * pi, inf, true},                // would otherwise reduce to a silent 0
        {1.0, inf, 1.0, true},
    };
    for (const Case& c : cases) {
        const CyclicValue<double> cv(c.v, c.p);
        EXPECT_EQ(cv.invalid, c.invalid) << c.v << " " << c.p;
        EXPECT_DOUBLE_EQ(cv.value, c.value) << c.v << " " << c.p;
        EXPECT_EQ(cv.period, c.p);
    }
    EXPECT_TRUE(CyclicValue<double>().invalid);
    CyclicValue<double> cv(0.0, 10.0);
    // set reduces into the period the object already has: -3 + 10 = 7.
    cv.set(-3.0);
    EXPECT_EQ(cv.value, 7.0);
}

TEST(CyclicValueT, DiffIsTheSignedShorterArc)
{
    struct Case {
        // Expected d is a minus b, brought into (-p/2, p/2]. For 16383 and 1 the plain difference
        // 16382 exceeds half of 16384, so one period comes off and leaves -2; for 3 and 16380 one
        // is added to -16377, giving 7.
        double a, pa, b, pb, d;
    };
    const Case cases[] = {
        {0.1, 2 * pi, 2 * pi - 0.1, 2 * pi, 0.2},  // across zero, forwards
        {2 * pi - 0.1, 2 * pi, 0.1, 2 * pi, -0.2}, // across zero, backwards
        {pi, 2 * pi, 0.0, 2 * pi, pi},             // half a turn is +p/2 ...
        {0.0, 2 * pi, pi, 2 * pi, pi},             // ... from either side: range (-p/2, p/2]
        {1.0, 2 * pi, 1.0, 2 * pi, 0.0},
        {16383, 16384, 1, 16384, -2},
        {3, 16384, 16380, 16384, 7},
        {1.0, 2 * pi, 2.0, 4 * pi, 0.0}, // periods differ
        {1.0, 0.0, 2.0, 0.0, 0.0},       // zero periods
    };
    // The tolerance absorbs the rounding of sums with pi. Unequal or zero periods give 0, which
    // can't be told from equal values by the result alone.
    for (const Case& c : cases)
        EXPECT_NEAR(CyclicValue<double>(c.a, c.pa).diff(CyclicValue<double>(c.b, c.pb)), c.d, 1e-12)
            << c.a << " - " << c.b;
}

TEST(Polar3dT, FromCartesianCoversEveryBranch)
{
    struct Case {
        const char* branch;
        double x, y, z;
        double r, phi, theta;
        // False where the expected angles are 0 although x is slightly off the axis: the tiny x is
        // lost, so converting back can't restore the input.
        bool roundTrips;
    };
    // The angle between the x axis and the direction (1, 0.5); the rows build their expected phi
    // from it by adding or subtracting it from multiples of pi / 2.
    const double a = std::atan(0.5);
    const Case cases[] = {
        {"origin", 0, 0, 0, 0, 0, 0, true},
        {"r rounds to 0", 1e-6, 0, 0, 1e-6, 0, 0, false},
        {"on +z", 0, 0, 5, 5, 0, 0, true},
        {"on -z", 0, 0, -5, 5, 0, pi, true},
        {"sin theta rounds to 0", 1e-7, 0, 1, 1, 0, 0, false},
        {"asin, x > 0", 1, 0, 0, 1, 0, pi / 2, true},
        {"asin, |n| = |k|", 1, 1, std::sqrt(2.0), 2, pi / 4, pi / 4, true},
        {"asin, x < 0", -1, 0.5, 0, std::sqrt(1.25), pi - a, pi / 2, true},
        {"asin, x < 0, y < 0", -1, -0.5, 0, std::sqrt(1.25), pi + a, pi / 2, true},
        {"asin negative, plus 2 pi", 1, -0.5, 0, std::sqrt(1.25), 2 * pi - a, pi / 2, true},
        {"|n| > |k|, acos", 0, 1, 0, 1, pi / 2, pi / 2, true},
        {"|n| > |k|, acos, x < 0", -0.5, 1, 0, std::sqrt(1.25), pi / 2 + a, pi / 2, true},
        {"|n| > |k|, y < 0", 0, -1, 0, 1, 3 * pi / 2, pi / 2, true},
        {"|n| > |k|, y < 0, below", 0.5, -1, -1, 1.5, 3 * pi / 2 + a, std::acos(-1 / 1.5), true},
    };
    for (const Case& c : cases) {
        Polar3d<double> p;
        p.setFromCartesian(c.x, c.y, c.z);
        EXPECT_NEAR(p.r(), c.r, 1e-12) << c.branch;
        EXPECT_NEAR(p.phi(), c.phi, 1e-12) << c.branch;
        EXPECT_NEAR(p.theta(), c.theta, 1e-12) << c.branch;
        // phi must lie in [0, 2 pi), so a negative arcsine needs a full turn added, as in the row
        // that expects 2 pi - a.
        EXPECT_GE(p.phi(), 0.0) << c.branch;
        EXPECT_LT(p.phi(), 2 * pi) << c.branch;
        if (c.roundTrips) {
            const Vec3d<double> back = p.toCartesian();
            EXPECT_NEAR(back.x, c.x, 1e-12) << c.branch;
            EXPECT_NEAR(back.y, c.y, 1e-12) << c.branch;
            EXPECT_NEAR(back.z, c.z, 1e-12) << c.branch;
        }
    }

    // Repeats the negative y branch with float, where the rounding differs.
    Polar3d<float> f;
    f.setFromCartesian(0, -2, 0);
    EXPECT_FLOAT_EQ(f.phi(), static_cast<float>(3 * pi / 2));
    EXPECT_FLOAT_EQ(f.theta(), static_cast<float>(pi / 2));
}

TEST(Polar3dT, OffAxisCopyAndCreateEmpty)
{
    struct Case {
        Vec3d<double> v;
        double eps;
        bool off;
    };
    // The rows agree with a test of |z| against eps: -1 counts like 1, and 0.5 against 0.5 is
    // still off axis.
    const Case cases[] = {
        {{0, 0, 1}, 1e-9, false}, {{0, 0, -1}, 1e-9, false}, {{1, 0, 0}, 0.5, true},
        {{0, 0, 0.5}, 0.5, true}, // the bound itself counts as off axis
        {{0, 0, 0.75}, 0.5, false},
    };
    const Polar3d<double> p(2, 1, 0.5);
    for (const Case& c : cases)
        EXPECT_EQ(p.isOffAxis(c.v, c.eps), c.off) << c.v.z << " " << c.eps;

    Polar3d<double> q;
    q.setFromPolar3d(p);
    EXPECT_EQ(q, p);
    EXPECT_EQ(p.toPolar3d(), p);
    const auto e = p.createEmpty();
    // createEmpty gives a default object of the same type, not a copy of p.
    EXPECT_EQ(*e, Polar3d<double>());
}

TEST(PointTypes, ByteLayouts)
{
    using P18 = Kr_1_1::ScanPtColor<Vec3d<float>>;
    using P14 = Kr_1_1::ScanPtColor<double>;
    using P16 = Kr_1_1::ScanPtColorExt<double>;
    using P10 = Kr_1_1::ScanPtColor<int>;
    using C4 = Kr_1_1::Color4d<unsigned char>;
    struct Case {
        const char* field;
        std::size_t offset, expected;
    };
    // With no padding, offsets are plain sums of the sizes before them: P18 has three floats (12
    // bytes), a two-byte normal and a four-byte color, 18 in total. Natural alignment would round
    // that total up to 20.
    const Case cases[] = {
        {"P18.y", offsetof(P18, y), 4},          {"P18.z", offsetof(P18, z), 8},
        {"P18.normal", offsetof(P18, normal), 12}, {"P18.color", offsetof(P18, color), 14},
        {"P14.normal", offsetof(P14, normal), 8},  {"P14.color", offsetof(P14, color), 10},
        {"P16.color", offsetof(P16, color), 10},   {"P16.grey", offsetof(P16, grey), 14},
        {"P10.normal", offsetof(P10, normal), 4},  {"P10.color", offsetof(P10, color), 6},
        {"C4.flags", offsetof(C4, flags), 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.offset, c.expected) << c.field;

    // The bytes themselves, little-endian, no padding.
    P18 pt(Vec3d<float>(1.0f, 0, -2.0f), C4(0x34, 0x12, 0x00, 0x00), 0x0102);
    unsigned char bytes[sizeof(P18)];
    std::memcpy(bytes, &pt, sizeof bytes);
    // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, stored low byte first; the normal 0x0102
    // likewise appears as 02 01.
    const unsigned char expected[18] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x02, 0x01, 0x34, 0x12, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    // The first two color bytes double as one 16-bit reflectance, low byte first: 0x34 + 0x12 *
    // 256 = 0x1234.
    EXPECT_EQ(pt.color.rawReflectance(), 0x1234);
    EXPECT_FALSE(pt.color.hasColor());
    EXPECT_EQ(pt.position(), Vec3d<float>(1.0f, 0, -2.0f));

    const P18& null = P18::nullReference();
    // Each call returns the same object, so callers can recognise it by its address.
    EXPECT_EQ(&null, &P18::nullReference());
    const unsigned char zeros[18] = {};
    EXPECT_EQ(std::memcmp(&null, zeros, sizeof zeros), 0);
    EXPECT_TRUE(null.isNullPosition());

    // Misaligned records in an array are read and written through copies.
    P18 arr[3] = {};
    // Record 1 starts at byte 18, which is not a multiple of 4, so its floats can't be reached
    // through ordinary float references.
    arr[1].setPosition({3, 4, 0});
    EXPECT_EQ(arr[1].position().length(), 5.0f);
}
