/*
 * Checks rotation setting and matrix inversion on 4x4 matrices against Eigen as the reference.
 * Random inputs come from fixed seeds, so a failure repeats on the next run, and a shared helper
 * reduces each comparison to the largest element difference. The functions under test work in
 * place, which is why copies are taken wherever the original is needed afterwards. Hand-made
 * matrices then cover what random ones hardly reach: a tiny axis, zero pivots and singular input.
 */
#include "core/RigidTrafo.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Tz;

namespace {

// Both sides are read by row and column, so the result does not depend on how either type stores
// its elements.
double maxDiff(const Kr_1_1::Mat4d<double>& m, const Eigen::Matrix4d& e)
{
    double d = 0.0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            d = std::max(d, std::fabs(m(std::size_t(r), std::size_t(c)) - e(r, c)));
    return d;
}

} // namespace

TEST(RigidTrafo, AxisAngleMatchesEigenAndKeepsTheTranslation)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int k = 0; k < 200; ++k) {
        const Eigen::Vector3d axis(u(rng), u(rng), u(rng));
        const double angle = u(rng);
        Kr_1_1::Mat4d<double> m;
        // The filler 7 shows which elements the call writes: the rotation block and the first
        // three elements of the bottom row change, while the translation column and the corner
        // must still hold 7.
        for (double& v : m.m)
            v = 7.0;
        setRotationAxisAngle4d(m, AxisAngle(axis.x(), axis.y(), axis.z(), angle));
        Eigen::Matrix4d e = Eigen::Matrix4d::Zero();
        // Eigen needs a unit axis, so it is normalised here; the function under test gets the raw
        // axis and has to normalise it itself.
        e.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
        e.block<3, 1>(0, 3).setConstant(7.0);
        e(3, 3) = 7.0;
        ASSERT_LT(maxDiff(m, e), 1e-14);
    }
    // An axis too short to have a direction gives the identity block.
    Kr_1_1::Mat4d<double> m;
    setRotationAxisAngle4d(m, AxisAngle(1e-9, 0.0, 0.0, 1.0));
    // The corner is expected as 0 because the matrix started as zeros and the call leaves that
    // element alone.
    EXPECT_EQ(maxDiff(m, Eigen::Matrix4d(Eigen::Vector4d(1, 1, 1, 0).asDiagonal())), 0.0);
}

TEST(RigidTrafo, InverseOfARigidTransform)
{
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    setRotationAxisAngle4d(m, AxisAngle(0.3, -1.0, 0.5, 2.2));
    m.setTranslation({1.5, -2.0, 0.25});
    Kr_1_1::Mat4d<double> inv = m;
    // The input must be rigid, a rotation plus a translation, for this inverse to hold; the
    // product with the original is then the identity.
    invertRigidTrafo4d(inv);
    const Kr_1_1::Mat4d<double> p = inv * m;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(p(r, c), r == c ? 1.0 : 0.0, 1e-14);
}

TEST(RigidTrafo, InvertMat4dMatchesFullPivLU)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int tested = 0;
    while (tested < 1000) {
        Eigen::Matrix4d e;
        for (int i = 0; i < 16; ++i)
            e.data()[i] = u(rng);
        const Eigen::JacobiSVD<Eigen::Matrix4d> svd(e);
        const double cond = svd.singularValues()(0) / svd.singularValues()(3);
        // Badly conditioned matrices are drawn again, since their rounding error would exceed the
        // tolerance below. The negated form also rejects a NaN condition number, and only accepted
        // matrices count towards the 1000.
        if (!(cond < 1e4))
            continue;
        ++tested;
        Kr_1_1::Mat4d<double> m;
        // The raw copy works because both types store column by column.
        std::copy(e.data(), e.data() + 16, m.m);
        ASSERT_TRUE(invertMat4d(m));
        const Eigen::Matrix4d inv = e.fullPivLu().inverse();
        // The limit scales with the largest element of the inverse: at 50 it is 5e-11.
        ASSERT_LT(maxDiff(m, inv), 1e-12 * inv.cwiseAbs().maxCoeff()) << tested;
    }
}

TEST(RigidTrafo, InvertMat4dSpecialMatrices)
{
    Kr_1_1::Mat4d<double> id = Kr_1_1::Mat4d<double>::identity();
    ASSERT_TRUE(invertMat4d(id));
    EXPECT_TRUE(id == Kr_1_1::Mat4d<double>::identity());

    // A permutation: its inverse is its transpose.
    Kr_1_1::Mat4d<double> p;
    // The diagonal is all zero, so elimination without exchanging rows or columns would fail at
    // its first pivot. With just ones and zeros the result can be compared exactly.
    p(0, 2) = p(1, 0) = p(2, 3) = p(3, 1) = 1.0;
    Kr_1_1::Mat4d<double> pi = p;
    ASSERT_TRUE(invertMat4d(pi));
    EXPECT_TRUE(pi == p.transposed());

    Kr_1_1::Mat4d<double> zeroRow = Kr_1_1::Mat4d<double>::identity();
    zeroRow(1, 0) = 0.5;
    // Row 2 is now entirely zero, so no exchange can find a pivot for it and the call must return
    // false.
    zeroRow(2, 2) = 0.0;
    EXPECT_FALSE(invertMat4d(zeroRow));

    // Rank 3 with a last pivot of 1e-17: singular at the tolerance.
    Kr_1_1::Mat4d<double> r3 = Kr_1_1::Mat4d<double>::identity();
    // The determinant is 1e-17 and not 0, so a test for an exactly zero pivot would let this
    // matrix through.
    r3(3, 3) = 1e-17;
    EXPECT_FALSE(invertMat4d(r3));
}
