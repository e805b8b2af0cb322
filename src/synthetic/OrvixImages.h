#pragma once
// Synthetic pictures of the panoramic camera accessory: an analytic texture on the sphere of
// directions, rendered through the stand-in imaging library's camera, written as TIFF (RGB,
// RGB with raw-format tags, or a 16-bit CFA mosaic). The raw-record command and the tests
// use them.
#include "host/base/Vec.h"
#include "host/imvex/Imvex.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

// Direction -> colour: smooth bands in azimuth and elevation and, optionally, a 5 degree
// checker on top, so that a yaw error of 0.01 rad shows. Never pure white. The accessory's
// images have the checker; the built-in camera's pictures (CameraScene) are smooth unless
// asked.
struct AnalyticTexture {
    bool checker = false;
    // Red, green, blue in 0..254 (not rounded).
    Kr_1_1::Vec3d<double> colour(const Kr_1_1::Vec3d<double>& direction) const;
    // With the checker: blue, green, red.
    static cv::Vec3b colourAt(const double3& direction);
};

// The picture an accessory image of that pose (3 x 4 row-major, as the index gives it) shows
// of the texture when the accessory sits turned by `yaw` on its mount; horizontal field of
// view `hfov` (radians).
cv::Mat renderOrvixImage(const std::array<double, 12>& pose, double yaw, int width, int height,
                         double hfov = 100.0 * 3.14159265358979323846 / 180.0);

enum class OrvixImageForm {
    Rgb,        // 8-bit RGB
    TaggedRgb,  // 8-bit RGB with DNG version and black and white level tags
    CfaRggb,    // 16-bit CFA, pattern RGGB, black 256, white 65000
    CfaBggr,    // 16-bit CFA, pattern BGGR
    CfaCompressed,  // as CfaRggb, LZW compressed (the decoder skips it)
};

// The TIFF bytes of a BGR picture.
std::vector<char> writeOrvixImage(const cv::Mat& bgr, OrvixImageForm form);

// The index text of images named imgKK.tif (KK = 00, 01, ...), image k at k steps of 2 pi / n.
std::string orvixIndexText(int n, const std::string& serial = "ORVIX-0001", const std::string& mount = "mount-1");
// imgKK.tif
std::string orvixImageName(int k);

} // namespace kelvo::test
