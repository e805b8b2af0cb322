// The sky: the largest connected region without distance, at least 10,000 pixels of contour
// area, after closing gaps of up to two rows along the image columns.
#include "apd/ApdArtifactsDetection.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <vector>

namespace Tz {

namespace {

constexpr double NO_RETURN_DISTANCE = 0.1;
constexpr double MIN_SKY_AREA = 10000.0;

} // namespace

void ApdArtifactsDetection::detectSky()
{
    skyMask_.release();
    if (distanceImage_.empty())
        return;
    // 1 where the distance is not above 0.1 (also NaN), as an inverted binary threshold gives,
    // made in 8 bits at once instead of through a float image of the full size.
    cv::Mat noReturn;
    cv::compare(distanceImage_, NO_RETURN_DISTANCE, noReturn, cv::CMP_GT);
    cv::bitwise_not(noReturn, noReturn);
    cv::bitwise_and(noReturn, cv::Scalar(1), noReturn);

    const cv::Mat column = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3), cv::Point(-1, -1));
    cv::Mat closed;
    cv::dilate(noReturn, closed, column, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(closed, closed, column, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(closed, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point());
    std::vector<std::pair<double, size_t>> large;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i], false);
        if (area >= MIN_SKY_AREA)
            large.emplace_back(area, i);
    }
    if (large.empty())
        return;
    // Of equal areas the contour found first.
    std::stable_sort(large.begin(), large.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    skyMask_ = cv::Mat::zeros(distanceImage_.size(), CV_16S);
    const std::vector<std::vector<cv::Point>> sky{std::move(contours[large.front().second])};
    cv::drawContours(skyMask_, sky, 0, cv::Scalar(1), cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX, cv::Point());
}

} // namespace Tz
