#pragma once
// The base of the filters that walk along scan lines: every point of every line, in scanning
// order, goes to processPoint, and endLine closes the line. A line is a scan column (the
// position along it the row) or a scan row (the position the column). Blocks of lines run in
// parallel, one clone of the filter each; the marked points are deleted afterwards.
//
// The deletion mask holds one bit vector per line. Locks as in FilterBase.h: modes 1 and 2 for
// the whole run, mode 1 per block, mode 0 for finishWorker and the deletion pass.
#include "filters/FilterBase.h"

#include <memory>
#include <vector>

namespace Tz::Kelvo {

class FilterLineBase : public FilterBase {
public:
    KELVO_CLASS();

    // threads 0: hardware concurrency.
    FilterLineBase(bool linesAreColumns, unsigned threads);
    ~FilterLineBase() override;

    // Opens a progress bar and runs runOnScan; the hits.
    int run(Kr_1_1::SmartPtr<Scan2DataBase> scan) override;

    virtual Kr_1_1::SmartPtr<FilterLineBase> clone() const = 0;
    // The lines in parallel blocks, then the deletion of the marked points; the hits.
    virtual int runOnScan(Kr_1_1::SmartPtr<Scan2DataBase> scan, const std::shared_ptr<IProgress>& progress,
                          const ICancelInfo* cancel);
    // Tests a point of the current line (the null point where there is none) at its position
    // along the line; the hits it counts.
    virtual int processPoint(const ScanPt& point, int position, DeletionMask& mask) = 0;
    // Closes the current line; the hits. currentLinePosition() is one past the line's end.
    virtual int endLine(DeletionMask& mask);
    // Called under the run's mode-0 lock after all blocks, on every clone in block order.
    virtual void finishWorker(PtDataAccessLock* lock);

    // One block of lines per thread on TBB workers, then finishWorker; the hits.
    int runParallel(DeletionMask& mask, const std::shared_ptr<IProgress>& progress, const ICancelInfo* cancel);
    // Feeds the lines of the rectangle (left and top included) in order; the hits. Stops after
    // a whole line, its endLine included, once cancelled.
    int runLines(const CRect& rect, DeletionMask& mask, IProgress* progress, const ICancelInfo* cancel);

    // A block of a parallel run: the lines [first, end) and its rectangle (columns by rows).
    struct LineBlock {
        int first = 0;
        int end = 0;
        CRect rect;
    };
    // As many blocks of ceil(lines / threads) lines as there are non-empty ones.
    std::vector<LineBlock> lineBlocks(int rows, int cols) const;

    // Marks a position of the current line; nothing outside the mask.
    void markForDeletion(int position, DeletionMask& mask) const noexcept
    {
        const int line = currentLine();
        if (line < 0 || position < 0 || static_cast<size_t>(line) >= mask.size())
            return;
        std::vector<bool>& bits = mask[static_cast<size_t>(line)];
        if (static_cast<size_t>(position) < bits.size())
            bits[static_cast<size_t>(position)] = true;
    }
    // The position being fed along the current line.
    int currentLinePosition() const noexcept { return linesAreColumns_ ? currentRow_ : currentCol_; }
    int currentLine() const noexcept { return linesAreColumns_ ? currentCol_ : currentRow_; }

    bool getLinesAreColumns() const noexcept { return linesAreColumns_; }
    unsigned getThreadCount() const noexcept { return threads_; }
    void setThreadCount(unsigned threads) noexcept { threads_ = threads; }
    // What processPoint receives for a position without a point: every byte 0.
    const ScanPt& nullPoint() const noexcept { return nullPoint_; }

protected:
    FilterLineBase(const FilterLineBase& other);

    ScanPt nullPoint_{};
    bool linesAreColumns_ = true;
    int currentCol_ = 0;
    int currentRow_ = 0;
    unsigned threads_ = 0;

private:
    // The last runLines was cancelled before its last line.
    bool stoppedEarly_ = false;
};

} // namespace Tz::Kelvo
