// Interpolation rows, rows to ignore and the artifact type, on masks and images made here.
// Defaults: margin 5, run length 10, spacing 100, block height 10, step 40, fraction 0.2,
// uniform width 24, reference variation 15.
#include "apd/ApdArtifactsDetection.h"

#include "support/ApdDetectionAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <unordered_set>

namespace {

using Access = Tz::ApdArtifactsDetectionTestAccess;
using S = Tz::ApdArtifactCompensationSettings;
using Tz::ApdArtifact;
using Rows = std::set<int>;

constexpr int R = 250, W = 100;

// A detection over an R x W image of 500 with sky where `sky` says (image rows, all columns
// from `fromColumn`).
std::unique_ptr<Tz::ApdArtifactsDetection> withSky(const std::vector<std::pair<int, int>>& sky, int fromColumn = 0)
{
    auto d = Access::blank();
    Access::scanlineImage(*d) = cv::Mat(R, W, CV_16S, cv::Scalar(500));
    Access::skyMask(*d) = cv::Mat::zeros(R, W, CV_16S);
    for (const auto& [first, end] : sky)
        Access::skyMask(*d)(cv::Range(first, end), cv::Range(fromColumn, W)).setTo(1);
    return d;
}

ApdArtifact rowsOf(const Tz::ApdArtifactsDetection& d, ApdArtifact a)
{
    Access::determineRows(d, a);
    return a;
}

Rows sorted(const std::unordered_set<int>& rows) { return Rows(rows.begin(), rows.end()); }

Rows range(int first, int end)
{
    Rows r;
    for (int y = first; y < end; ++y)
        r.insert(y);
    return r;
}

} // namespace

TEST(ApdRows, InterpolationRowsFill)
{
    const struct {
        int from, to, spacing;
        Rows want;
    } cases[] = {
        {0, 120, 50, {40, 80, 120}},
        {0, 100, 100, {100}},
        {0, 5, 2, {2, 3, 5}},   // 5/3 and 10/3 rounded
        {0, 3, 2, {2, 3}},      // 1.5 rounds away from zero
        {7, 7, 10, {}},
        {9, 4, 10, {}},
        {10, 11, 100, {11}},
    };
    for (const auto& c : cases) {
        Rows rows;
        Access::insertInterpolationRows(rows, c.from, c.to, c.spacing);
        EXPECT_EQ(rows, c.want) << c.from << " -> " << c.to << " by " << c.spacing;
    }
}

TEST(ApdRows, SkyRunsAndTargetRanges)
{
    const ApdArtifact plain(10, 20);
    // No mask: row 0 only, nothing ignored.
    {
        auto d = Access::blank();
        const ApdArtifact a = rowsOf(*d, plain);
        EXPECT_EQ(a.rows, Rows{0});
        EXPECT_TRUE(a.rowsToIgnore.empty());
    }
    // Sky only beyond the margin (columns 26 on; the artifact's widened columns are 5 .. 24):
    // rows at most 100 apart down to R - 1.
    EXPECT_EQ(rowsOf(*withSky({{0, 40}}, 26), plain).rows, (Rows{0, 83, 166, 249}));
    {
        const ApdArtifact a = rowsOf(*withSky({{0, 40}}, 24), plain);  // one column inside
        EXPECT_EQ(a.rows, (Rows{0, 39, 109, 179, 249}));
        EXPECT_EQ(sorted(a.rowsToIgnore), range(0, 40));
    }
    // A run of exactly 10 rows is none, 11 rows are one; all of them are ignored either way.
    {
        const ApdArtifact ten = rowsOf(*withSky({{100, 110}}), plain);
        EXPECT_EQ(ten.rows, (Rows{0, 83, 166, 249}));
        EXPECT_EQ(sorted(ten.rowsToIgnore), range(100, 110));
        const ApdArtifact eleven = rowsOf(*withSky({{100, 111}}), plain);
        EXPECT_EQ(eleven.rows, (Rows{0, 100, 110, 180, 249}));
        EXPECT_EQ(sorted(eleven.rowsToIgnore), range(100, 111));
    }
    // A target range overlapping two sky runs joins both; a lone one is a run of its own.
    {
        ApdArtifact bright(10, 20);
        bright.targetRows = {{60, 130}, {200, 210}};
        const ApdArtifact a = rowsOf(*withSky({{50, 71}, {120, 141}}), bright);
        EXPECT_EQ(a.rows, (Rows{0, 50, 140, 200, 210, 249}));
        EXPECT_EQ(a.targetRows, bright.targetRows);
    }
    // A target range inside one run, and one containing a run.
    {
        ApdArtifact inside(10, 20), around(10, 20);
        inside.targetRows = {{55, 60}};
        around.targetRows = {{40, 80}};
        EXPECT_EQ(rowsOf(*withSky({{50, 71}}), inside).rows, (Rows{0, 50, 70, 160, 249}));
        EXPECT_EQ(rowsOf(*withSky({{50, 71}}), around).rows, (Rows{0, 40, 80, 165, 249}));
    }
}

// Rows to ignore on a span 0 .. L - 1 of an image whose step between region columns grows
// with the row (row y steps by y), every step above the threshold.
TEST(ApdRows, IgnoredBlocksPerSpan)
{
    const auto ignored = [](int length, double fraction, int blockHeight, bool startsAtTarget) {
        auto d = Access::blank();
        Access::settings(*d)->set<double>(S::MAX_IGNORED_BLOCK_FRACTION, fraction);
        Access::settings(*d)->set<int32_t>(S::IGNORE_BLOCK_HEIGHT, blockHeight);
        Access::settings(*d)->set<int32_t>(S::IGNORE_STEP_THRESHOLD, -1);
        cv::Mat image(length, 40, CV_16S, cv::Scalar(0));
        for (int y = 0; y < length; ++y)
            image(cv::Range(y, y + 1), cv::Range(15, 40)).setTo(y);
        Access::scanlineImage(*d) = image;
        ApdArtifact a(10, 20, Tz::ApdArtifactOrigin::HighReflectivity, Tz::ApdArtifactType::PerColumn, {0, length - 1});
        if (startsAtTarget)
            a.targetRows = {{0, 5}};
        Access::determineRowsToIgnore(*d, a, {});
        return sorted(a.rowsToIgnore);
    };
    // 0.99 is capped at 0.95: at least 2 / 0.05 + 0.5 = 40 blocks (10 rows each here, though
    // the block height asks for 100), of which the two with the smallest steps stay.
    EXPECT_EQ(ignored(400, 0.99, 100, false), range(20, 400));
    // A span of fewer rows than blocks: a block per row.
    EXPECT_EQ(ignored(20, 0.99, 100, false), range(1, 20));
    // The default fraction: ten blocks of ten, the two largest steps go.
    EXPECT_EQ(ignored(100, 0.2, 10, false), range(80, 100));
    // No fraction: none goes.
    EXPECT_TRUE(ignored(100, 0.0, 10, false).empty());
    // A span that begins at a bright target may lose every block.
    EXPECT_EQ(ignored(100, 0.2, 10, true), range(0, 100));
}

TEST(ApdRows, OnlyBlocksWithLargeStepsAreIgnored)
{
    auto d = withSky({});
    cv::Mat& image = Access::scanlineImage(*d);
    image(cv::Range(50, 60), cv::Range(15, 21)).setTo(600);  // a step of 100 inside the artifact
    image(cv::Range(120, 130), cv::Range(15, 21)).setTo(530);  // 30: below the threshold
    ApdArtifact a(10, 20, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::PerColumn, {0, 99, 199});
    Access::determineRowsToIgnore(*d, a, {});
    EXPECT_EQ(sorted(a.rowsToIgnore), range(50, 60));

    // A span whose middle row is sky is left alone: its steps are not looked at.
    Access::skyMask(*d).row(149).setTo(1);  // the middle of the span 99 .. 199
    image(cv::Range(100, 110), cv::Range(15, 21)).setTo(900);
    ApdArtifact b(10, 20, Tz::ApdArtifactOrigin::Sun, Tz::ApdArtifactType::PerColumn, {0, 99, 199});
    const std::vector<int> sky = Access::determineSkyRows(*d, b);
    EXPECT_EQ(sky, std::vector<int>{149});
    Access::determineRowsToIgnore(*d, b, sky);
    Rows want = range(50, 60);
    want.insert(149);
    EXPECT_EQ(sorted(b.rowsToIgnore), want);
}

TEST(ApdRows, ArtifactType)
{
    auto d = Access::blank();
    std::vector<float>& refs = Access::refRefls(*d);
    refs.assign(100, 1000.0f);
    // Outliers at the artifact's first and last columns do not count.
    refs[40] = 5000.0f;
    refs[49] = 0.0f;
    const auto typeOf = [&](int first, int end) { return Access::determineArtifactType(*d, ApdArtifact(first, end)); };
    using T = Tz::ApdArtifactType;
    EXPECT_EQ(typeOf(40, 50), T::Uniform);
    refs[45] = 1014.0f;  // an inner spread of 14
    EXPECT_EQ(typeOf(40, 50), T::Uniform);
    refs[45] = 1015.0f;  // 15 is not below 15
    EXPECT_EQ(typeOf(40, 50), T::PerColumn);
    // Three columns: per column whatever the reference; wider than 24: uniform whatever it.
    EXPECT_EQ(typeOf(60, 63), T::PerColumn);
    EXPECT_EQ(typeOf(20, 45), T::Uniform);
    EXPECT_EQ(typeOf(40, 64), T::PerColumn);  // 24 wide: the inner spread decides
}
