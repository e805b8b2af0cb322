/*
 * Provides the run protocol, the locked point passes and the parallel block driver that concrete
 * filters build on. A run passes acceptRun, which stores the scan, then beginRunState declares it
 * complete until some failure clears that flag, possibly from a worker thread. Blocks work under
 * read locks and hand back hit counts; their finishing calls and the deletion of marked points
 * follow under an exclusive lock. finishRun closes the run and marks the scan when there were
 * hits. The multi-filter applies the same protocol around a list of filters.
 */
#include "filters/FilterBase.h"

#include "filters/FilterLog.h"

#include "host/base/Time.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"
#include "scan/load/HardwareThreads.h"

#include <tbb/parallel_for_each.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <type_traits>

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterBase, Kr_1_1::BaseNode, "FilterBase")
KELVO_CLASS_DEFINE(FilterBlock, FilterBase, "FilterBlock")
KELVO_CLASS_DEFINE(MultiFilterBase, FilterBase, "MultiFilterBase")

namespace {

// Read by the default constructor; a copied filter takes its source's value, so it acts the same
// even if the setting has changed since.
bool highlightSetting()
{
    AllocMain hold(false);
    return attrBoolValue(fieldAt(Models::getApplicationSettings().get(), AppInterface::HIGHLIGHT_FILTERED_POINTS));
}

// Registers a worker as a loading thread of a scan that is loading, for its block.
class LoadingThreadScope {
public:
    LoadingThreadScope(Scan2DataBase& scan, bool loading) : scan_(scan)
    {
        // A thread can run several blocks or be registered already, so the scope remembers whether
        // it added the registration itself and removes no one else's.
        registered_ = loading && !scan_.isALoadingThread();
        if (registered_)
            scan_.addLoadingThread();
    }
    ~LoadingThreadScope()
    {
        if (registered_)
            scan_.removeLoadingThread();
    }
    // A copy would remove the same registration a second time.
    LoadingThreadScope(const LoadingThreadScope&) = delete;
    LoadingThreadScope& operator=(const LoadingThreadScope&) = delete;

private:
    Scan2DataBase& scan_;
    bool registered_;
};

// Calls visit(j) for every set bit j < n of bits, in order. libstdc++ keeps the bits in words
// from begin()._M_p, lowest bit first: a mask with few marks is read a word at a time.
template <class Visit>
void forEachSetBit(const std::vector<bool>& bits, size_t n, Visit&& visit)
{
    // A mask line shorter than n reads as unmarked beyond its end.
    n = std::min(n, bits.size());
#if defined(__GLIBCXX__)
    const auto* words = bits.begin()._M_p;
    using Word = std::remove_cv_t<std::remove_pointer_t<decltype(words)>>;
    constexpr size_t BITS = sizeof(Word) * CHAR_BIT;
    // x &= x - 1 drops the lowest set bit: from binary 1010 bit 1 is visited, x becomes 1000, then
    // bit 3 is visited.
    for (size_t w = 0; w * BITS < n; ++w)
        for (Word x = words[w]; x != 0; x &= x - 1) {
            const size_t j = w * BITS + static_cast<size_t>(std::countr_zero(x));
            // The last word can reach past n; bits come in ascending order, so the first one
            // beyond ends the walk.
            if (j >= n)
                return;
            visit(j);
        }
#else
    for (size_t j = 0; j < n; ++j)
        if (bits[j])
            visit(j);
#endif
}

} // namespace

unsigned resolveThreadCount(unsigned threads)
{
    if (threads != 0)
        return threads;
    // The floor of 1 is applied while the count is still signed, so a negative count cannot turn
    // into a huge unsigned one.
    return static_cast<unsigned>(std::max(1, hardwareThreadCount()));
}

GridCells::GridCells(const Scan2DataBase* scan) : scan_(scan)
{
    if (!scan_)
        return;
    // Validity and size are a snapshot and the scan pointer is not owned: build the object under
    // the run's locks and drop it before the grid can change or the scan goes away.
    valid_ = scan_->hasValidData();
    size_ = scan_->sizeColRows();
}

// ---- FilterBase --------------------------------------------------------------------------------

FilterBase::FilterBase() : highlightFilteredPoints_(highlightSetting()) {}

// The deletion pass state is left out, so a copy starts outside any pass with empty cells. The
// atomic flag has no copy constructor and is loaded instead.
FilterBase::FilterBase(const FilterBase& other)
    : Kr_1_1::BaseNode(other),
      Kr_1_1::VisitorCore(other),
      scan_(other.scan_),
      visitedCounter_(other.visitedCounter_),
      highlightFilteredPoints_(other.highlightFilteredPoints_),
      complete_(other.complete_.load())
{
}

FilterBase::~FilterBase() = default;

int FilterBase::prepareRun(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    scan_ = std::move(scan);
    return 0;
}

void FilterBase::finishRun(int hits)
{
    // With 0 hits this does nothing, yet refused and failed runs still call it, so that an
    // override gets to see the end of the run.
    if (!scan_ || hits == 0)
        return;
    scan_->setModified(true);
    if (highlightFilteredPoints_)
        scan_->setColorizedImage(true);
}

bool FilterBase::acceptRun(const Kr_1_1::SmartPtr<Scan2DataBase>& scan)
{
    // Cleared before any test, so that a missing scan or a refusal cannot leave the previous run's
    // result standing. The caller sets it again through beginRunState once the run is accepted.
    markIncomplete();
    if (!scan)
        return false;
    if (prepareRun(scan) != 0) {
        finishRun(0);
        return false;
    }
    return true;
}

void FilterBase::deleteScanPt(const SVec2i& colRow)
{
    if (!scan_)
        return;
    // The argument is (column, row) while both lookups take the row first. During a deletion pass
    // the snapshot answers, which spares the scan's write lock at every point.
    const SelectItem item = inDeletionPass_ ? deletionCells_.item(colRow.y, colRow.x) : scan_->hitTest(colRow.y, colRow.x);
    if (item.index < 0)
        return;
    // Highlighting returns before the coordinates are cleared, so the point stays in place and a
    // later filter can hit it again.
    if (highlightFilteredPoints_) {
        scan_->setColor(item, Color(255, 0, 0, Color::COLOR_FLAG));
        return;
    }
    scan_->revertIntensityCompensation(item);
    // Read after the revert, so that the write-back below cannot restore a value from before it.
    ScanPt p = scan_->getScanPt(item);
    p.x = p.y = p.z = 0.0f;
    scan_->setScanPt(item, p);
}

bool FilterBase::deleteMarkedPoints(const DeletionMask& mask, bool byRows)
{
    if (!scan_)
        return true;
    try {
        PtDataAccessLock lock(scan_->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
        deletionCells_ = GridCells(scan_.get());
        // Routes deleteScanPt to the snapshot. Both exits reset it, or later single deletions
        // would look up cells of a finished pass.
        inDeletionPass_ = true;
        const Kr_1_1::SVec2d<int>& size = deletionCells_.size();
        const auto lineCount = static_cast<size_t>(std::max(0, byRows ? size.y : size.x));
        const auto positions = static_cast<size_t>(std::max(0, byRows ? size.x : size.y));
        // Mask lines beyond the grid are ignored, and grid lines beyond the mask count as
        // unmarked.
        const size_t lines = std::min(mask.size(), lineCount);
        // The points' geometry is read once, and again after the lock was let go.
        std::optional<Scan2DataBase::GeometryScope> geometry;
        geometry.emplace(*scan_);
        for (size_t i = 0; i < lines; ++i) {
            // Every position of the line counts as visited; the lock is offered to waiting
            // readers whenever the count passes a multiple of 256.
            size_t visited = 0;
            const auto visitUpTo = [&](size_t end) {
                // The count is formed in full width before it is cut to 8 bits: from 250, a
                // stretch of 10 gives 260, which stores 4 and triggers one check of the lock. A
                // stretch over several multiples of 256 still checks once.
                const size_t count = static_cast<size_t>(visitedCounter_) + (end - visited);
                visitedCounter_ = static_cast<uint8_t>(count);
                visited = end;
                if (count >= 256 && yieldIfNeeded(lock)) {
                    geometry.reset();
                    geometry.emplace(*scan_);
                }
            };
            const int line = static_cast<int>(i);
            forEachSetBit(mask[i], positions, [&](size_t j) {
                // The gap before the point and the point itself are counted separately, so the
                // lock can be let go before or after a deletion but not in the middle of one.
                visitUpTo(j);
                const int at = static_cast<int>(j);
                deleteScanPt(byRows ? SVec2i(at, line) : SVec2i(line, at));
                visitUpTo(j + 1);
            });
            visitUpTo(positions);
        }
    } catch (const std::exception&) {
        // Unwinding has already released the lock here, so finishRun runs without it. Points
        // deleted before the failure stay deleted.
        inDeletionPass_ = false;
        markIncomplete();
        finishRun(0);
        return false;
    }
    inDeletionPass_ = false;
    return true;
}

bool FilterBase::clearFlagBits(uint8_t bits)
{
    if (!scan_)
        return true;
    try {
        PtDataAccessLock lock(scan_->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
        const GridCells cells(scan_.get());
        // Bits 0x03 give keep 0xFC, so flags 0x07 become 0x04.
        const auto keep = static_cast<uint8_t>(~bits);
        for (int c = 0; c < cells.size().x; ++c)
            for (int r = 0; r < cells.size().y; ++r) {
                const SelectItem item = cells.item(r, c);
                if (item.index >= 0) {
                    Color color = scan_->getColor(item);
                    if (color.flags & bits) {
                        color.flags = static_cast<uint8_t>(color.flags & keep);
                        scan_->setColor(item, color);
                    }
                }
                // The 8-bit counter wraps to 0 every 256 cells, empty ones included. The result of
                // the yield can be ignored because every cell reads its colour afresh.
                if (++visitedCounter_ == 0)
                    yieldIfNeeded(lock);
            }
    } catch (const std::exception&) {
        // Unlike the deletion pass, this leaves the completeness flag and finishRun to the caller.
        return false;
    }
    return true;
}

int FilterBase::runBlocksParallel(size_t count, const std::function<int(size_t)>& work,
                                  const std::function<void(size_t, PtDataAccessLock&)>& finish,
                                  const std::function<Kr_1_1::String(size_t)>& describe, const char* function)
{
    if (!scan_)
        return 0;
    PtDataScan* access = scan_->scan().get();
    // Asked once before the workers start, so every block of the run decides alike.
    const bool loading = scan_->isLoading();
    std::vector<size_t> blocks(count);
    std::iota(blocks.begin(), blocks.end(), size_t{0});
    // Every block hands its result back through this mutex, also when it fails: what a worker
    // wrote (the mask, its copy's state) is then visibly ordered before the passes after it,
    // also to ThreadSanitizer, which cannot see TBB's own join.
    std::mutex totalMutex;
    int total = 0;
    tbb::task_group_context context;
    tbb::parallel_for_each(
        blocks.begin(), blocks.end(),
        [&](size_t i) {
            // Stays 0 when the block is skipped or throws, so such a block adds nothing to the
            // total.
            int hits = 0;
            try {
                std::optional<PtDataAccessLock> lock;
                // The inner try separates a lock that cannot be had, logged at level 3, from a
                // failure of the work itself, logged at level 1.
                try {
                    lock.emplace(access, PtDataAccess::LOCK_READ, 2, PtDataAccessLock::throwOnFailure);
                } catch (const std::exception&) {
                    markIncomplete();
                    filterlog::entry(3, Kr_1_1::String(L"Filter block skipped, point data not available: ") + describe(i),
                                     __LINE__, function);
                }
                if (lock) {
                    // The scopes end in reverse order, geometry first and then the registration,
                    // both before the read lock is released.
                    const LoadingThreadScope registration(*scan_, loading);
                    // The block holds its read lock throughout: its point reads share one geometry.
                    const Scan2DataBase::GeometryScope geometry(*scan_);
                    hits = work(i);
                }
            } catch (const std::exception& e) {
                markIncomplete();
                filterlog::entry(1,
                                 Kr_1_1::String(L"Filter block failed: ") + describe(i) + Kr_1_1::String(L": ") +
                                     Kr_1_1::String(e.what()),
                                 __LINE__, function);
            } catch (...) {
                // Nothing leaves a worker: TBB would end the other blocks and rethrow here.
                markIncomplete();
                filterlog::entry(1, Kr_1_1::String(L"Filter block failed: ") + describe(i), __LINE__, function);
            }
            const std::lock_guard guard(totalMutex);
            total += hits;
        },
        context);

    // Taken once more, so that what the workers wrote is ordered before the finishing calls.
    { const std::lock_guard guard(totalMutex); }
    try {
        // The parallel loop returns only after its blocks have ended, so none of them still holds
        // a read lock that this one would wait for.
        PtDataAccessLock lock(access, PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
        // Runs on the calling thread in index order and includes blocks that were skipped or
        // failed, so a finish call cannot assume that its block did any work.
        for (size_t i = 0; i < count; ++i)
            finish(i, lock);
    } catch (const std::exception&) {
        markIncomplete();
        finishRun(0);
        return 0;
    }
    return total;
}

bool FilterBase::yieldIfNeeded(PtDataAccessLock& lock)
{
    // The lock's clock: from its timed wait, or from the first check.
    if (!lock.waitTimer) {
        // Without a clock the first check only starts one, so the half second counts from here and
        // not from when the lock was taken.
        lock.waitTimer = std::make_unique<Time>(Time::getCurrentTime());
        return false;
    }
    if (!lock.isLocked() || !lock.waitTimer->isTimeOut(0.5))
        return false;
    PtDataScan* access = lock.scan.get();
    if (access->isThreadLocked(PtDataAccess::LOCK_EXCLUSIVE) && !access->isThreadLocked(PtDataAccess::LOCK_WRITE))
        return false;
    lock.release();
    // The pause gives waiting threads a chance to take the lock before this one asks for it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.lockMode = 0;
    lock.acquire();
    // The clock restarts, so the next release is at least another half second away.
    lock.waitTimer = std::make_unique<Time>(Time::getCurrentTime());
    // True tells the caller that others may have had the data in between, so anything cached from
    // the points must be read again.
    return true;
}

// ---- MultiFilterBase ---------------------------------------------------------------------------

void MultiFilterBase::addFilter(Kr_1_1::SmartPtr<FilterBase> filter)
{
    if (filter)
        filters_.push_back(std::move(filter));
}

int MultiFilterBase::run(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    if (!acceptRun(scan))
        return 0;
    beginRunState();
    ProgressBar bar(hostText(782), nullptr, static_cast<int>(filters_.size()));
    int sum = 0;
    for (size_t i = 0; i < filters_.size(); ++i) {
        ProgressBar::setCurNum(0);
        if (const Kr_1_1::SmartPtr<FilterBase>& f = filters_[i]) {
            // The filters share one scan, so each works on what the earlier ones left. When
            // highlighting, a point hit by two filters counts twice in the sum.
            sum += f->run(scan);
            // An incomplete filter marks the whole run, but the remaining ones still run.
            if (!f->lastRunComplete())
                markIncomplete();
        }
        // Called only between filters: three filters make two calls.
        if (i + 1 < filters_.size())
            ProgressBar::nextTask();
    }
    finishRun(sum);
    return sum;
}

} // namespace Tz::Kelvo
