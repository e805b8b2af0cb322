#include "host/model/ScanPtVisitor.h"

#include "host/base/Clock.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataScan.h"

#include <thread>

namespace Tz {

int ScanPtVisitor::visit(const DoublePoint& p)
{
    const FloatPoint f(Kr_1_1::Vec3d<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)),
                       p.color, p.normal);
    return visit(f);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(YIELD_SLEEP_MS));
    lock_->acquireLock(mode);
    timerStart_ = host::clock().monotonic();
    ++yields_;
    return true;
}

} // namespace Tz
