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

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace Tz::Kelvo {

KELVO_CLASS_DEFINE(FilterBase, Kr_1_1::BaseNode, "FilterBase")
KELVO_CLASS_DEFINE(FilterBlock, FilterBase, "FilterBlock")
KELVO_CLASS_DEFINE(FilterLineBase, FilterBase, "FilterLineBase")
KELVO_CLASS_DEFINE(MultiFilterBase, FilterBase, "MultiFilterBase")

namespace {

bool highlightSetting()
{
    AllocMain hold(false);
    return attrBoolValue(fieldAt(Models::getApplicationSettings().get(), AppInterface::HIGHLIGHT_FILTERED_POINTS));
}

} // namespace

unsigned resolveThreadCount(unsigned threads)
{
    if (threads != 0)
        return threads;
    return static_cast<unsigned>(std::max(1, hardwareThreadCount()));
}

GridCells::GridCells(const Scan2DataBase* scan) : scan_(scan)
{
    if (!scan_)
        return;
    valid_ = scan_->hasValidData();
    size_ = scan_->sizeColRows();
}

// ---- FilterBase --------------------------------------------------------------------------------

FilterBase::FilterBase() : highlightFilteredPoints_(highlightSetting()) {}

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
    if (!scan_ || hits == 0)
        return;
    scan_->setModified(true);
    if (highlightFilteredPoints_)
        scan_->setColorizedImage(true);
}

bool FilterBase::acceptRun(const Kr_1_1::SmartPtr<Scan2DataBase>& scan)
{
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
    const SelectItem item = inDeletionPass_ ? deletionCells_.item(colRow.y, colRow.x) : scan_->hitTest(colRow.y, colRow.x);
    if (item.index < 0)
        return;
    if (highlightFilteredPoints_) {
        scan_->setColor(item, Color(255, 0, 0, Color::COLOR_FLAG));
        return;
    }
    scan_->revertIntensityCompensation(item);
    ScanPt p = scan_->getScanPt(item);
    p.x = p.y = p.z = 0.0f;
    scan_->setScanPt(item, p);
}

bool FilterBase::deleteMarkedPoints(const DeletionMask& mask)
{
    if (!scan_)
        return true;
    try {
        PtDataAccessLock lock(scan_->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2, PtDataAccessLock::throwOnFailure);
        deletionCells_ = GridCells(scan_.get());
        inDeletionPass_ = true;
        const size_t cols = std::min(mask.size(), static_cast<size_t>(std::max(0, deletionCells_.size().x)));
        const size_t rows = static_cast<size_t>(std::max(0, deletionCells_.size().y));
        for (size_t c = 0; c < cols; ++c) {
            const std::vector<bool>& bits = mask[c];
            const size_t n = std::min(rows, bits.size());
            for (size_t r = 0; r < rows; ++r) {
                if (r < n && bits[r])
                    deleteScanPt(SVec2i(static_cast<int>(c), static_cast<int>(r)));
                if (++visitedCounter_ == 0)
                    yieldIfNeeded(lock);
            }
        }
    } catch (const std::exception&) {
        inDeletionPass_ = false;
        markIncomplete();
        finishRun(0);
        return false;
    }
    inDeletionPass_ = false;
    return true;
}

void FilterBase::yieldIfNeeded(PtDataAccessLock& lock)
{
    // The lock's clock: from its timed wait, or from the first check.
    if (!lock.waitTimer) {
        lock.waitTimer = std::make_unique<Time>(Time::getCurrentTime());
        return;
    }
    if (!lock.isLocked() || !lock.waitTimer->isTimeOut(0.5))
        return;
    PtDataScan* access = lock.scan.get();
    if (access->isThreadLocked(PtDataAccess::LOCK_EXCLUSIVE) && !access->isThreadLocked(PtDataAccess::LOCK_WRITE))
        return;
    lock.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.lockMode = 0;
    lock.acquire();
    lock.waitTimer = std::make_unique<Time>(Time::getCurrentTime());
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
            sum += f->run(scan);
            if (!f->lastRunComplete())
                markIncomplete();
        }
        if (i + 1 < filters_.size())
            ProgressBar::nextTask();
    }
    finishRun(sum);
    return sum;
}

} // namespace Tz::Kelvo
