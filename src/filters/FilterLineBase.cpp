/*
 * Walks a scan line by line, along columns or rows, and passes the points of each line in order to
 * processPoint, then calls endLine. runOnScan locks the scan, lets runParallel spread blocks of
 * whole lines over clones, and hands the shared mask to deleteMarkedPoints once they are done.
 * Unlike a window filter it needs no neighbouring lines, so the blocks do not overlap. The current
 * column and row are members that runLines moves along, which is why each block needs its own
 * clone.
 */
#include "filters/FilterLineBase.h"

#include "filters/FilterLog.h"

#include "host/model/ProgressBar.h"
#include "host/model/ProgressBarCancelInfo.h"
#include "host/model/UiStubs.h"
#include "host/services/PartialProgress.h"
#include "host/services/Progress.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterLineBase, FilterBase, "FilterLineBase")

namespace {
constexpr const char* RUN_PARALLEL = "Tz::Kelvo::FilterLineBase::runParallel";
} // namespace

FilterLineBase::FilterLineBase(bool linesAreColumns, unsigned threads)
    : linesAreColumns_(linesAreColumns), threads_(threads)
{
}

// The early-stop flag is not copied, since runLines resets it first.
FilterLineBase::FilterLineBase(const FilterLineBase& other)
    : FilterBase(other),
      linesAreColumns_(other.linesAreColumns_),
      currentCol_(other.currentCol_),
      currentRow_(other.currentRow_),
      threads_(other.threads_)
{
}

FilterLineBase::~FilterLineBase() = default;

// Called after the last point of each line; its result is added to the hits, so a filter that
// holds points back can settle them here.
int FilterLineBase::endLine(DeletionMask&) { return 0; }

// Called on each clone, not on the filter that was started, with the lock that runBlocksParallel
// supplies.
void FilterLineBase::finishWorker(PtDataAccessLock*) {}

int FilterLineBase::run(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    if (!acceptRun(scan))
        return 0;
    const ProgressBar bar(hostText(1030));
    const auto progress = std::make_shared<Progress>([](double fraction) { ProgressBar::progress(fraction * 100.0); });
    const ProgressBarCancelInfo cancel;
    return runOnScan(scan, progress, &cancel);
}

int FilterLineBase::runOnScan(Kr_1_1::SmartPtr<Scan2DataBase> scan, const std::shared_ptr<IProgress>& progress,
                              const ICancelInfo* cancel)
{
    if (!scan) {
        markIncomplete();
        finishRun(0);
        return 0;
    }
    if (scan_ != scan)
        scan_ = scan;
    beginRunState();
    PtDataScan* access = scan->scan().get();
    std::optional<PtDataAccessLock> readLock;
    std::optional<PtDataAccessLock> writeLock;
    try {
        readLock.emplace(access, PtDataAccess::LOCK_READ, 2, PtDataAccessLock::throwOnFailure);
        writeLock.emplace(access, PtDataAccess::LOCK_WRITE, 2, PtDataAccessLock::throwOnFailure);
    } catch (const std::exception&) {
        markIncomplete();
        finishRun(0);
        return 0;
    }

    const auto rows = static_cast<size_t>(std::max(0L, scan->sizeRows()));
    const auto cols = static_cast<size_t>(std::max(0L, scan->sizeCols()));
    // The outer index is the line and the inner one the position in it. A grid of 4 columns and 3
    // rows gives 4 vectors of 3 when lines are columns, otherwise 3 vectors of 4. Each line thus
    // has a vector of its own, and blocks of lines do not share one.
    DeletionMask mask(linesAreColumns_ ? cols : rows, std::vector<bool>(linesAreColumns_ ? rows : cols, false));
    const int hits = runParallel(mask, progress, cancel);
    // The second argument tells which way the mask is laid out and must agree with its
    // construction above.
    if (!deleteMarkedPoints(mask, !linesAreColumns_))
        return 0;
    scan->setModifiedData(true);

    // finishRun runs after the write lock is gone but still under the read lock.
    writeLock.reset();
    finishRun(hits);
    readLock.reset();
    return hits;
}

// Seven lines on 3 threads give blocks of 3, 3 and 1, as the size is rounded up. Fewer lines than
// threads give one block per line, and no lines give none.
std::vector<FilterLineBase::LineBlock> FilterLineBase::lineBlocks(int rows, int cols) const
{
    std::vector<LineBlock> blocks;
    const int lines = linesAreColumns_ ? cols : rows;
    const unsigned threads = resolveThreadCount(threads_);
    const auto bs = static_cast<int64_t>(std::ceil(static_cast<double>(lines) / threads));
    for (unsigned i = 0; i < threads; ++i) {
        const int64_t start = static_cast<int64_t>(i) * bs;
        if (start >= lines)
            break;
        LineBlock& b = blocks.emplace_back();
        b.first = static_cast<int>(start);
        b.end = static_cast<int>(std::min<int64_t>(start + bs, lines));
        b.rect = linesAreColumns_ ? CRect(b.first, 0, b.end, rows) : CRect(0, b.first, cols, b.end);
    }
    return blocks;
}

int FilterLineBase::runParallel(DeletionMask& mask, const std::shared_ptr<IProgress>& progress,
                                const ICancelInfo* cancel)
{
    if (!scan_)
        return 0;
    const int rows = static_cast<int>(std::max(0L, scan_->sizeRows()));
    const int cols = static_cast<int>(std::max(0L, scan_->sizeCols()));
    const int lines = linesAreColumns_ ? cols : rows;
    struct Runner {
        LineBlock block;
        std::unique_ptr<PartialProgress> progress;
        Kr_1_1::SmartPtr<FilterLineBase> filter;
        bool cancelled = false;
    };
    std::vector<Runner> runners;
    for (const LineBlock& b : lineBlocks(rows, cols)) {
        Runner& r = runners.emplace_back();
        r.block = b;
        // The division cannot meet zero lines, because lineBlocks then returns no blocks.
        r.progress = std::make_unique<PartialProgress>(progress, static_cast<double>(b.end - b.first) / lines);
        r.filter = clone();
    }
    const wchar_t* what = linesAreColumns_ ? L"columns" : L"rows";
    return runBlocksParallel(
        runners.size(),
        [&](size_t i) {
            Runner& r = runners[i];
            if (!r.filter)
                return 0;
            const int hits = r.filter->runLines(r.block.rect, mask, r.progress.get(), cancel);
            // Carries the clone's early stop over to this filter, where the run's completeness is
            // recorded.
            if (r.filter->stoppedEarly_)
                markIncomplete();
            return hits;
        },
        [&](size_t i, PtDataAccessLock& lock) {
            if (runners[i].filter)
                runners[i].filter->finishWorker(&lock);
        },
        [&](size_t i) { return filterlog::range(what, runners[i].block.first, runners[i].block.end - 1); },
        RUN_PARALLEL);
}

// Handles the lines of one block and returns their hits. The two coordinate pairs are swapped
// according to linesAreColumns_, so a single loop serves both directions.
int FilterLineBase::runLines(const CRect& rect, DeletionMask& mask, IProgress* progress, const ICancelInfo* cancel)
{
    stoppedEarly_ = false;
    const GridCells grid(scan_.get());
    const int lineFirst = linesAreColumns_ ? rect.left : rect.top;
    const int lineEnd = linesAreColumns_ ? rect.right : rect.bottom;
    const int first = linesAreColumns_ ? rect.top : rect.left;
    const int end = linesAreColumns_ ? rect.bottom : rect.right;
    // An empty block must leave before the step is computed, which would divide by zero.
    if (lineFirst >= lineEnd || !scan_)
        return 0;
    // References to the members, so the loops below move currentCol_ and currentRow_ themselves
    // and processPoint can read the grid place from them.
    int& line = linesAreColumns_ ? currentCol_ : currentRow_;
    int& position = linesAreColumns_ ? currentRow_ : currentCol_;
    const double step = 1.0 / static_cast<double>(lineEnd - lineFirst);
    int hits = 0;
    for (line = lineFirst; line < lineEnd; ++line) {
        for (position = first; position < end; ++position) {
            const SelectItem item = grid.item(currentRow_, currentCol_);
            // Places without a point are passed on as the null point, so a line arrives without
            // gaps in its positions.
            hits += processPoint(item.index >= 0 ? scan_->getScanPt(item) : nullPoint_, position, mask);
        }
        // The position now equals end, one past the last point of the line, so endLine must not
        // use it as a grid place.
        hits += endLine(mask);
        if (progress)
            progress->advance(step);
        if (cancel && cancel->isCancelled()) {
            stoppedEarly_ = line + 1 < lineEnd;
            break;
        }
    }
    return hits;
}

} // namespace Tz::Kelvo
