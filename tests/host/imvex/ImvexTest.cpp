// The imaging-library stand-in: its camera, its colouring and calibration, its decoder.
#include "host/imvex/Camera.h"
#include "host/imvex/Decode.h"
#include "host/imvex/Imvex.h"
#include "synthetic/OrvixImages.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <thread>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>

using namespace Imvex::Coloring;
using host::imvex::Camera;
using kelvo::test::AnalyticTexture;
using kelvo::test::OrvixImageForm;

namespace {

constexpr double PI = std::numbers::pi;

// Gives a row-major 3 x 4 matrix, with the translation at indices 3, 7 and 11, that takes scan
// coordinates to camera coordinates. It sends (cos theta, sin theta, 0) to (1, 0, 0), and as the
// camera looks along +x, it faces azimuth theta.
std::array<double, 12> yawPose(double theta)
{
    // Rotation about z by -theta, as the index's poses are.
    const double c = std::cos(theta), s = std::sin(theta);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
}

// A scan of rows x cols cells on the unit sphere: azimuth 2 pi col / cols, elevation from
// +60 to -60 degrees; cells in `holes` rows have no point.
struct Scene {
    Scene(int r, int c) : rows(r), cols(c) {}
    int rows, cols;
    std::vector<std::string> streams;  // the images' bytes
    // Image holds a raw pointer to its stream, so the Scene must outlive the colouring. The
    // unique_ptr keeps each stream's address when the vector grows.
    std::vector<std::unique_ptr<std::istringstream>> open;

    // Row 0 points 60 degrees up and the last row 60 degrees down, which takes at least two rows.
    // With 360 columns each column is one degree of azimuth.
    double3 direction(int col, int row) const
    {
        const double az = 2.0 * PI * col / cols;
        const double el = (60.0 - 120.0 * row / (rows - 1)) * PI / 180.0;
        return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    }

    // Builds the scan side of an Input: a sphere of points at distance 3 and cameras turned evenly
    // around the vertical axis. The baked yaw goes into the rendered pictures but not into the
    // poses handed over, so calibrating has an error to find.
    Input input(int images, double bakedYaw, int width = 800, int height = 600)
    {
        Input in;
        in.geometry.columns = cols;
        in.geometry.rows = rows;
        in.pointSampler = [this](int2 c) {
            const double3 d = direction(c.x, c.y);
            return double3{3.0 * d.x, 3.0 * d.y, 3.0 * d.z};
        };
        for (int k = 0; k < images; ++k) {
            const std::array<double, 12> pose = yawPose(2.0 * PI * k / images);
            const cv::Mat picture = kelvo::test::renderOrvixImage(pose, bakedYaw, width, height);
            const std::vector<char> tiff = kelvo::test::writeOrvixImage(picture, OrvixImageForm::Rgb);
            streams.emplace_back(tiff.begin(), tiff.end());
            open.push_back(std::make_unique<std::istringstream>(streams.back()));
            Image image;
            image.name = kelvo::test::orvixImageName(k);
            image.stream = open.back().get();
            image.pose = pose;
            in.images.push_back(image);
        }
        return in;
    }

    // The panorama shows the texture by each cell's true direction, without the baked yaw. It is
    // the reference that the calibration test measures the pictures against.
    void addPanorama(Input& in)
    {
        in.panoramaWidth = cols;
        in.panoramaHeight = rows;
        in.panoramaSampler = [this](int2 p) {
            const cv::Vec3b c = AnalyticTexture::colourAt(direction(p.x, p.y));
            return Imvex::Imaging::Pixel::RGBA32{c[0], c[1], c[2], 255};
        };
    }
};

// JsonCpp throws on text that does not parse, while a missing key reads as 0.
double yawOf(const Output& out)
{
    Json::Value v;
    std::istringstream(out.calibration) >> v;
    return v["yawOffset"].asDouble();
}

} // namespace

TEST(ImvexCamera, ProjectionEqualsOpenCvWithTheAxesMapped)
{
    std::mt19937_64 rng(45);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 1000; ++trial) {
        const double theta = u(rng) * PI, yaw = 0.1 * u(rng);
        std::array<double, 12> pose = yawPose(theta);
        pose[3] = 0.1 * u(rng);
        pose[7] = 0.1 * u(rng);
        pose[11] = 0.1 * u(rng);
        const Camera cam(pose, yaw, 800, 600);
        // x lies between 2 and 4 while the translation adds at most 0.1 per axis, so the point
        // stays in front after the turn.
        double3 p{3.0 + u(rng), u(rng), u(rng)};
        // A point in front of the camera: turn it into the camera's view.
        const double c = std::cos(theta + yaw), s = std::sin(theta + yaw);
        // Turning by +(theta + yaw) undoes the camera's own turn by -(theta + yaw).
        p = {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
        const auto uv = cam.project(cam.toCamera(p));
        ASSERT_TRUE(uv);
        // OpenCV's camera: x right, y down, z forward.
        cv::Matx33d a(0, -1, 0, 0, 0, -1, 1, 0, 0), m;
        cv::Vec3d t;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                m(r, k) = cam.m[static_cast<size_t>(4 * r + k)];
            t[r] = cam.m[static_cast<size_t>(4 * r + 3)];
        }
        // The same axis change is applied to rotation and translation. It maps (x, y, z) to (-y,
        // -z, x), so the camera's forward x becomes OpenCV's z.
        const cv::Matx33d r = a * m;
        const cv::Vec3d tv = a * t;
        cv::Mat rvec;
        cv::Rodrigues(cv::Mat(r), rvec);
        const cv::Matx33d k(cam.f, 0, cam.cx, 0, cam.f, cam.cy, 0, 0, 1);
        std::vector<cv::Point2d> out;
        cv::projectPoints(std::vector<cv::Point3d>{{p.x, p.y, p.z}}, rvec, cv::Mat(tv), cv::Mat(k), cv::noArray(), out);
        EXPECT_NEAR(out[0].x, (*uv)[0], 1e-9) << trial;
        EXPECT_NEAR(out[0].y, (*uv)[1], 1e-9) << trial;
    }
    // Behind the camera there is no pixel.
    const Camera cam(yawPose(0.0), 0.0, 800, 600);
    EXPECT_FALSE(cam.project(double3{-1.0, 0.0, 0.0}));
}

TEST(ImvexColorize, ExactPosesGiveTheTexture)
{
    Scene scene{120, 360};
    Input in = scene.input(8, 0.0);
    in.calibrationMode = 1;
    in.calibrations = {"{\"yawOffset\": 0}"};
    in.images[3].name = "../../x";  // a key, never a path
    // A cell without a point stays uncovered.
    const auto sampler = in.pointSampler;
    // The lambda holds a copy of the old sampler; going through in.pointSampler would make it call
    // itself.
    in.pointSampler = [sampler](int2 c) { return c.x == 7 ? double3{} : sampler(c); };
    const int before = host::imvex::initCount();
    Imvex::Utility::System::initializeCppAMP();
    EXPECT_EQ(host::imvex::initCount(), before + 1);
    const Output out = colorizeScan(std::move(in), nullptr);
    ASSERT_EQ(out.image.width, 360);
    ASSERT_EQ(out.image.height, 120);
    EXPECT_EQ(out.calibrationMode, 1);
    EXPECT_EQ(out.calibration, "{\"yawOffset\": 0}");
    EXPECT_EQ(out.image.metadata.get("imagesDecoded"), "8");
    size_t covered = 0, away = 0, close = 0, uncoveredWithinView = 0;
    // The pictures reach 50 degrees to either side over 800 pixels; over 600 that is atan(1.192 *
    // 599 / 799), about 41.8 degrees. The rows go to 60, so some cells must stay uncovered.
    const double vertical = std::atan(std::tan(50.0 * PI / 180.0) * 599.0 / 799.0);
    for (int row = 0; row < 120; ++row)
        for (int col = 0; col < 360; ++col) {
            const auto& px = out.image.pixels[static_cast<size_t>(row * 360 + col)];
            const double3 d = scene.direction(col, row);
            const double el = std::asin(d.z);
            if (col == 7) {
                EXPECT_EQ(px.a, 0) << row;
                continue;
            }
            // Halfway between two of the eight cameras, 22.5 degrees off axis, the upper edge of
            // the view drops to about 39.5 degrees. That is 0.04 rad below its middle, which the
            // margin of 0.05 takes in.
            if (px.a == 0) {
                // Only what no camera sees is left uncovered.
                if (std::abs(el) < vertical - 0.05)
                    ++uncoveredWithinView;
                continue;
            }
            ASSERT_EQ(px.a, 255);
            EXPECT_LT(std::abs(el), vertical + 0.2);
            ++covered;
            // Near the checker's edges a pixel mixes two squares.
            const double cell = 5.0 * PI / 180.0;
            // Distance to the nearest multiple of 5 degrees, taken on both sides: 9.8 gives -0.2
            // degrees and counts as near, as the limit of 0.01 rad is about 0.57 degrees.
            const auto nearEdge = [cell](double a) { return std::abs(std::remainder(a, cell)) < 0.01; };
            if (nearEdge(std::atan2(d.y, d.x)) || nearEdge(el))
                continue;
            ++away;
            const cv::Vec3b t = AnalyticTexture::colourAt(d);
            // Means of the three channels do not depend on their order in either type.
            const int grey = (px.r + px.g + px.b) / 3, truth = (t[0] + t[1] + t[2]) / 3;
            close += std::abs(grey - truth) <= 2;
        }
    EXPECT_EQ(uncoveredWithinView, 0u);
    EXPECT_EQ(out.image.metadata.get("coveredCells"), std::to_string(covered));
    EXPECT_EQ(close, away);
    // Without this, skipping nearly all cells as edges would let the test pass.
    EXPECT_GT(away, covered / 2);
}

TEST(ImvexColorize, CalibratingRecoversTheBakedYaw)
{
#if defined(__SANITIZE_THREAD__)
    // The system TBB is invisible to ThreadSanitizer: each of the estimate's reads in the
    // workers is a suppressed report, so the sanitizer run calibrates a coarser grid.
    Scene scene{100, 200};
    // A column is 0.031 rad wide here and 0.0031 rad in the full grid; each tolerance is below one
    // column.
    const double tolerance = 0.004;
#else
    Scene scene{1000, 2000};
    const double tolerance = 0.002;
#endif
    Input in = scene.input(8, 0.03);
    scene.addPanorama(in);
    in.serialNumber = "ORVIX-0001";
    in.mountId = "mount-1";
    in.option = false;  // calibration only
    const Output out = colorizeScan(std::move(in), nullptr);
    EXPECT_NEAR(yawOf(out), 0.03, tolerance) << out.calibration;
    EXPECT_EQ(out.image.width, 0);
    EXPECT_TRUE(out.image.pixels.empty());
    Json::Value v;
    std::istringstream(out.calibration) >> v;
    EXPECT_EQ(v["version"].asString(), "standin");
    EXPECT_EQ(v["serialNumber"].asString(), "ORVIX-0001");
    EXPECT_EQ(v["mountId"].asString(), "mount-1");
    EXPECT_EQ(v["images"].asInt(), 8);
    EXPECT_LT(v["score"].asDouble(), 40.0);
}

TEST(ImvexColorize, CalibrationFailures)
{
    // Each block builds a new Input, because the call hands its own over by move.
    Scene scene{60, 120};
    {
        Input in = scene.input(0, 0.0);
        scene.addPanorama(in);
        EXPECT_THROW(colorizeScan(std::move(in), nullptr), CalibrationFailed) << "no images";
    }
    {
        Input in = scene.input(4, 0.0);
        EXPECT_THROW(colorizeScan(std::move(in), nullptr), CalibrationFailed) << "no panorama";
    }
    {
        Input in = scene.input(4, 0.0);
        scene.addPanorama(in);
        // All images share this stream; with none decoded, nothing is left to calibrate with.
        std::istringstream junk("not a picture");
        for (Image& image : in.images)
            image.stream = &junk;
        EXPECT_THROW(colorizeScan(std::move(in), nullptr), CalibrationFailed) << "undecodable";
    }
    {
        Input in = scene.input(2, 0.0);
        in.calibrationMode = 0;
        // Each entry is unusable in its own way: no JSON, a text where a number belongs, and an
        // array in place of an object.
        in.calibrations = {"not json", "{\"yawOffset\": \"x\"}", "[1]"};
        EXPECT_THROW(colorizeScan(std::move(in), nullptr), CalibrationFailed) << "mode 0";
    }
    {
        // Mode 1 without a usable one: no calibration, yaw 0.
        Input in = scene.input(2, 0.0);
        in.calibrationMode = 1;
        const Output out = colorizeScan(std::move(in), nullptr);
        EXPECT_EQ(out.calibration, "");
        // The colouring still runs, with the poses taken as they are.
        EXPECT_EQ(out.image.width, 120);
    }
}

TEST(ImvexColorize, TheCallbackRunsOnTheCallingThreadAndItsExceptionPassesThrough)
{
    Scene scene{40, 80};
    // Cancel does not derive from std::exception, so catching it with its id shows that nothing
    // wrapped or replaced it.
    struct Cancel {
        int id;
    };
    {
        Input in = scene.input(2, 0.0);
        in.calibrationMode = 1;
        try {
            colorizeScan(std::move(in), [](const Imvex::Utility::ProgressStatus&) { throw Cancel{7}; });
            ADD_FAILURE() << "no exception";
        } catch (const Cancel& c) {
            EXPECT_EQ(c.id, 7);
        }
    }
    Input in = scene.input(2, 0.0);
    in.calibrationMode = 1;
    std::vector<double> seen;
    const auto self = std::this_thread::get_id();
    bool elsewhere = false;
    colorizeScan(std::move(in), [&](const Imvex::Utility::ProgressStatus& s) {
        seen.push_back(s.fraction);
        // With |= a single call from another thread is remembered to the end.
        elsewhere |= std::this_thread::get_id() != self;
    });
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(seen.size(), 13u);  // start, decoded, ten tenths, end
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

namespace {

// Left half pure red, right half the texture.
cv::Mat testPicture(int w = 64, int h = 48)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = x < w / 2 ? cv::Vec3b(0, 0, 255)
                                              : AnalyticTexture::colourAt(double3{1.0, 0.02 * x, 0.02 * y});
    return m;
}

std::vector<char> encoded(const cv::Mat& m, const char* ext)
{
    std::vector<uchar> out;
    cv::imencode(ext, m, out);
    return std::vector<char>(out.begin(), out.end());
}

// A TIFF whose header announces w x h pixels of RGB, with a few bytes of data.
std::vector<char> tiffHeader(uint32_t w, uint32_t h)
{
    // II marks little-endian byte order, 42 is the format's fixed number and the first directory
    // starts at offset 8.
    std::vector<char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Tag, type and value, in ascending tag order as TIFF requires; type 3 is 16 bits wide and
    // type 4 is 32. The strip is announced at offset 200 with 16 bytes, whatever w and h say.
    const std::vector<std::array<uint32_t, 3>> entries = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1},
                                                          {262, 3, 2}, {273, 4, 200}, {277, 3, 3}, {278, 4, h},
                                                          {279, 4, 16}};
    const auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8 & 0xFF));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(static_cast<uint32_t>(entries.size()));
    for (const auto& [tag, type, value] : entries) {
        put16(tag);
        put16(type);
        put32(1);
        if (type == 3) {
            // A 16-bit value fills only half of the four-byte field, so the rest is padded.
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    }
    put32(0);
    // The directory ends at 8 + 2 + 9 * 12 + 4 = 122, before the strip at 200, and 200 + 16 gives
    // the 216 bytes.
    b.resize(216, 0);
    return b;
}

} // namespace

TEST(ImvexDecode, FormatsTheStandInReads)
{
    const cv::Mat truth = testPicture();
    struct Case {
        const char* what;
        std::vector<char> bytes;
        double tolerance;  // mean absolute difference on the textured half
    };
    // Lossless forms must match exactly; the mosaics lack colour that has to be interpolated, and
    // JPEG loses detail.
    const std::vector<Case> cases = {
        {"RGB TIFF", kelvo::test::writeOrvixImage(truth, OrvixImageForm::Rgb), 0.0},
        {"tagged TIFF", kelvo::test::writeOrvixImage(truth, OrvixImageForm::TaggedRgb), 0.0},
        {"CFA RGGB", kelvo::test::writeOrvixImage(truth, OrvixImageForm::CfaRggb), 20.0},
        {"CFA BGGR", kelvo::test::writeOrvixImage(truth, OrvixImageForm::CfaBggr), 20.0},
        {"JPEG", encoded(truth, ".jpg"), 12.0},
        {"PNG", encoded(truth, ".png"), 0.0},
    };
    for (const Case& c : cases) {
        const host::imvex::DecodedImage d = host::imvex::decodeImage(c.bytes);
        ASSERT_TRUE(d) << c.what << ": " << d.why;
        ASSERT_EQ(d.bgr.size(), truth.size()) << c.what;
        // Red stays red away from the edges.
        const cv::Vec3b red = d.bgr.at<cv::Vec3b>(24, 10);
        EXPECT_GT(red[2], 230) << c.what;
        EXPECT_LT(red[0], 25) << c.what;
        EXPECT_LT(red[1], 25) << c.what;
        // Keeps 4 pixels away from the red half and 2 from the other borders, where interpolation
        // and JPEG blocks mix neighbours.
        const cv::Rect right(36, 2, 26, 44);
        // NORM_L1 sums over the channels too, so the divisor is 26 * 44 * 3 = 3432.
        const double diff = cv::norm(d.bgr(right), truth(right), cv::NORM_L1) / (right.area() * 3.0);
        EXPECT_LE(diff, c.tolerance + 1e-9) << c.what;
    }
}

TEST(ImvexDecode, WhatItSkips)
{
    const cv::Mat truth = testPicture();
    EXPECT_FALSE(host::imvex::decodeImage(kelvo::test::writeOrvixImage(truth, OrvixImageForm::CfaCompressed)));
    // At three bytes per pixel this would be 30 GB, so the size announced in the header has to be
    // enough for a refusal.
    const host::imvex::DecodedImage huge = host::imvex::decodeImage(tiffHeader(100000, 100000));
    EXPECT_FALSE(huge);
    EXPECT_NE(huge.why.find("100000 x 100000"), std::string::npos) << huge.why;
    std::vector<char> png = encoded(truth, ".png");
    // IHDR width and height at bytes 16 and 20.
    for (const int at : {16, 20}) {
        // Big-endian 0x000186A0 is 100000, written to width and height in turn.
        png[static_cast<size_t>(at)] = 0;
        png[static_cast<size_t>(at + 1)] = 1;
        png[static_cast<size_t>(at + 2)] = static_cast<char>(0x86);
        png[static_cast<size_t>(at + 3)] = static_cast<char>(0xA0);
    }
    EXPECT_FALSE(host::imvex::decodeImage(png));
    EXPECT_FALSE(host::imvex::decodeImage(std::vector<char>{}));
    EXPECT_FALSE(host::imvex::decodeImage(std::vector<char>{'B', 'M', 0, 0}));
    // Cut short: a CFA mosaic, a JPEG (which OpenCV alone would fill with grey).
    for (std::vector<char> cut : {kelvo::test::writeOrvixImage(truth, OrvixImageForm::CfaRggb), encoded(truth, ".jpg")}) {
        // The start of the file survives, so its format can still be recognised and the missing
        // data has to be noticed.
        cut.resize(cut.size() * 2 / 3);
        EXPECT_FALSE(host::imvex::decodeImage(cut));
    }
}
