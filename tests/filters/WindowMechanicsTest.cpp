// The window and the column blocks of the window filters: which centres are tested, what the
// window holds at every step, how the columns split into blocks and which workers run them.
#include "FilterTestKit.h"

#include "host/testkit/LogCapture.h"
#include "scan/load/HardwareThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace filtertest;
using Tz::Kelvo::FilterBlock;

// Overrides the hardware thread count for one scope. The destructor sets it to 0 again even when a
// failed assertion leaves the test early, so the override does not leak into later tests.
struct HardwareThreads {
    explicit HardwareThreads(int n) { Tz::setHardwareThreadCountForTest(n); }
    ~HardwareThreads() { Tz::setHardwareThreadCountForTest(0); }
};

// Runs a recording filter over a uniform 5 m grid and returns a copy of everything in rec. A
// recorder that already served a run would bring its old windows along. Callers pass their own
// when they also need its clone counters. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<WindowRecord> runRecording(int rows, int cols, int w, int h, unsigned threads,
                                       std::shared_ptr<Recorder> rec = std::make_shared<Recorder>())
{
    auto scan = makeSpyGrid(rows, cols, [&](int r, int c) { return at(rows, cols, r, c, 5.0); });
    Kr_1_1::SmartPtr<RecordingFilter> f(new RecordingFilter(w, h, threads, rec));
    EXPECT_EQ(f->run(Kr_1_1::SmartPtr<Tz::Scan2DataBase>(scan.get())), 0);
    EXPECT_TRUE(f->lastRunComplete());
    return rec->windows;
}

TEST(WindowMechanics, OneByOneVisitsEveryCellWithItselfAsTheWindow)
{
    constexpr int R = 5, C = 7;
    const auto windows = runRecording(R, C, 1, 1, 3);
    std::set<std::pair<int, int>> seen;
    for (const auto& w : windows) {
        ASSERT_EQ(w.window.size(), 1u);
        // Window entries hold the column in x and the row in y, the reverse of the (row, col)
        // pairs in the set.
        EXPECT_EQ(w.window[0], SVec2i(w.col, w.row));
        seen.emplace(w.row, w.col);
    }
    // Both counts are needed: 35 records with 35 distinct cells rules out a cell visited twice in
    // place of another.
    EXPECT_EQ(windows.size(), 35u) << "each cell once";
    EXPECT_EQ(seen.size(), 35u);
    EXPECT_TRUE(seen.count({0, 0}) && seen.count({R - 1, C - 1}) && seen.count({0, C - 1}) && seen.count({R - 1, 0}));
}

TEST(WindowMechanics, FiveByFiveHoldsTheRowsAroundItsCentreAndNeverWraps)
{
    constexpr int R = 9, C = 12;
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto windows = runRecording(R, C, 5, 5, threads);
        ASSERT_EQ(windows.size(), static_cast<size_t>(R * C));
        for (const auto& w : windows) {
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 5; ++k) {
                    // The window is stored row by row from its top left corner, so entry k + 5 * j
                    // lies j - 2 rows and k - 2 columns from the centre. Entry 12 is the centre
                    // itself.
                    const SVec2i e = w.window[static_cast<size_t>(k + 5 * j)];
                    const int row = w.row - 2 + j, col = w.col - 2 + k;
                    EXPECT_EQ(e.y, row) << "window row " << j << " at centre row " << w.row;
                    const bool inside = row >= 0 && row < R && col >= 0 && col < C;
                    if (inside) {
                        EXPECT_EQ(e.x, col) << "no wrap at column " << w.col;
                    } else {
                        // An entry outside the grid keeps its row in y, and only x = -1 marks it
                        // invalid. At column 11 the two right-hand entries must therefore be -1,
                        // not columns 0 and 1.
                        EXPECT_EQ(e.x, -1) << "outside the grid: invalid (" << row << ", " << col << ")";
                    }
                }
            if (w.row == 0) {
                for (int k = 0; k < 10; ++k)
                    EXPECT_EQ(w.window[static_cast<size_t>(k)].x, -1) << "window rows 0 and 1 at row 0";
            }
        }
    }
}

TEST(WindowMechanics, ColumnsSplitIntoBlocksWithAHaloAndEveryRowAsACentreRow)
{
    auto rec = std::make_shared<Recorder>();
    RecordingFilter f(3, 5, 4, rec);
    const auto blocks = f.columnBlocks(6, 10);
    // Ten columns on four threads give blocks of three, rounded up, with the remainder of one
    // column in the last. The end is exclusive.
    const std::vector<std::pair<int, int>> expected = {{0, 3}, {3, 6}, {6, 9}, {9, 10}};
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, expected[i].first);
        EXPECT_EQ(blocks[i].end, expected[i].second);
        // The rectangle adds half the window on each side, 1 column and 2 rows here. The first
        // block spans columns -1 to 4 and rows -2 to 8, so even edge centres get a full window.
        const CRect& r = blocks[i].rect;
        EXPECT_EQ(r.left, expected[i].first - 1);
        EXPECT_EQ(r.top, -2);
        EXPECT_EQ(r.right, expected[i].second + 1);
        EXPECT_EQ(r.bottom, 6 + 2);
    }

    // Run: each copy tests exactly its block's columns, and sees its neighbours' columns.
    const auto windows = runRecording(6, 10, 3, 5, 4, rec);
    std::map<int, std::set<int>> columnsOf;
    for (const auto& w : windows) {
        columnsOf[w.clone].insert(w.col);
        EXPECT_TRUE(w.readLocked) << "workers hold the read mode";
        if (w.col == 3) {
            // Column 3 is the first of the second block. Entry 6 starts the middle of the five
            // window rows, so it is the left neighbour, column 2, which the first block owns.
            EXPECT_EQ(w.window[static_cast<size_t>(3 * 2)].x, 2) << "the halo reaches into the block before";
        }
    }
    ASSERT_EQ(columnsOf.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        std::set<int> want;
        for (int c = expected[i].first; c < expected[i].second; ++c)
            want.insert(c);
        EXPECT_EQ(columnsOf[static_cast<int>(i)], want) << "copy " << i;
    }
    EXPECT_EQ(rec->finishPassClones, (std::vector<int>{0, 1, 2, 3})) << "finishPass on every copy in order";
}

TEST(WindowMechanics, RunnersAreTheNonEmptyBlocks)
{
    {
        auto rec = std::make_shared<Recorder>();
        runRecording(4, 10, 1, 1, 16, rec);
        // With one column per block, six of the 16 threads would get nothing, and no copy is made
        // for them.
        EXPECT_EQ(rec->nextClone.load(), 10) << "16 threads on 10 columns: 10 runners";
        EXPECT_EQ(RecordingFilter(1, 1, 16, rec).columnBlocks(4, 10).size(), 10u);
    }
    {
        // The override must be in place before the run. Three threads on ten columns give blocks
        // of 4, 4 and 2.
        const HardwareThreads hw(3);
        auto rec = std::make_shared<Recorder>();
        runRecording(4, 10, 1, 1, 0, rec);
        EXPECT_EQ(rec->nextClone.load(), 3) << "thread count 0 takes the hardware's";
    }
    EXPECT_TRUE(RecordingFilter(1, 1, 4, std::make_shared<Recorder>()).columnBlocks(4, 0).empty());
}

TEST(WindowMechanics, SizesOutsideOneTo255AreRefused)
{
    auto rec = std::make_shared<Recorder>();
    struct Case {
        int w, h;
        bool accepted;
    };
    for (const Case& c : {Case{3, 5, true}, Case{0, 3, false}, Case{3, -1, false}, Case{255, 1, true},
                          Case{256, 3, false}, Case{3, 100000, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        RecordingFilter f(c.w, c.h, 1, rec);
        if (c.accepted) {
            EXPECT_EQ(f.getWidth(), c.w);
            EXPECT_EQ(f.getHeight(), c.h);
            EXPECT_EQ(f.getWindow().size(), static_cast<size_t>(c.w * c.h));
        } else {
            // The constructor does not throw on a refused size but stays at 1 x 1. The pair is
            // refused as a whole: 3 x -1 does not keep the width 3.
            EXPECT_EQ(f.getWidth(), 1);
            EXPECT_EQ(f.getHeight(), 1);
            EXPECT_EQ(f.getHalfWidth(), 0);
            EXPECT_EQ(f.getWindow().size(), 1u);
        }
    }
    RecordingFilter f(5, 3, 1, rec);
    // The capture starts after the loop, so refusals by the constructors above do not enter the
    // count.
    host::testkit::LogCapture log;
    EXPECT_FALSE(f.setSize(300, 3));
    EXPECT_EQ(log.count(3), 1) << "a size above 255 is logged";
    EXPECT_FALSE(f.setSize(0, 0));
    EXPECT_EQ(f.getWidth(), 5) << "a refused size changes nothing";
    EXPECT_TRUE(f.setSize(7, 9));
    // Half sizes follow the new size, rounded down: 7 gives 3 and 9 gives 4.
    EXPECT_EQ(f.getHalfWidth(), 3);
    EXPECT_EQ(f.getHalfHeight(), 4);
}

} // namespace
