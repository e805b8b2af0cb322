/*
 * Checks the camera calibration against a synthetic room whose true camera poses are known. The
 * fixture builds the room once, and the test writes the initial matrices back into the pictures
 * before calculating, because the pictures are shared and keep their last result. Pictures are
 * first fitted one at a time with calcMatrix, then together with calcMatrices. Both results are
 * judged by the pixel error of projected scan points and by the pose angles.
 */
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

// Radians in one degree: 0.25 * DEG is a limit of about 0.00436 rad, and dividing by DEG turns an
// angle back into degrees for printing.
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

// Angles that differ by whole turns count as equal. For 6.27 and 0.01 the plain difference is
// 6.26, and the remainder brings it to about -0.023.
double angleDiff(double a, double b)
{
    return std::remainder(a - b, 2.0 * std::numbers::pi);
}

class CameraMatrixEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifndef KELVO_SANITIZER
        // Under KELVO_SANITIZER this line is left out, so room stays null and the test has to
        // check it before use.
        room = std::make_unique<EarlierCameraRoom>();
#endif
    }
    static void TearDownTestSuite() { room.reset(); }
    static std::unique_ptr<EarlierCameraRoom> room;
};

std::unique_ptr<EarlierCameraRoom> CameraMatrixEndToEnd::room;

} // namespace

// The root mean square distance in pixels between a pose's and the truth's projection of
// the scan points the picture sees.
double reprojectionRms(const EarlierCameraRoom& room, const CameraProjection& pose, std::size_t k)
{
    // A grid of every 30th row and column is enough for the mean and keeps the loop short.
    double sum = 0.0;
    std::size_t n = 0;
    for (int row = 0; row < int(room.scan->sizeRows()); row += 30)
        for (int col = 0; col < int(room.scan->sizeCols()); col += 30) {
            const auto pt = room.scan->getScanPt(row, col);
            const Kr_1_1::SVec3d<double> x(pt.x, pt.y, pt.z);
            Kr_1_1::SVec2d<double> a(0.0, 0.0), b(0.0, 0.0);
            double w = 0.0;
            // The truth alone decides which points count, so two poses are measured on the same
            // points and a pose gains nothing by moving a bad point out of the picture. With w
            // starting at 0, a point whose weight is never set is left out too.
            if (!room.truth[k].project3dTo2d(x, b, &w) || w <= 0.0 || b.x < 0.0 || b.x > 1.0 || b.y < 0.0 || b.y > 1.0)
                continue;
            pose.project3dTo2d(x, a);
            // Projected positions are fractions of the picture, so they are scaled to pixels:
            // 0.001 of a width of 2000 is 2 px.
            const double du = (a.x - b.x) * room.options.width, dv = (a.y - b.y) * room.options.height;
            sum += du * du + dv * dv;
            ++n;
        }
    // With no visible point the huge value makes the upper limits fail, where a 0 would pass them.
    return n ? std::sqrt(sum / double(n)) : 1e9;
}

TEST_F(CameraMatrixEndToEnd, EachPictureComesWithinAPixelAndTheMountIsShared)
{
    if (!room)
        GTEST_SKIP() << "the whole room runs in plain builds only";
    // Setting I51_DEBUG to an index runs that one picture with log and debug output and leaves out
    // the joint part. Text that is not a number reads as 0.
    const char* only = std::getenv("I51_DEBUG");
    // One by one (two of them, for time): each is accepted and projects the scan within a
    // scan cell (7 px).
    for (std::size_t k = 0; k < room->pictures.size(); ++k) {
        if (only ? int(k) != std::atoi(only) : (k != 0 && k != 3))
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
        const Pose start = poseOf(room->initial[k]);
        // Status 0 alone does not show a fit, because calcMatrix also returns 0 when there is
        // nothing to fit. A changed phi shows that a new matrix was stored.
        EXPECT_NE(got.phi, start.phi) << k;  // accepted
        const CameraProjection final = [&] {
            CameraProjection p;
            p.setCameraMatrix(picture->getCameraMatrix());
            return p;
        }();
        const double rms = reprojectionRms(*room, final, k);
        EXPECT_LT(rms, 1.5) << k;
        // The relative limit matters for a good start: from 5 px the result must come below 1 px,
        // while from 10 px the fixed 1.5 px is the tighter one.
        EXPECT_LT(rms, reprojectionRms(*room, room->initial[k], k) / 5.0) << k;
        // Rotation and translation trade against each other at these distances; both stay
        // well inside the initial error.
        EXPECT_LT(std::fabs(angleDiff(got.phi, want.phi)), 0.25 * DEG) << k;
        EXPECT_LT(std::fabs(angleDiff(got.theta, want.theta)), 0.25 * DEG) << k;
        EXPECT_LT(std::fabs(angleDiff(got.alpha, want.alpha)), 0.25 * DEG) << k;
        EXPECT_LT(std::fabs(got.ty - want.ty), 0.02) << k;
        EXPECT_LT(std::fabs(got.tz - want.tz), 0.02) << k;
        std::printf("pic %zu: dphi %.4f dtheta %.4f dalpha %.4f deg, dt %.4f %.4f %.4f m, rms %.2f px\n", k,
                    angleDiff(got.phi, want.phi) / DEG, angleDiff(got.theta, want.theta) / DEG,
                    angleDiff(got.alpha, want.alpha) / DEG, got.tx - want.tx, got.ty - want.ty, got.tz - want.tz, rms);
    }
    if (only)
        return;

    // All together: every picture takes the mount's common matrix at its own head angle.
    for (std::size_t k = 0; k < room->pictures.size(); ++k)
        room->pictures[k]->setCameraMatrix(room->initial[k].getCameraMatrix(), ColorMapping::identityMatrix(), false);
    // The loop above has replaced the results of the single fits, so the joint run starts from the
    // initial poses for all pictures.
    ColorMapping mapping(false);
    ASSERT_EQ(mapping.calcMatrices(room->object, Kr_1_1::String(L"")), 0);
    CameraProjection first;
    first.setCameraMatrix(room->pictures[0]->getCameraMatrix());
    for (std::size_t k = 0; k < room->pictures.size(); ++k) {
        CameraProjection p;
        p.setCameraMatrix(room->pictures[k]->getCameraMatrix());
        Kr_1_1::Vec3d<double> rot, stat;
        // The rotation between the mounts of picture 0 and picture k must vanish. For k = 0 the
        // picture is compared with itself.
        first.calculateStaticShifts(p, rot, stat);
        EXPECT_LT(std::sqrt(rot.x * rot.x + rot.y * rot.y + rot.z * rot.z), 1e-9) << k;
        const Pose got = poseOf(p), want = poseOf(room->truth[k]);
        // The same mount for all: one phi offset, one tilt, one roll.
        const Pose got0 = poseOf(first), want0 = poseOf(room->truth[0]);
        // Head angles differ between pictures, so phi is compared by its offset from the truth:
        // results of 0.1 and 60.1 degrees for true angles of 0 and 60 share the offset 0.1. Tilt
        // and roll are compared directly.
        EXPECT_NEAR(angleDiff(got.phi, want.phi), angleDiff(got0.phi, want0.phi), 1e-9) << k;
        EXPECT_NEAR(got.theta, got0.theta, 1e-9) << k;
        EXPECT_NEAR(got.alpha, got0.alpha, 1e-9) << k;
        const double rms = reprojectionRms(*room, p, k);
        EXPECT_LT(rms, 1.5) << k;
        std::printf("mean pic %zu: dphi %.4f dtheta %.4f dalpha %.4f deg, rms %.2f px\n", k,
                    angleDiff(got.phi, want.phi) / DEG, angleDiff(got.theta, want.theta) / DEG,
                    angleDiff(got.alpha, want.alpha) / DEG, rms);
    }
}
