/*
 * Takes a scan's locks and gives them back. A null scan leaves ScanWriteLockGuard unlocked, and
 * release then does nothing; the same test lets the destructor run after an explicit release
 * without leaving the critical section twice.
 */
#include "scan/ScanLocks.h"

#include "host/platform/Sync.h"

namespace Tz {

ScanWriteLockGuard::ScanWriteLockGuard(const Scan2DataBase* scan, int lockMode)
    : owner(const_cast<Scan2DataBase*>(scan)), mode(lockMode)
{
    if (!owner)
        return;
    EnterCriticalSection(&owner->scanWriteLock);
    ++owner->scanWriteLockDepth;
    locked = true;
}

void ScanWriteLockGuard::release()
{
    if (!locked)
        return;
    locked = false;
    // The counter goes down while the critical section is still held, mirroring the constructor,
    // which raises it after entering.
    --owner->scanWriteLockDepth;
    LeaveCriticalSection(&owner->scanWriteLock);
}

AcquireWriteLockForScanDataSetter::AcquireWriteLockForScanDataSetter(const Scan2DataBase* scan, bool waitFlag,
                                                                     bool evenWhenLoading)
    : PtDataAccessLock(nullptr, PtDataAccess::LOCK_EXCLUSIVE)
{
    if (!scan || (scan->isALoadingThread() && !evenWhenLoading))
        return;
    if (!waitFlag)
        lockMode = 1;
    this->scan = scan->const_scan();
    tryAcquire();
}

} // namespace Tz
