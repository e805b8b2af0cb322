// The column blocks of a run on plain threads, as runParallel hands them to TBB workers: clones
// that share the scan, the mask and the reflectance getter. ThreadSanitizer sees these threads
// whole (it cannot see TBB's hand-over of a block), and the result must be the TBB run's.
#include "FilterTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Tz::testsupport::FilterSceneOptions;

// Each filter gets two scenes from these options, one for the plain threads and one for the
// parallel run. They are compared cell by cell, so the same options must produce the same points.
FilterSceneOptions roomOptions()
{
    FilterSceneOptions o;
    o.rows = 120;
    o.cols = 180;
    o.noiseSigma = 0.004;
    o.outliers = 60;
    o.darkPoints = 40;
    return o;
}

TEST(PlainThreads, BlocksOnThreadsOfTheirOwnMarkWhatTheParallelRunDeletes)
{
    // Factories rather than filters, because the plain threads and the parallel run each need a
    // fresh instance. All are set to six threads, which fixes the number of column blocks expected
    // below.
    const std::vector<std::pair<const char*, std::function<Kr_1_1::SmartPtr<FilterBlock>()>>> filters = {
        {"dark", [] {
             Kr_1_1::SmartPtr<FilterBlock> f(new FilterDarkPoints(100));
             f->setThreadCount(6);
             return f;
         }},
        {"stray", [] { return Kr_1_1::SmartPtr<FilterBlock>(new FilterStray(5, 0.05, 0.5, 6)); }},
        {"directions", [] {
             return Kr_1_1::SmartPtr<FilterBlock>(new FilterStrayWithDirections(FilterStrayWithDirections::Parameters(), 6));
         }},
    };
    for (const auto& [name, make] : filters) {
        SCOPED_TRACE(name);
        const auto plain = Tz::testsupport::makeFilterScene(roomOptions());
        Kr_1_1::SmartPtr<FilterBlock> f = make();
        // Has to come before the cloning, so that the clones start from a filter already prepared
        // for this scan.
        ASSERT_EQ(f->prepareRun(plain.scan), 0);
        const int rows = plain.rows, cols = plain.cols;
        // The outer index is the column. A vector of bool packs its elements into shared words, so
        // threads writing to one inner vector would race even on different rows; blocks of whole
        // columns keep each inner vector with one thread.
        DeletionMask mask(static_cast<size_t>(cols), std::vector<bool>(static_cast<size_t>(rows), false));
        std::atomic<int> hits{0};
        {
            Tz::PtDataAccessLock read(plain.scan->scan().get(), Tz::PtDataAccess::LOCK_READ, 2);
            std::vector<std::thread> workers;
            // The clone is made in the capture, on this thread, before the worker starts. Block
            // and clone belong to the worker; the mask and the counter are shared by reference and
            // outlive the joins.
            for (const FilterBlock::ColumnBlock& b : f->columnBlocks(rows, cols))
                workers.emplace_back([&, b, copy = f->clone()] {
                    Tz::PtDataAccessLock lock(plain.scan->scan().get(), Tz::PtDataAccess::LOCK_READ, 2);
                    hits += copy->runBlock(b.rect, mask, nullptr, nullptr);
                });
            ASSERT_EQ(workers.size(), 6u);
            for (std::thread& t : workers)
                t.join();
        }

        const auto parallel = Tz::testsupport::makeFilterScene(roomOptions());
        Kr_1_1::SmartPtr<FilterBlock> g = make();
        const int parallelHits = g->run(parallel.scan);
        EXPECT_GT(hits.load(), 0);
        if (std::string(name) != "directions") {
            EXPECT_EQ(hits.load(), parallelHits);  // one pass
        } else {
            EXPECT_LE(hits.load(), parallelHits) << "the second pass may add what the first one exposed";
        }
        int differ = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const bool marked = mask[static_cast<size_t>(c)][static_cast<size_t>(r)];
                // A cell that was null from the start does not count as deleted. The plain scan
                // still shows the original state, since its blocks only marked the mask.
                const bool deleted = parallel.scan->getScanPt(r, c).isNullPosition() &&
                                     !plain.scan->getScanPt(r, c).isNullPosition();
                // Counts one direction only: marked but not deleted. Extra deletions by the
                // parallel run are allowed, because a second pass may add some.
                differ += marked && !deleted;
            }
        EXPECT_EQ(differ, 0) << "every point marked on plain threads is deleted by the run";
    }
}

} // namespace
