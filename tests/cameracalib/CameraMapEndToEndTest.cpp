#include "cameracalib/ColorMapping.h"

#include "synthetic/EarlierCameraRoom.h"

#include "host/model/Models.h"
#include "host/numerics/CameraProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

using namespace Tz;
using kelvo::test::EarlierCameraRoom;

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

struct Pose {
    double tx, ty, tz, phi, theta, alpha;
};

Pose poseOf(const Kr_1_1::Mat4d<double>& m)
{
    CameraProjection p;
    p.setCameraMatrix(m);
    Pose o{};
    p.getExternalParameters(o.tx, o.ty, o.tz, o.phi, o.theta, o.alpha);
    return o;
}

Pose poseOf(const CameraProjection& p)
{
    Pose o{};
    p.getExternalParameters(o.tx, o.ty, o.tz, o.phi, o.theta, o.alpha);
    return o;
}

double angleDiff(double a, double b)
{
    return std::remainder(a - b, 2.0 * std::numbers::pi);
}

class CameraMatrixEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { room = std::make_unique<EarlierCameraRoom>(); }
    static void TearDownTestSuite() { room.reset(); }
    static std::unique_ptr<EarlierCameraRoom> room;
};

std::unique_ptr<EarlierCameraRoom> CameraMatrixEndToEnd::room;

} // namespace

TEST_F(CameraMatrixEndToEnd, EachPictureRecoversItsPose)
{
    const char* only = std::getenv("I51_DEBUG");
    for (std::size_t k = 0; k < room->pictures.size(); ++k) {
        if (only && int(k) != std::atoi(only))
            continue;
        Picture* picture = room->pictures[k].get();
        picture->setCameraMatrix(room->initial[k].getCameraMatrix(), ColorMapping::identityMatrix(), false);
        ColorMapping mapping(false);
        if (only) {
            mapping.prepareLogFile(Kr_1_1::String(L"/tmp/i51/cm.log"));
            mapping.debugOutput = true;
        }
        ASSERT_EQ(mapping.calcMatrix(picture, room->scan.get(), Kr_1_1::String(L"")), 0) << k;
        const Pose got = poseOf(picture->getCameraMatrix());
        const Pose want = poseOf(room->truth[k]);
        EXPECT_LT(std::fabs(angleDiff(got.phi, want.phi)), 0.06 * DEG) << k;
        EXPECT_LT(std::fabs(angleDiff(got.theta, want.theta)), 0.06 * DEG) << k;
        EXPECT_LT(std::fabs(angleDiff(got.alpha, want.alpha)), 0.06 * DEG) << k;
        EXPECT_LT(std::fabs(got.tx - want.tx), 0.008) << k;
        EXPECT_LT(std::fabs(got.ty - want.ty), 0.005) << k;
        EXPECT_LT(std::fabs(got.tz - want.tz), 0.005) << k;
        std::printf("pic %zu: dphi %.4f dtheta %.4f dalpha %.4f deg, dt %.4f %.4f %.4f m, pois %llu\n", k,
                    angleDiff(got.phi, want.phi) / DEG, angleDiff(got.theta, want.theta) / DEG,
                    angleDiff(got.alpha, want.alpha) / DEG, got.tx - want.tx, got.ty - want.ty, got.tz - want.tz,
                    (unsigned long long)mapping.getNumPois());
    }
}
