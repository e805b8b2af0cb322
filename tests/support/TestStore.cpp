/*
 * Keeps a scan's points in one flat array, row by row, and answers reads and writes through a
 * single bounds-checked lookup. resize rebuilds that array together with the view definition and
 * the row and column counts under the write lock, because the lookup is right only while stride
 * and array belong together. make takes its size from a scanner record, create from its arguments,
 * and both validate the store before handing it out.
 */
#include "support/TestStore.h"

#include "calib/angles/Scan2DataCalib.h"
#include "host/model/AllocMain.h"
#include "host/platform/Threads.h"
#include "scan/ScanLocks.h"

namespace Tz::testsupport {

TestStore::TestStore(const Kr_1_1::String& name) : Scan2DataBase(name) {}

Kr_1_1::SmartPtr<TestStore> TestStore::make(const Kr_1_1::SmartPtr<const ScannerParam>& record)
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    s->validateData();
    s->setScannerParam(record);
    return s;
}

const TestStore::ScanPt* TestStore::record(int row, int col) const
{
    if (row < 0 || col < 0 || row >= recordRows_ || col >= stride_)
        return nullptr;
    const size_t i = static_cast<size_t>(row) * static_cast<size_t>(stride_) + static_cast<size_t>(col);
    return i < records_.size() ? &records_[i] : nullptr;
}

TestStore::ScanPt TestStore::getScanPt(const SelectItem& item) const
{
    if (item.index < 0 || !hasValidData())
        return PointContainer::nullScanPt;
    const SVec2i c = getCoord2d(item);
    const ScanPt* p = record(c.y, c.x);
    return p ? *p : PointContainer::nullScanPt;
}

void TestStore::setScanPt(const SelectItem& item, const ScanPt& p)
{
    if (item.index < 0 || !hasValidData())
        return;
    const SVec2i c = getCoord2d(item);
    if (const ScanPt* r = record(c.y, c.x))
        *const_cast<ScanPt*>(r) = p;
}

Kr_1_1::SmartPtr<Scan2DataBase> TestStore::create(long rows, long cols, const Kr_1_1::String& name) const
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore(name));
    // The outcome of this first resize is ignored: null is returned only when validation or the
    // second resize, made on the validated store, fails.
    s->resize(rows, cols);
    if (s->validateData() != 0 || !s->resize(rows, cols))
        return nullptr;
    return Kr_1_1::SmartPtr<Scan2DataBase>(s.get());
}

bool TestStore::resize(long rows, long cols)
{
    if (refuse_.load())
        return false;
    if (isLoading() && loadingThreadId.load() != GetCurrentThreadId())
        return false;
    AcquireWriteLockForScanDataSetter lock(this, true, false);
    if (lock.getStatus() != 0)
        return false;
    if (rows < 0 || cols < 0)
        return false;
    if (hasValidData()) {
        // An unchanged size keeps the records and the allocation count, yet still reaches the
        // calibration cache invalidation below. A changed size starts from default points, so
        // nothing of the old content carries over.
        if (rows != sizeRows() || cols != sizeCols()) {
            AllocMain hold(true);
            ScanWriteLockGuard wl(this);
            viewDef->setNumRows(static_cast<int32_t>(rows));
            viewDef->setNumCols(static_cast<int32_t>(cols));
            numRows = static_cast<int>(rows);
            numCols = static_cast<int>(cols);
            records_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), ScanPt());
            stride_ = static_cast<int>(cols);
            recordRows_ = static_cast<int>(rows);
            allocations_.fetch_add(1);
        }
        if (const Kr_1_1::SmartPtr<Scan2DataCalib> c = getCalib())
            c->invalidateCache();
        return true;
    }
    {
        AllocMain hold(true);
        ScanWriteLockGuard wl(this);
        // Without valid data the view and the records are emptied before the base takes over the
        // new size.
        if (viewDef->getNumRows() != 0 || viewDef->getNumCols() != 0) {
            viewDef->setNumRows(0);
            viewDef->setNumCols(0);
            records_.clear();
            stride_ = recordRows_ = 0;
        }
    }
    return Scan2DataBase::resize(rows, cols);
}

void TestStore::releasePointData()
{
    ScanWriteLockGuard wl(this);
    // A stride of 0 makes record() return null for every cell, so reads give the null point and
    // writes do nothing.
    records_.clear();
    stride_ = recordRows_ = 0;
}

} // namespace Tz::testsupport
