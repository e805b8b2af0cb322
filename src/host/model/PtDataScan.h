#pragma once
// The point-data access object of a point set: the host's lock on its points.
//
// Modes (PtDataAccess::LockAccessMode):
//   0  exclusive: granted when no other thread holds any mode;
//   1  read and
//   2  point write: shared, compatible with each other across threads, and blocked only by
//      another thread's mode 0.
// Every mode is re-entrant and counted per thread and mode, so a thread that holds 1 and/or
// 2 gets 0 as soon as no other thread holds anything (a filter run holds 1 and 2 while its
// workers read, then edits in mode 0). There is no writer preference: a waiter only raises
// hasWaiters(), and holders that care yield to it.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/ScanPtVisitor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Tz {

class PointSet;

struct PtDataAccess {
    enum LockAccessMode : int32_t {
        LOCK_EXCLUSIVE = 0,
        LOCK_READ = 1,
        LOCK_WRITE = 2,
    };
    static constexpr int NUM_LOCK_ACCESS_MODES = 3;
};

class PtDataScan : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();
    using LockAccessMode = PtDataAccess::LockAccessMode;

    // How often each call was made (per mode where a mode is passed).
    struct CallCounts {
        uint64_t acquireLock[3] = {};
        uint64_t tryLock[3] = {};
        uint64_t tryLockRefused = 0;   // tryLock and timed waits that gave up
        uint64_t timedWaits = 0;       // tryLockFor
        uint64_t releaseLock[3] = {};
        uint64_t unmatchedReleases = 0; // a release of a mode the thread does not hold
        uint64_t blockedWaits = 0;      // acquisitions that had to wait
        uint64_t isThreadLocked = 0;
        uint64_t areScanInfosReadLocked = 0;
        uint64_t areScanInfosWriteLocked = 0;
        uint64_t hasWaiters = 0;
    };

    explicit PtDataScan(PointSet* owner = nullptr) noexcept : owner_(owner) {}
    PtDataScan(const PtDataScan&) = delete;
    PtDataScan& operator=(const PtDataScan&) = delete;
    ~PtDataScan() override;

    // Blocks until granted. With the deadlock watchdog on, gives up after its time and throws
    // Tz::InternalErrorException. An unknown mode throws Tz::InvalidParamsException.
    void acquireLock(LockAccessMode mode);
    // Grants at once or refuses. Fault point "lock.try" refuses. An unknown mode throws
    // Tz::InvalidParamsException.
    bool tryLock(LockAccessMode mode);
    // Waits up to `limit` on the steady clock (the point-data lock's timed wait). Fault point
    // "lock.wait" gives up at once.
    bool tryLockFor(LockAccessMode mode, std::chrono::nanoseconds limit);
    // Gives back one hold of the calling thread. A mode the thread does not hold changes
    // nothing and is counted as unmatched.
    void releaseLock(LockAccessMode mode);

    // For the calling thread.
    bool isThreadLocked(LockAccessMode mode) const;
    uint32_t threadLockCount(LockAccessMode mode) const;
    // Whether any thread holds mode 1 / mode 0.
    bool areScanInfosReadLocked() const;
    bool areScanInfosWriteLocked() const;
    // Some thread waits for a mode it cannot get yet.
    bool hasWaiters() const;

    CallCounts callCounts() const;

    // The point set this object belongs to; null once the point set is gone.
    PointSet* getPointSet() const;
    // Point writes of a visitor working through this object: the point of a cell (column, row),
    // and deleting an item's point (its coordinates become 0, colour and the rest stay). Both go
    // to the point set (PointSet::setScanPtAt) and do nothing once it is gone.
    void setScanPt(const Kr_1_1::SVec2d<int>& colRow, const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p);
    void deleteScanPt(const SelectItem& item);

private:
    friend class PointSet;
    void detachPointSet();

    // Entries without holds stay while there are few, so a thread that locks again and again
    // does not add and remove its entry every time.
    static constexpr size_t KEPT_HOLDERS = 8;
    struct Holder {
        std::thread::id thread;
        uint32_t count[3] = {};
        bool holdsAny() const noexcept { return (count[0] | count[1] | count[2]) != 0; }
    };

    // The helpers of the hot path are inline: calls inside a shared library would otherwise go
    // through its procedure linkage table and never be inlined.
    static int checkedMode(LockAccessMode mode, const char* function)
    {
        const int m = static_cast<int>(mode);
        if (m < 0 || m >= PtDataAccess::NUM_LOCK_ACCESS_MODES) [[unlikely]]
            throwBadMode(m, function);
        return m;
    }
    [[noreturn]] static void throwBadMode(int mode, const char* function);
    Holder* findHolder(std::thread::id id) noexcept
    {
        for (Holder& h : holders_)
            if (h.thread == id)
                return &h;
        return nullptr;
    }
    const Holder* findHolder(std::thread::id id) const noexcept
    {
        for (const Holder& h : holders_)
            if (h.thread == id)
                return &h;
        return nullptr;
    }
    // 0: no other thread holds anything; 1 and 2: no other thread holds 0.
    bool grantable(int mode, const Holder* mine) const noexcept
    {
        if (mode == PtDataAccess::LOCK_EXCLUSIVE)
            return threadsHoldingAny_ == (mine && mine->holdsAny() ? 1u : 0u);
        return threadsHolding_[0] == (mine && mine->count[0] != 0 ? 1u : 0u);
    }
    void grant(int mode, std::thread::id id, Holder* mine)
    {
        if (!mine) {
            // Entries of threads that hold nothing are kept for reuse (see releaseLock).
            for (Holder& h : holders_)
                if (!h.holdsAny()) {
                    mine = &h;
                    break;
                }
            if (!mine)
                mine = &holders_.emplace_back();
            mine->thread = id;
        }
        if (!mine->holdsAny())
            ++threadsHoldingAny_;
        if (mine->count[mode]++ == 0)
            ++threadsHolding_[mode];
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Holder> holders_;
    uint32_t threadsHolding_[3] = {};  // threads holding each mode at least once
    uint32_t threadsHoldingAny_ = 0;
    std::atomic<uint32_t> waiters_{0};
    PointSet* owner_;
    mutable CallCounts counts_;
    mutable std::atomic<uint64_t> hasWaitersCalls_{0};
};

// The name some callers use for the same object.
using PtDataAccessScan = PtDataScan;

} // namespace Tz
