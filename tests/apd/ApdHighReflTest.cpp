// The high-reflectivity search step by step on hand-made sequences and images, then end to end
// on scenes with bright targets.
#include "apd/ApdHighReflectivity.h"

#include "apd/ApdArtifactsDetection.h"
#include "host/base/Exceptions.h"
#include "host/testkit/RecordBuilder.h"
#include "support/ApdDetectionAccess.h"
#include "synthetic/ApdScene.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <queue>
#include <random>
#include <thread>

namespace {

using namespace Tz::apd::detail;
using Access = Tz::ApdArtifactsDetectionTestAccess;
using kelvo::test::ApdScene;
using kelvo::test::ApdSceneOptions;

std::vector<float> values(std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> v;
    for (const auto& [count, value] : runs)
        v.insert(v.end(), static_cast<size_t>(count), value);
    return v;
}

} // namespace

TEST(ApdHighReflDips, TableOfSequences)
{
    const std::set<Tz::ApdArtifact> sun{Tz::ApdArtifact(8, 12)};
    const struct {
        const char* name;
        std::vector<float> x;
        bool skipSun;
        std::vector<Dip> want;
    } cases[] = {
        {"flat", values({{30, 1000}}), true, {}},
        // sd 0: h = 1000 - 4 x 1 = 996; 996 is not below it, 995 is.
        {"constant window, at h", values({{10, 1000}, {1, 996}, {9, 1000}}), true, {}},
        {"constant window, below h", values({{10, 1000}, {1, 995}, {9, 1000}}), true, {{10, 11}}},
        {"no recovery", values({{10, 1000}, {10, 990}}), true, {}},
        {"longer than n / 4", values({{10, 1000}, {11, 990}, {19, 1000}}), true, {}},
        {"exactly n / 4", values({{10, 1000}, {10, 990}, {20, 1000}}), true, {{10, 20}}},
        {"in the sun, skipped", values({{10, 1000}, {1, 990}, {9, 1000}}), true, {}},
        {"in the sun, recorded", values({{10, 1000}, {1, 990}, {9, 1000}}), false, {{10, 11}}},
        // The follow-on dip keeps mid and h of the first: 990 < 996 again two lines on.
        {"follow-on", values({{10, 1000}, {1, 990}, {1, 1000}, {1, 990}, {10, 1000}}), true, {{10, 11}, {12, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<Tz::ApdArtifact> none;
        const bool sunCase = std::string(c.name).find("sun") != std::string::npos;
        EXPECT_EQ(findReflectanceDips(c.x, sunCase ? sun : none, c.skipSun, 4.0), c.want);
    }
    // Too short for a window and its value: nothing, and nothing read beyond (ASan).
    for (int n = 0; n <= 11; ++n) {
        const std::vector<float> x(static_cast<size_t>(n), 0.0f);
        std::vector<float> low = x;
        if (n > 0)
            low.back() = -100.0f;
        EXPECT_TRUE(findReflectanceDips(std::span(x.data(), x.size()), {}, true, 4.0).empty()) << n;
        EXPECT_TRUE(findDipsBothWays(std::span(low.data(), low.size()), {}, true, 4.0).empty()) << n;
    }
}

TEST(ApdHighReflDips, BackwardDipsMapToTheLowLines)
{
    // Lines 3 and 4 are low but have no 10-value window before them: only the reversed search
    // sees them, and maps them back to (3, 5).
    const std::vector<float> x = values({{3, 1000}, {2, 990}, {15, 1000}});
    EXPECT_TRUE(findReflectanceDips(x, {}, true, 4.0).empty());
    EXPECT_EQ(findDipsBothWays(x, {}, true, 4.0), (std::vector<Dip>{{3, 5}}));
    // The mirrored sun artifact covers them in the reversed order.
    EXPECT_TRUE(findDipsBothWays(x, {Tz::ApdArtifact(2, 6)}, true, 4.0).empty());
    // A dip both ways is listed twice: forward first.
    const std::vector<float> y = values({{10, 1000}, {2, 990}, {10, 1000}});
    EXPECT_EQ(findDipsBothWays(y, {}, true, 4.0), (std::vector<Dip>{{10, 12}, {10, 12}}));
}

namespace {

struct Images {
    cv::Mat refl, dist;
    Images(int rows, int cols, int16_t level, float distance = 5.0f)
        : refl(rows, cols, CV_16S, cv::Scalar(level)), dist(rows, cols, CV_32F, cv::Scalar(distance))
    {
    }
};

const CandidateThresholds DEFAULTS{2000, 1800, 100, 500};

} // namespace

TEST(ApdHighReflCandidates, SaturationBrightnessAndNarrowPeaks)
{
    {
        Images im(20, 5, 2047, 0.0f);
        EXPECT_TRUE(collectTargetCandidates({0, 5}, im.refl, im.dist, DEFAULTS).empty());
    }
    {
        // A saturated triple: rows 19 .. 21 of column 2; a pair of saturated rows in reach from
        // row 19 to 21.
        Images im(40, 5, 800);
        for (int r = 19; r <= 21; ++r) {
            im.refl.at<int16_t>(r, 2) = 2047;
            im.dist.at<float>(r, 2) = 0.0f;
        }
        EXPECT_EQ(collectTargetCandidates({2, 3}, im.refl, im.dist, DEFAULTS),
                  (std::vector<cv::Point>{{2, 19}, {2, 20}, {2, 21}}));
        // Only the dip's lines are searched.
        EXPECT_TRUE(collectTargetCandidates({0, 2}, im.refl, im.dist, DEFAULTS).empty());
        // One saturated pixel alone is not a candidate by saturation (nor a peak: too bright).
        im.refl.at<int16_t>(19, 2) = im.refl.at<int16_t>(21, 2) = 800;
        im.dist.at<float>(19, 2) = im.dist.at<float>(21, 2) = 5.0f;
        EXPECT_TRUE(collectTargetCandidates({2, 3}, im.refl, im.dist, DEFAULTS).empty());
    }
    {
        // A narrow peak in a dark column: every row within reach of both steps that is itself
        // dark (rows 11 .. 29 but the peak's own).
        Images im(40, 3, 50);
        im.refl.at<int16_t>(20, 1) = 700;
        std::vector<cv::Point> want;
        for (int r = 11; r <= 29; ++r)
            if (r != 20)
                want.emplace_back(1, r);
        EXPECT_EQ(collectTargetCandidates({1, 2}, im.refl, im.dist, DEFAULTS), want);
        // One step only (an edge) is no peak.
        for (int r = 21; r < 40; ++r)
            im.refl.at<int16_t>(r, 1) = 700;
        const auto edge = collectTargetCandidates({1, 2}, im.refl, im.dist, DEFAULTS);
        EXPECT_TRUE(edge.empty());
    }
    {
        // The bright neighbour in the next or previous column, at both image borders: saturated
        // (1000) but not bright (1800) itself.
        const CandidateThresholds t{1000, 1800, 100, 500};
        for (const int col : {0, 4}) {
            SCOPED_TRACE(col);
            Images im(40, 5, 800);
            for (int r = 20; r <= 21; ++r) {
                im.refl.at<int16_t>(r, col) = 1500;
                im.dist.at<float>(r, col) = 0.0f;
            }
            EXPECT_TRUE(collectTargetCandidates({col, col + 1}, im.refl, im.dist, t).empty());
            im.refl.at<int16_t>(21, col == 0 ? 1 : 3) = 1900;
            EXPECT_EQ(collectTargetCandidates({col, col + 1}, im.refl, im.dist, t),
                      (std::vector<cv::Point>{{col, 20}, {col, 21}}));
        }
    }
}

TEST(ApdHighReflRegions, OneRectanglePerRegionWithTheFirstDipsColumns)
{
    Images im(40, 20, 800);
    im.dist(cv::Rect(4, 10, 6, 5)) = 0.0f;   // columns 4 .. 9, rows 10 .. 14
    im.dist(cv::Rect(12, 30, 3, 2)) = 0.0f;  // columns 12 .. 14, rows 30 .. 31
    im.dist(cv::Rect(12, 2, 2, 3)) = 0.0f;   // columns 12 .. 13, rows 2 .. 4
    im.dist(cv::Rect(17, 20, 1, 6)) = 0.0f;  // one column wide
    const std::map<Dip, std::vector<cv::Point>> candidates{
        {{4, 10}, {{5, 12}, {7, 13}}},
        {{6, 8}, {{6, 11}}},
        {{12, 15}, {{13, 31}, {12, 3}}},
        {{17, 18}, {{17, 22}}},
    };
    EXPECT_EQ(targetRectangles(candidates, im.dist),
              (std::vector<TargetRect>{{4, 10, 6, 5}, {12, 2, 3, 3}, {12, 30, 3, 2}}));
    // Wider than half the image (joined to the sky): none.
    Images sky(40, 20, 800);
    sky.dist(cv::Rect(0, 10, 11, 3)) = 0.0f;
    EXPECT_TRUE(targetRectangles({{{2, 4}, {{2, 11}}}}, sky.dist).empty());
    sky.dist(cv::Rect(0, 10, 11, 3)) = 5.0f;
    sky.dist(cv::Rect(0, 10, 10, 3)) = 0.0f;
    EXPECT_EQ(targetRectangles({{{2, 4}, {{2, 11}}}}, sky.dist).size(), 1u);
}

TEST(ApdHighReflRegions, RowsAsAnIndependentBreadthFirstFill)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 5; ++round) {
        const int R = 60, W = 50;
        Images im(R, W, 800);
        std::bernoulli_distribution hole(0.45);
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < W; ++x)
                im.dist.at<float>(y, x) = hole(rng) ? 0.0f : 3.0f;
        std::map<Dip, std::vector<cv::Point>> candidates;
        std::uniform_int_distribution<int> px(0, W - 1), py(0, R - 1);
        for (int k = 0; k < 30; ++k) {
            const int x = px(rng);
            candidates[{x, x + 2}].emplace_back(x, py(rng));
        }
        // The reference: every seed's 4-connected region of its validity, once per region.
        std::vector<int> region(static_cast<size_t>(R * W), -1);
        std::vector<TargetRect> want;
        int next = 0;
        for (const auto& [dip, points] : candidates)
            for (const cv::Point& p : points) {
                if (region[static_cast<size_t>(p.y * W + p.x)] >= 0)
                    continue;
                const bool valid = im.dist.at<float>(p) > 0.1f;
                int x0 = p.x, x1 = p.x, y0 = p.y, y1 = p.y;
                std::queue<cv::Point> q;
                q.push(p);
                region[static_cast<size_t>(p.y * W + p.x)] = next;
                while (!q.empty()) {
                    const cv::Point c = q.front();
                    q.pop();
                    x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
                    for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                        const cv::Point n = c + d;
                        if (n.x < 0 || n.y < 0 || n.x >= W || n.y >= R || region[static_cast<size_t>(n.y * W + n.x)] >= 0 ||
                            (im.dist.at<float>(n) > 0.1f) != valid)
                            continue;
                        region[static_cast<size_t>(n.y * W + n.x)] = next;
                        q.push(n);
                    }
                }
                ++next;
                const int width = x1 - x0 + 1;
                if (width > 1 && width <= W / 2)
                    want.push_back({dip.first, y0, dip.second - dip.first, y1 - y0 + 1});
            }
        std::sort(want.begin(), want.end(),
                  [](const TargetRect& a, const TargetRect& b) { return std::pair(a.x, a.y) < std::pair(b.x, b.y); });
        EXPECT_EQ(targetRectangles(candidates, im.dist), want) << round;
    }
}

TEST(ApdHighReflWindows, TableOfTargets)
{
    using V = std::vector<RowSegment>;
    const auto timing = [](int rows, double perPoint, double reference) {
        return WindowTiming{0.002, perPoint, reference, rows};
    };
    const WindowTiming t = timing(20, 0.0001, 0.0);
    // After: y, R, timing.
    EXPECT_EQ(afterWindow(50, 100, t), (V{{0, 20, 40}}));
    EXPECT_EQ(afterWindow(15, 100, t), (V{{0, 0, 5}, {1, 85, 100}}));                     // rest 0.0015 s
    EXPECT_EQ(afterWindow(15, 100, timing(20, 0.0001, 0.003)), (V{{0, 0, 5}}));           // rest < 0
    EXPECT_EQ(afterWindow(5, 100, t), (V{{0, 0, 0}, {1, 80, 100}}));                      // above the top
    EXPECT_EQ(afterWindow(15, 100, timing(500, 0.000001, 0.0)), (V{{0, 0, 5}, {1, 0, 100}}));  // clamped
    // Before: y, height, R, x, timing.
    EXPECT_EQ(beforeWindow(50, 10, 100, 5, t), (V{{0, 70, 90}}));
    EXPECT_EQ(beforeWindow(70, 10, 100, 5, t), (V{{-1, 0, 10}, {0, 90, 100}}));
    EXPECT_EQ(beforeWindow(70, 10, 100, 0, t), (V{{0, 90, 100}}));                         // column 0
    EXPECT_EQ(beforeWindow(70, 10, 100, 5, timing(20, 0.0001, 0.005)), (V{{0, 90, 100}}));
    EXPECT_EQ(beforeWindow(95, 10, 100, 5, t), (V{{-1, 0, 20}, {0, 100, 100}}));
    EXPECT_EQ(beforeWindow(70, 10, 100, 5, timing(500, 0.000001, 0.0)), (V{{-1, 0, 100}, {0, 90, 100}}));
}

namespace {

// R = 300 rows of 500 + y (levels for the confirmation), W columns; the after window rows
// 0 .. 149, the before window rows 200 .. 299; offsets added to the after rows of columns.
struct PairImage {
    Images im;
    std::vector<RowSegment> after{{0, 0, 150}}, before{{0, 200, 300}};
    explicit PairImage(int W) : im(300, W, 0)
    {
        for (int y = 0; y < 300; ++y)
            im.refl.row(y).setTo(500 + y);
    }
    void add(int firstCol, int endCol, int offset)
    {
        for (int y = 0; y < 150; ++y)
            for (int x = firstCol; x < endCol; ++x)
                im.refl.at<int16_t>(y, x) = static_cast<int16_t>(im.refl.at<int16_t>(y, x) + offset);
    }
    std::vector<ColumnPair> evaluate(const TargetRect& r) const
    {
        return evaluateTargetArtifact(r, im.refl, im.dist, after, before);
    }
};

} // namespace

TEST(ApdHighReflPairs, StepsAfterTheTargetOnly)
{
    const TargetRect r{4, 160, 6, 10};  // columns 4 .. 9: the scan runs over 1 .. 12
    {
        PairImage p(20);
        p.add(4, 6, -20);  // +20 right of column 3, -20 right of column 5
        p.add(8, 10, -20);
        EXPECT_EQ(p.evaluate(r), (std::vector<ColumnPair>{{3, 5, 40}, {7, 9, 40}}));
        // The same step in the before window too is no artifact.
        for (int y = 200; y < 300; ++y)
            for (int x = 4; x < 6; ++x)
                p.im.refl.at<int16_t>(y, x) = static_cast<int16_t>(p.im.refl.at<int16_t>(y, x) - 20);
        EXPECT_EQ(p.evaluate(r), (std::vector<ColumnPair>{{7, 9, 40}}));
    }
    {
        // The second scan finds a positive step only: the first pair stays.
        PairImage p(20);
        p.add(4, 6, -20);
        p.add(8, 20, -20);
        EXPECT_EQ(p.evaluate(r), (std::vector<ColumnPair>{{3, 5, 40}}));
    }
    {
        // A negative step before a positive one does not pair.
        PairImage p(20);
        p.add(4, 8, 20);
        EXPECT_TRUE(p.evaluate(r).empty());
    }
    {
        // Amplitude below 10.
        PairImage p(20);
        p.add(4, 6, -4);
        EXPECT_TRUE(p.evaluate(r).empty());
    }
    {
        // Fewer than 100 usable after-window pixels.
        PairImage p(20);
        p.add(4, 6, -20);
        p.after = {{0, 0, 99}};
        EXPECT_TRUE(p.evaluate(r).empty());
        p.after = {{0, 0, 150}};
        p.im.dist(cv::Rect(3, 0, 1, 51)) = 0.0f;  // 99 valid rows in column 3
        EXPECT_TRUE(p.evaluate(r).empty());
        EXPECT_FALSE(confirmStep(3, +1, p.im.refl, p.im.dist, p.after));
        EXPECT_TRUE(confirmStep(5, -1, p.im.refl, p.im.dist, p.after));
    }
    {
        // One level only: its group gets no difference (every value is at or above its key)
        // and cannot confirm.
        PairImage p(20);
        p.im.refl.setTo(500);
        p.add(4, 6, -20);
        EXPECT_FALSE(confirmStep(3, +1, p.im.refl, p.im.dist, p.after));
        EXPECT_TRUE(p.evaluate(r).empty());
    }
    {
        // The end column at the image's last column: nothing.
        PairImage p(10);
        p.add(4, 6, -20);
        EXPECT_TRUE(p.evaluate({4, 160, 6, 10}).empty());
        EXPECT_EQ(p.evaluate({4, 160, 5, 10}).size(), 1u);
    }
}

TEST(ApdHighReflAssembly, ArtifactsRowsAndTheUniformSplit)
{
    const std::map<std::pair<int, int>, std::map<double, TargetRect>> pairs{
        {{3, 7}, {{40.0, {4, 2, 4, 4}}, {50.0, {4, 20, 4, 3}}}},
        {{10, 12}, {{12.0, {9, 95, 3, 4}}}},
    };
    const std::vector<Tz::ApdArtifact> a = assembleArtifacts(pairs, 100);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(std::pair(a[0].firstCol, a[0].lastCol), std::pair(4, 9));
    EXPECT_EQ(a[0].targetRows, (std::map<int, int>{{0, 11}, {15, 28}}));
    EXPECT_EQ(std::pair(a[1].firstCol, a[1].lastCol), std::pair(11, 14));
    EXPECT_EQ(a[1].targetRows, (std::map<int, int>{{90, 100}}));

    std::vector<Tz::ApdArtifact> list{Tz::ApdArtifact(10, 20), Tz::ApdArtifact(30, 33)};
    list[0].type = Tz::ApdArtifactType::Uniform;
    list[0].rows = {0, 50};
    splitUniformArtifacts(list);
    ASSERT_EQ(list.size(), 4u);
    const auto span = [](const Tz::ApdArtifact& x) { return std::tuple(x.firstCol, x.lastCol, x.type); };
    using T = Tz::ApdArtifactType;
    EXPECT_EQ(span(list[0]), std::tuple(11, 19, T::Uniform));
    EXPECT_EQ(span(list[1]), std::tuple(30, 33, T::PerColumn));
    EXPECT_EQ(span(list[2]), std::tuple(10, 11, T::PerColumn));
    EXPECT_EQ(span(list[3]), std::tuple(19, 20, T::PerColumn));
    EXPECT_EQ(list[2].rows, list[0].rows);
}

namespace {

constexpr int N = 240, L = 400;  // the after window (rows 310 .. 429) clear of the sky

ApdSceneOptions targetScene(uint64_t seed = 3)
{
    ApdSceneOptions o = ApdScene::presetOptions(N, L, seed);
    return o;
}

std::unique_ptr<Tz::ApdArtifactsDetection> detect(const ApdScene& scene)
{
    return std::make_unique<Tz::ApdArtifactsDetection>(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(scene.scan.get()),
                                                       nullptr, nullptr);
}

} // namespace

TEST(ApdHighReflScene, ThePresetTargetsArtifactIsFound)
{
    host::testkit::AppSettingsScope app;
    const ApdScene scene(targetScene());
    const auto d = detect(scene);
    // Lines 200 .. 247, rows 440 .. 447: steps right of 199 and of 247.
    const std::set<Tz::ApdArtifact>& found = d->getHighReflArtifacts();
    ASSERT_EQ(found.size(), 3u);
    std::vector<std::pair<int, int>> columns;
    for (const Tz::ApdArtifact& a : found) {
        columns.emplace_back(a.firstCol, a.lastCol);
        EXPECT_EQ(a.origin, Tz::ApdArtifactOrigin::HighReflectivity);
        EXPECT_EQ(a.targetRows, (std::map<int, int>{{435, 453}}));
        EXPECT_TRUE(a.rows.count(435) && a.rows.count(453));
        EXPECT_EQ(a.type, a.width() == 1 ? Tz::ApdArtifactType::PerColumn : Tz::ApdArtifactType::Uniform);
    }
    EXPECT_EQ(columns, (std::vector<std::pair<int, int>>{{200, 201}, {201, 248}, {248, 249}}));
    ASSERT_EQ(d->getSunArtifacts().size(), 1u);
    EXPECT_EQ(d->getDetectionResult().artifacts.size(), 4u);
}

TEST(ApdHighReflScene, NoStepOrNoDipNoArtifact)
{
    host::testkit::AppSettingsScope app;
    for (const bool withStep : {false, true}) {
        SCOPED_TRACE(withStep);
        ApdSceneOptions o = targetScene();
        if (withStep)
            o.brightTargets[0].dipDepth = 0.0;
        else
            o.brightTargets[0].step = 0.0;
        const ApdScene scene(o);
        const auto d = detect(scene);
        EXPECT_TRUE(d->getHighReflArtifacts().empty());
        EXPECT_EQ(d->getSunArtifacts().size(), 1u);
    }
}

TEST(ApdHighReflScene, NoTargetsNeedNoTimeStamps)
{
    host::testkit::AppSettingsScope app;
    ApdSceneOptions o = targetScene();
    o.brightTargets.clear();
    o.lineTimes = false;
    const ApdScene scene(o);
    const auto d = detect(scene);
    EXPECT_THROW(d->timePerScanPoint(), Tz::InternalErrorException);
    EXPECT_TRUE(d->getHighReflArtifacts().empty());
    EXPECT_EQ(d->getSunArtifacts().size(), 1u);
}

TEST(ApdHighReflScene, SameSetsWithAnyThreadCount)
{
    host::testkit::AppSettingsScope app;
    ApdSceneOptions o = targetScene(5);
    o.brightTargets = {{60, 20, 2 * N - 40, 8, 80.0, 30.0},
                       {200, 48, 2 * N - 40, 8, 80.0, 30.0},
                       {300, 30, 2 * N - 60, 12, 80.0, 30.0}};
    const ApdScene scene(o);
    auto d = detect(scene);
    const std::set<Tz::ApdArtifact> first = d->getHighReflArtifacts();
    EXPECT_GE(first.size(), 6u);
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const int threads : {1, 4, all}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        for (int run = 0; run < 20; ++run) {
            const std::set<Tz::ApdArtifact> again = Access::detectHighReflectivityArtifacts(*d, true);
            ASSERT_EQ(again.size(), first.size()) << threads << " " << run;
            EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin())) << threads << " " << run;
        }
    }
}
