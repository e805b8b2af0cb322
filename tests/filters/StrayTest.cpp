// The stray filters on hand-built grids: the neighbour count of the plain filter, the distance
// bands of the filter with directions, its candidate flags, its neighbourhood and its refusal
// without one.
#include "FilterTestKit.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Params = FilterStrayWithDirections::Parameters;

// Both pointers refer to the same grid, so a test can still read through s what a run changed
// through the base-class pointer.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(const Kr_1_1::SmartPtr<SpyStore>& s)
{
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
}

// A grid of the given distances (rows of the table); 0 is a null point.
Kr_1_1::SmartPtr<SpyStore> distances(const std::vector<std::vector<double>>& d)
{
    // The column count comes from the first row, so the table needs at least one row and rows of
    // equal length.
    const int rows = static_cast<int>(d.size()), cols = static_cast<int>(d[0].size());
    return makeSpyGrid(rows, cols, [&](int r, int c) { return at(rows, cols, r, c, d[r][c]); });
}

// A filter deletes by nulling the position, so a cell that was null from the start also reads as
// deleted.
bool deleted(const Tz::Scan2DataBase& s, int r, int c) { return s.getScanPt(r, c).isNullPosition(); }

TEST(Stray, EnoughCloseNeighboursKeepAPoint)
{
    struct Case {
        const char* name;
        std::vector<std::vector<double>> grid;
        int row, col;
        double fraction;
        bool stray;
    };
    // A lies 0.01 m from the 10.0 m centre and F 2 m, so A counts as close and F does not.
    const double A = 10.01, F = 12.0;
    for (const Case& c : {
             // The fraction is inclusive: 4 / 8 = 0.5 keeps the point, 3 / 8 = 0.375 does not. In
             // the first row only the five cells inside the grid count: 3 / 5 = 0.6 keeps, while 3
             // / 8 would have deleted.
             Case{"four of eight close", {{A, A, F}, {A, 10.0, F}, {A, F, F}}, 1, 1, 0.5, false},
             Case{"three of eight close", {{A, A, F}, {F, 10.0, F}, {A, F, F}}, 1, 1, 0.5, true},
             Case{"first row, three of five close", {{A, 10.0, F}, {A, A, F}, {F, F, F}}, 0, 1, 0.5, false},
             Case{"first row, two of five close", {{A, 10.0, F}, {F, A, F}, {F, F, F}}, 0, 1, 0.5, true},
             // 4 of 8 is below 0.55; 4 of 7 would not be.
             Case{"a null neighbour counts, never close", {{A, A, F}, {0.0, 10.0, F}, {A, A, F}}, 1, 1, 0.55, true},
         }) {
        SCOPED_TRACE(c.name);
        auto scan = distances(c.grid);
        Kr_1_1::SmartPtr<FilterStray> f(new FilterStray(3, 0.02, c.fraction, 2));
        f->run(base(scan));
        // Only the centre is checked, since the run judges the other cells too and may delete some
        // of them.
        EXPECT_EQ(deleted(*scan, c.row, c.col), c.stray);
    }
}

TEST(Stray, TheFractionIsClampedAndNoNeighbourKeeps)
{
    EXPECT_EQ(FilterStray(3, 0.02, 1.5, 1).getNeighbourFraction(), 1.0);
    EXPECT_EQ(FilterStray(3, 0.02, -0.2, 1).getNeighbourFraction(), 0.0);
    // The twelve distances are at least 1 m apart, so no point has a close neighbour. The fraction
    // 0 run must come first: it deletes nothing and leaves all twelve points for the second run to
    // delete.
    auto scan = distances({{1, 9, 2, 8}, {7, 3, 6, 4}, {5, 11, 12, 13}});
    Kr_1_1::SmartPtr<FilterStray> none(new FilterStray(3, 0.02, -0.2, 2));
    EXPECT_EQ(none->run(base(scan)), 0) << "fraction 0 deletes nothing";
    Kr_1_1::SmartPtr<FilterStray> all(new FilterStray(3, 0.02, 1.5, 2));
    EXPECT_EQ(all->run(base(scan)), 12) << "fraction 1: every neighbour must agree";

    // A 1 x 1 grid leaves no neighbours to take a share of; both filters must then keep the point.
    for (bool directions : {false, true}) {
        SCOPED_TRACE(directions);
        auto single = distances({{10.0}});
        Kr_1_1::SmartPtr<FilterBlock> f =
            directions ? Kr_1_1::SmartPtr<FilterBlock>(new FilterStrayWithDirections(Params(), 1))
                       : Kr_1_1::SmartPtr<FilterBlock>(new FilterStray(3, 0.02, 0.5, 1));
        EXPECT_EQ(f->run(base(single)), 0) << "no valid neighbour: kept";
    }
}

// Records the band result of every centre it judges.
class BandProbe : public FilterStrayWithDirections {
public:
    using FilterStrayWithDirections::FilterStrayWithDirections;
    using FilterStrayWithDirections::BandResult;

    // The run works on copies made by clone(), so without this override the base class's apply()
    // would run and nothing would be recorded.
    Kr_1_1::SmartPtr<FilterBlock> clone() const override { return Kr_1_1::SmartPtr<FilterBlock>(new BandProbe(*this)); }
    int apply(int row, int col, DeletionMask& mask) override
    {
        // Null points are skipped, so they have no entry in the map. emplace keeps the first
        // verdict if a cell is judged again in a later pass.
        if (isValid(centreIndex()) && centreCell().exists && centreCell().distance != 0.0f)
            results->emplace(std::pair(row, col), evaluateDistanceBands(row, col, centreCell().distance, mask));
        return FilterStrayWithDirections::apply(row, col, mask);
    }
    void dropNeighbourhood() { neighbourhood_.reset(); }

    // Copies made by clone() share this map through the pointer, which is how a test reads their
    // verdicts from the filter it created.
    std::shared_ptr<std::map<std::pair<int, int>, BandResult>> results =
        std::make_shared<std::map<std::pair<int, int>, BandResult>>();

private:
    BandProbe(const BandProbe&) = default;
};

TEST(StrayWithDirections, NearAndFarBandsAtThirtyMetres)
{
    // One neighbour beside a centre at 30 m: near limit max(30 x 0.002, 0.02) = 0.06 m, far limit
    // max(30 x 0.1, 0.02) = 3 m.
    using B = BandProbe::BandResult;
    struct Case {
        double delta;
        B result;
    };
    // Each delta sits just inside or outside a limit: 0.05 and 0.07 around 0.06 m, 2.9 and 3.1
    // around 3 m. Between the limits the bands alone cannot decide.
    for (const Case& c : {Case{0.05, B::Keep}, Case{0.07, B::Undecided}, Case{2.9, B::Undecided}, Case{3.1, B::Delete}}) {
        SCOPED_TRACE(c.delta);
        auto scan = distances({{30.0, 30.0 + c.delta}});
        Kr_1_1::SmartPtr<BandProbe> f(new BandProbe(Params(), 1));
        f->run(base(scan));
        EXPECT_EQ(f->results->at({0, 0}), c.result);
    }
}

TEST(StrayWithDirections, BandsKeepEarlyAndDeleteWhatTooFewNeighboursShare)
{
    using B = BandProbe::BandResult;
    const double A = 10.01, F = 12.0;
    // At 10 m the near limit is 0.02 m and the far limit 1 m, so A is near while 12.0 and 13.5 lie
    // beyond both. Around 13.5 the closest value is 12.0, 1.5 m away and past its 1.35 m limit.
    auto scan = distances({{A, A, F, F}, {A, 10.0, 13.5, F}, {F, F, 0.0, F}});
    Kr_1_1::SmartPtr<BandProbe> f(new BandProbe(Params(), 2));
    f->run(base(scan));
    const auto& r = *f->results;
    EXPECT_EQ(r.at({1, 1}), B::Delete) << "three near of eight, none far: the rows rule it out";
    EXPECT_EQ(r.at({0, 0}), B::Keep) << "two near of three";
    EXPECT_EQ(r.at({1, 2}), B::Delete) << "13.5 m: nothing near (0.027 m) or far (1.35 m)";
    EXPECT_EQ(r.count({2, 2}), 0u) << "a null point is not judged";
}

TEST(StrayWithDirections, CandidateFlagsSelectAndAreClearedAfterThePass)
{
    // Plane points at 10 m; (1, 1) and (1, 3) strays at 12 m. Flags: (1, 1) and (0, 0) are
    // candidates (3), (1, 3) only coloured (1).
    constexpr int R = 3, C = 5;
    auto scan = makeSpyGrid(R, C, [](int r, int c) {
        ScanPt p = at(R, C, r, c, (r == 1 && (c == 1 || c == 3)) ? 12.0 : 10.0);
        const bool candidate = (r == 1 && c == 1) || (r == 0 && c == 0);
        // Flag value 3 contains the mask bit 2, value 1 does not. Bit 1 must survive the run, so
        // every cell should end with exactly 1.
        p.color = Color(90, 90, 90, candidate ? 3 : 1);
        return p;
    });
    Params p;
    p.useCandidateFlag = true;
    p.candidateFlagMask = 2;
    Kr_1_1::SmartPtr<FilterStrayWithDirections> f(new FilterStrayWithDirections(p, 1));
    EXPECT_EQ(f->run(base(scan)), 1) << "only the flagged stray; the second pass finds no candidate";
    EXPECT_TRUE(deleted(*scan, 1, 1));
    EXPECT_FALSE(deleted(*scan, 1, 3)) << "not a candidate: never tested";
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            EXPECT_EQ(scan->getScanPt(r, c).color.flags, 1) << r << ", " << c << ": deleted or kept, flag 2 is gone";
    // The count covers both passes: the first tests (0, 0) and (1, 1), then their flags are gone.
    // The bands settle both, (1, 1) being 2 m off against a far limit of 1.2 m, so no direction
    // test is needed.
    EXPECT_EQ(f->lastRunCentresTested(), 2u);
    EXPECT_EQ(f->lastRunDirectionTests(), 0u);
}

TEST(StrayWithDirections, NeighbourhoodFollowsTheWindowAndTheTolerance)
{
    struct Case {
        int window, type;
        int minDir, maxDir;
    };
    for (const Case& c : {Case{3, 0, 4, 9}, Case{9, 1, 5, 10}, Case{5, 2, 4, 9}}) {
        SCOPED_TRACE(c.window);
        Params p;
        p.windowSize = c.window;
        p.neighbourhoodType = c.type;
        p.distTolerance = 0.03;
        const FilterStrayWithDirections f(p, 1);
        const auto* n = f.getNeighbourhood();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->getMinDirSize(), c.minDir);
        EXPECT_EQ(n->getMaxDirSize(), c.maxDir);
        // The factor is a tenth of the tolerance, 0.03 giving 0.003, and is compared with a margin
        // for rounding; the minimum threshold is the tolerance itself.
        EXPECT_NEAR(n->getDistThresholdFactor(), 0.003, 1e-15);
        EXPECT_EQ(n->getMinDistThreshold(), 0.03);
        EXPECT_NEAR(f.getNearFactor(), 0.003, 1e-15);
        EXPECT_EQ(dynamic_cast<const Neighbour4BiDirections*>(n) != nullptr, c.type == 0);
        EXPECT_EQ(dynamic_cast<const Neighbour2BiDirections*>(n) != nullptr, c.type == 1);
        EXPECT_EQ(dynamic_cast<const Neighbour4MonoDirections*>(n) != nullptr, c.type == 2);
    }
    FilterStrayWithDirections f(Params(), 1);
    // Changing the tolerance later moves only the filter's near factor. The neighbourhood stays at
    // 0.002, from the default tolerance of 0.02, so a tolerance meant for both must be in the
    // parameters at construction.
    f.setDistTolerance(0.1);
    EXPECT_NEAR(f.getNearFactor(), 0.01, 1e-15);
    EXPECT_NEAR(f.getNeighbourhood()->getDistThresholdFactor(), 0.002, 1e-15) << "the neighbourhood keeps its own";
    EXPECT_EQ(f.getPassWeights(), (std::vector<double>{0.95, 0.05}));
}

TEST(StrayWithDirections, WithoutANeighbourhoodTheRunIsRefused)
{
    auto scan = distances({{10.0, 12.0, 10.0}, {10.0, 10.0, 10.0}});
    Kr_1_1::SmartPtr<BandProbe> f(new BandProbe(Params(), 1));
    f->dropNeighbourhood();
    EXPECT_EQ(f->prepareRun(base(scan)), 27);
    // A refused run also returns 0, like a run that found nothing to delete; only
    // lastRunComplete() tells them apart. The 12 m point would be 2 m from every neighbour, so its
    // survival shows that no cell was judged.
    EXPECT_EQ(f->run(base(scan)), 0);
    EXPECT_FALSE(f->lastRunComplete());
    EXPECT_FALSE(deleted(*scan, 0, 1));
}

} // namespace
