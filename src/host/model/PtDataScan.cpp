/*
 * Books counted holds per thread in three modes under one mutex, with a condition variable for
 * threads that have to wait. An acquiring call looks up the calling thread's entry, tests
 * grantable and records the hold with grant; releaseLock takes one hold back and wakes waiters.
 * Entries are keyed by thread id, so a hold must be released on the thread that acquired it. The
 * point writes at the end go through to the owning point set.
 */
#include "host/model/PtDataScan.h"
#include "host/model/PointSet.h"

#include "host/base/Exceptions.h"
#include "host/base/Faults.h"
#include "host/services/Watchdog.h"

#include <string>

namespace Tz {
namespace {

// Raises hasWaiters() for the length of a wait, also when the wait throws.
class WaiterCount {
public:
    // Relaxed order is enough here: the count is raised with mutex_ held, and releaseLock reads it
    // under the same mutex. A hasWaiters() poll takes no mutex and may see the change a little
    // later.
    explicit WaiterCount(std::atomic<uint32_t>& n) : n_(n) { n_.fetch_add(1, std::memory_order_relaxed); }
    ~WaiterCount() { n_.fetch_sub(1, std::memory_order_relaxed); }
    WaiterCount(const WaiterCount&) = delete;
    WaiterCount& operator=(const WaiterCount&) = delete;

private:
    std::atomic<uint32_t>& n_;
};

} // namespace

PtDataScan::~PtDataScan() = default;

void PtDataScan::throwBadMode(int mode, const char* function)
{
    throw InvalidParamsException(Kr_1_1::String("unknown lock access mode " + std::to_string(mode)), function,
                                 __FILE__, __LINE__);
}

void PtDataScan::acquireLock(LockAccessMode mode)
{
    const int m = checkedMode(mode, "Tz::PtDataScan::acquireLock");
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    ++counts_.acquireLock[m];
    // A thread's own holds do not block it. A lone reader asking for mode 0 sees
    // threadsHoldingAny_ == 1 against its own 1 and is granted; with a second reader the total is
    // 2 and it waits.
    if (Holder* mine = findHolder(me); grantable(m, mine)) {
        grant(m, me, mine);
        return;
    }
    ++counts_.blockedWaits;
    WaiterCount waiting(waiters_);
    HOST_WATCHED_WAIT(changed_, lock, [&] { return grantable(m, findHolder(me)); }, "point-data lock acquisition");
    // The entry is looked up again because the wait gives up the mutex, and other threads may
    // meanwhile have grown, moved or reused the elements of holders_.
    grant(m, me, findHolder(me));
}

bool PtDataScan::tryLock(LockAccessMode mode)
{
    const int m = checkedMode(mode, "Tz::PtDataScan::tryLock");
    const auto me = std::this_thread::get_id();
    const bool fault = host::faults().hit("lock.try");
    std::lock_guard lock(mutex_);
    ++counts_.tryLock[m];
    Holder* mine = findHolder(me);
    if (fault || !grantable(m, mine)) {
        ++counts_.tryLockRefused;
        return false;
    }
    grant(m, me, mine);
    return true;
}

bool PtDataScan::tryLockFor(LockAccessMode mode, std::chrono::nanoseconds limit)
{
    const int m = checkedMode(mode, "Tz::PtDataScan::tryLockFor");
    const auto me = std::this_thread::get_id();
    const bool fault = host::faults().hit("lock.wait");
    std::unique_lock lock(mutex_);
    ++counts_.timedWaits;
    if (fault) {
        ++counts_.tryLockRefused;
        return false;
    }
    const auto ready = [&] { return grantable(m, findHolder(me)); };
    if (!ready()) {
        ++counts_.blockedWaits;
        WaiterCount waiting(waiters_);
        // The predicate is tested once more at the time-out, so a lock that became free at the
        // last moment is still granted.
        if (!changed_.wait_for(lock, limit, ready)) {
            ++counts_.tryLockRefused;
            return false;
        }
    }
    grant(m, me, findHolder(me));
    return true;
}

void PtDataScan::releaseLock(LockAccessMode mode)
{
    const int m = static_cast<int>(mode);
    std::lock_guard lock(mutex_);
    // A bad mode is counted here instead of thrown, since PtDataAccessLock releases from its
    // destructor, where an escaping exception would end the program.
    if (m < 0 || m >= PtDataAccess::NUM_LOCK_ACCESS_MODES) {
        ++counts_.unmatchedReleases;
        return;
    }
    ++counts_.releaseLock[m];
    Holder* mine = findHolder(std::this_thread::get_id());
    if (!mine || mine->count[m] == 0) {
        ++counts_.unmatchedReleases;
        return;
    }
    bool freed = false;
    // Only the last hold of a mode matters to other threads: going from 2 to 1 leaves
    // threadsHolding_ unchanged and wakes nobody.
    if (--mine->count[m] == 0) {
        --threadsHolding_[m];
        freed = true;
    }
    if (!mine->holdsAny()) {
        --threadsHoldingAny_;
        // With more than 8 entries the empty one is overwritten by the last and the vector
        // shrinks. Order carries no meaning, but mine must not be used after this.
        if (holders_.size() > KEPT_HOLDERS) {
            *mine = holders_.back();
            holders_.pop_back();
        }
    }
    // All waiters are woken because they may want different modes, and the end of one exclusive
    // hold can admit several readers at once. Each tests its own predicate again.
    if (freed && waiters_.load(std::memory_order_relaxed) != 0)
        changed_.notify_all();
}

bool PtDataScan::isThreadLocked(LockAccessMode mode) const { return threadLockCount(mode) != 0; }

uint32_t PtDataScan::threadLockCount(LockAccessMode mode) const
{
    const int m = static_cast<int>(mode);
    std::lock_guard lock(mutex_);
    ++counts_.isThreadLocked;
    if (m < 0 || m >= PtDataAccess::NUM_LOCK_ACCESS_MODES)
        return 0;
    const Holder* mine = findHolder(std::this_thread::get_id());
    return mine ? mine->count[m] : 0;
}

bool PtDataScan::areScanInfosReadLocked() const
{
    std::lock_guard lock(mutex_);
    ++counts_.areScanInfosReadLocked;
    return threadsHolding_[PtDataAccess::LOCK_READ] != 0;
}

bool PtDataScan::areScanInfosWriteLocked() const
{
    std::lock_guard lock(mutex_);
    ++counts_.areScanInfosWriteLocked;
    return threadsHolding_[PtDataAccess::LOCK_EXCLUSIVE] != 0;
}

bool PtDataScan::hasWaiters() const
{
    // Holders poll this inside their loops: no mutex on this path.
    hasWaitersCalls_.fetch_add(1, std::memory_order_relaxed);
    return waiters_.load(std::memory_order_relaxed) != 0;
}

PtDataScan::CallCounts PtDataScan::callCounts() const
{
    std::lock_guard lock(mutex_);
    CallCounts c = counts_;
    c.hasWaiters = hasWaitersCalls_.load(std::memory_order_relaxed);
    return c;
}

PointSet* PtDataScan::getPointSet() const
{
    std::lock_guard lock(mutex_);
    return owner_;
}

void PtDataScan::detachPointSet()
{
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
}

} // namespace Tz

TZ_HOST_CLASS_DEFINE(Tz::PtDataScan, Kr_1_1::BaseNode, "ViDir")

namespace Tz {

void PtDataScan::setScanPt(const Kr_1_1::SVec2d<int>& colRow, const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p)
{
    if (PointSet* set = getPointSet())
        set->setScanPtAt(colRow, p);
}

void PtDataScan::deleteScanPt(const SelectItem& item)
{
    PointSet* set = getPointSet();
    if (!set || item.index < 0)
        return;
    PointSet::ScanPt p = set->getScanPt(item);
    p.setPosition(Kr_1_1::Vec3d<float>(0.0f, 0.0f, 0.0f));
    set->setScanPt(item, p);
}

} // namespace Tz
