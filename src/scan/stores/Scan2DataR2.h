#pragma once
// The compact store per scan half: the columns left of the middle of the view (h = columns
// / 2) form the first half, the others the second, each a paged array of 10-byte records
// stored column by column. Its linear index is column-major over the whole scan: index =
// row + column x rows, and getCoord2d(index) = (index / rows, index mod rows) as
// (column, row). Only this store changes its column count in place (setNumCols), keeping
// the halves and the calibration's scan-line data aligned. The column count is even.
//
// Every cell and index form checks the grid and the records; a point outside answers as the
// empty item (the null point, 0.0, no write).
#include "scan/Scan2DataBase.h"
#include "scan/stores/PtPages.h"
#include "scan/stores/StoreCommon.h"

#include <cstdint>

namespace Tz {

class Scan2DataR2 : public Scan2DataBase {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // The registry makes no stores (the point-set factory's creator does).
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    explicit Scan2DataR2(const Kr_1_1::String& name = Kr_1_1::String(L""));

    SelectItem hitTestInGrid(long row, long col, const SVec2i& size) const override;
    SelectItem hitTest(int64_t index) const override;
    using Scan2DataBase::hitTest;
    void createSelectItem(int row, int col, SelectItem& out) const override { out = createSelectItem(row, col); }
    SelectItem createSelectItem(int row, int col) const override;
    SVec2i getCoord2d(int64_t index) const override;
    using Scan2DataBase::getCoord2d;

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
    using Scan2DataBase::setScanPt;

    double getDistance(int row, int col) const override;
    double getDistance(const SelectItem& item) const override;
    using Scan2DataBase::getDistance;
    void setDistance(const SelectItem& item, double distance) override;
    void setDistance(int row, int col, double distance) override;
    using Scan2DataBase::setDistance;
    double getRawDistance(int row, int col) const override { return getDistance(row, col); }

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

    // Makes a Tz::Scan2DataR, as the distance store's creation always did.
    Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const override;
    // Odd column counts are refused; the calibration cache is left as it is.
    bool resize(long rows, long cols) override;
    uint64_t getFileSize() const override;
    void clear() override;
    // Distances, placed through the calibration on demand: new angles move no stored value.
    bool storesCartesian() const override { return false; }
    // An even count n; with moveSecondHalf the halves keep their leftmost columns (shrinking)
    // or all of them, with zeroed new columns (growing).
    bool setNumCols(int n, bool moveSecondHalf) override;

    const CompactPtPages& firstHalf() const noexcept { return first_; }
    const CompactPtPages& secondHalf() const noexcept { return second_; }

protected:
    ~Scan2DataR2() override;
    void releasePointData() override;

private:
    // The record of a cell inside the grid and the halves; null outside.
    CompactScanPt* record(int row, int col) noexcept;
    const CompactScanPt* record(int row, int col) const noexcept
    {
        return const_cast<Scan2DataR2*>(this)->record(row, col);
    }
    // The cell of a linear index inside the grid.
    bool indexCell(int64_t index, int& row, int& col) const noexcept
    {
        const int r = numRows;
        if (index < 0 || r <= 0 || static_cast<uint64_t>(index) >= static_cast<uint64_t>(r) * 2u * static_cast<uint64_t>(halfCols_))
            return false;
        col = static_cast<int>(index / r);
        row = static_cast<int>(index % r);
        return true;
    }
    const CompactScanPt* itemRecord(const SelectItem& item, int& row, int& col) const noexcept;
    void fillPoint(int row, int col, const CompactScanPt& r, ScanPt& out) const;

    // Half the view's column count, kept with the halves (under the scan write lock).
    int halfCols_ = 0;
    CompactPtPages first_{1};
    CompactPtPages second_{1};
    double distanceFactor_ = STORE_DISTANCE_FACTOR;
    stores::DistanceEncoder encode_;
};

} // namespace Tz
