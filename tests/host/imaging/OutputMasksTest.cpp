/*
 * Draws mask sheets, spectrum plots and dumped pictures, then checks them by single pixels, by the
 * first bytes of the written files and by reading files back through OpenCV. The tests that write
 * share a fixture, whose temporary folder is made before and deleted after each of them. Failed
 * writes are provoked by bad paths, bad arguments and an injected fault.
 */
#include "host/imaging/OpenCVHelpers.h"
#include "host/imaging/OutputMasks.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace Tz;

namespace {

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string
        // and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-masks-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failure without throwing an OS error out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Kr_1_1::String path(const std::string& name) const { return Kr_1_1::String((dir_ / name).string()); }
    std::filesystem::path dir_;
};

// Turns a position inside a tile into a pixel of the whole sheet. A gap precedes each tile, the
// first too, so column 2 starts at 3 * GAP + 2 * MIN_TILE.
cv::Vec3b pixelOfTile(const cv::Mat& image, int column, int row, int x, int y)
{
    const int t = OutputMasks::MIN_TILE;
    return image.at<cv::Vec3b>(OutputMasks::GAP + row * (t + OutputMasks::GAP) + y,
                               OutputMasks::GAP + column * (t + OutputMasks::GAP) + x);
}

} // namespace

TEST_F(ImageFiles, MasksLayOutTilesAndWriteInTheFormatOfTheExtension)
{
    OutputMasks masks(16, 6, 2, path("120_45_Pic1_s1_i0_007.jpg"));
    EXPECT_EQ(masks.getName(), Kr_1_1::String("120_45_Pic1_s1_i0_007.jpg"));
    EXPECT_EQ(masks.getTileSize(), OutputMasks::MIN_TILE);
    cv::Mat white(16, 16, CV_32F, cv::Scalar(2047.0f)), invalid(16, 16, CV_32F, cv::Scalar(-1.0f));
    cv::Mat ramp(16, 16, CV_32F);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ramp.at<float>(y, x) = float(x * 100);
    masks.setMask(0, 0, white);
    masks.setMask(1, 0, invalid);
    // Rows alternate between the two masks: the checks below find row 10 white and row 11 blue.
    masks.setInterlacedMask(2, 0, white, invalid);
    masks.setMergeMask(3, 0, ramp, ramp, {0, 0});
    // The ramp rises to the right, so moving the second copy right brings a lower value under the
    // same pixel; red shows the first copy and green the second.
    masks.setMergeMask(4, 0, ramp, ramp, {4, 0});
    masks.setTileLight(5, 0, 2);
    // All pixels hold 2047, so the last bin alone is filled and its bar reaches the top of the
    // tile.
    masks.setHistogram(0, 1, white);
    masks.setMask(9, 9, white);              // outside: ignored
    masks.setMask(1, 1, cv::Mat(4, 4, CV_8UC3));  // not one channel: ignored
    masks.setLight(0, 2);
    masks.setLight(6, 0);
    masks.setValue(4, 0.125);
    masks.setValue(99, 1.0);

    const cv::Mat image = masks.getImage();
    // Six tiles need seven gaps, since the gaps also run along both outer edges.
    EXPECT_EQ(image.cols, 6 * 64 + 7 * OutputMasks::GAP);
    EXPECT_EQ(image.rows, 2 * 64 + 3 * OutputMasks::GAP + OutputMasks::STRIP);
    EXPECT_EQ(pixelOfTile(image, 0, 0, 10, 10), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(pixelOfTile(image, 1, 0, 10, 10), cv::Vec3b(255, 0, 0));  // invalid: blue
    EXPECT_EQ(pixelOfTile(image, 2, 0, 10, 10), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(pixelOfTile(image, 2, 0, 10, 11), cv::Vec3b(255, 0, 0));
    const cv::Vec3b merged = pixelOfTile(image, 3, 0, 40, 10);  // equal content: yellow
    EXPECT_EQ(merged[0], 0);
    EXPECT_GT(merged[1], 0);
    EXPECT_EQ(merged[1], merged[2]);
    const cv::Vec3b moved = pixelOfTile(image, 4, 0, 40, 10);  // b moved right: less green
    EXPECT_LT(moved[1], moved[2]);
    EXPECT_EQ(pixelOfTile(image, 5, 0, 32, 32), cv::Vec3b(0, 200, 0));
    EXPECT_EQ(pixelOfTile(image, 0, 1, 63, 0), cv::Vec3b(255, 255, 255));  // the last bin, full
    EXPECT_EQ(pixelOfTile(image, 0, 1, 2, 63), cv::Vec3b(0, 0, 0));

    ASSERT_TRUE(masks.writeOut());
    const cv::Mat back = cv::imread((dir_ / "120_45_Pic1_s1_i0_007.jpg").string());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.size(), image.size());
    std::ifstream in(dir_ / "120_45_Pic1_s1_i0_007.jpg", std::ios::binary);
    EXPECT_EQ(in.get(), 0xFF);  // JPEG
    EXPECT_EQ(in.get(), 0xD8);

    OutputMasks png(16, 6, 1, path("vp_3__120_45_Pic1.png"));
    ASSERT_TRUE(png.writeOut());
    EXPECT_EQ(cv::imread((dir_ / "vp_3__120_45_Pic1.png").string()).size(), png.getImage().size());
}

TEST_F(ImageFiles, MasksThatCannotBeWrittenAnswerFalse)
{
    EXPECT_FALSE(OutputMasks(16, 2, 1, path("x.unknownformat")).writeOut());
    EXPECT_FALSE(OutputMasks(16, 2, 1, path("missing/folder/x.png")).writeOut());
    // This path could be written, so the failure comes from the fault alone; the two calls above
    // run before it and fail for their own reasons.
    host::testkit::FaultScope fault("image.write");
    EXPECT_FALSE(OutputMasks(16, 2, 1, path("x.png")).writeOut());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
}

TEST(PlotSpectrum, BarsScaledToTheFullestBin)
{
    cv::Mat image(40, 40, CV_32F, cv::Scalar(5.0f));
    // Four bins over 40 columns give bars 10 wide, so column 15 lies in bin 1 and column 25 in bin
    // 2. The value 0.5 is half the largest, so rows 20 to 39 are filled and row 19 is not.
    plotSpectrum(image, {0.0, 1.0, 0.5, 0.0});
    EXPECT_EQ(image.at<float>(0, 15), 2047.0f);   // bin 1: full height
    EXPECT_EQ(image.at<float>(39, 15), 2047.0f);
    EXPECT_EQ(image.at<float>(19, 25), 0.0f);     // bin 2: half height
    EXPECT_EQ(image.at<float>(20, 25), 2047.0f);
    EXPECT_EQ(image.at<float>(39, 5), 0.0f);      // bin 0: none
    // A spectrum without bins still clears the old bars.
    plotSpectrum(image, {});
    EXPECT_EQ(cv::countNonZero(image), 0);
    cv::Mat colour(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    plotSpectrum(colour, {1.0});
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST_F(ImageFiles, DumpImageWritesPngWhateverTheExtensionAndThrowsOnFailure)
{
    cv::Mat image(7, 9, CV_8UC3);
    cv::randu(image, 0, 255);
    OpenCVHelpers::dumpImage(path("v.jpg"), image, ImageExporter::FORMAT_PNG);
    std::ifstream in(dir_ / "v.jpg", std::ios::binary);
    EXPECT_EQ(in.get(), 0x89);
    EXPECT_EQ(in.get(), 'P');
    const cv::Mat back = cv::imread((dir_ / "v.jpg").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);  // lossless

    EXPECT_THROW(OpenCVHelpers::dumpImage(path("none/v.png"), image, 4), std::exception);
    EXPECT_THROW(OpenCVHelpers::dumpImage(path("e.png"), cv::Mat(), 4), std::exception);
    EXPECT_THROW(OpenCVHelpers::dumpImage(path("f.png"), image, 77), std::exception);
    host::testkit::FaultScope fault("image.write");
    // EXPECT_THROW cannot look at the message, which has to name the file that failed.
    try {
        OpenCVHelpers::dumpImage(path("g.png"), image, 4);
        ADD_FAILURE() << "no throw";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("g.png"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "g.png"));
}
