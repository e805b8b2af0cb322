// Preparing scanner-camera pictures: the camera model, the view cone, the shadow-free region.
#include "support/KelvoPictureFixture.h"

#include "synthetic/CameraScene.h"

#include "bus/EncoderAngleMappers.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "host/model/AllocMain.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

using kelvo::test::CameraScene;
using Kr_1_1::Vec3d;

TEST(PicturePrepareExplore, Print)
{
    auto rec = CameraScene::record(0, 1920, 1080);
    Kr_1_1::SmartPtr<Tz::ScannerHW> hw(new Tz::ScannerHW(rec));
    auto field = rec->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD, true);
    for (const auto& pl : CameraScene::placements(*hw, 16, 8, true, -1.2, 1.2)) {
        Kr_1_1::SmartPtr<Tz::Picture> p = CameraScene::makePicture(pl, field.get(), hw.get(), {});
        ASSERT_TRUE(p);
        auto* k = Tz::KelvoPicture::get(p.get());
        ASSERT_TRUE(k->prepareForColorize(field.get(), hw.get()));
        const auto& c = k->getCachedV6Values();
        std::printf("az %.3f th %.3f: h %.3f m %.3f v %.3f dir %.3f %.3f %.3f cone %.4f region %zu area %.2f\n", pl.azimuth,
                    pl.theta, c.horizontalAngle, c.mirrorAngle, c.verticalAngle, c.viewDirection.x, c.viewDirection.y,
                    c.viewDirection.z, c.viewConeCosine, c.shadowFreeRegion.size(), c.shadowFreeRegion.area() / 1960163.0); std::fflush(stdout);
        for (auto v : {Vec3d<double>(1, 0, 0), Vec3d<double>(0, 1, 0), Vec3d<double>(0, 0, 1)}) {
            auto q = c.scannerToCamera.transformVector(c.headRotation.transformVector(v));
            std::printf("  head (%.0f %.0f %.0f) -> cam %.3f %.3f %.3f\n", v.x, v.y, v.z, q.x, q.y, q.z);
        }
        std::printf("  pos:");
        for (auto& q : c.sidePolygonPositive) std::printf(" (%.0f %.0f)", q.x, q.y);
        std::printf("\n  neg:");
        for (auto& q : c.sidePolygonNegative) std::printf(" (%.0f %.0f)", q.x, q.y);
        std::printf("\n  reg:");
        for (auto& q : c.shadowFreeRegion) std::printf(" (%d %d)", q.x - 32767, q.y - 32767);
        std::printf("\n");
    }
}

} // namespace
