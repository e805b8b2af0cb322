/*
 * Checks the camera model against hand-computed picture positions, its own 4 x 4 matrix and
 * closed-form rotations. A world point goes through the pose into camera coordinates, is divided
 * by its depth, then scaled and offset by the internal parameters; the matrix carries only the
 * pose. The shift tests derive rotation and position differences from pairs of poses and build the
 * poses back from them. Random poses come from fixed seeds, so a failure can be repeated.
 */
#include "host/numerics/CameraProjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace Tz;

TEST(CameraProjection, DefaultsLookAtThePictureMiddle)
{
    const CameraProjection p;
    EXPECT_EQ(p.getInternalParameters(), CPInternalParameters(0.5, 0.5, 1.0, 1.0));
    Kr_1_1::SVec2d<double> uv;
    // Starts at a value that neither outcome below gives, so the checks on it prove that the call
    // wrote it.
    double w = -1.0;
    // phi = theta = 0 looks along +x; a point ahead projects to the middle.
    EXPECT_TRUE(p.project3dTo2d({5.0, 0.0, 0.0}, uv, &w));
    EXPECT_EQ(uv.x, 0.5);
    EXPECT_EQ(uv.y, 0.5);
    EXPECT_EQ(w, 1.0);
    // Behind the camera: written, but refused with weight 0.
    EXPECT_FALSE(p.project3dTo2d({-5.0, 1.0, 0.0}, uv, &w));
    EXPECT_EQ(w, 0.0);
    // The division keeps the negative depth: camera x is 1 and depth is -5, so u = 0.5 - 0.2 =
    // 0.3.
    EXPECT_NEAR(uv.x, 0.5 + 1.0 / -5.0, 1e-15);
}

TEST(CameraProjection, ProjectionAgreesWithTheCameraMatrix)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const CameraProjection p(CPInternalParameters(0.4, 0.6, 1.3, 0.9), 0.1, -0.2, 0.05, 0.7, -0.3, 0.2);
    const Kr_1_1::Mat4d<double> m = p.getCameraMatrix();
    for (int i = 0; i < 10000; ++i) {
        const Kr_1_1::SVec3d<double> pt(3.0 * u(rng), 3.0 * u(rng), 3.0 * u(rng));
        Kr_1_1::SVec2d<double> uv(0, 0);
        const bool ok = p.project3dTo2d(pt, uv);
        const Kr_1_1::Vec3d<double> c = m.transformPoint({pt.x, pt.y, pt.z});
        ASSERT_EQ(ok, c.z > 0.0);
        // Near depth 0 the quotient blows up and rounding swamps the comparison. The sign check
        // above still runs for these points.
        if (std::fabs(c.z) < 1e-3)
            continue;
        ASSERT_NEAR(uv.x, 0.4 + 1.3 * c.x / c.z, 1e-9 * (1 + std::fabs(uv.x)));
        ASSERT_NEAR(uv.y, 0.6 + 0.9 * c.y / c.z, 1e-9 * (1 + std::fabs(uv.y)));
    }
}

TEST(CameraProjection, MatrixAndParametersRoundTrip)
{
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double pi = std::numbers::pi;
    for (int i = 0; i < 1000; ++i) {
        // theta stays within 1.5, short of pi / 2, because there phi and alpha turn about the same
        // axis and could not be told apart when read back from the matrix.
        const double e[6] = {u(rng), u(rng), u(rng), pi * u(rng), 1.5 * u(rng), pi * u(rng)};
        CameraProjection p;
        p.setExternalParameters(e[0], e[1], e[2], e[3], e[4], e[5]);
        const Kr_1_1::Mat4d<double> m = p.getCameraMatrix();
        // Rigid: rotation rows orthonormal.
        const Kr_1_1::Mat4d<double> mtm = m.transposed() * m;
        // Only the rotation block is compared; the translation enters the last row and column of
        // the product.
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_NEAR(mtm(r, c), r == c ? 1.0 : 0.0, 1e-14);
        CameraProjection q;
        ASSERT_TRUE(q.setCameraMatrix(m));
        double g[6];
        q.getExternalParameters(g[0], g[1], g[2], g[3], g[4], g[5]);
        for (int k = 0; k < 6; ++k)
            ASSERT_NEAR(g[k], e[k], 1e-12) << i << " " << k;
    }
    CameraProjection q;
    Kr_1_1::Mat4d<double> bad = Kr_1_1::Mat4d<double>::identity();
    // A single NaN in the translation is enough for a refusal, even with a perfect rotation.
    bad(0, 3) = std::nan("");
    EXPECT_FALSE(q.setCameraMatrix(bad));
}

namespace {

double maxMatrixDifference(const Kr_1_1::Mat4d<double>& a, const Kr_1_1::Mat4d<double>& b)
{
    double d = 0.0;
    for (int i = 0; i < 16; ++i)
        d = std::max(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

} // namespace

// Pictures of one rigid mount differ only by the head angle a_i, so each pose is the mount's
// (tx, ty, tz, p - a_i, theta, alpha): every pair gives rotShift 0 and one statShift, and the
// shifts give every true matrix back.
TEST(StaticShifts, RigidMountPairsGiveOneShiftAndTheTrueMatrices)
{
    const double pi = std::numbers::pi;
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int mount = 0; mount < 20; ++mount) {
        const double tx = 0.05 * u(rng), ty = 0.05 * u(rng), tz = 0.05 * u(rng);
        const double p = pi * u(rng), theta = 0.4 * u(rng), alpha = 0.2 * u(rng);
        std::vector<CameraProjection> poses;
        for (int k = 0; k < 6; ++k) {
            // Head angles 30, 90, ..., 330 degrees, so the pairs below are up to 300 degrees apart
            // and p - headAngle can leave the range -pi to pi.
            const double headAngle = (30.0 + 60.0 * k) * pi / 180.0;
            poses.emplace_back(CPInternalParameters(), tx, ty, tz, p - headAngle, theta, alpha);
        }
        Kr_1_1::Vec3d<double> firstStat;
        for (std::size_t i = 0; i < poses.size(); ++i)
            for (std::size_t j = i + 1; j < poses.size(); ++j) {
                Kr_1_1::Vec3d<double> rot, stat;
                poses[i].calculateStaticShifts(poses[j], rot, stat);
                EXPECT_LT(std::hypot(rot.x, rot.y, rot.z), 1e-12);
                // Pair (0, 1) is visited first, so firstStat is set before any comparison; the
                // other 14 pairs must reproduce it.
                if (i == 0 && j == 1)
                    firstStat = stat;
                EXPECT_NEAR(stat.x, firstStat.x, 1e-12);
                EXPECT_NEAR(stat.y, firstStat.y, 1e-12);
                EXPECT_NEAR(stat.z, firstStat.z, 1e-12);
            }
        for (const CameraProjection& truth : poses) {
            double e[6];
            truth.getExternalParameters(e[0], e[1], e[2], e[3], e[4], e[5]);
            CameraProjection a;
            // Of these arguments only phi changes from picture to picture. The translation is not
            // passed in: it has to come out of the one shared statShift.
            a.setParamsStaticShifts({0.0, 0.0, 0.0}, firstStat, e[3], theta, alpha);
            // Matrices are compared rather than angles, since angles a full turn apart describe
            // the same pose.
            EXPECT_LT(maxMatrixDifference(a.getCameraMatrix(), truth.getCameraMatrix()), 1e-12);
        }
    }
}

TEST(StaticShifts, ShiftsTurnThePoseAndPlaceItsCentre)
{
    const double phi = 2.1, theta = 0.15, alpha = -0.05;
    const Kr_1_1::Vec3d<double> rot(0.01, -0.02, 0.005), stat(0.03, -0.01, 0.02);
    CameraProjection a(CPInternalParameters(0.4, 0.6, 1.3, 0.9), 0, 0, 0, 0, 0, 0);
    a.setParamsStaticShifts(rot, stat, phi, theta, alpha);
    EXPECT_EQ(a.getInternalParameters(), CPInternalParameters(0.4, 0.6, 1.3, 0.9));
    const Kr_1_1::Mat4d<double> m = a.getCameraMatrix();
    // Centre: the point the camera maps to its origin is Rz(phi) stat.
    const double c = std::cos(phi), s = std::sin(phi);
    // With these numbers the centre is about (-0.0065, 0.0309, 0.02).
    const Kr_1_1::Vec3d<double> centre(c * stat.x - s * stat.y, s * stat.x + c * stat.y, stat.z);
    const Kr_1_1::Vec3d<double> origin = m.transformPoint(centre);
    EXPECT_LT(std::hypot(origin.x, origin.y, origin.z), 1e-14);
    // Rotation: exp(rot) Q(theta, alpha) Rz(-phi), compared through the pose without the turn.
    const CameraProjection level(CPInternalParameters(), 0, 0, 0, phi, theta, alpha);
    // Same angles but no shifts, so m and l share the factor Q Rz(-phi) and it cancels in the
    // product below.
    const Kr_1_1::Mat4d<double> l = level.getCameraMatrix();
    // R L^T = exp(rot): its rotation vector is rot.
    double rlt[3][3];
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            rlt[i][j] = 0.0;
            // l is indexed (j, k), not (k, j): that is the transpose, which for a rotation is the
            // inverse.
            for (std::size_t k = 0; k < 3; ++k)
                rlt[i][j] += m(i, k) * l(j, k);
        }
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine just past 1, where
    // acos would return NaN, hence the clamp.
    const double angle = std::acos(std::clamp((rlt[0][0] + rlt[1][1] + rlt[2][2] - 1.0) / 2.0, -1.0, 1.0));
    // The antisymmetric part of a rotation is sin(angle) times its axis, so this factor turns the
    // differences below into the rotation vector. rot has length about 0.0229, so the sine is not
    // 0 and f is about 0.50004.
    const double f = angle / (2.0 * std::sin(angle));
    EXPECT_NEAR(f * (rlt[2][1] - rlt[1][2]), rot.x, 1e-12);
    EXPECT_NEAR(f * (rlt[0][2] - rlt[2][0]), rot.y, 1e-12);
    EXPECT_NEAR(f * (rlt[1][0] - rlt[0][1]), rot.z, 1e-12);
}
