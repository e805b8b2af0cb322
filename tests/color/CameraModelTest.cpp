// The camera model of a scanner-camera picture: projection of scanner points in the three
// calibration versions, against independent evaluations and OpenCV's cv::projectPoints.
#include "support/KelvoPictureFixture.h"

#include "color/KelvoPicture.h"

#include <opencv2/calib3d.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using kelvo::test::CameraModel;
using Kr_1_1::Vec3d;
using Tz::KelvoPicture;

// A picture with the model set and prepared, without a scan: projection needs neither.
struct Prepared {
    // The raw pointer data is fetched from picture, so picture is kept in the same struct for as
    // long as data is used. prepare has to run before a projection can succeed.
    explicit Prepared(const CameraModel& m) : model(m), picture(new Tz::Picture)
    {
        data = KelvoPicture::get(picture.get());
        Tz::KelvoPictureTestAccess::prepare(*data, model);
    }
    // A camera point in scanner coordinates.
    Vec3d<double> scanner(const Vec3d<double>& camera) const
    {
        // The tests choose points in camera coordinates, where the expected pixel is easy to work
        // out, and move them to scanner coordinates for the call.
        return model.cameraToScanner().transformPoint(camera);
    }
    CameraModel model;
    Kr_1_1::SmartPtr<Tz::Picture> picture;
    KelvoPicture* data = nullptr;
};

// The position away from the origin makes scanner and camera coordinates differ, so a pose applied
// in the wrong direction would show in the pixels.
CameraModel posed(int version)
{
    CameraModel m = CameraModel::looking(version, 0.7, 0.2);
    m.position = Vec3d<double>(0.05, -0.02, 0.3);
    return m;
}

double norm(const Vec3d<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

// At x = y = 0 every correction vanishes: the radial and arctangent factors multiply zero, the
// tangential terms are products of x and y, and the tilt gives 0 / 1. The principal point must
// come out even with all coefficients set.
TEST(CameraModel, APointOnTheAxisLandsOnThePrincipalPoint)
{
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        CameraModel m = posed(version);
        m.atan = {0.1, 0.01, 0.001};
        m.tilt = Vec3d<double>(0.02, -0.01, 0.0);
        m.distortion = {-0.1, 0.01, 1e-3, -1e-3, 0.001};
        const Prepared p(m);
        Vec3d<double> out;
        ASSERT_TRUE(p.data->projectFromScannerCoordsCalib(p.scanner({0, 0, 7.5}), out, false));
        EXPECT_NEAR(out.x, m.cx, 1e-9);
        EXPECT_NEAR(out.y, m.cy, 1e-9);
    }
}

TEST(CameraModel, OpenCVProjectEqualsProjectPoints)
{
    cv::Mat k = (cv::Mat_<double>(3, 3) << 1400.5, 0, 960.25, 0, 1390.75, 540.5, 0, 0, 1);
    cv::Mat dist = (cv::Mat_<double>(5, 1) << -0.12, 0.03, 1.5e-3, -0.8e-3, -0.004);
    const KelvoPicture::OpenCVData d(k, dist);
    // The 5 by 1 matrix becomes a flat vector in OpenCV's order: two radial coefficients, two
    // tangential ones, then the third radial one.
    EXPECT_EQ(d.distortion, (std::vector<double>{-0.12, 0.03, 1.5e-3, -0.8e-3, -0.004}));
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> xy(-1.5, 1.5), z(0.5, 20.0);
    std::vector<cv::Point3d> points;
    for (int i = 0; i < 1000; ++i) {
        const double zz = z(rng);
        // Scaling by the depth bounds the normalised coordinates to 0.9 in x and 0.6 in y at any
        // distance.
        points.emplace_back(xy(rng) * zz * 0.6, xy(rng) * zz * 0.4, zz);
    }
    std::vector<cv::Point2d> ref;
    // Rotation and translation are zero because project takes points that are already in camera
    // coordinates.
    cv::projectPoints(points, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), k, dist, ref);
    double worst = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        Vec3d<double> out;
        d.project({points[i].x, points[i].y, points[i].z}, out, true);
        worst = std::max({worst, std::fabs(out.x - ref[i].x), std::fabs(out.y - ref[i].y)});
        // The third output is the factor applied to x and y, the inverse depth, and not the depth
        // itself.
        EXPECT_DOUBLE_EQ(out.z, 1.0 / points[i].z);
    }
    EXPECT_LT(worst, 1e-9);

    // z = 0 is taken unscaled; without distortion the plain pinhole.
    Vec3d<double> out;
    d.project({0.1, -0.2, 0.0}, out, false);
    EXPECT_DOUBLE_EQ(out.z, 1.0);
    // The expected pixel is 140.05 + 960.25 = 1100.3 in x and -278.15 + 540.5 = 262.35 in y.
    EXPECT_DOUBLE_EQ(out.x, 0.1 * 1400.5 + 960.25);
    EXPECT_DOUBLE_EQ(out.y, -0.2 * 1390.75 + 540.5);
}

TEST(CameraModel, ArctangentTermAndSensorTiltAsTheFormulasSay)
{
    struct Case {
        std::vector<double> atan;
        Vec3d<double> tilt;
    };
    // The cases take the arctangent term alone, the tilt alone and both together. The last has
    // only two coefficients and expects the plain pinhole.
    for (const Case& c : {Case{{0.1, 0.01, 0.001}, {0, 0, 0}}, Case{{}, {0.02, -0.01, 0}},
                          Case{{0.1, 0.01, 0.001}, {0.02, -0.01, 0}}, Case{{0.1, 0.01}, {0, 0, 0}}}) {
        CameraModel m = posed(1);
        m.atan = c.atan;
        m.tilt = c.tilt;
        const Prepared p(m);
        for (const Vec3d<double>& cam : {Vec3d<double>(0.4, -0.3, 2.0), Vec3d<double>(-1.1, 0.7, 3.0)}) {
            double x = cam.x / cam.z, y = cam.y / cam.z;
            if (c.atan.size() >= 3) {
                const double r2 = x * x + y * y;
                // For the point (0.4, -0.3, 2.0) r2 is 0.04 + 0.0225 = 0.0625, the polynomial is
                // about 0.00629 and the factor about 1.002.
                const double f =
                    1.0 + std::atan(c.atan[0] * r2 + c.atan[1] * r2 * r2 + c.atan[2] * r2 * r2 * r2) / 3.1415;
                x *= f;
                y *= f;
            }
            // The tilt comes after the arctangent factor and before the focal length; in another
            // order the two would give different pixels. A tilt of zero leaves the coordinate as
            // it is.
            x = std::hypot(c.tilt.x, 1.0) * x / (c.tilt.x * x + 1.0);
            y = std::hypot(c.tilt.y, 1.0) * y / (c.tilt.y * y + 1.0);
            Vec3d<double> out;
            ASSERT_TRUE(p.data->projectFromScannerCoordsCalib(p.scanner(cam), out, false));
            EXPECT_NEAR(out.x, m.fx * x + m.cx, 1e-9);
            EXPECT_NEAR(out.y, m.fy * y + m.cy, 1e-9);
        }
    }
}

TEST(CameraModel, InqPositionForScanPoint)
{
    for (int version : {0, 2}) {
        SCOPED_TRACE(version);
        const Prepared p(posed(version));
        const CameraModel& m = p.model;
        // Weight and pixel are reset to -1 and (-7, -7) before each call, values the checks can
        // recognise later as outputs the method did not write. A null flag pointer asks for the
        // normal, weighted answer.
        const auto ask = [&](const Vec3d<double>& cam, bool* only, double& weight, Kr_1_1::SVec2d<int>& pixel) {
            const Vec3d<double> s = p.scanner(cam);
            weight = -1.0;
            pixel = {-7, -7};
            Vec3d<double> projected;
            return p.data->inqPositionForScanPoint(s, norm(s), &projected, &pixel, &weight, only);
        };
        double w;
        Kr_1_1::SVec2d<int> px;
        // In front of the camera near the axis: the pixel, weight 1.
        ASSERT_TRUE(ask({0.013, 0.023, 5.0}, nullptr, w, px));
        EXPECT_EQ(w, 1.0);
        // 0.0026 is 0.013 / 5 and 0.0046 is 0.023 / 5. The pixel is the rounded position, not the
        // truncated one.
        EXPECT_EQ(px.x, static_cast<int>(std::round(m.cx + m.fx * 0.0026)));
        EXPECT_EQ(px.y, static_cast<int>(std::round(m.cy + m.fy * 0.0046)));
        // Behind the camera: weight 0; with projectOnly it passes, weight untouched.
        EXPECT_FALSE(ask({0.0, 0.0, -5.0}, nullptr, w, px));
        EXPECT_EQ(w, 0.0);
        bool only = true;
        EXPECT_TRUE(ask({0.0, 0.0, -5.0}, &only, w, px));
        EXPECT_EQ(w, -1.0);
        // The call succeeds without giving a pixel, so a caller using projectOnly cannot take
        // success as proof that the pixel was set.
        EXPECT_EQ(px.x, -7);
        // Outside the cone: weight 0.
        EXPECT_FALSE(ask({5.0, 0.0, 1.0}, nullptr, w, px));
        EXPECT_EQ(w, 0.0);
        // u rounding to width is outside (weight untouched), width - 1 inside. Undistorted
        // x positions at z = 1 (version 2 without distortion coefficients is a pinhole).
        const double z = 10.0;
        // Inverts the pinhole for a wanted column u, with y = 0 so that the row stays at the
        // principal point and only the column decides.
        const auto atU = [&](double u) { return Vec3d<double>((u - m.cx) / m.fx * z, 0.0, z); };
        // For a width of 100, 99.500001 would round to 100 and lie outside, while 99.499999 rounds
        // to 99, the last column.
        EXPECT_FALSE(ask(atU(m.width - 0.5 + 1e-6), nullptr, w, px));
        EXPECT_EQ(w, -1.0);
        EXPECT_TRUE(ask(atU(m.width - 0.5 - 1e-6), nullptr, w, px));
        EXPECT_EQ(px.x, m.width - 1);
        // 1e-12 m before the camera plane, with projectOnly: no undefined conversion.
        EXPECT_FALSE(ask({0.3, 0.2, 1e-12}, &only, w, px));
        // (Version 2 takes z = 0 unscaled.)
        if (version == 0) {
            EXPECT_FALSE(ask({0.3, 0.2, 0.0}, &only, w, px));
        }
        // 0.3 / 1e-12 is 3e11 even before the focal length is applied, more than an int holds, so
        // the point has to be refused before the pixel is converted.
        EXPECT_FALSE(ask({0.3, 0.2, 1e-12}, nullptr, w, px));
        EXPECT_EQ(w, 0.0);
    }
}

TEST(CameraModel, AnUnpreparedPictureProjectsNothing)
{
    Kr_1_1::SmartPtr<Tz::Picture> picture(new Tz::Picture);
    KelvoPicture* data = KelvoPicture::get(picture.get());
    Vec3d<double> out;
    EXPECT_FALSE(data->projectFromScannerCoordsCalib({0, 0, 1}, out, true));
    double w = -1.0;
    bool only = true;
    // The null outputs for projection and pixel are accepted. Unlike a point behind the camera, a
    // picture that is not prepared fails even with projectOnly set, and its weight becomes 0.
    EXPECT_FALSE(data->inqPositionForScanPoint({0, 0, 1}, 1.0, nullptr, nullptr, &w, &only));
    EXPECT_EQ(w, 0.0);

    // Prepared, then invalidated: nothing again.
    Tz::KelvoPictureTestAccess::prepare(*data, posed(0));
    EXPECT_TRUE(data->projectFromScannerCoordsCalib(posed(0).cameraToScanner().transformPoint({0, 0, 3}), out, false));
    // Invalidation clears the prepared flag, and the projection that worked one line earlier fails
    // again.
    data->invalidatePrepareForColorize();
    EXPECT_FALSE(data->getCachedV6Values().prepared);
    EXPECT_FALSE(data->projectFromScannerCoordsCalib(posed(0).cameraToScanner().transformPoint({0, 0, 3}), out, false));
}

TEST(CameraModel, PixelToRayToPixel)
{
    CameraModel m = posed(2);
    m.fx = m.fy = 800.0;
    m.distortion = {-0.1, 0.01, 1e-3, 1e-3, 0.0};
    const Prepared p(m);
    double worst = 0.0;
    // The strides 37 and 41 sample the whole picture coarsely, so columns and rows near the edges,
    // where the distortion is strongest, are included.
    for (int v = 0; v < m.height; v += 37)
        for (int u = 0; u < m.width; u += 41) {
            Vec3d<double> ray;
            ASSERT_TRUE(p.data->projectPictureCoordinates(u, v, ray));
            Vec3d<double> back;
            ASSERT_TRUE(p.data->projectFromScannerCoordsCalib(ray, back, false));
            worst = std::max({worst, std::fabs(back.x - u), std::fabs(back.y - v)});
        }
    // The distortion polynomial has no simple closed inverse, hence a thousandth of a pixel here
    // against 1e-9 for the affine model below.
    EXPECT_LT(worst, 1e-3);
    // Without distortion the undistortion is the plain inverse of the pinhole.
    const Kr_1_1::SVec2d<double> n = p.data->undistortPointOpenCV({100.0, 50.0}, false);
    EXPECT_NEAR(n.x, (100.0 - m.cx) / m.fx, 1e-6);
    EXPECT_NEAR(n.y, (50.0 - m.cy) / m.fy, 1e-6);

    // Versions 0 and 1 without the arctangent term and the tilt close exactly.
    const Prepared affine(posed(0));
    Vec3d<double> ray, back;
    ASSERT_TRUE(affine.data->projectPictureCoordinates(123, 45, ray));
    ASSERT_TRUE(affine.data->projectFromScannerCoordsCalib(ray, back, false));
    EXPECT_NEAR(back.x, 123.0, 1e-9);
    EXPECT_NEAR(back.y, 45.0, 1e-9);
}

// The method is called on one shared prepared picture from all threads, so any scratch state kept
// in it would show up as a difference from the serial run.
TEST(CameraModel, EightThreadsGiveTheSerialResults)
{
    CameraModel m = posed(2);
    m.distortion = {-0.1, 0.01, 1e-3, 1e-3, 0.0};
    const Prepared p(m);
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::vector<Vec3d<double>> points(4000);
    for (auto& q : points)
        q = Vec3d<double>(u(rng), u(rng), u(rng));
    struct Answer {
        bool ok;
        Kr_1_1::SVec2d<int> pixel;
        double weight;
    };
    const auto run = [&](std::vector<Answer>& out) {
        out.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            // Every answer starts from the same values, so outputs the method leaves alone also
            // compare equal between the runs.
            out[i] = {false, {-1, -1}, -1.0};
            out[i].ok = p.data->inqPositionForScanPoint(points[i], norm(points[i]), nullptr, &out[i].pixel,
                                                        &out[i].weight, nullptr);
        }
    };
    std::vector<Answer> serial;
    run(serial);
    std::vector<std::vector<Answer>> parallel(8);
    std::vector<std::thread> threads;
    // Each thread writes to its own result vector and only reads the points. The outer vector has
    // its final size before the first thread starts, so the references stay valid until the joins.
    for (auto& r : parallel)
        threads.emplace_back([&run, &r] { run(r); });
    for (auto& t : threads)
        t.join();
    int hits = 0;
    for (const Answer& a : serial)
        hits += a.ok;
    // Most points of the cube may miss the picture; without enough hits the comparison would cover
    // little more than refusals.
    EXPECT_GT(hits, 20);
    for (const auto& r : parallel)
        for (size_t i = 0; i < serial.size(); ++i) {
            ASSERT_EQ(r[i].ok, serial[i].ok);
            ASSERT_EQ(r[i].pixel, serial[i].pixel);
            ASSERT_EQ(r[i].weight, serial[i].weight);
        }
}
