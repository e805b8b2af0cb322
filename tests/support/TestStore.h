#pragma once
// A plain point store for the scan's own tests: numRows x numCols records of the host's
// 18-byte point, row by row with row stride numCols, as the library's stores keep them. Its
// resize follows the stores' steps (loading-thread test, setter lock, the size test that
// skips an unchanged size, view and counts under the write lock, then the calibration cache)
// and can be told to refuse.
#include "scan/Scan2DataBase.h"

#include <atomic>
#include <vector>

namespace Tz::testsupport {

class TestStore : public Scan2DataBase {
public:
    explicit TestStore(const Kr_1_1::String& name = Kr_1_1::String(L""));

    // A store holding valid data of the record's size (its view definition), with the record.
    static Kr_1_1::SmartPtr<TestStore> make(const Kr_1_1::SmartPtr<const ScannerParam>& record);

    ScanPt getScanPt(const SelectItem& item) const override;
    using Scan2DataBase::getScanPt;
    void setScanPt(const SelectItem& item, const ScanPt& p) override;
    using Scan2DataBase::setScanPt;
    Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const override;
    bool resize(long rows, long cols) override;

    // Later resizes fail at once, changing nothing.
    void refuseResize(bool on) { refuse_.store(on); }
    size_t recordCount() const { return records_.size(); }
    // How many times resize built a new record array.
    int allocations() const { return allocations_.load(); }

protected:
    void releasePointData() override;

private:
    // The record of a cell; null outside the records.
    const ScanPt* record(int row, int col) const;

    std::vector<ScanPt> records_;
    int stride_ = 0;
    int recordRows_ = 0;
    std::atomic<bool> refuse_{false};
    std::atomic<int> allocations_{0};
};

} // namespace Tz::testsupport
