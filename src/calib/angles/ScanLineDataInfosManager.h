#pragma once
// The scan line records of one scan (one ScanLineDataInfo per column) and what is derived from
// them: the column range of the first scan half and the unwrapped start angles per half. Also
// the conversions between the records and the scan's model data container, and the keyword
// block stream in which the records are stored.
//
// Line workers may write records of different columns at the same time; the first half's last
// column is raised atomically. Structural changes (move, resize, remove, copy, read) need
// exclusive access.
#include "bus/ScanHalf.h"
#include "calib/angles/ScanLineDataInfo.h"

#include "host/base/BaseNode.h"
#include "host/base/KeyTable.h"
#include "host/base/StaticVector.h"
#include "host/base/TzClass.h"
#include "host/base/Vec.h"
#include "host/model/AttrContainer.h"
#include "host/platform/Rect.h"
#include "host/platform/WinTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace Tz {

class ConstScanViewDef;
class HorizontalAngleConverter;
class RowAngleConverterStorage;
class WriteContextBase;

class ScanLineDataInfosManager : public Kr_1_1::BaseNode {
public:
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        Kr_1_1::BaseNode* create() const override { return nullptr; }
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    using EncoderMeasures = std::list<std::pair<uint32_t, uint32_t>>;

    // Keywords of the block stream: 1 "HorCalibData", 2 "RefDistances", 3 "Scan2DataCalib"
    // (never written; read as unknown), 4 "HorEncIndices", 5 "DataContainer"; built from
    // blockKeys (closed by token 6) when the library loads.
    static const KeyTableEntry blockKeys[6];
    static const KeyTable keyTable;
    enum BlockToken : uint32_t {
        HOR_CALIB_DATA = 1,
        REF_DISTANCES = 2,
        SCAN2DATA_CALIB = 3,
        HOR_ENC_INDICES = 4,
        DATA_CONTAINER = 5,
    };
    // storedBlocks bits.
    static constexpr uint16_t STORED_HOR_CALIB_DATA = 1;
    static constexpr uint16_t STORED_REF_DISTANCES = 2;
    // A block declaring more records than this (or fewer than 0) is refused before anything is
    // allocated.
    static constexpr int32_t MAX_BLOCK_RECORDS = 1 << 20;
    // "Column_<i>": the container field of column i.
    static Kr_1_1::String columnFieldName(int64_t column);

    // `columns` default records; the first half is assumed to end at columns / 2 - 1 until the
    // records say otherwise.
    explicit ScanLineDataInfosManager(size_t columns = 0, int32_t sensorType = 0);
    ScanLineDataInfosManager(const ScanLineDataInfosManager&) = delete;
    ScanLineDataInfosManager& operator=(const ScanLineDataInfosManager&) = delete;
    ~ScanLineDataInfosManager() override;

    // --- Halves -------------------------------------------------------------------------------
    // The first contiguous run of first-half columns from column 0 (-1, -1 when there is none).
    void findValidColumnRange();
    // True for a column of the second half (outside [first, last] of the first half).
    bool isColumnOutOfRange(int column) const noexcept
    {
        return column < firstColumnFirstHalf_.load(std::memory_order_relaxed) ||
               column > lastColumnFirstHalf_.load(std::memory_order_relaxed);
    }
    ScanHalf getScanHalfFromColumn(int column) const noexcept
    {
        return isColumnOutOfRange(column) ? SECOND_SCAN_HALF : FIRST_SCAN_HALF;
    }
    int32_t getFirstColumnFirstHalf() const noexcept { return firstColumnFirstHalf_.load(std::memory_order_relaxed); }
    int32_t getLastColumnFirstHalf() const noexcept { return lastColumnFirstHalf_.load(std::memory_order_relaxed); }

    // --- Unwrapped start angles per half ------------------------------------------------------
    const std::vector<double>& getCachedPhi(ScanHalf half) const noexcept { return cachedPhi_[half != 0 ? 1 : 0]; }
    // Builds both halves when not valid: each a non-decreasing sequence (steps back of less
    // than pi flattened, wraps through 2 pi unwrapped). Concurrent calls build once.
    void setupPhiCache() const;
    void invalidatePhiCache() const noexcept { phiCacheValid_.exchange(false); }
    bool isPhiCacheValid() const noexcept { return phiCacheValid_.load(std::memory_order_acquire); }

    // --- Setters of the line workers (false or nothing for a column outside the records) -----
    bool setHorAngleAndIndex(int column, const Kr_1_1::SVec2d<double>& angles, const Kr_1_1::SVec2d<double>& indices,
                             uint8_t halfFlags);
    bool setRefDistance(int column, const StaticVector<6, int32_t>& values);
    void setReferenceData(size_t column, const double& distance, const uint16_t& reflectance);
    void setDualColorReferenceData(size_t column, const DualColorReferenceData& data);
    void setAutomationTime(int column, ULARGE_INTEGER from, ULARGE_INTEGER to);
    // New snapshots of the line's measures and the angle function through them, from the first
    // and last row's mirror position of the line's half in the table. True for an empty list
    // (nothing changes); false without a converter.
    bool setEncoderMeasures(int column, const EncoderMeasures& measures, const HorizontalAngleConverter* converter,
                            const RowAngleConverterStorage* rows);

    // --- Angles and encoder values ------------------------------------------------------------
    void fillEncoderIndicesFromAngles(const HorizontalAngleConverter* converter);
    void updateAnglesFromEncoderIndices(const HorizontalAngleConverter* converter, const RowAngleConverterStorage* rows);

    // --- Records ------------------------------------------------------------------------------
    // The column must be inside the records.
    ScanLineDataInfo getScanLineDataInfo(int column) const { return scanLineInfos_[static_cast<size_t>(column)]; }
    const std::vector<ScanLineDataInfo>& getAllScanLineDataInfo() const noexcept { return scanLineInfos_; }
    size_t getNumScanLines() const noexcept { return scanLineInfos_.size(); }
    // count records from source to destination; the destination range must end before the last
    // record. The vacated records are cleared.
    bool moveScanLineInfos(int destination, int source, uint64_t count);
    // False (records kept) when memory runs out.
    bool resizeScanLineInfos(uint64_t count);
    // Drops the records whose column the predicate accepts; the result of the container update.
    int removeScanLineInfos(const std::function<bool(int)>& predicate);
    // The other's records, optionally cropped to a rectangle's columns and subsampled by factor
    // (below 1 counts as 1); its container's arrays come along, its column fields only for the
    // columns taken.
    void copyParamFrom(const ScanLineDataInfosManager* other, const CRect* rect, int factor);

    // --- Model data container -----------------------------------------------------------------
    int dataContainer_To_ScanLineDataInfos();
    // 0, or 3 when a column field cannot be added (logged).
    int scanLineDataInfos_To_DataContainer();
    const Kr_1_1::SmartPtr<AttrContainer>& getDataContainer() const noexcept { return dataContainer_; }
    void setDataContainer(Kr_1_1::SmartPtr<AttrContainer> container) { dataContainer_ = std::move(container); }

    // --- Block stream -------------------------------------------------------------------------
    // 0, or 18 when the stream fails.
    int writeData(std::ostream& os, const WriteContextBase* ctx) const;
    // Reads blocks up to the end of the enclosing block or stream; oversample below 1 counts as
    // 1. 0, 18 (stream), 22 (unknown keyword), 43 (default angles were set).
    int readData(std::istream& is, int oversample, const ConstScanViewDef* view);
    enum class PairBlock { Angles, EncoderIndices };
    int readAnglePairs(std::istream& is, PairBlock kind, int oversample);

    // --- Flags --------------------------------------------------------------------------------
    bool getEncoderIndicesPresent() const noexcept { return encoderIndicesPresent_; }
    void setEncoderIndicesPresent(bool on) noexcept { encoderIndicesPresent_ = on; }
    uint16_t getStoredBlocks() const noexcept { return storedBlocks_; }
    bool hasHorCalibDataAndRefDistances() const noexcept
    {
        return (storedBlocks_ & (STORED_HOR_CALIB_DATA | STORED_REF_DISTANCES)) ==
               (STORED_HOR_CALIB_DATA | STORED_REF_DISTANCES);
    }
    void validateRefDistances(bool valid) noexcept
    {
        storedBlocks_ = valid ? uint16_t(storedBlocks_ | STORED_REF_DISTANCES)
                              : uint16_t(storedBlocks_ & ~STORED_REF_DISTANCES);
    }
    void setLoadSubsample(Kr_1_1::SVec2d<int> s) noexcept { loadSubsample_ = s; }
    const Kr_1_1::SVec2d<int>& getLoadSubsample() const noexcept { return loadSubsample_; }
    int32_t getSensorType() const noexcept { return sensorType_; }
    void setSensorType(int32_t t) noexcept { sensorType_ = t; }

private:
    bool inside(int column) const noexcept
    {
        return column >= 0 && static_cast<size_t>(column) < scanLineInfos_.size();
    }
    // The loaded column of block record j (-1 when the record is not used).
    int usedColumn(int64_t j, int64_t blockRecords, int oversample) const;
    void repairMirroredAngles();
    void repairMissingLines();
    int repairDefaultAngles(const ConstScanViewDef* view);

    std::vector<ScanLineDataInfo> scanLineInfos_;
    Kr_1_1::SmartPtr<AttrContainer> dataContainer_;
    std::atomic<int32_t> firstColumnFirstHalf_{-1};
    std::atomic<int32_t> lastColumnFirstHalf_{-1};
    mutable std::array<std::vector<double>, 2> cachedPhi_;
    mutable std::atomic<bool> phiCacheValid_{false};
    mutable std::mutex phiMutex_;
    uint16_t storedBlocks_ = 0;
    bool encoderIndicesPresent_ = false;
    int32_t sensorType_ = 0;
    Kr_1_1::SVec2d<int> loadSubsample_{1, 0};
};

} // namespace Tz
