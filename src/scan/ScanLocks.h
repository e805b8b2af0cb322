#pragma once
// The two locks of a scan.
//
// ScanWriteLockGuard: the scan write lock (the point set's re-entrant critical section) with
// the scan's depth counter, for a scope.
//
// AcquireWriteLockForScanDataSetter: the setter lock, a mode-0 (exclusive) point-data lock on
// the scan's const_scan interface. On one of the scan's loading threads it is not taken unless
// evenWhenLoading is set. Without waitFlag it tries once; with it, it tries and then waits up
// to the host's 5.0 s time-out. A refusal leaves status 32769.
//
// Order: setter lock, then the model-context hold, then the scan write lock.
#include "host/model/PtDataAccessLock.h"
#include "scan/Scan2DataBase.h"

namespace Tz {

class ScanWriteLockGuard {
public:
    explicit ScanWriteLockGuard(const Scan2DataBase* scan, int mode = 0);
    ~ScanWriteLockGuard() { release(); }
    ScanWriteLockGuard(const ScanWriteLockGuard&) = delete;
    ScanWriteLockGuard& operator=(const ScanWriteLockGuard&) = delete;

    void release();

    Scan2DataBase* owner;
    int mode;
    bool locked = false;
};

class AcquireWriteLockForScanDataSetter : public PtDataAccessLock {
public:
    AcquireWriteLockForScanDataSetter(const Scan2DataBase* scan, bool waitFlag, bool evenWhenLoading);
};

} // namespace Tz
