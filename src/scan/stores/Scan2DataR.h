#pragma once
// The default point store of a scan: one 10-byte record per cell (distance and reflectance or
// colour) in power-of-two pages, index = row x columns + column. Positions are computed on
// demand from the angular calibration (which makes the stored distance a raw distance) or
// from the row and column angles.
//
// Every cell and index form checks the grid and the record count; a point outside answers as
// the empty item (the null point, 0.0, no write) and logs a level-1 entry.
//
// The point results by row and column or by select item are the calling thread's buffer:
// getScanPtRef gives it by reference (valid until the thread's next such call), the virtual
// getScanPt a copy.
#include "scan/Scan2DataBase.h"
#include "scan/stores/PtPages.h"
#include "scan/stores/StoreCommon.h"

#include <cstdint>

namespace Tz {

class Scan2DataR : public Scan2DataBase {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // The registry makes no stores (the point-set factory's creator does).
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    static constexpr uint64_t MIN_PAGE_LENGTH = 838860;  // the fallback ends at pages of 2^20

    explicit Scan2DataR(const Kr_1_1::String& name = Kr_1_1::String(L""));

    SelectItem hitTestInGrid(long row, long col, const SVec2i& size) const override;
    using Scan2DataBase::hitTest;

    ScanPt getScanPt(int row, int col) const override { return getScanPtRef(row, col); }
    ScanPt getScanPt(int64_t index) const override;
    void getScanPt(const SelectItem& item, ScanPt& out) const override;
    ScanPt getScanPt(const SelectItem& item) const override { return getScanPtRef(item); }
    using Scan2DataBase::getScanPt;
    const ScanPt& getScanPtRef(int row, int col) const;
    const ScanPt& getScanPtRef(const SelectItem& item) const;

    void setScanPt(int row, int col, const ScanPt& p) override;
    void setScanPt(int64_t index, const ScanPt& p) override;
    void setScanPt(const SelectItem& item, const ScanPt& p) override;
    void setLoadedScanPt(const SelectItem& item, const ScanPt& p, double rawDistance, Scan2DataCalib* calib) override;
    void setLoadedRawPt(const SelectItem& item, const ScanPt& p, double rawDistance, Scan2DataCalib* calib) override;
    bool hasLockFreeLoadWrites() const override { return true; }
    bool keepsRawDistances() const override { return true; }
    using Scan2DataBase::setScanPt;

    double getDistance(const SelectItem& item) const override;
    using Scan2DataBase::getDistance;
    void setDistance(const SelectItem& item, double distance) override;
    void setDistance(int row, int col, double distance) override;
    using Scan2DataBase::setDistance;

    Color getColor(int row, int col) const override;
    Color getColor(int64_t index) const override;
    Color getColor(const SelectItem& item) const override;
    void setColor(int row, int col, const Color& color) override;
    void setColor(int64_t index, const Color& color) override;
    void setColor(const SelectItem& item, const Color& color) override;
    void setReflection(const SelectItem& item, uint16_t value) override;
    uint16_t getReflection(int row, int col) const override;
    uint16_t getReflection(int64_t index) const override;
    using Scan2DataBase::getReflection;

    Polar3d<float> getPolar(const SelectItem& item) const override;
    Polar3d<float> getPolar(int row, int col) const override;
    Polar3d<float> getPolar(int64_t index) const override;
    double getRawDistance(int row, int col) const override;

    Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const override;
    bool resize(long rows, long cols) override;
    // 2.4 bytes a point, in 64 bits.
    uint64_t getFileSize() const override;
    void clear() override;
    bool storesCartesian() const override { return false; }

    const CompactPtPages& records() const noexcept { return records_; }

protected:
    ~Scan2DataR() override;
    void releasePointData() override;

    // The record index of a cell inside the grid and the records.
    bool cellIndex(int row, int col, uint64_t& index) const noexcept
    {
        const int c = numCols;
        if (row < 0 || col < 0 || col >= c)
            return false;
        index = static_cast<uint64_t>(row) * static_cast<uint64_t>(c) + static_cast<uint64_t>(col);
        return index < recordCount();
    }
    // The cell and record of an item, from its index (index forms make items without a cell).
    bool itemCell(const SelectItem& item, int& row, int& col, uint64_t& index) const noexcept
    {
        const int c = numCols;
        if (item.index < 0 || c <= 0 || static_cast<uint64_t>(item.index) >= recordCount())
            return false;
        index = static_cast<uint64_t>(item.index);
        row = static_cast<int>(index / static_cast<uint64_t>(c));
        col = static_cast<int>(index % static_cast<uint64_t>(c));
        return true;
    }
    // The records held (the memory-optimised store keeps its own).
    virtual uint64_t recordCount() const noexcept { return records_.size(); }
    // The record value of a distance: with a calibration, the raw distance of its point.
    double storedDistance(int row, int col, double d, Scan2DataCalib* calib) const;
    void logOutOfRange(const char* function, const char* what, int line, int row, int col) const;
    // The point of a cell known to hold a record; the 16-bit value stays the caller's.
    void fillPoint(int row, int col, const CompactScanPt& r, ScanPt& out) const;

    CompactPtPages records_{MIN_PAGE_LENGTH};
    double distanceFactor_ = STORE_DISTANCE_FACTOR;
    stores::DistanceEncoder encode_;
};

} // namespace Tz
