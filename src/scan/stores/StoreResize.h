#pragma once
// The resize frame the point stores share:
//   1. refused (false) while the scan loads, except on the thread that loads it;
//   2. the setter lock (false when refused), then the store's own checks;
//   3. with valid data and a new size: in a model-context scope and under the scan write lock,
//      the view definition and the point set get the new counts, the old points are dropped
//      and the new records made; a failed allocation leaves the view at 0 x 0 (false);
//      the calibration cache is invalidated unless the store keeps it;
//   4. without valid data: a view with counts goes to 0 x 0 with the points dropped, then the
//      scan's own resize sets the point set's size.
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/platform/Threads.h"

#include <new>

namespace Tz::stores {

struct ResizeSteps {
    bool invalidateCache = true;
};

// check(): the store's checks after the setter lock (false refuses); drop(): frees the
// points; allocate(rows, cols): makes the records, false or std::bad_alloc on failure.
template <class Check, class Drop, class Allocate>
bool resizeStore(Scan2DataBase& scan, long rows, long cols, ResizeSteps steps, Check check, Drop drop,
                 Allocate allocate)
{
    if (scan.isLoading() && scan.loadingThreadId.load() != GetCurrentThreadId())
        return false;
    AcquireWriteLockForScanDataSetter lock(&scan, true, false);
    if (lock.getStatus() != 0 || !check())
        return false;
    if (rows < 0 || cols < 0)
        return false;
    if (scan.hasValidData()) {
        if (rows != scan.sizeRows() || cols != scan.sizeCols()) {
            AllocMain hold(true);
            ScanWriteLockGuard wl(&scan);
            scan.viewDef->setNumRows(static_cast<int32_t>(rows));
            scan.viewDef->setNumCols(static_cast<int32_t>(cols));
            scan.numRows = static_cast<int>(rows);
            scan.numCols = static_cast<int>(cols);
            drop();
            bool made = false;
            try {
                made = allocate(rows, cols);
            } catch (const std::bad_alloc&) {
                made = false;
            }
            if (!made) {
                drop();
                scan.viewDef->setNumRows(0);
                scan.viewDef->setNumCols(0);
                return false;
            }
        }
        if (steps.invalidateCache)
            if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = scan.getCalib())
                c->invalidateCache();
        return true;
    }
    {
        AllocMain hold(true);
        ScanWriteLockGuard wl(&scan);
        if (scan.viewDef->getNumRows() != 0 || scan.viewDef->getNumCols() != 0) {
            scan.viewDef->setNumRows(0);
            scan.viewDef->setNumCols(0);
            drop();
        }
    }
    return scan.Scan2DataBase::resize(rows, cols);
}

// The shared creation: a store of the kind resized (which only sets the point set's size),
// validated, and resized again, which allocates the records; null when that fails.
template <class Store>
Kr_1_1::SmartPtr<Scan2DataBase> createStore(long rows, long cols, const Kr_1_1::String& name)
{
    Kr_1_1::SmartPtr<Store> s(new Store(name));
    s->resize(rows, cols);
    if (toErrorResult(s->validateData()) != 0 || !s->resize(rows, cols))
        return nullptr;
    return Kr_1_1::SmartPtr<Scan2DataBase>(s.get());
}

} // namespace Tz::stores
