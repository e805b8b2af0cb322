// The stray preparation: how it classifies a point by the straight lines through its
// neighbours along the line, what it deletes and marks, and the dark test.
#include "FilterTestKit.h"

#include "filters/FilterFirstLoad.h"
#include "filters/LineFilters.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

namespace {

using namespace filtertest;
using Tz::Kelvo::FilterStrayCombination;
using Tz::Kelvo::FilterStrayPreparation;
using Code = FilterStrayPreparation::Code;

constexpr int RING = 16;

ScanPt fanPoint(int i, double d)
{
    ScanPt p;
    const double a = 0.01 * i;
    p.x = static_cast<float>(d * std::cos(a));
    p.z = static_cast<float>(d * std::sin(a));
    p.color.setRawReflectance(500);
    return p;
}

Kr_1_1::SmartPtr<FilterStrayPreparation> preparation(const FilterStrayCombination::Parameters& p =
                                                         FilterStrayCombination::preset())
{
    return Kr_1_1::SmartPtr<FilterStrayPreparation>(new FilterStrayPreparation(p, 1));
}

struct Case {
    const char* name;
    std::function<double(int)> distance;  // of D(k), k = -8 .. 7
    int code;
};

TEST(Preparation, ClassifiesByTheLinesThroughItsNeighbours)
{
    const auto flat = [](double d) { return [d](int) { return d; }; };
    const auto with = [](std::function<double(int)> base, std::map<int, double> at) {
        return [base, at](int k) { return at.count(k) ? at.at(k) : base(k); };
    };
    const auto noise = [](int k) { return k % 2 != 0 ? 0.1 : -0.1; };
    const std::vector<Case> cases = {
        {"flat wall at 12 m, 5 mm steps", [](int k) { return 12.0 + 0.005 * k; }, Code::SMOOTH},
        {"steep but smooth", [](int k) { return 12.0 + 0.2 * k; }, Code::STEEP},
        {"1 m in front of 20 m", with(flat(20.0), {{0, 19.0}}), Code::SPIKE},
        {"0.3 m off a flat run", with(flat(12.0), {{0, 12.3}}), Code::NOISY},
        {"nulls at +-1", with(flat(12.0), {{-1, 0.0}, {1, 0.0}}), Code::FEW_NEIGHBOURS},
        {"a null point", with(flat(12.0), {{0, 0.0}}), Code::SMOOTH},
        // The fourth spike check reads D(1), which lies midway between D(-2) and D(0) here;
        // D(-1) does not, and would have made it a spike.
        {"D(1) midway", with(flat(20.0), {{-2, 21.0}, {-1, 20.5}, {0, 19.0}}), Code::NOISY},
        // Both side windows noisy, the centred one flat: classified by the centred window.
        {"three windows", [&](int k) { return k <= -4 || k >= 4 ? 12.0 + noise(k) : 12.0; },
         Code::SMOOTH},
        // A null 5 steps back, the centred window noisy: classified by the forward window.
        {"forward window",
         with(flat(12.0), {{-5, 0.0}, {-3, 12.1}, {-2, 11.9}, {-1, 12.1}}), Code::SMOOTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = preparation();
        ASSERT_EQ(f->getHalfLength(), 7);
        DeletionMask mask(1, std::vector<bool>(RING, false));
        int hit = 0;
        for (int i = 0; i < RING; ++i)
            hit = f->processPoint(fanPoint(i, c.distance(i - 8)), i, mask);
        EXPECT_EQ(f->classifyPoint(8, 7), c.code);
        const bool counted = c.code == Code::NOISY || c.code == Code::FEW_NEIGHBOURS || c.code == Code::SPIKE;
        EXPECT_EQ(hit, counted ? 1 : 0);
        // Tested: the point pushed 7 pushes ago, at line position 8.
        EXPECT_EQ(mask[0][8], c.code == Code::SPIKE);
        EXPECT_EQ(f->isCandidate(0, 8), c.code == Code::NOISY || c.code == Code::FEW_NEIGHBOURS);
    }
}

TEST(Preparation, HalfLengthFitsTheRingSpan)
{
    FilterStrayCombination::Parameters p;
    EXPECT_EQ(preparation(p)->getHalfLength(), 7) << "17, cut to the span 16";
    p.lineLength = 19;
    p.streak.gapLength = 6;
    p.streak.fitLength = 6;
    EXPECT_EQ(preparation(p)->getHalfLength(), 8);
    p = FilterStrayCombination::Parameters();
    p.lineLength = 9;
    EXPECT_EQ(preparation(p)->getHalfLength(), 4);
    for (const int length : {0, 1, -5}) {
        p.lineLength = length;
        EXPECT_EQ(preparation(p)->getHalfLength(), 0) << length;
    }
    // Without neighbours nothing is smooth: every point with a distance is a candidate.
    auto f = preparation(p);
    DeletionMask mask(1, std::vector<bool>(RING, false));
    for (int i = 0; i < RING; ++i)
        f->processPoint(fanPoint(i, 10.0), i, mask);
    EXPECT_EQ(f->classifyPoint(8, 0), Code::FEW_NEIGHBOURS);
}

// A column of 40 cells, run through the preparation; the rows deleted and those whose flags
// carry the candidate value.
struct ColumnRun {
    std::set<int> deleted, candidates;
    int hits = 0;
};

ColumnRun runColumn(const std::function<double(int)>& distance, const FilterStrayCombination::Parameters& p,
                    const std::map<int, uint16_t>& reflectance = {})
{
    constexpr int R = 40;
    auto scan = makeSpyGrid(R, 1, [&](int r, int c) {
        ScanPt pt = at(R, 1, r, c, distance(r));
        if (reflectance.count(r))
            pt.color.setRawReflectance(reflectance.at(r));
        return pt;
    });
    auto f = preparation(p);
    ColumnRun result;
    result.hits = f->run(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scan.get()));
    EXPECT_TRUE(f->lastRunComplete());
    for (int r = 0; r < R; ++r) {
        const ScanPt pt = scan->getScanPt(r, 0);
        if (pt.isNullPosition() && distance(r) != 0.0)
            result.deleted.insert(r);
        if (pt.color.flags & 2)
            result.candidates.insert(r);
    }
    return result;
}

TEST(Preparation, DeletesSpikesAndStreaksAndMarksCandidatesInTheirFlags)
{
    // 0.3 m off and a spike, far enough apart that every other point has a clean window.
    const auto wall = [](int r) { return r == 12 ? 12.3 : r == 26 ? 11.0 : 12.0; };
    const ColumnRun run = runColumn(wall, FilterStrayCombination::preset());
    EXPECT_EQ(run.deleted, (std::set<int>{26}));
    EXPECT_EQ(run.candidates, (std::set<int>{12}));
    EXPECT_EQ(run.hits, 2);
    // A gap: the points that then have no whole window on either side become candidates.
    const ColumnRun gap = runColumn([](int r) { return r == 33 ? 0.0 : 12.0; }, FilterStrayCombination::preset());
    EXPECT_TRUE(gap.deleted.empty());
    EXPECT_EQ(gap.candidates, (std::set<int>{34, 35, 36, 37, 38, 39}));

    const auto edge = [](int r) { return r < 20 ? 10.0 : r == 20 ? 12.0 : r == 21 ? 15.0 : r == 22 ? 18.0 : 20.0; };
    EXPECT_EQ(runColumn(edge, FilterStrayCombination::preset()).deleted, (std::set<int>{20, 21, 22}));
    FilterStrayCombination::Parameters noStreaks = FilterStrayCombination::preset();
    noStreaks.useStreakTest = false;
    EXPECT_NE(runColumn(edge, noStreaks).deleted, (std::set<int>{20, 21, 22}));
}

TEST(Preparation, ADarkPointGoesEvenWithoutTheStreakTestAndLeavesAGap)
{
    FilterStrayCombination::Parameters p = FilterStrayCombination::preset();
    p.useStreakTest = false;
    p.useDarkTest = true;
    p.darkThreshold = 100;
    const auto wall = [](int r) { return r == 26 ? 12.3 : 12.0 + 0.004 * r; };
    const ColumnRun dark = runColumn(wall, p, {{20, 20}});
    const ColumnRun gap = runColumn([&](int r) { return r == 20 ? 0.0 : wall(r); }, p);
    EXPECT_EQ(dark.deleted, (std::set<int>{20}));
    EXPECT_EQ(dark.candidates, gap.candidates) << "its neighbours see a gap";
    EXPECT_EQ(dark.hits, gap.hits) << "the dark point is not counted";
    EXPECT_TRUE(dark.candidates.count(26));
}

} // namespace
