// The APD test scene: the room placed as fillScene places it, and images whose difference is
// the injected artifacts.
#include "synthetic/ApdScene.h"
#include "synthetic/SceneScan.h"

#include <gtest/gtest.h>

#include <cmath>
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
    // The bright target: lines 64 .. 111, rows 56 .. 63; its artifact -30 up to row 51, 0 from
    // row 69 on.
    for (int y = 0; y < 96; ++y) {
        EXPECT_EQ(scene->observed.at<int16_t>(y, 32) - scene->clean.at<int16_t>(y, 32), 30);
        const int target = scene->observed.at<int16_t>(y, 64) - scene->clean.at<int16_t>(y, 64);
        if (y <= 51) {
            EXPECT_EQ(target, -30) << y;
        } else if (y >= 69) {
            EXPECT_EQ(target, 0) << y;
        } else if (y >= 56 && y < 64) {
            EXPECT_EQ(scene->observed.at<int16_t>(y, 64), 2047) << y;
        }
        EXPECT_EQ(scene->observed.at<int16_t>(y, 10), scene->clean.at<int16_t>(y, 10));
    }
    // Its lines' reference reflectance dips by 80 (the level 1000, noise 1).
    for (int c = 60; c < 116; ++c)
        EXPECT_NEAR(scene->referenceReflectance(c), c >= 64 && c < 112 ? 920.0 : 1000.0, 6.0) << c;
    EXPECT_EQ(scene->truth.size(), 2u);
    EXPECT_EQ(scene->truth.begin()->variables.at(24), Eigen::MatrixXd::Constant(1, 12, -30.0));
    const Tz::ApdArtifact& bright = *std::next(scene->truth.begin());
    EXPECT_EQ(bright.rows, (std::set<int>{0, 51, 69, 95}));
    EXPECT_EQ(bright.variables.at(51), Eigen::MatrixXd::Constant(1, 1, 30.0 * 48));
    EXPECT_EQ(bright.variables.at(69), Eigen::MatrixXd::Constant(1, 1, 0.0));
    EXPECT_EQ(scene->object->getPointSet().get(), static_cast<Tz::PointSet*>(scene->scan.get()));
}

TEST(ApdScene, TheSunBandRaisesTheReferenceAndTheSky)
{
    constexpr int N = 48, L = 320;
    const auto scene = ApdScene::preset(N, L, 3);
    const kelvo::test::ApdSceneSunBand& band = scene->options.sunBands.at(0);
    ASSERT_EQ(band.firstLine, 80);
    ASSERT_EQ(band.lastLine, 91);
    // The reference: 1000 with a raised cosine of 120 whose half height is at the band's ends.
    EXPECT_NEAR(scene->referenceReflectance(20), 1000, 4);
    EXPECT_NEAR(scene->referenceReflectance(85), 1000 + 120 * ApdScene::sunWeight(band, 85), 4);
    EXPECT_NEAR(ApdScene::sunWeight(band, 80), 0.5 + 0.5 * std::cos(3.14159265358979 * 5.5 / 12), 1e-12);
    EXPECT_GT(ApdScene::sunWeight(band, 74), 0.0);
    EXPECT_EQ(ApdScene::sunWeight(band, 73), 0.0);  // 12.5 lines from the centre 85.5
    // Both halves' records of a line carry it.
    const auto& records = scene->calib->getAllScanLineDataInfo();
    EXPECT_EQ(records.at(85).referenceReflectance, scene->referenceReflectance(85));
    EXPECT_EQ(records.at(85 + L).referenceReflectance, scene->referenceReflectance(85));
    // The sky of the band's lines is brighter in the clean image too; elsewhere it is not.
    const int skyRow = N;  // first-half row 0
    const double raise = scene->clean.at<int16_t>(skyRow, 85) - scene->clean.at<int16_t>(skyRow, 200);
    EXPECT_NEAR(raise, 300 * ApdScene::sunWeight(band, 85), 3);
    EXPECT_NEAR(scene->clean.at<int16_t>(N + 30, 85), scene->clean.at<int16_t>(N + 30, 200), 3);
    // Lines may go without sky.
    kelvo::test::ApdSceneOptions o = ApdScene::presetOptions(N, 128, 3);
    o.skyFirstLine = 10;
    o.skyEndLine = 20;
    const ApdScene partial(o);
    EXPECT_TRUE(partial.scan->getScanPt(0, 15).isNullPosition());
    EXPECT_FALSE(partial.scan->getScanPt(0, 25).isNullPosition());
    EXPECT_FALSE(partial.scan->getScanPt(0, 128 + 25).isNullPosition());
    EXPECT_TRUE(partial.scan->getScanPt(0, 128 + 15).isNullPosition());
}
