#include "host/numerics/CameraProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace Tz;

TEST(CameraProjection, DefaultsLookAtThePictureMiddle)
{
    const CameraProjection p;
    EXPECT_EQ(p.getInternalParameters(), CPInternalParameters(0.5, 0.5, 1.0, 1.0));
    Kr_1_1::SVec2d<double> uv;
    double w = -1.0;
    // phi = theta = 0 looks along +x; a point ahead projects to the middle.
    EXPECT_TRUE(p.project3dTo2d({5.0, 0.0, 0.0}, uv, &w));
    EXPECT_EQ(uv.x, 0.5);
    EXPECT_EQ(uv.y, 0.5);
    EXPECT_EQ(w, 1.0);
    // Behind the camera: written, but refused with weight 0.
    EXPECT_FALSE(p.project3dTo2d({-5.0, 1.0, 0.0}, uv, &w));
    EXPECT_EQ(w, 0.0);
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
        const double e[6] = {u(rng), u(rng), u(rng), pi * u(rng), 1.5 * u(rng), pi * u(rng)};
        CameraProjection p;
        p.setExternalParameters(e[0], e[1], e[2], e[3], e[4], e[5]);
        const Kr_1_1::Mat4d<double> m = p.getCameraMatrix();
        // Rigid: rotation rows orthonormal.
        const Kr_1_1::Mat4d<double> mtm = m.transposed() * m;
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
    bad(0, 3) = std::nan("");
    EXPECT_FALSE(q.setCameraMatrix(bad));
}
