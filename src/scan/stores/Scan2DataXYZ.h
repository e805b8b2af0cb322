#pragma once
// The Cartesian point store: every cell keeps the finished 18-byte point (position, 16-bit
// value, colour), so reads cost no calibration work and readers may hold references to the
// stored records. With colour mode bits 0x10 and 0x20 both set the records are 20 bytes, with
// a second 16-bit value per point. Index = row x columns + column.
//
// Every cell and index form checks the grid and the record count; a point outside answers as
// the empty item (the null point, 0.0, no write).
#include "scan/Scan2DataBase.h"
#include "scan/stores/PtPages.h"
#include "scan/stores/StoreCommon.h"

#include <cstdint>

namespace Tz {

class Scan2DataXYZ : public Scan2DataBase {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // The registry makes no stores (the point-set factory's creator does).
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    static constexpr uint64_t MIN_PAGE_LENGTH = 466033;  // kept; these pages have no fallback

    explicit Scan2DataXYZ(const Kr_1_1::String& name = Kr_1_1::String(L""));

    SelectItem hitTestInGrid(long row, long col, const SVec2i& size) const override;
    using Scan2DataBase::hitTest;
    // Runs end at the grid's or the records' end and at a page boundary.
    long pointRun(long row, long col, long count, const SVec2i& size, PointRun& out) const override;

    ScanPt getScanPt(int row, int col) const final { return getScanPtRef(row, col); }
    ScanPt getScanPt(int64_t index) const override { return getScanPtRef(index); }
    void getScanPt(const SelectItem& item, ScanPt& out) const override { out = getScanPtRef(item); }
    ScanPt getScanPt(const SelectItem& item) const override { return getScanPtRef(item); }
    using Scan2DataBase::getScanPt;
    // References to the stored records (the null point outside the records); valid until the
    // next resize or clear.
    const ScanPt& getScanPtRef(int row, int col) const
    {
        uint64_t i;
        if (!cellIndex(row, col, i) || !hasValidData()) [[unlikely]]
            return PointContainer::nullScanPt;
        return record(i);
    }
    const ScanPt& getScanPtRef(int64_t index) const;
    const ScanPt& getScanPtRef(const SelectItem& item) const;

    void setScanPt(int row, int col, const ScanPt& p) override;
    void setScanPt(int64_t index, const ScanPt& p) override;
    void setScanPt(const SelectItem& item, const ScanPt& p) override;
    using Scan2DataBase::setScanPt;
    void setLoadedScanPt(const SelectItem& item, const ScanPt& p, double, Scan2DataCalib*) override
    {
        setScanPt(item, p);
    }
    bool hasLockFreeLoadWrites() const override { return true; }

    double getDistance(const SelectItem& item) const override;
    using Scan2DataBase::getDistance;
    void setDistance(const SelectItem& item, double distance) override;
    using Scan2DataBase::setDistance;

    Color getColor(int row, int col) const override;
    using Scan2DataBase::getColor;
    void setColor(const SelectItem& item, const Color& color) override;
    using Scan2DataBase::setColor;
    void setReflection(const SelectItem& item, uint16_t value) override;
    uint16_t getReflection(int row, int col) const override;
    using Scan2DataBase::getReflection;
    Color getNonCompensatedColor(const SelectItem& item) const override;
    using Scan2DataBase::getNonCompensatedColor;

    bool isExtendedInformationAvailable() const override { return extended_; }
    bool hasThreadSafeScanPoints() const override { return true; }
    // The second 16-bit value of an extended record; 0 otherwise.
    uint16_t getExtraValue(const SelectItem& item) const override;

    Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const override;
    bool resize(long rows, long cols) override;
    void clear() override;
    bool moveCols(int destination, int source, int count) override;

    uint64_t recordCount() const noexcept { return extended_ ? ext_.size() : points_.size(); }
    // Bytes of one record of the active form.
    size_t recordSize() const noexcept { return extended_ ? sizeof(ScanPtWithExtra) : sizeof(ScanPt); }

protected:
    ~Scan2DataXYZ() override;
    void releasePointData() override;

private:
    bool cellIndex(int row, int col, uint64_t& index) const noexcept
    {
        const int c = numCols;
        if (row < 0 || col < 0 || col >= c)
            return false;
        index = static_cast<uint64_t>(row) * static_cast<uint64_t>(c) + static_cast<uint64_t>(col);
        return index < recordCount();
    }
    bool itemIndex(const SelectItem& item, uint64_t& index) const noexcept;
    ScanPt& record(uint64_t i) noexcept { return extended_ ? ext_[i].point : points_[i]; }
    const ScanPt& record(uint64_t i) const noexcept { return extended_ ? ext_[i].point : points_[i]; }
    void dropActive() noexcept;

    ScanPtPages points_{MIN_PAGE_LENGTH};
    bool extended_ = false;
    ScanPtPagesExt ext_{MIN_PAGE_LENGTH};
};

} // namespace Tz
