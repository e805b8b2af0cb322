#pragma once
// The compact store in pages of one fixed length (838,860 records, just under 8 MiB each)
// instead of power-of-two pages: memory is requested in equal blocks, at the price of a
// division per access. A store of n points has n / 838860 + 1 pages. Zero distances are not
// passed through the calibration, and nothing is logged.
#include "scan/stores/Scan2DataR.h"

#include <cstdint>
#include <vector>

namespace Tz {

class Scan2DataOptMem : public Scan2DataR {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // The registry makes no stores (the point-set factory's creator does).
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    static constexpr uint64_t PAGE_LENGTH = 838860;

    explicit Scan2DataOptMem(const Kr_1_1::String& name = Kr_1_1::String(L""));

    ScanPt getScanPt(int row, int col) const override { return getScanPtRef(row, col); }
    void getScanPt(const SelectItem& item, ScanPt& out) const override;
    ScanPt getScanPt(const SelectItem& item) const override { return getScanPtRef(item); }
    using Scan2DataR::getScanPt;
    const ScanPt& getScanPtRef(int row, int col) const;
    const ScanPt& getScanPtRef(const SelectItem& item) const;

    void setScanPt(int row, int col, const ScanPt& p) override;
    void setScanPt(int64_t index, const ScanPt& p) override;
    void setScanPt(const SelectItem& item, const ScanPt& p) override;
    // Its records are not the distance store's: the locked path.
    void setLoadedScanPt(const SelectItem& item, const ScanPt& p, double rawDistance, Scan2DataCalib* calib) override
    {
        Scan2DataBase::setLoadedScanPt(item, p, rawDistance, calib);
    }
    using Scan2DataR::setScanPt;

    double getDistance(int row, int col) const override;
    double getDistance(const SelectItem& item) const override;
    using Scan2DataR::getDistance;
    void setDistance(const SelectItem& item, double distance) override;
    void setDistance(int row, int col, double distance) override;
    using Scan2DataR::setDistance;

    Color getColor(int row, int col) const override;
    Color getColor(int64_t index) const override;
    Color getColor(const SelectItem& item) const override;
    void setColor(int64_t index, const Color& color) override;
    void setColor(const SelectItem& item, const Color& color) override;
    using Scan2DataR::setColor;
    void setReflection(const SelectItem& item, uint16_t value) override;
    uint16_t getReflection(int row, int col) const override;
    uint16_t getReflection(int64_t index) const override;
    using Scan2DataR::getReflection;

    Polar3d<float> getPolar(const SelectItem& item) const override;
    Polar3d<float> getPolar(int row, int col) const override;
    using Scan2DataR::getPolar;
    double getRawDistance(int row, int col) const override;

    Kr_1_1::SmartPtr<Scan2DataBase> create(long rows, long cols, const Kr_1_1::String& name) const override;
    bool resize(long rows, long cols) override;
    void clear() override;

    size_t pageCount() const noexcept { return pages_.size(); }

protected:
    ~Scan2DataOptMem() override;
    void releasePointData() override;
    uint64_t recordCount() const noexcept override { return count_; }

private:
    CompactScanPt& rec(uint64_t i) noexcept { return pages_[i / PAGE_LENGTH][i % PAGE_LENGTH]; }
    const CompactScanPt& rec(uint64_t i) const noexcept { return pages_[i / PAGE_LENGTH][i % PAGE_LENGTH]; }
    bool itemCell(const SelectItem& item, int& row, int& col, uint64_t& index) const noexcept;
    void freePages() noexcept;
    bool allocatePages(uint64_t n);

    std::vector<CompactScanPt*> pages_;
    uint64_t count_ = 0;
};

} // namespace Tz
