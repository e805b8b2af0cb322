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
    cv::Mat noReturn;
    cv::threshold(distanceImage_, noReturn, NO_RETURN_DISTANCE, 1.0, cv::THRESH_BINARY_INV);
    noReturn.convertTo(noReturn, CV_8U, 1.0, 0.0);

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
