// The streak filter: its ring layout and fit basis, the jump and deviation thresholds, the
// fits against a least-squares reference, the points it marks on a column with an edge, and
// the shared mask cleared from several threads.
#include "FilterTestKit.h"

#include "filters/LineFilters.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using namespace filtertest;
using Tz::Kelvo::FilterStreak;

constexpr int RING = 16;

// A point at distance d on a fan of rays 0.01 rad apart, i the ray.
ScanPt fanPoint(int i, double d)
{
    ScanPt p;
    const double a = 0.01 * i;
    p.x = static_cast<float>(d * std::cos(a));
    p.z = static_cast<float>(d * std::sin(a));
    p.color.setRawReflectance(500);
    return p;
}

// A streak filter fed with 16 distances (ring position 0 first); the result of the last push,
// which tests ring position 8.
struct Fed {
    Kr_1_1::SmartPtr<FilterStreak> filter{new FilterStreak(FilterStreak::Parameters(), 1)};
    DeletionMask mask{1, std::vector<bool>(RING, false)};
    int lastHit = 0;

    explicit Fed(const std::array<double, RING>& d)
    {
        for (int i = 0; i < RING; ++i)
            lastHit = filter->processPoint(fanPoint(i, d[static_cast<size_t>(i)]), i, mask);
    }
};

TEST(Streak, DefaultRingLayoutAndOrthonormalBasis)
{
    const FilterStreak f(FilterStreak::Parameters(), 1);
    EXPECT_EQ(f.ringCapacity(), 16u);
    EXPECT_EQ(f.leadingStart(), 0u);
    EXPECT_EQ(f.testedPosition(), 8u);
    EXPECT_EQ(f.fitPositions(), (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(f.fitBasis().size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 2; ++j) {
            double dot = 0.0;
            for (int x = 0; x < 5; ++x)
                dot += (f.fitBasis()[i].first + f.fitBasis()[i].second * x) *
                       (f.fitBasis()[j].first + f.fitBasis()[j].second * x);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14);
        }

    FilterStreak::Parameters p;
    p.gapLength = 7;
    p.fitLength = 6;  // span 19: ring 32, S 13, T 13 + 9
    const FilterStreak g(p, 1);
    EXPECT_EQ(g.ringCapacity(), 32u);
    EXPECT_EQ(g.leadingStart(), 13u);
    EXPECT_EQ(g.testedPosition(), 22u);

    for (const auto& [gap, fit] : {std::pair<uint64_t, uint64_t>{0, 0}, {4000, 50}, {1, ~uint64_t{0} / 2}}) {
        p.gapLength = gap;
        p.fitLength = fit;
        EXPECT_THROW(FilterStreak(p, 1), std::invalid_argument) << gap << " + 2 x " << fit;
    }
    p.gapLength = 4096;
    p.fitLength = 0;
    EXPECT_NO_THROW(FilterStreak(p, 1));
}

// D(-3) .. D(2) a ramp of 1 m per step around d0, the leading window at d0 - off, the trailing
// one at d0 + off: a jump whose fits deviate by off from the tested point.
std::array<double, RING> deviating(double d0, double off)
{
    std::array<double, RING> d{};
    for (int i = 0; i < RING; ++i)
        d[static_cast<size_t>(i)] = i < 5 ? d0 - off : i > 10 ? d0 + off : d0 + (i - 8);
    return d;
}

// A straight ramp of `slope` per step with D(0) = d0.
std::array<double, RING> ramp(double d0, double slope)
{
    std::array<double, RING> d{};
    for (int i = 0; i < RING; ++i)
        d[static_cast<size_t>(i)] = d0 + slope * (i - 8);
    return d;
}

TEST(Streak, ThresholdsFollowTheDistance)
{
    // Jump: a ramp is a jump when the central difference 1.2 slope or the slope itself passes
    // max(d, 5) x 0.005: 0.15 m at 30 m, 0.3 m at 60 m.
    struct Jump {
        double d0, slope;
        bool jump;
    };
    for (const Jump c : {Jump{30, 0.126, true}, Jump{30, 0.124, false}, Jump{60, 0.251, true}, Jump{60, 0.249, false}}) {
        SCOPED_TRACE(testing::Message() << c.d0 << " m, slope " << c.slope);
        EXPECT_EQ(Fed(ramp(c.d0, c.slope)).filter->isDistanceJump(), c.jump);
    }
    // Deviation: d^2 x 0.005 with d clamped to [1, 40]: 4.5 m at 30 m, 8 m at 60 m.
    struct Deviation {
        double d0, off;
        bool streak;
    };
    for (const Deviation c :
         {Deviation{30, 4.6, true}, Deviation{30, 4.4, false}, Deviation{60, 8.1, true}, Deviation{60, 7.9, false}}) {
        SCOPED_TRACE(testing::Message() << c.d0 << " m, off " << c.off);
        const Fed fed(deviating(c.d0, c.off));
        EXPECT_TRUE(fed.filter->isDistanceJump());
        EXPECT_EQ(fed.filter->isStreakPoint(), c.streak);
        EXPECT_EQ(fed.lastHit, c.streak ? 1 : 0);
    }
    std::array<double, RING> gap = deviating(30, 4.6);
    gap[8] = 0.0;
    EXPECT_FALSE(Fed(gap).filter->isStreakPoint()) << "a null point is never a streak";
}

TEST(Streak, TwoSmallStepsAreNoJumpUnlessTheCentralTestFires)
{
    std::array<double, RING> d = ramp(10.0, 0.02);
    EXPECT_FALSE(Fed(d).filter->isDistanceJump());
    d[6] = 9.5;
    d[10] = 10.5;
    EXPECT_TRUE(Fed(d).filter->isDistanceJump());
}

// The least-squares line through the non-zero (x, d) pairs at x.
double leastSquares(const std::vector<double>& xs, const std::vector<double>& ds, double x)
{
    Eigen::MatrixXd a(static_cast<Eigen::Index>(xs.size()), 2);
    Eigen::VectorXd b(static_cast<Eigen::Index>(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        a(static_cast<Eigen::Index>(i), 0) = 1.0;
        a(static_cast<Eigen::Index>(i), 1) = xs[i];
        b(static_cast<Eigen::Index>(i)) = ds[i];
    }
    const Eigen::Vector2d c = a.colPivHouseholderQr().solve(b);
    return c(0) + c(1) * x;
}

TEST(Streak, FitsAgreeWithLeastSquares)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> any(5.0, 25.0);
    for (int trial = 0; trial < 20; ++trial) {
        std::array<double, RING> d{};
        for (double& v : d)
            v = any(random);
        const int hole = trial % 5;  // a null in each window at this position, from trial 5 on
        if (trial >= 5) {
            d[static_cast<size_t>(hole)] = 0.0;
            d[static_cast<size_t>(11 + hole)] = 0.0;
        }
        const Fed fed(d);
        for (const size_t first : {size_t{0}, size_t{11}}) {
            // The ring's distances, of the points as floats.
            std::vector<double> xs, ds;
            for (int x = 0; x < 5; ++x)
                if (const double v = fed.filter->distance(static_cast<int>(first) + x - 8); v != 0.0) {
                    xs.push_back(x);
                    ds.push_back(v);
                }
            ASSERT_EQ(xs.size(), trial >= 5 ? 4u : 5u);
            const double at = 8.0 - static_cast<double>(first);
            EXPECT_NEAR(fed.filter->fitLineValue(first, first + 5, 8), leastSquares(xs, ds, at), 1e-12)
                << "trial " << trial << ", window at " << first;
        }
    }
}

Kr_1_1::SmartPtr<SpyStore> column(const std::vector<double>& d)
{
    const int rows = static_cast<int>(d.size());
    return makeSpyGrid(rows, 1, [&](int r, int c) { return at(rows, 1, r, c, d[static_cast<size_t>(r)]); });
}

std::set<int> deletedRows(const Tz::Scan2DataBase& s)
{
    std::set<int> rows;
    for (int r = 0; r < s.sizeRows(); ++r)
        if (s.getScanPt(r, 0).isNullPosition())
            rows.insert(r);
    return rows;
}

TEST(Streak, MarksTheMixedPixelsOfAnEdgeAndNothingOnSmoothSurfaces)
{
    struct Case {
        const char* name;
        std::function<double(int)> distance;
        std::set<int> marked;
    };
    const std::vector<Case> cases = {
        {"edge", [](int r) { return r < 20 ? 10.0 : r == 20 ? 12.0 : r == 21 ? 15.0 : r == 22 ? 18.0 : 20.0; }, {20, 21, 22}},
        // The flush tests the last seven rows at their own positions.
        {"edge at the end", [](int r) { return r < 37 ? 10.0 : r == 37 ? 12.0 : r == 38 ? 15.0 : 18.0; }, {37, 38, 39}},
        {"flat wall", [](int) { return 10.0; }, {}},
        {"smooth slope", [](int r) { return 8.0 + 0.3 * r; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> d(40);
        for (int r = 0; r < 40; ++r)
            d[static_cast<size_t>(r)] = c.distance(r);
        auto scan = column(d);
        Kr_1_1::SmartPtr<FilterStreak> f(new FilterStreak(FilterStreak::Parameters(), 1));
        EXPECT_EQ(f->run(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scan.get())), static_cast<int>(c.marked.size()));
        EXPECT_EQ(deletedRows(*scan), c.marked);
    }
}

TEST(Streak, ASharedMaskLosesNoClearFromEightThreads)
{
    constexpr int R = 40, C = 64;
    const auto grid = [] {
        return makeSpyGrid(R, C, [](int r, int c) {
            const int edge = 8 + c % 20;
            const double d = r < edge ? 10.0 : r == edge ? 12.0 : r == edge + 1 ? 15.0 : r == edge + 2 ? 18.0 : 20.0;
            return at(R, C, r, c, d);
        });
    };
    auto marked = grid();
    Kr_1_1::SmartPtr<FilterStreak> plain(new FilterStreak(FilterStreak::Parameters(), 1));
    ASSERT_EQ(plain->run(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(marked.get())), 3 * C);

    auto shared = grid();
    FilterStreak::Parameters p;
    p.sharedMask = std::make_shared<DeletionMask>(R, std::vector<bool>(C, true));
    Kr_1_1::SmartPtr<FilterStreak> f(new FilterStreak(p, 8));
    EXPECT_EQ(f->run(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(shared.get())), 3 * C);
    EXPECT_TRUE(f->lastRunComplete());
    int cleared = 0;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const bool bit = (*p.sharedMask)[static_cast<size_t>(r)][static_cast<size_t>(c)];
            cleared += !bit;
            EXPECT_EQ(!bit, marked->getScanPt(r, c).isNullPosition()) << r << ", " << c;
            EXPECT_FALSE(shared->getScanPt(r, c).isNullPosition());
        }
    EXPECT_EQ(cleared, 3 * C);
}

} // namespace
