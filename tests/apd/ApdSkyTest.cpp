// The sky mask on distance images made in the test. A w x h block of no-return pixels has the
// contour area (w - 1)(h - 1): 101 x 101 is 10,000, 100 x 101 is 9,900.
#include "apd/ApdArtifactsDetection.h"

#include "support/ApdDetectionAccess.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using Access = Tz::ApdArtifactsDetectionTestAccess;

// A distance image of valid distances (4 m) with the given blocks without distance.
cv::Mat distances(cv::Size size, const std::vector<cv::Rect>& sky)
{
    cv::Mat d(size, CV_32F, cv::Scalar(4.0));
    for (const cv::Rect& r : sky)
        d(r).setTo(0.0);
    return d;
}

cv::Mat skyOf(const cv::Mat& distance)
{
    auto d = Access::blank();
    Access::distanceImage(*d) = distance;
    Access::detectSky(*d);
    return Access::skyMask(*d);
}

// The mask as 8-bit 0/1.
cv::Mat ones(const cv::Mat& mask)
{
    cv::Mat m;
    mask.convertTo(m, CV_8U);
    return m;
}

// Independent of the detection: the largest 8-connected component of the image closed along
// its columns.
cv::Mat largestClosedComponent(const cv::Mat& distance)
{
    cv::Mat noReturn = distance <= 0.1;
    cv::Mat closed;
    cv::morphologyEx(noReturn, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (best == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
            best = i;
    cv::Mat m = labels == best;
    return m / 255;
}

} // namespace

TEST(ApdSky, LargestRegionOfAtLeastTenThousand)
{
    const cv::Size size(400, 500);
    const cv::Rect large(10, 10, 151, 201), small(200, 300, 101, 121);  // 30,000 and 12,000
    const struct {
        const char* what;
        std::vector<cv::Rect> sky;
        std::vector<cv::Rect> want;  // the mask's pixels; none: the mask is empty
    } cases[] = {
        {"no pixel without distance", {}, {}},
        {"two regions: the larger only", {large, small}, {large}},
        {"10,000 is sky", {cv::Rect(5, 5, 101, 101)}, {cv::Rect(5, 5, 101, 101)}},
        {"9,999 is not", {cv::Rect(5, 5, 100, 102)}, {}},
        {"9,900 is not", {cv::Rect(5, 5, 100, 101)}, {}},
        {"touching the image border", {cv::Rect(0, 0, 400, 60)}, {cv::Rect(0, 0, 400, 60)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat mask = skyOf(distances(size, c.sky));
        if (c.want.empty()) {
            EXPECT_TRUE(mask.empty());
            continue;
        }
        ASSERT_EQ(mask.type(), CV_16S);
        ASSERT_EQ(mask.size(), size);
        const cv::Mat want = (distances(size, c.want) == 0) / 255;
        EXPECT_EQ(cv::countNonZero(ones(mask) != want), 0);
    }
    // An empty distance image gives an empty mask.
    EXPECT_TRUE(skyOf(cv::Mat()).empty());
}

TEST(ApdSky, GapsOfUpToTwoRowsClose)
{
    // A band 60 wide: 200 rows, a gap, then 150 rows (9,000 of area alone, no sky by itself).
    const cv::Size size(100, 400);
    for (const int gap : {1, 2, 3}) {
        SCOPED_TRACE(gap);
        const cv::Rect upper(20, 10, 60, 200), lower(20, 210 + gap, 60, 150);
        const cv::Mat mask = skyOf(distances(size, {upper, lower}));
        ASSERT_FALSE(mask.empty());
        const cv::Mat m = ones(mask);
        EXPECT_EQ(cv::countNonZero(m(upper)), upper.area());
        EXPECT_EQ(cv::countNonZero(m(cv::Rect(20, 210, 60, gap))), gap < 3 ? 60 * gap : 0);
        EXPECT_EQ(cv::countNonZero(m(lower)), gap < 3 ? lower.area() : 0);
    }
}

TEST(ApdSky, HolesAreFilled)
{
    const cv::Size size(300, 300);
    cv::Mat d = distances(size, {cv::Rect(20, 20, 200, 200)});
    d(cv::Rect(80, 80, 30, 40)).setTo(7.0);  // a building inside the sky
    const cv::Mat m = ones(skyOf(d));
    EXPECT_EQ(cv::countNonZero(m), 200 * 200);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(80, 80, 30, 40))), 30 * 40);
}

TEST(ApdSky, EqualsTheLargestComponentOfTheClosedImage)
{
    const cv::Size size(360, 300);
    std::vector<cv::Mat> fixtures;
    // An L of two overlapping blocks with a one-row gap.
    fixtures.push_back(distances(size, {cv::Rect(10, 10, 200, 60), cv::Rect(10, 71, 60, 150)}));
    // A filled ellipse beside a smaller block.
    {
        cv::Mat d(size, CV_32F, cv::Scalar(9.0));
        cv::ellipse(d, cv::Point(150, 150), cv::Size(120, 70), 30.0, 0.0, 360.0, cv::Scalar(0.0), cv::FILLED);
        d(cv::Rect(300, 10, 40, 40)).setTo(0.0);
        fixtures.push_back(d);
    }
    // A triangle and scattered no-return pixels.
    {
        cv::Mat d(size, CV_32F, cv::Scalar(3.0));
        const std::vector<cv::Point> triangle{{20, 280}, {340, 280}, {180, 40}};
        cv::fillConvexPoly(d, triangle, cv::Scalar(0.05));
        for (int i = 0; i < 50; ++i)
            d.at<float>((i * 37) % 30, (i * 53) % 360) = 0.0f;
        fixtures.push_back(d);
    }
    for (size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(i);
        const cv::Mat mask = skyOf(fixtures[i]);
        ASSERT_FALSE(mask.empty());
        EXPECT_EQ(cv::countNonZero(ones(mask) != largestClosedComponent(fixtures[i])), 0);
    }
}
