#pragma once
// The correction table that a scan's reference picture gives for an 8-bit BGR image, computed
// independently from the image's pixels (three values a pixel, red first, column by column).
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvo::test {

inline std::vector<short> expectedReferenceTable(const cv::Mat& m)
{
    const int R = m.rows, C = m.cols;
    double mx[3] = {0, 0, 0};
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < C; ++x)
            for (int k = 0; k < 3; ++k)
                mx[k] = std::max<double>(mx[k], m.at<cv::Vec3b>(y, x)[k]);
    const cv::Vec3b ctr = m.at<cv::Vec3b>(R / 2, C / 2);
    double D = 0;
    for (int k = 0; k < 3; ++k)
        D = std::max(D, mx[k] / ctr[k]);
    std::vector<short> t(size_t(R) * C * 3);
    for (int x = 0; x < C; ++x)
        for (int y = 0; y < R; ++y)
            for (int c = 0; c < 3; ++c) {
                const int k = 2 - c;
                const int p = m.at<cv::Vec3b>(y, x)[k];
                double v = p == 0 ? 32767.0 : std::clamp(256.0 * (D * ctr[k] / p - 1.0), -32768.0, 32767.0);
                t[(size_t(x) * R + y) * 3 + c] = static_cast<short>(std::trunc(v));
            }
    return t;
}

} // namespace kelvo::test
