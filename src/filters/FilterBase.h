#pragma once
// The point filter framework. A filter tests the points of one scan and sets bits in a
// deletion mask, then deletes the marked points in one locked pass (or colours them red when
// the host's highlight setting is on), and reports how many points it hit.
//
//   FilterBase       the scan, point deletion and the locked deletion pass;
//   FilterBlock      a window of w x h grid positions slid over the scan, run in parallel
//                    column blocks with one clone of the filter per block;
//   FilterLineBase   the filters that walk along scan lines (FilterLineBase.h);
//   MultiFilterBase  a list of filters run one after another.
//
// Locks: a run holds the point-data locks of access modes 1 and 2 from start to end, every
// worker takes mode 1 for its block, finishPass and the deletion pass take mode 0; all of
// them in lock mode 2 (try, then wait up to the host's 5.0 s).
#include "core/LibraryClass.h"

#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanPtVisitor.h"
#include "host/platform/Rect.h"
#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"
#include "scan/Scan2DataBase.h"

#include <tbb/cache_aligned_allocator.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Tz::Kelvo {

// One bit vector per column with one bit per row; a set bit marks the point for deletion.
using DeletionMask = std::vector<std::vector<bool>>;

// The number of column blocks (or line blocks) of a parallel run: the count asked for, or for
// 0 the number of hardware threads (never 0).
unsigned resolveThreadCount(unsigned threads);

// The cells of a scan's grid by row and column. The scan's own hitTest reads the grid size
// under the scan write lock on every call, so the workers of a run would queue for it; this
// reads size and validity once, while the run's locks keep both fixed.
class GridCells {
public:
    GridCells() = default;
    explicit GridCells(const Scan2DataBase* scan);

    // The point's handle, index -1 outside the grid or without valid data (as hitTest).
    SelectItem item(int row, int col) const
    {
        if (!valid_)
            return SelectItem();
        return scan_->hitTestInGrid(row, col, size_);
    }
    // (columns, rows).
    const Kr_1_1::SVec2d<int>& size() const noexcept { return size_; }

private:
    const Scan2DataBase* scan_ = nullptr;
    Kr_1_1::SVec2d<int> size_;
    bool valid_ = false;
};

class FilterBase : public Kr_1_1::BaseNode, public Kr_1_1::VisitorCore {
public:
    KELVO_CLASS();
    using ScanPt = Scan2DataBase::ScanPt;
    using Color = Scan2DataBase::Color;
    using SVec2i = Kr_1_1::SVec2d<int>;

    // Reads the host's highlight setting (application attribute 198).
    FilterBase();
    ~FilterBase() override;
    FilterBase& operator=(const FilterBase&) = delete;

    // Runs the filter over the whole scan; the number of points hit.
    virtual int run(Kr_1_1::SmartPtr<Scan2DataBase> scan) = 0;
    // Stores the scan (replacing the previous one); a non-zero result refuses the run.
    virtual int prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan);
    // With hits: marks the scan modified and, when highlighting, as showing a colourised image.
    virtual void finishRun(int hits);

    // Whether the last run was whole: accepted by prepareRun, every lock taken, no block
    // skipped and not cancelled. False before the first run.
    bool lastRunComplete() const noexcept { return complete_.load(); }
    bool getHighlightFilteredPoints() const noexcept { return highlightFilteredPoints_; }
    const Kr_1_1::SmartPtr<Scan2DataBase>& getScan() const noexcept { return scan_; }

protected:
    // For clones: the settings are not read again.
    FilterBase(const FilterBase& other);

    // Deletes the point at (column, row): coordinates 0, the 16-bit value and the colour bytes
    // kept; when highlighting, colours it red instead. Nothing without a point.
    void deleteScanPt(const SVec2i& colRow);
    // Deletes every marked point under a mode-0 lock that it yields to waiting readers after
    // half a second. The mask holds a bit vector per column, or per row when byRows. False
    // when the lock cannot be taken (finishRun(0) has then run).
    bool deleteMarkedPoints(const DeletionMask& mask, bool byRows = false);
    // Clears the bits of the flags byte of every point in one pass under a mode-0 lock, which
    // it yields as the deletion pass does; only points that carry one of them are written.
    // False when the lock cannot be taken.
    bool clearFlagBits(uint8_t bits);

    // Runs work(i) for the blocks 0 .. count - 1 on TBB workers. Each block holds a mode-1
    // lock while it runs (a block whose lock cannot be taken is skipped and logged at level 3
    // as "Filter block skipped, point data not available: " and describe(i)), and its thread
    // counts as a loading thread of a scan that is loading; nothing a block throws leaves it
    // (logged at level 1). Then finish(i, lock) for every block in order under a mode-0 lock.
    // A skipped or failed block marks the run incomplete. The sum of the blocks' hits, or 0
    // when the mode-0 lock cannot be taken (finishRun(0) has then run).
    int runBlocksParallel(size_t count, const std::function<int(size_t)>& work,
                          const std::function<void(size_t, PtDataAccessLock&)>& finish,
                          const std::function<Kr_1_1::String(size_t)>& describe, const char* function);

    // The start of a run: marks it incomplete, then false without a scan or when prepareRun
    // refuses it (finishRun(0) has then run).
    bool acceptRun(const Kr_1_1::SmartPtr<Scan2DataBase>& scan);
    void beginRunState() noexcept { complete_.store(true); }
    // Any thread may call it (a worker whose block is skipped).
    void markIncomplete() noexcept { complete_.store(false); }

    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    // Positions visited by deletion passes, modulo 256 (not reset between runs).
    uint8_t visitedCounter_ = 0;
    bool highlightFilteredPoints_ = false;

private:
    // Gives the lock to waiting readers when it has been held for more than 0.5 s; true when
    // it was let go (and taken again).
    bool yieldIfNeeded(PtDataAccessLock& lock);

    // The cells of the scan while a deletion pass runs.
    GridCells deletionCells_;
    bool inDeletionPass_ = false;
    std::atomic<bool> complete_{false};
};

// Aligned to a cache line, as its window buffers are: the copies of a parallel run write them
// at every centre, side by side in memory.
class alignas(64) FilterBlock : public FilterBase {
public:
    KELVO_CLASS();
    using SVec2i = FilterBase::SVec2i;
    using Window = std::vector<SVec2i, tbb::cache_aligned_allocator<SVec2i>>;

    // A window of 1 x 1, hardware concurrency.
    FilterBlock();
    // threads 0: hardware concurrency. A size that setSize refuses gives a 1 x 1 window.
    FilterBlock(int w, int h, unsigned threads);
    ~FilterBlock() override;

    // Shows the status text, opens a progress bar and runs runOnScan; the total hits.
    int run(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;

    virtual bool canRunParallel() const { return true; }
    // Whether apply tests every valid centre (the default). A filter that tests only the
    // centres whose colour bytes mark them answers false and tells them by testsCentre; the
    // window is then filled only around those.
    virtual bool testsEveryCentre() const { return true; }
    virtual bool testsCentre(const Color&) const { return true; }
    // Called at the start of every window column.
    virtual void beginColumn() {}
    // Called under the run's mode-0 lock after the blocks of a pass, on every clone.
    virtual void finishPass(PtDataAccessLock* lock);
    // One pass per weight; the weights share the run's progress.
    virtual std::vector<double> getPassWeights() const { return {1.0}; }
    virtual Kr_1_1::SmartPtr<FilterBlock> clone() const = 0;
    // Tests the centre of the window (row and column name it); sets its mask bit and returns 1
    // to hit it. The base hits nothing.
    virtual int apply(int row, int col, DeletionMask& mask);
    // False, and nothing changes, for a width or height below 1 or above MAX_WINDOW_SIZE.
    virtual bool setSize(int w, int h);

    // The passes over a scan with the mask, the locks and the deletion after every pass.
    int runOnScan(Kr_1_1::SmartPtr<Scan2DataBase> scan, const std::shared_ptr<IProgress>& progress,
                  const ICancelInfo* cancel);
    // Walks the centres of the rectangle (left and top included, right and bottom excluded)
    // that lie halfW columns inside its left and right edges; the hits. Stops before the next
    // column when cancelled.
    int runBlock(const CRect& rect, DeletionMask& mask, IProgress* progress, const ICancelInfo* cancel);
    // One pass in column blocks on TBB workers; the hits.
    int runParallel(DeletionMask& mask, const std::shared_ptr<IProgress>& progress, const ICancelInfo* cancel);

    // A column block of a parallel run: the centre columns [first, end) and the rectangle its
    // worker walks, which reaches halfW columns into the neighbouring blocks and halfH rows
    // beyond the first and last row.
    struct ColumnBlock {
        int first = 0;
        int end = 0;
        CRect rect;
    };
    // As many blocks of ceil(columns / threads) columns as there are non-empty ones.
    std::vector<ColumnBlock> columnBlocks(int rows, int cols) const;

    static constexpr int MAX_WINDOW_SIZE = 255;

    int getWidth() const noexcept { return w_; }
    int getHeight() const noexcept { return h_; }
    int getHalfWidth() const noexcept { return halfW_; }
    int getHalfHeight() const noexcept { return halfH_; }
    unsigned getThreadCount() const noexcept { return threads_; }
    void setThreadCount(unsigned threads) noexcept { threads_ = threads; }
    // Entry k + j w is the grid position (column, row) at window column k and row j; column -1
    // marks an entry outside the block or the scan.
    const Window& getWindow() const noexcept { return window_; }

protected:
    // What the window knows of the point at each entry, read when the entry came in.
    struct WindowCell {
        ScanPt point;          // the null point when there is none
        float distance = 0.f;  // the point's length, 0 for none
        bool valid = false;    // inside the block and the scan (the entry's column is not -1)
        bool exists = false;   // the scan has a point there (hitTest gives an index)
    };

    FilterBlock(const FilterBlock& other);

    int centreIndex() const noexcept { return halfH_ * w_ + halfW_; }
    bool isValid(int k) const noexcept { return window_[static_cast<size_t>(k)].x != -1; }
    // The cells of window row j (0 .. h - 1), w of them. The rows are kept as a ring, so a step
    // down moves no cells.
    const WindowCell* cellRow(int j) const noexcept { return cells_.data() + ringOffset(j); }
    const WindowCell& cell(int k) const noexcept { return cellRow(k / w_)[k % w_]; }
    const WindowCell& centreCell() const noexcept { return cellRow(halfH_)[halfW_]; }
    const GridCells& grid() const noexcept { return grid_; }

    int w_ = 1;
    int h_ = 1;
    Window window_;
    int halfW_ = 0;
    int halfH_ = 0;
    unsigned threads_ = 0;

private:
    size_t ringOffset(int j) const noexcept
    {
        int slot = ringHead_ + j;
        if (slot >= h_)
            slot -= h_;
        return static_cast<size_t>(slot) * static_cast<size_t>(w_);
    }
    void fillWindowRow(int j, int gridRow, int centreCol, const CRect& rect, const CRect& extent);

    std::vector<WindowCell, tbb::cache_aligned_allocator<WindowCell>> cells_;
    int ringHead_ = 0;  // the slot of window row 0
    GridCells grid_;
    bool blockCancelled_ = false;
};

class MultiFilterBase : public FilterBase {
public:
    KELVO_CLASS();

    // Appends a sub-filter; null is ignored. The sub-filters run in the order added.
    void addFilter(Kr_1_1::SmartPtr<FilterBase> filter);
    const std::vector<Kr_1_1::SmartPtr<FilterBase>>& getFilters() const noexcept { return filters_; }

    // Every sub-filter on the scan in turn, one progress task each; the sum of their hits.
    int run(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;

protected:
    std::vector<Kr_1_1::SmartPtr<FilterBase>> filters_;
};

} // namespace Tz::Kelvo
