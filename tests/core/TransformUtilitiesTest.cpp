/*
 * Checks the matrix helpers element by element, in double and float, together with the cyclic
 * value type and vector normalisation. Matrices are filled with a marker value beforehand, so the
 * tests see both what a call writes and what it leaves untouched. Elements are addressed by their
 * flat index in column order: 3, 7, 11 and 15 form the bottom row, and 12 to 14 the translation.
 * Eigen supplies the reference rotations, and small tables cover zero, NaN and the ends of a
 * period.
 */
#include "core/RigidTrafo.h"

#include "host/base/CyclicValue.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace Tz;

namespace {

constexpr double pi = std::numbers::pi;

template <class T>
Kr_1_1::Mat4d<T> filled(T v)
{
    Kr_1_1::Mat4d<T> m;
    for (T& e : m.m)
        e = v;
    return m;
}

// Compares just the 3x3 rotation block; the tests check the elements around it by index. Both
// sides are widened to double so that one helper serves both precisions.
template <class T, class E>
double maxBlockDiff(const Kr_1_1::Mat4d<T>& m, const E& r)
{
    double d = 0.0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            d = std::max(d, std::fabs(double(m(std::size_t(row), std::size_t(col))) - double(r(row, col))));
    return d;
}

} // namespace

// A value is brought into the range from 0 up to but not including the period: 7.5 becomes about
// 1.217, -0.5 about 5.783, and exactly one period becomes 0. A period of 0 marks the result
// invalid and keeps the value.
TEST(TransformUtilities, CyclicValueTable)
{
    struct Case {
        double v, p, expected;
        bool invalid;
    };
    const Case cases[] = {
        {7.5, 2 * pi, 7.5 - 2 * pi, false},
        {-0.5, 2 * pi, 2 * pi - 0.5, false},
        {-4 * pi, 2 * pi, 0.0, false},
        {1.0, 0.0, 1.0, true},
        {2 * pi, 2 * pi, 0.0, false},
    };
    for (const Case& c : cases) {
        const CyclicValue<double> cv(c.v, c.p);
        EXPECT_EQ(cv.invalid, c.invalid) << c.v << " " << c.p;
        EXPECT_NEAR(cv.value, c.expected, 1e-15) << c.v << " " << c.p;
    }
}

TEST(TransformUtilities, RigidInverseTwiceGivesTheStartAndKeepsTheBottomRow)
{
    Kr_1_1::Mat4d<double> m = filled(9.0);
    setRotationAxisAngle4d(m, AxisAngle(0.2, 1.0, -0.4, 0.9));
    m.setTranslation({1.0, -2.5, 4.0});
    // The bottom row is set after the rotation, because the rotation call writes zeros to 3, 7 and
    // 11. These unusual values show that the inverse neither overwrites them nor lets them scale
    // its result.
    m[3] = 0.25;
    m[7] = 0.5;
    m[11] = 0.75;
    m[15] = 2.0;
    const Kr_1_1::Mat4d<double> start = m;
    invertRigidTrafo4d(m);
    EXPECT_EQ(m[3], 0.25);
    EXPECT_EQ(m[7], 0.5);
    EXPECT_EQ(m[11], 0.75);
    EXPECT_EQ(m[15], 2.0);
    // Inverting twice must lead back to the start, which catches a wrong translation as well as a
    // wrong rotation.
    invertRigidTrafo4d(m);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[std::size_t(i)], start[std::size_t(i)], 1e-14) << i;
}

TEST(TransformUtilities, AxisAngleInBothPrecisionsMatchesEigen)
{
    std::mt19937_64 rng(47);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int k = 0; k < 1000; ++k) {
        const Eigen::Vector3d axis(u(rng), u(rng), u(rng));
        // Angles run from -4 to 4 and so go beyond half a turn in both directions.
        const double angle = 2.0 * u(rng);
        const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();

        Kr_1_1::Mat4d<double> md = filled(5.0);
        setRotationAxisAngle4d(md, AxisAngle(axis.x(), axis.y(), axis.z(), angle));
        ASSERT_LT(maxBlockDiff(md, r), 1e-14) << k;
        // Index 3 lies in the bottom row and is cleared, while the translation at 12 and the
        // corner at 15 keep the filler.
        EXPECT_EQ(md[3], 0.0);
        EXPECT_EQ(md[12], 5.0);
        EXPECT_EQ(md[15], 5.0);

        Kr_1_1::Mat4d<float> mf = filled(5.0f);
        setRotationAxisAngle4f(mf, Kr_1_1::Vec3d<float>(float(axis.x()), float(axis.y()), float(axis.z())), float(angle));
        // The reference is computed in float from the same rounded inputs, so the wider limit of
        // 1e-6 has to cover float rounding in the two calculations and not a difference in input.
        const Eigen::Matrix3f rf =
            Eigen::AngleAxisf(float(angle), axis.cast<float>().normalized()).toRotationMatrix();
        ASSERT_LT(maxBlockDiff(mf, rf), 1e-6) << k;
        EXPECT_EQ(mf[7], 0.0f);
        EXPECT_EQ(mf[14], 5.0f);
    }
}

TEST(TransformUtilities, AxisAngleSpecialAxes)
{
    Kr_1_1::Mat4d<double> m;
    // The axis has length 2, so the result is a rotation only if it is normalised first. A quarter
    // turn about z takes x to y, which puts 1 at index 1 and -1 at index 4.
    setRotationAxisAngle4d(m, AxisAngle(0.0, 0.0, 2.0, pi / 2));
    EXPECT_DOUBLE_EQ(m[1], 1.0);
    EXPECT_DOUBLE_EQ(m[4], -1.0);
    EXPECT_DOUBLE_EQ(m[10], 1.0);
    // The cosine of pi / 2 is about 6e-17 in double, not 0, hence a tolerance here but exact zeros
    // for the elements below.
    EXPECT_NEAR(m[0], 0.0, 1e-16);
    EXPECT_NEAR(m[5], 0.0, 1e-16);
    for (std::size_t i : {2, 6, 8, 9})
        EXPECT_EQ(m[i], 0.0) << i;

    // A null axis: the identity block, and the elements beside it keep their values.
    Kr_1_1::Mat4d<double> n = filled(3.0);
    setRotationAxisAngle4d(n, AxisAngle(0.0, 0.0, 0.0, 1.0));
    Kr_1_1::Mat4d<float> nf = filled(3.0f);
    setRotationAxisAngle4f(nf, Kr_1_1::Vec3d<float>(0.0f, 0.0f, 0.0f), 1.0f);
    for (int i = 0; i < 16; ++i) {
        const bool diag = i == 0 || i == 5 || i == 10;
        // True for 0 to 2, 4 to 6 and 8 to 10. Unlike with a usable axis, the bottom row at 3, 7
        // and 11 keeps its filler in this case.
        const bool block = i < 11 && i % 4 != 3;
        const double expected = diag ? 1.0 : block ? 0.0 : 3.0;
        EXPECT_EQ(n[std::size_t(i)], expected) << i;
        EXPECT_EQ(nf[std::size_t(i)], float(expected)) << i;
    }
    Kr_1_1::Mat4d<double> id = filled(3.0);
    setRotationIdentity4d(id);
    // Setting the identity rotation touches the same nine elements as the null axis does.
    EXPECT_TRUE(id == n);
}

// Normalises in place and reports success. A zero or NaN vector returns false and becomes (1, 0,
// 0), so the caller gets a unit vector either way; (3, 0, 4) has length 5 and becomes (0.6, 0,
// 0.8).
TEST(TransformUtilities, NormalizeVec3fTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Kr_1_1::Vec3d<float> in, out;
        bool ok;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, false},
        {{3, 0, 4}, {0.6f, 0, 0.8f}, true},
        {{0.01f, 0, 0}, {1, 0, 0}, true},
        {{nan, 1, 0}, {1, 0, 0}, false},
        {{0, -2, 0}, {0, -1, 0}, true},
    };
    for (const Case& c : cases) {
        Kr_1_1::Vec3d<float> v = c.in;
        EXPECT_EQ(normalizeVec3f(v), c.ok) << c.in.x;
        EXPECT_NEAR(v.x, c.out.x, 1e-7f);
        EXPECT_NEAR(v.y, c.out.y, 1e-7f);
        EXPECT_NEAR(v.z, c.out.z, 1e-7f);
    }
}
