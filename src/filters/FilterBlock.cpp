/*
 * Moves a window of w by h cells over the grid of a scan and lets apply judge the point at its
 * centre. runOnScan takes the read and write locks, then makes one pass for each weight from
 * getPassWeights, either with runBlock over the whole grid or with runParallel, which gives blocks
 * of columns to clones. Both ways collect marks in one deletion mask, which deleteMarkedPoints
 * receives after the pass. The window, the ring of cells and the cancel flag are working state of
 * a filter object, so one object can run one block at a time.
 */
#include "filters/FilterBase.h"

#include "filters/FilterLog.h"

#include "host/model/ProgressBar.h"
#include "host/model/ProgressBarCancelInfo.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/UiStubs.h"
#include "host/services/PartialProgress.h"
#include "host/services/Progress.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace Tz::Kelvo {

namespace {

constexpr const char* RUN_PARALLEL = "Tz::Kelvo::FilterBlock::runParallel";

float pointLength(const FilterBase::ScanPt& p) noexcept { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// The right and bottom edges are excluded: CRect(0, 0, 4, 3) holds column 3 and row 2, but not
// column 4 or row 3.
bool inside(const CRect& r, int col, int row) noexcept
{
    return col >= r.left && col < r.right && row >= r.top && row < r.bottom;
}

} // namespace

FilterBlock::FilterBlock() : FilterBlock(1, 1, 0) {}

FilterBlock::FilterBlock(int w, int h, unsigned threads) : threads_(threads)
{
    // A refused size falls back to a single cell, so the window and cell buffers are never left
    // empty after construction.
    if (!setSize(w, h)) {
        w_ = h_ = 1;
        halfW_ = halfH_ = 0;
        window_.assign(1, SVec2i(0, 0));
        cells_.assign(1, WindowCell());
    }
}

// The ring head, the grid accessor and the cancel flag are not copied, because runBlock sets all
// three before it uses them.
FilterBlock::FilterBlock(const FilterBlock& other)
    : FilterBase(other),
      w_(other.w_),
      h_(other.h_),
      window_(other.window_),
      halfW_(other.halfW_),
      halfH_(other.halfH_),
      threads_(other.threads_),
      cells_(other.cells_)
{
}

FilterBlock::~FilterBlock() = default;

// A refused size returns false and leaves the former size and buffers as they were. For an even
// size the halves round down: w = 4 gives halfW_ = 1, so the window covers one column left of the
// centre and two right of it.
bool FilterBlock::setSize(int w, int h)
{
    if (w > MAX_WINDOW_SIZE || h > MAX_WINDOW_SIZE) {
        filterlog::entry(3,
                         Kr_1_1::String(L"Filter window size refused: ") + Kr_1_1::String::number(w) +
                             Kr_1_1::String(L" x ") + Kr_1_1::String::number(h) +
                             Kr_1_1::String(L" (at most 255 x 255)"),
                         __LINE__, "Tz::Kelvo::FilterBlock::setSize");
        return false;
    }
    if (w <= 0 || h <= 0)
        return false;
    w_ = w;
    h_ = h;
    window_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), SVec2i(0, 0));
    cells_.assign(window_.size(), WindowCell());
    halfW_ = (w - 1) / 2;
    halfH_ = (h - 1) / 2;
    return true;
}

// Hook called at the end of a pass with the lock still held: on this filter after a serial pass,
// on each clone after a parallel one.
void FilterBlock::finishPass(PtDataAccessLock*) {}

// The return value is added to the hit count by runBlock, so an override returns the hits it found
// for this one centre.
int FilterBlock::apply(int, int, DeletionMask&) { return 0; }

int FilterBlock::run(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    const StatusBar status(hostText(781));
    if (!acceptRun(scan))
        return 0;
    const ProgressBar bar(hostText(1030));
    const auto progress = std::make_shared<Progress>([](double fraction) { ProgressBar::progress(fraction * 100.0); });
    const ProgressBarCancelInfo cancel;
    return runOnScan(scan, progress, &cancel);
}

int FilterBlock::runOnScan(Kr_1_1::SmartPtr<Scan2DataBase> scan, const std::shared_ptr<IProgress>& progress,
                           const ICancelInfo* cancel)
{
    if (!scan) {
        markIncomplete();
        finishRun(0);
        return 0;
    }
    // The passes test the scan they lock and size the mask for.
    if (scan_ != scan)
        scan_ = scan;
    beginRunState();
    PtDataScan* access = scan->scan().get();
    const int rows = static_cast<int>(std::max(0L, scan->sizeRows()));
    const int cols = static_cast<int>(std::max(0L, scan->sizeCols()));
    // The outer index is the column and the inner one the row. std::vector<bool> packs its bits,
    // so two threads must not write to the same column's vector at once; splitting the work by
    // columns suits this layout.
    DeletionMask mask(static_cast<size_t>(cols), std::vector<bool>(static_cast<size_t>(rows), false));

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

    int total = 0;
    // Each weight stands for one pass and is also the share of the progress given to it. The mask
    // is created once and not reset in this loop.
    for (const double weight : getPassWeights()) {
        const auto part = std::make_shared<PartialProgress>(progress, weight);
        int hits = 0;
        if (canRunParallel()) {
            hits = runParallel(mask, part, cancel);
        } else {
            try {
                PtDataAccessLock lock(access, PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
                {
                    // The geometry scope ends before finishPass is called, while the exclusive
                    // lock lasts until after it.
                    const Scan2DataBase::GeometryScope geometry(*scan_);
                    hits = runBlock(CRect(0, 0, cols, rows), mask, part.get(), cancel);
                }
                // Cancelling does not discard the pass: finishPass still runs and the marks set so
                // far still go to deleteMarkedPoints. The run is merely recorded as incomplete.
                if (blockCancelled_)
                    markIncomplete();
                finishPass(&lock);
            } catch (const std::exception&) {
                markIncomplete();
                finishRun(0);
                return 0;
            }
        }
        if (!deleteMarkedPoints(mask))
            return total;
        // The hits of a pass count only after its deletion succeeded; otherwise the total of the
        // earlier passes has been returned above.
        total += hits;
        scan->setModifiedData(true);
    }

    // The loaded count has 64 bits but is passed to the format as an int, so larger counts are
    // capped at INT_MAX.
    const uint64_t loaded = scan->getNumLoadedPoints();
    const StatusBar done(Kr_1_1::String::format(hostText(780).c_str(), total,
                                                static_cast<int>(std::min<uint64_t>(loaded, INT_MAX))));
    // The write lock goes before finishRun and the read lock after it, so finishRun works with the
    // scan still locked for reading.
    writeLock.reset();
    finishRun(total);
    readLock.reset();
    return total;
}

// Fills window row j from one grid row. Positions are stored in plain row order, so with w_ = 3
// row 2 takes entries 6 to 8, whereas the cells go where ringOffset puts that row. Places outside
// the block or the grid get column -1 and a default cell.
void FilterBlock::fillWindowRow(int j, int gridRow, int centreCol, const CRect& rect, const CRect& extent)
{
    const size_t base = static_cast<size_t>(j) * static_cast<size_t>(w_);
    WindowCell* cells = cells_.data() + ringOffset(j);
    const bool rowInside = gridRow >= rect.top && gridRow < rect.bottom && gridRow >= extent.top && gridRow < extent.bottom;
    for (int k = 0; k < w_; ++k) {
        const int col = centreCol - halfW_ + k;
        SVec2i& entry = window_[base + static_cast<size_t>(k)];
        WindowCell& c = cells[k];
        if (!rowInside || !inside(rect, col, gridRow) || !inside(extent, col, gridRow)) {
            entry = SVec2i(-1, gridRow);
            c = WindowCell();
            continue;
        }
        entry = SVec2i(col, gridRow);
        const SelectItem item = grid_.item(gridRow, col);
        // A valid cell lies inside both the block and the grid, but need not hold a point. An
        // empty place is valid with exists false, the null point and distance 0, so a filter must
        // check exists before using the distance.
        c.valid = true;
        c.exists = item.index >= 0;
        c.point = c.exists ? scan_->getScanPt(item) : PointContainer::nullScanPt;
        c.distance = c.exists ? pointLength(c.point) : 0.0f;
    }
}

int FilterBlock::runBlock(const CRect& rect, DeletionMask& mask, IProgress* progress, const ICancelInfo* cancel)
{
    blockCancelled_ = false;
    std::fill(window_.begin(), window_.end(), SVec2i(-1, 0));
    std::fill(cells_.begin(), cells_.end(), WindowCell());
    ringHead_ = 0;
    grid_ = GridCells(scan_.get());
    CRect extent;
    if (scan_)
        if (const Kr_1_1::SmartPtr<ScanDataInterf> interf = scan_->getScanDataInterf())
            extent = CRect(0, 0, static_cast<int>(interf->sizeCols()), static_cast<int>(interf->sizeRows()));

    // The rect includes the margin the window needs, so centre columns start and end half a window
    // further in: columns 8 to 22 with halfW_ = 2 give centres 10 to 19. A rect too narrow for any
    // centre returns before the division below.
    const int first = rect.left + halfW_;
    const int end = rect.right - halfW_;
    if (first >= end)
        return 0;
    // Every centre column carries its share, so a finished block has reported all of it.
    const double step = 1.0 / static_cast<double>(end - first);
    const auto rowLength = static_cast<std::ptrdiff_t>(w_);
    const bool everyCentre = testsEveryCentre();
    int hits = 0;
    for (int c = first; c < end; ++c) {
        // Checked once per column, so the columns already finished keep their marks and hits.
        if (cancel && cancel->isCancelled()) {
            blockCancelled_ = true;
            break;
        }
        beginColumn();
        // The centre row whose window the ring holds.
        int windowRow = INT_MIN;
        for (int r = rect.top; r < rect.bottom; ++r) {
            // Looking at the centre first saves building windows nobody needs. A skipped row
            // leaves windowRow behind, so the next tested row gets a complete refill instead of a
            // shift.
            if (!everyCentre) {
                if (!inside(rect, c, r) || !inside(extent, c, r))
                    continue;
                const SelectItem item = grid_.item(r, c);
                if (item.index < 0 || !testsCentre(scan_->getColor(item)))
                    continue;
            }
            // INT_MIN matches no r - 1 here, so the first tested row of each column is filled
            // completely.
            if (windowRow == r - 1) {
                // Window row j holds grid row r - halfH + j at every step.
                std::move(window_.begin() + rowLength, window_.end(), window_.begin());
                // The positions were moved in memory, but the cells stay put and the head turns
                // instead: with h_ = 3 it goes 0, 1, 2, 0. The former top row thereby becomes the
                // bottom one, which is refilled next.
                if (++ringHead_ == h_)
                    ringHead_ = 0;
                // Only the bottom row is new: with h_ = 3 and r = 10 it is grid row 10 - 1 + 2 =
                // 11.
                fillWindowRow(h_ - 1, r - halfH_ + h_ - 1, c, rect, extent);
            } else {
                ringHead_ = 0;
                for (int j = 0; j < h_; ++j)
                    fillWindowRow(j, r - halfH_ + j, c, rect, extent);
            }
            windowRow = r;
            // Rows are not narrowed by half a window as the columns are, so r may lie outside the
            // grid, such as -1 in a parallel block. The centre is then not valid and must not
            // reach apply.
            if (centreCell().valid)
                hits += apply(r, c, mask);
        }
        if (progress)
            progress->advance(step);
    }
    return hits;
}

// Rounding the width up may leave fewer blocks than threads: 9 columns on 4 threads give a width
// of 3 and three blocks, 10 columns give four with the last one column wide. No columns give no
// blocks.
std::vector<FilterBlock::ColumnBlock> FilterBlock::columnBlocks(int rows, int cols) const
{
    std::vector<ColumnBlock> blocks;
    const unsigned threads = resolveThreadCount(threads_);
    const int64_t bw = static_cast<int64_t>(std::ceil(static_cast<double>(cols) / threads));
    for (unsigned i = 0; i < threads; ++i) {
        const int64_t start = static_cast<int64_t>(i) * bw;
        if (start >= cols)
            break;
        ColumnBlock& b = blocks.emplace_back();
        b.first = static_cast<int>(start);
        b.end = static_cast<int>(std::min<int64_t>(start + bw, cols));
        // Widened by half a window, which runBlock takes off again: columns 0 to 9 with halfW_ = 1
        // become the rect -1 to 11, whose centres are 0 to 9. Neighbouring blocks overlap in what
        // they read, not in their centres.
        b.rect = CRect(b.first - halfW_, -halfH_, b.end + halfW_, rows + halfH_);
    }
    return blocks;
}

int FilterBlock::runParallel(DeletionMask& mask, const std::shared_ptr<IProgress>& progress, const ICancelInfo* cancel)
{
    if (!scan_)
        return 0;
    const int rows = static_cast<int>(std::max(0L, scan_->sizeRows()));
    const int cols = static_cast<int>(std::max(0L, scan_->sizeCols()));
    // Each block has its own clone because window, ring and cancel flag cannot be shared between
    // threads. The mask and the cancel source are shared.
    struct Runner {
        ColumnBlock block;
        std::unique_ptr<PartialProgress> progress;
        Kr_1_1::SmartPtr<FilterBlock> filter;
    };
    std::vector<Runner> runners;
    for (const ColumnBlock& b : columnBlocks(rows, cols)) {
        Runner& r = runners.emplace_back();
        r.block = b;
        r.progress = std::make_unique<PartialProgress>(progress, static_cast<double>(b.end - b.first) / cols);
        r.filter = clone();
    }
    return runBlocksParallel(
        runners.size(),
        [&](size_t i) {
            Runner& r = runners[i];
            if (!r.filter)
                return 0;
            const int hits = r.filter->runBlock(r.block.rect, mask, r.progress.get(), cancel);
            // The clone notices the cancellation, but completeness is recorded on this filter,
            // which the caller asks.
            if (r.filter->blockCancelled_)
                markIncomplete();
            return hits;
        },
        [&](size_t i, PtDataAccessLock& lock) {
            if (runners[i].filter)
                runners[i].filter->finishPass(&lock);
        },
        [&](size_t i) {
            // The block's end is exclusive, so the last column reported is end - 1.
            return filterlog::range(L"columns", runners[i].block.first, runners[i].block.end - 1);
        },
        RUN_PARALLEL);
}

} // namespace Tz::Kelvo
