#include "host/model/PointSet.h"
#include "host/model/Subsample.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Tz::PointSet;
using V = Kr_1_1::SVec2d<int>;

std::string text(const V& v) { return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ")"; }

// Subsamples as callers pass them, including steps below 1 and offsets outside [0, k).
const std::vector<V> subsamples = {{1, 0}, {0, 0}, {-3, 2}, {1, 5}, {2, 0}, {2, 1}, {3, 0}, {3, 2},
                                   {3, 4}, {3, -1}, {4, 3}, {7, 5}, {16, 0}};

TEST(Subsample, InverseUndoesTheMapAndSizeCountsTheKeptIndices)
{
    for (const V& s : subsamples) {
        for (int w = 0; w <= 40; ++w) {
            SCOPED_TRACE("s " + text(s) + ", size " + std::to_string(w));
            const int h = 40 - w;  // a different count for the rows
            int keptCols = 0;
            int keptRows = 0;
            for (int v = 0; v < 40; ++v) {
                const V mapped = PointSet::evaluateColRow(V(v, v), s);
                if (v < w && mapped.x >= 0) {
                    EXPECT_EQ(mapped.x, keptCols) << "kept columns are numbered 0, 1, 2, ... in order";
                    EXPECT_EQ(PointSet::evaluateColRowInverse(V(mapped.x, 0), s).x, v);
                    ++keptCols;
                }
                if (v < h && mapped.y >= 0) {
                    EXPECT_EQ(PointSet::evaluateColRowInverse(V(0, mapped.y), s).y, v);
                    ++keptRows;
                }
            }
            const V n = PointSet::evaluateSize(s, V(w, h));
            EXPECT_EQ(n.x, keptCols);
            EXPECT_EQ(n.y, keptRows);
            // And the other way: every kept index maps back inside the grid and onto itself.
            for (int c = 0; c < n.x; ++c) {
                const int stored = PointSet::evaluateColRowInverse(V(c, 0), s).x;
                EXPECT_LT(stored, w);
                EXPECT_EQ(PointSet::evaluateColRow(V(stored, 0), s).x, c);
            }
        }
    }
}

TEST(Subsample, ConventionEdgeCases)
{
    struct Case {
        V s;
        V colRow;
        V mapped;
    };
    const Case cases[] = {
        {{1, 0}, {5, 7}, {5, 7}},     // the identity
        {{0, 3}, {5, 7}, {5, 7}},     // k <= 1 counts as 1, and the offset then is 0
        {{3, 4}, {1, 4}, {0, 1}},     // o is taken modulo k: (3, 4) is (3, 1)
        {{3, -1}, {2, 5}, {0, 1}},    // (3, -1) is (3, 2)
        {{2, 1}, {0, 1}, {-1, 0}},    // below the offset: dropped
        {{4, 0}, {6, 8}, {-1, 2}},    // not on the step: dropped
        {{1, 0}, {-2, 0}, {-1, 0}},   // a negative index is never kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("s " + text(c.s) + " at " + text(c.colRow));
        const V m = PointSet::evaluateColRow(c.colRow, c.s);
        EXPECT_EQ(m.x, c.mapped.x);
        EXPECT_EQ(m.y, c.mapped.y);
        V out;
        PointSet::evaluateColRow(c.colRow, c.s, out);
        EXPECT_EQ(out.x, m.x);
    }
    EXPECT_EQ(PointSet::evaluateColRowInverse(V(-1, 3), V(2, 1)).x, -1) << "a dropped index stays dropped";
    EXPECT_EQ(PointSet::evaluateColRowInverse(V(INT_MAX / 2, 0), V(3, 2)).x, INT_MAX) << "saturates";
    EXPECT_EQ(PointSet::evaluateSize(V(5, 2), V(2, 3)).x, 0) << "an offset at or beyond the size keeps nothing";
    EXPECT_EQ(PointSet::evaluateSize(V(5, 2), V(2, 3)).y, 1);
}

// The smallest k >= 2 whose kept grid fits, found by counting.
int referenceStep(int c, int r, int64_t budget)
{
    for (int k = 2;; ++k) {
        const int64_t kc = c > 0 ? (c - 1) / k + 1 : 0;
        const int64_t kr = r > 0 ? (r - 1) / k + 1 : 0;
        if (kc * kr <= budget)
            return k;
    }
}

TEST(Subsample, StepIsTheSmallestThatFitsTheBudget)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> side(1, 3000);
    PointSet ps;
    for (int i = 0; i < 400; ++i) {
        const int c = side(rng);
        const int r = side(rng);
        const int64_t total = int64_t(c) * r;
        const int64_t budget = std::uniform_int_distribution<int64_t>(1, total * 2)(rng);
        SCOPED_TRACE(std::to_string(c) + " x " + std::to_string(r) + " into " + std::to_string(budget));
        const V s = ps.evaluateSubsample(V(c, r), budget);
        if (total <= budget) {
            EXPECT_EQ(s.x, 1);
        } else {
            EXPECT_EQ(s.x, referenceStep(c, r, budget));
            EXPECT_LE(Tz::Subsample::keptPoints(s, V(c, r)), budget);
        }
        EXPECT_EQ(s.y, 0);
    }
    // Very large grids and the smallest budget.
    EXPECT_EQ(ps.evaluateSubsample(V(1 << 30, 1 << 30), 1).x, 1 << 30);
    // ceil(2^30 / k) <= 3 first holds at k = ceil(2^30 / 3); the three rows then keep one.
    EXPECT_EQ(ps.evaluateSubsample(V(1 << 30, 3), 3).x, 357913942);
}

TEST(Subsample, BudgetFallsBackToTheMaximumLoadSizeThenTheDefault)
{
    PointSet ps;
    EXPECT_EQ(PointSet::getDefaultNumLoadPoints(), INT64_MAX);
    EXPECT_EQ(ps.evaluateSubsample(V(100000, 100000), 0).x, 1) << "the default budget takes anything";

    PointSet::setDefaultNumLoadPoints(100);
    EXPECT_EQ(ps.evaluateSubsample(V(100, 100), 0).x, 10);
    ps.setMaxLoadSize(2500);
    EXPECT_EQ(ps.evaluateSubsample(V(100, 100), -5).x, 2) << "the maximum load size wins over the default";
    EXPECT_EQ(ps.evaluateSubsample(V(100, 100), 10000).x, 1) << "an explicit budget wins over both";
    PointSet::setDefaultNumLoadPoints(0);
    EXPECT_EQ(PointSet::getDefaultNumLoadPoints(), INT64_MAX);
}

// The scan sizes' sequence: the size update runs twice, then the load entry and the
// calibration state ask for the load subsample again. All must agree.
struct SizedScan {
    PointSet ps;
    int rows = 0, cols = 0;    // the view definition's counts
    int oRows = 0, oCols = 0;  // its second pair (0 = not subsampled)

    void updateSize()
    {
        int c = cols, r = rows;
        if (ps.hasSubsampledData()) {
            c = oCols;
            r = oRows;
        } else {
            oRows = r;
            oCols = c;
        }
        const V s = ps.evaluateSubsample(V(c, r), ps.getMaxLoadSize());
        const V size = PointSet::evaluateSize(s, V(c, r));
        cols = size.x;
        rows = size.y;
        ps.resize(rows, cols);
        if (Tz::Subsample::isIdentity(s))
            oRows = oCols = 0;
    }
    V validateLoadSubsample()
    {
        if (!ps.hasSubsampledData())
            return V(1, 0);
        return ps.evaluateSubsample(V(oCols, oRows), 0);
    }
};

TEST(Subsample, CallSequenceOfTheScanSizesFindsTheSameSubsample)
{
    struct Case {
        int64_t budget;
        int step;
    };
    for (const Case& c : {Case{10'000'000, 1}, Case{250'000, 2}, Case{40'000, 4}, Case{13'000, 7}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        SizedScan scan;
        scan.rows = 500;
        scan.cols = 1200;
        scan.ps.setMaxLoadSize(c.budget);
        EXPECT_FALSE(scan.ps.hasSubsampledData());

        scan.updateSize();
        EXPECT_EQ(scan.ps.hasSubsampledData(), c.step != 1);
        const int rowsAfterFirst = scan.rows;
        const int colsAfterFirst = scan.cols;
        EXPECT_LE(int64_t(scan.rows) * scan.cols, c.budget);

        scan.updateSize();  // the second update starts from the full counts again
        EXPECT_EQ(scan.rows, rowsAfterFirst);
        EXPECT_EQ(scan.cols, colsAfterFirst);
        EXPECT_EQ(scan.ps.numRows, rowsAfterFirst);

        EXPECT_EQ(scan.validateLoadSubsample().x, c.step);
        EXPECT_EQ(scan.validateLoadSubsample().y, 0);
        // The calibration state's setLoadSubsample asks the same way.
        EXPECT_EQ(scan.ps.hasSubsampledData() ? scan.ps.evaluateSubsample(V(scan.oCols, scan.oRows), 0).x : 1,
                  c.step);
        if (c.step == 1) {
            EXPECT_EQ(scan.oRows, 0);
            EXPECT_EQ(scan.oCols, 0);
        } else {
            EXPECT_EQ(scan.oRows, 500);
            EXPECT_EQ(scan.oCols, 1200);
        }
    }
}

} // namespace
