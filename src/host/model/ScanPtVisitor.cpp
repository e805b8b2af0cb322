/*
 * Implements the shared steps of point visits: walking a run point by point, reporting progress,
 * and lending the write lock to waiting threads. Visits return 0 to go on, and the progress steps
 * return 2 once the user has skipped the operation.
 */
#include "host/model/ScanPtVisitor.h"

#include "host/base/Clock.h"
#include "host/model/PointSet.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataScan.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Tz {

int ScanPtVisitor::visit(const DoublePoint& p)
{
    const FloatPoint f(Kr_1_1::Vec3d<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)),
                       p.color, p.normal);
    return visit(f);
}

int ScanPtVisitor::visitRun(const PointRun& run)
{
    for (int i = 0; i < run.count; ++i) {
        // Uses setPosition, not setCurrent, because setCurrentRun has already counted the run's
        // points as visited.
        setPosition(run.col + i, run.row, run.item(i));
        if (const int r = visit(run[i]); r != 0)
            return r;
    }
    return 0;
}

int DriveProgressbar::progressVisit(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>&)
{
    return ProgressBar::isOperationSkipped() ? 2 : 0;
}

bool ScanPtWriteVisitor::yieldWriteLock()
{
    if (!timerStarted_) {
        timerStart_ = host::clock().monotonic();
        timerStarted_ = true;
    }
    // The 8-bit counter wraps to 0 on every 256th call, so the clock and the waiters are looked at
    // just then.
    if (++counter_ != 0)
        return false;
    if (!held_ || !lock_)
        return false;
    if (host::clock().monotonic() - timerStart_ < std::chrono::duration<double>(YIELD_AFTER_SECONDS))
        return false;
    if (!lock_->hasWaiters())
        return false;
    const auto mode = static_cast<PtDataAccess::LockAccessMode>(mode_);
    lock_->releaseLock(mode);
    // Without the pause this thread could take the lock back before a waiter wakes.
    std::this_thread::sleep_for(std::chrono::milliseconds(YIELD_SLEEP_MS));
    lock_->acquireLock(mode);
    timerStart_ = host::clock().monotonic();
    ++yields_;
    return true;
}

ColorizePointsVisitorBase::ColorizePointsVisitorBase(const Kr_1_1::SmartPtr<PointSet>& pointSet, bool baseFlag)
    : ScanPtWriteVisitor(0, 0xFFFFFFFFu), pointSet_(pointSet), baseFlag_(baseFlag)
{
    if (pointSet_) {
        // Not owned, since pointSet_ already holds a reference.
        setPointDataInterf(pointSet_.get(), false);
        setLock(pointSet_->scan().get());
    }
}

ColorizePointsVisitorBase::~ColorizePointsVisitorBase() = default;

int ColorizePointsVisitorBase::visit(const FloatPoint& p)
{
    // A point within 1 mm of the origin on all axes keeps the previous distance. (3, 4, 0) gives
    // 5; the sum is formed in double to keep precision.
    if (std::fabs(p.x) >= MIN_PT_DISTANCE || std::fabs(p.y) >= MIN_PT_DISTANCE || std::fabs(p.z) >= MIN_PT_DISTANCE)
        lastDistance_ = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    return progressStep();
}

int ColorizePointsVisitorBase::progressStep()
{
    // The countdown starts at 0, so the first call already reports. With n = 999 a batch is 1000 /
    // 50 + 1 = 21 points: call 1 sets the bar to 100 · 21 / 1000 = 2, call 22 to 4. Batches are
    // added in advance, hence the cap at 100, and n + 1 keeps the division valid for an empty set.
    // A skip is noticed only at these steps.
    if (--countdown_ > 0)
        return 0;
    const int64_t n = pointSet_ ? static_cast<int64_t>(pointSet_->size()) : 0;
    countdown_ = (n + 1) / 50 + 1;
    done_ += countdown_;
    ProgressBar::setProgress(static_cast<double>(std::min<int64_t>(100 * done_ / (n + 1), 100)));
    return ProgressBar::isOperationSkipped() ? 2 : 0;
}

double ColorizePointsVisitorBase::guessDistance(const PointSet*, int&) const { return lastDistance_; }

} // namespace Tz
