/*
 * Checks the vector, matrix and lens distortion helpers against values worked out by hand and
 * against Eigen as an independent reference. Matrices are stored column by column and act on
 * column vectors: element (r, c) is number r + 4c, and the translation sits in elements 12 to 14.
 * Several tests fill a matrix with distinct numbers first, so that an element the helper must not
 * touch can be told from one it writes. The random tests use fixed seeds and therefore see the
 * same inputs in each run.
 */
#include "core/GeometryHelpers.h"

#include "core/RigidTrafo.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Tz;

TEST(GeometryHelpers, NormalizeVec3d)
{
    Kr_1_1::Vec3d<double> v(3, 0, -4);
    // The vector is changed in place: its length is 5, so 3 and -4 become 0.6 and -0.8.
    EXPECT_TRUE(normalizeVec3d(v));
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_DOUBLE_EQ(v.z, -0.8);

    // Short, but not too short to have a direction.
    Kr_1_1::Vec3d<double> s(1e-7, 0, 0);
    EXPECT_TRUE(normalizeVec3d(s));
    EXPECT_DOUBLE_EQ(s.x, 1.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The second vector has a length of about 1.4e-9 and is refused, while 1e-7 above is accepted,
    // so the limit lies between them. The loop variable is a copy because the call changes it.
    for (Kr_1_1::Vec3d<double> z : {Kr_1_1::Vec3d<double>(0, 0, 0), {1e-9, -1e-9, 0}, {nan, 0, 0},
                                    {std::numeric_limits<double>::infinity(), 0, 0}}) {
        EXPECT_FALSE(normalizeVec3d(z));
        // A refused vector does not keep its value: it becomes the unit x axis, so the result has
        // length 1 even when the call returns false.
        EXPECT_TRUE(z == Kr_1_1::Vec3d<double>(1, 0, 0));
    }
}

TEST(GeometryHelpers, RotationFromAnglesIsZYX)
{
    Kr_1_1::Mat4d<double> m;
    m.setTranslation({1, 2, 3});
    setRotationFromAngles(m, {0.1, -0.2, 0.3});
    // The rightmost factor acts first, so the rotation about x is applied before those about y and
    // z.
    const Eigen::Matrix3d e = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m(std::size_t(r), std::size_t(c)), e(r, c), 1e-15);
    EXPECT_TRUE(m.getTranslation() == Kr_1_1::Vec3d<double>(1, 2, 3));
    EXPECT_EQ(m(3, 0), 0.0);
    EXPECT_EQ(m(3, 3), 1.0);
}

TEST(GeometryHelpers, MultiplyMat4dAppliesAFirstThenB)
{
    Kr_1_1::Mat4d<double> t = Kr_1_1::Mat4d<double>::identity();
    t.setTranslation({1, 2, 3});
    Kr_1_1::Mat4d<double> r = Kr_1_1::Mat4d<double>::identity();
    // A quarter turn about z takes (x, y, z) to (-y, x, z).
    setRotationAxisAngle4d(r, AxisAngle(0.0, 0.0, 1.0, M_PI / 2));
    const auto id = Kr_1_1::Mat4d<double>::identity();

    Kr_1_1::Mat4d<double> p;
    multiplyMat4d(p, id, t);
    EXPECT_TRUE(p == t);
    multiplyMat4d(p, t, id);
    EXPECT_TRUE(p == t);

    // Move, then rotate: the translation is the rotated (1, 2, 3).
    multiplyMat4d(p, t, r);
    // (1, 2, 3) turns into (-2, 1, 3); with the factors swapped it would stay (1, 2, 3).
    const Kr_1_1::Vec3d<double> tr = p.getTranslation();
    EXPECT_NEAR(tr.x, -2.0, 1e-15);
    EXPECT_NEAR(tr.y, 1.0, 1e-15);
    EXPECT_NEAR(tr.z, 3.0, 1e-15);
    // The point (1, 0, 0) is first moved to (2, 2, 3) and then turned to (-2, 2, 3).
    const Kr_1_1::Vec3d<double> q = p.transformPoint({1, 0, 0});
    EXPECT_NEAR(q.x, -2.0, 1e-15);
    EXPECT_NEAR(q.y, 2.0, 1e-15);

    // An aliased result gives the same product.
    Kr_1_1::Mat4d<double> a = t;
    // The helper may not read elements of its input after overwriting them, which would happen
    // here if it wrote straight into the result.
    multiplyMat4d(a, a, r);
    EXPECT_TRUE(a == p);
}

TEST(GeometryHelpers, RotationFromAnglesActsXFirst)
{
    struct Case {
        Kr_1_1::Vec3d<double> angles, in, out;
    };
    // The third case fixes the order: x first takes (0, 1, 0) to (0, 0, 1), which the z turn
    // leaves alone. With z first the result would be (-1, 0, 0).
    for (const Case& c : {Case{{M_PI / 2, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                          Case{{0, 0, M_PI / 2}, {1, 0, 0}, {0, 1, 0}},
                          Case{{M_PI / 2, 0, M_PI / 2}, {0, 1, 0}, {0, 0, 1}}}) {
        Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
        setRotationFromAngles(m, c.angles);
        const Kr_1_1::Vec3d<double> v = m.transformVector(c.in);
        EXPECT_NEAR(v.x, c.out.x, 1e-15);
        EXPECT_NEAR(v.y, c.out.y, 1e-15);
        EXPECT_NEAR(v.z, c.out.z, 1e-15);
    }
}

TEST(GeometryHelpers, MultiplyMat4dIsBTimesAForRandomMatrices)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int n = 0; n < 100; ++n) {
        Kr_1_1::Mat4d<double> a, b, p;
        for (int i = 0; i < 16; ++i) {
            a[std::size_t(i)] = u(rng);
            b[std::size_t(i)] = u(rng);
        }
        multiplyMat4d(p, a, b);
        // Eigen's default layout is also column by column, so the 16 numbers can be mapped without
        // transposing.
        const Eigen::Matrix4d e = Eigen::Map<const Eigen::Matrix4d>(b.m) * Eigen::Map<const Eigen::Matrix4d>(a.m);
        // The tolerance follows the largest element, as a small element may be the difference of
        // large products and carry their rounding error.
        const double scale = e.cwiseAbs().maxCoeff();
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(p[std::size_t(i)], e.data()[i], 1e-14 * scale);
    }
}

TEST(GeometryHelpers, RotationAboutAxisEqualsAngleAxisAndKeepsTheLastColumn)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 0; n < 50; ++n) {
        // The axis is deliberately not of unit length: the helper has to normalise it itself,
        // whereas Eigen's AngleAxisd needs it normalised beforehand.
        const Eigen::Vector3d axis(u(rng), u(rng), u(rng));
        const double angle = 3.0 * u(rng);
        Kr_1_1::Mat4d<double> m;
        for (int i = 0; i < 16; ++i)
            m[std::size_t(i)] = 100.0 + i;
        setRotationAboutAxis4d(m, {axis.x(), axis.y(), axis.z()}, angle);
        const Eigen::Matrix3d e = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m(std::size_t(r), std::size_t(c)), e(r, c), 1e-14);
            // The bottom row below the rotation block held 103, 107 and 111 and is cleared.
            EXPECT_EQ(m(3, std::size_t(r)), 0.0);
        }
        for (int i = 12; i < 16; ++i)
            EXPECT_EQ(m[std::size_t(i)], 100.0 + i);
    }
}

TEST(GeometryHelpers, SetScaleChangesOnlyTheRotationBlock)
{
    Kr_1_1::Mat4d<double> m;
    for (int i = 0; i < 16; ++i)
        m[std::size_t(i)] = 100.0 + i;
    setScale3d(m, {2, 3, 4});
    // Elements 3, 7 and 11 keep their values here, unlike in the rotation about an axis. The old
    // block is replaced and not multiplied.
    const double expected[16] = {2, 0, 0, 103, 0, 3, 0, 107, 0, 0, 4, 111, 112, 113, 114, 115};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[std::size_t(i)], expected[i]) << i;
}

TEST(GeometryHelpers, DistortionAtanDividesBy3Point1415)
{
    struct Case {
        double w, k1, k2, k3;
    };
    for (const Case& c : {Case{0.0, 0.1, 0.01, 0.001}, Case{0.25, 0.1, 0.01, 0.001}, Case{1.0, -0.3, 0.2, 0.05},
                          Case{4.0, 0.5, -0.1, 0.01}, Case{0.5, 2.0, 0.0, 0.0}}) {
        const double arg = c.k1 * c.w + c.k2 * c.w * c.w + c.k3 * c.w * c.w * c.w;
        EXPECT_NEAR(distortionAtan(c.w, c.k1, c.k2, c.k3), 1.0 + std::atan(arg) / 3.1415, 1e-15);
        // With a zero argument both divisors give exactly 1. Otherwise they differ by about 9.4e-6
        // times the arc tangent, which for the smallest argument here, about 0.0256, is 2.4e-7.
        if (arg != 0.0) {
            EXPECT_GT(std::fabs(distortionAtan(c.w, c.k1, c.k2, c.k3) - (1.0 + std::atan(arg) / M_PI)), 1e-7);
        }
    }
}
