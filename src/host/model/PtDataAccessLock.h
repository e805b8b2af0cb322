#pragma once
// The scope lock on a point set's point data that the library builds inline.
//
// Lock modes: 0 blocks until granted (acquireLock); 1 tries once and throws a plain
// std::exception on refusal; 2 (and any other value) tries once, then waits through
// tryLockTimeout and throws when that fails too. The non-throwing constructor turns the
// exception into status 32769 and leaves the lock not held.
//
// The lock keeps its own reference to the access object, so a lock released after its point
// set is gone is still safe.
#include "host/base/BaseNode.h"
#include "host/base/Time.h"
#include "host/model/PtDataScan.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace Tz {

class PtDataAccessLock;

bool ptDataAccessLockAcquire(PtDataAccessLock& lock);
bool ptDataAccessLockTryAcquire(PtDataAccessLock& lock);
void ptDataAccessLockRelease(PtDataAccessLock& lock);

class PtDataAccessLock {
public:
    using LockAccessMode = PtDataAccess::LockAccessMode;
    // Selects the constructor that lets a refused acquisition's exception through.
    struct ThrowOnFailure {};
    static constexpr ThrowOnFailure throwOnFailure{};

    static constexpr int32_t STATUS_EXCEPTION = 32769;
    static constexpr double DEFAULT_TIMEOUT = 5.0;

    // Non-throwing: a refusal leaves the lock not held with status 32769.
    PtDataAccessLock(PtDataScan* accessObject, LockAccessMode mode, int32_t lockPolicy = 2)
        : scan(accessObject), accessMode(mode), lockMode(lockPolicy)
    {
        ptDataAccessLockTryAcquire(*this);
    }
    PtDataAccessLock(PtDataScan* accessObject, LockAccessMode mode, int32_t lockPolicy, ThrowOnFailure)
        : scan(accessObject), accessMode(mode), lockMode(lockPolicy)
    {
        ptDataAccessLockAcquire(*this);
    }
    PtDataAccessLock(const PtDataAccessLock&) = delete;
    PtDataAccessLock& operator=(const PtDataAccessLock&) = delete;
    ~PtDataAccessLock() { ptDataAccessLockRelease(*this); }

    bool acquire() { return ptDataAccessLockAcquire(*this); }
    bool tryAcquire() { return ptDataAccessLockTryAcquire(*this); }
    void release() { ptDataAccessLockRelease(*this); }
    bool isLocked() const noexcept { return locked; }
    int32_t getStatus() const noexcept { return status; }

    // The host's timed wait: creates the wait timer and waits timeout × the host time-out
    // scale seconds on the steady clock. No dialog is shown.
    bool tryLockTimeout();
    // There is no wait dialog; this only counts.
    void destroyDialog();

    // Process-wide call counts of the two host operations above.
    static uint64_t tryLockTimeoutCalls();
    static uint64_t destroyDialogCalls();

    // Members in the host's order; the library fills and reads them directly.
    Kr_1_1::SmartPtr<PtDataScan> scan;          // may be null: then nothing is ever held
    LockAccessMode accessMode;
    int32_t lockMode;
    bool locked = false;
    double timeout = DEFAULT_TIMEOUT;
    std::unique_ptr<Time> waitTimer;             // null until a wait made one
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> waitDialog;
    int32_t dialogState = 0;                     // 1 while a dialog exists
    int32_t status = 0;                          // 0, or 32769
};

inline bool ptDataAccessLockAcquire(PtDataAccessLock& lock)
{
    if (!lock.scan || lock.locked)
        return false;
    switch (lock.lockMode) {
    case 0:
        lock.scan->acquireLock(lock.accessMode);
        break;
    case 1:
        if (!lock.scan->tryLock(lock.accessMode))
            throw std::exception();
        break;
    default:
        if (!lock.scan->tryLock(lock.accessMode) && !lock.tryLockTimeout())
            throw std::exception();
        break;
    }
    lock.locked = true;
    return true;
}

inline bool ptDataAccessLockTryAcquire(PtDataAccessLock& lock)
{
    try {
        return ptDataAccessLockAcquire(lock);
    } catch (const std::exception&) {
        lock.status = PtDataAccessLock::STATUS_EXCEPTION;
        return false;
    }
}

inline void ptDataAccessLockRelease(PtDataAccessLock& lock)
{
    if (lock.dialogState == 1)
        lock.destroyDialog();
    if (lock.locked && lock.scan) {
        lock.scan->releaseLock(lock.accessMode);
        lock.locked = false;
    }
    lock.waitTimer.reset();
    lock.waitDialog = nullptr;
}

// The same release, as the library's scope guards call it.
inline void ptDataAccessLockScopeExit(PtDataAccessLock& lock) { ptDataAccessLockRelease(lock); }

} // namespace Tz
