// The APD test scene: the room placed as fillScene places it, and images whose difference is
// the injected artifacts.
#include "synthetic/ApdScene.h"
#include "synthetic/SceneScan.h"

#include <gtest/gtest.h>

#include <cstring>

using kelvo::test::ApdScene;

TEST(ApdScene, PlacedAsFillScenePlacesTheRoom)
{
    const auto scene = ApdScene::preset(48, 128, 2);
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> filled(new Tz::Scan2DataXYZ());
    filled->validateData();
    ASSERT_EQ(filled->setScannerParam(scene->scan->getScannerParam()), 0);
    filled->setCalib(scene->calib);
    Tz::testsupport::fillScene(*filled);
    int sky = 0;
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 256; ++c) {
            const auto a = scene->scan->getScanPt(r, c), b = filled->getScanPt(r, c);
            EXPECT_EQ(a.normal, b.normal);
            if (r < 20) {
                EXPECT_TRUE(a.isNullPosition());
                ++sky;
            } else {
                ASSERT_EQ(std::memcmp(&a, &b, 12), 0) << r << " " << c;
            }
            EXPECT_FALSE(a.color.hasColor());
        }
    EXPECT_EQ(sky, 20 * 256);
    // The observed image is the scan's, and differs from the clean one by the offsets.
    const cv::Mat image = scene->imageOf(*scene->scan);
    EXPECT_EQ(cv::countNonZero(image != scene->observed), 0);
    for (int y = 0; y < 96; ++y) {
        EXPECT_EQ(scene->observed.at<int16_t>(y, 32) - scene->clean.at<int16_t>(y, 32), 30);
        EXPECT_EQ(scene->observed.at<int16_t>(y, 64) - scene->clean.at<int16_t>(y, 64), -30);
        EXPECT_EQ(scene->observed.at<int16_t>(y, 10), scene->clean.at<int16_t>(y, 10));
    }
    EXPECT_EQ(scene->truth.size(), 2u);
    EXPECT_EQ(scene->truth.begin()->variables.at(24), Eigen::MatrixXd::Constant(1, 12, -30.0));
    EXPECT_EQ(std::next(scene->truth.begin())->variables.at(72), Eigen::MatrixXd::Constant(1, 1, 30.0 * 48));
    EXPECT_EQ(scene->object->getPointSet().get(), static_cast<Tz::PointSet*>(scene->scan.get()));
}
