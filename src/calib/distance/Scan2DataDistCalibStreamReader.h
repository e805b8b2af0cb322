#pragma once
// The reader of a scanner's distance calibration: from a compensation data text file
// (importData) or from the distance calibration element of an older project (load). It
// holds the values it read and one compensation of every kind but the APD artifacts one, and
// writes them into a scanner parameter record (copyParamTo), from which a scan builds its
// distance calibration.
//
// A compensation data file is a header line, then keyword data:
//
//   # Varnel Compensation Data          (or "# Tz Calibration " or "# TRAVO Compensation Data")
//   CalibVersion 5
//   DistFactor 0.5
//   DistOffset 0.01
//   # a comment up to the end of the line
//   DeltaDistData 3 {
//   0 0
//   10 0.002
//   20 0.004
//   }
//
// The reader's own keywords set its values (or are read and dropped); any other keyword goes
// to the compensations in kind order, and the first that knows it reads its block. The stored
// element holds the same keyword data without the header.
//
// Copies share the compensations (counted references), not duplicates of them.
#include "calib/distance/CompensationBase.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/LibraryClass.h"

#include "host/base/KeyTable.h"
#include "host/base/String.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/FileInfo.h"
#include "host/storage/ModelFormat.h"

#include <istream>
#include <map>

namespace Tz {

class Scan2DataDistCalibStreamReader : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    using CompensationMap = Scan2DataDistCalib::CompensationMap;

    // Tokens of the reader's own keywords.
    enum Token : uint32_t {
        CALIB_VERSION = 0,
        CALIB_FLAGS = 1,
        DIST_OFFSET = 2,
        DIST_FACTOR = 3,
        FILE_NAME = 4,
        MIRROR_ADJUSTMENT = 5,
        HOR_LASER_ADJUSTMENT = 6,
        VERT_LASER_ADJUSTMENT = 7,
        ADDTL_AMPL_OFFSET = 8,
        ADDTL_AMPL_FACTOR = 9,
        REFL_SMOOTHING_GRID_SIZE = 10,
        TRIGGER_OFFSET = 11,
        MIRROR_AXIS_ADJUSTMENT = 12,
        REFL_DIST_DATA = 13,
        DIST_BASE_REFL_DELTA_DIST = 14,
        TEMP_BASE_REFL_DELTA_DIST = 15,
        REFL_BASE_REFL_DELTA_DIST = 16,
        TEMP_FACTOR_REFL_DELTA_DIST = 17,
        REFL_FACTOR_REFL_DELTA_DIST = 18,
        COS_LAMBDA = 20,
        COS_DIST_OFFSET = 21,
        COS_AMP_MAX = 22,
        COS_AMP_MIN = 23,
        COS_GREY_MAX = 24,
        COS_GREY_MIN = 25,
    };
    // In the order the keywords are handled; ends with the null key of token 26.
    static const KeyTableEntry readWriteKeyTable[];
    static const KeyTable keyTable;

    // "# Varnel Compensation Data", the header this library writes; built when the library
    // loads.
    static const Kr_1_1::String exportHeader;
    // A first line that starts a compensation data file (the carriage return removed).
    static bool isHeader(const std::string& line);
    // The longest first line that is read.
    static constexpr size_t MAX_HEADER_LENGTH = 255;

    // Version 1, factors 1, everything else 0, and an empty compensation of kinds 1, 2, 4,
    // 16, 8, 32, 64 and 256 bound to no calibration.
    Scan2DataDistCalibStreamReader();
    Scan2DataDistCalibStreamReader(const Scan2DataDistCalibStreamReader& other);
    Scan2DataDistCalibStreamReader& operator=(const Scan2DataDistCalibStreamReader& other);
    ~Scan2DataDistCalibStreamReader() override;

    // The compensation data file at the info's path: 27 without an info, 17 when it cannot be
    // opened, 32 when its first line is empty, longer than 255 characters or not a header;
    // otherwise readData's code, and after a clean read the repair of the distance table (0
    // or 38; 27 without a distance compensation). The file name becomes the file's name.
    int importData(FileInfo* info);
    // The distance calibration element of the info's storage (its element name is set):
    // 27 without an info, 17 when it cannot be opened, else readData's code.
    int load(FileInfo* info);
    // Creates that element empty: 0, 27 without an info, 17 (and a level-1 log entry) when it
    // cannot be opened.
    static int writeEmptyData(FileInfo* info);
    // Keyword data up to the end of the stream or of the block: 0; 18 when a value or a block
    // does not read (the stream failed); 22 for a keyword nobody knows; a compensation's own
    // error code. Values read before a failure stay.
    int readData(std::istream& is, ReadContextBase* ctx);

    // Values and compensations from a record: 27 without one, else 0.
    int adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam> record);
    // Values and compensations into a record (each attribute marked changed).
    void copyParamTo(Kr_1_1::SmartPtr<ScannerParam> record) const;

    Kr_1_1::SmartPtr<CompensationBase> getCompensation(CompensationBase::Compensations kind) const;
    const CompensationMap& getCompensations() const noexcept { return compensations_; }
    // Stored under its kind, replacing the one there.
    void setCompensation(const Kr_1_1::SmartPtr<CompensationBase>& compensation);

    int getCalibVersion() const noexcept { return calibVersion_; }
    const Kr_1_1::String& getFileName() const noexcept { return fileName_; }
    double getDistOffset() const noexcept { return distOffset_; }
    double getDistFactor() const noexcept { return distFactor_; }
    double getAddtlAmplOffset() const noexcept { return addtlAmplOffset_; }
    double getAddtlAmplFactor() const noexcept { return addtlAmplFactor_; }
    uint8_t getCalibFlags() const noexcept { return calibFlags_; }
    double getTriggerOffset() const noexcept { return triggerOffset_; }
    bool isTriggerOffsetRead() const noexcept { return triggerOffsetRead_; }
    double getMirrorAdjustment() const noexcept { return mirrorAdjustment_; }
    double getMirrorAxisAdjustment() const noexcept { return mirrorAxisAdjustment_; }
    double getHorLaserAdjustment() const noexcept { return horLaserAdjustment_; }
    double getVertLaserAdjustment() const noexcept { return vertLaserAdjustment_; }

protected:
    static void setCompensationIntern(const Kr_1_1::SmartPtr<CompensationBase>& compensation, CompensationMap& map);

private:
    // One value of the reader's own keywords; false when it does not read.
    bool readOwnValue(uint32_t token, std::istream& is, int format, ModelInFormat& in);

    int calibVersion_ = 1;
    CompensationMap compensations_;
    Kr_1_1::String fileName_{L""};
    double distOffset_ = 0.0;
    double distFactor_ = 1.0;
    double addtlAmplOffset_ = 0.0;
    double addtlAmplFactor_ = 1.0;
    uint8_t calibFlags_ = 0;
    double triggerOffset_ = 0.0;
    bool triggerOffsetRead_ = false;
    double mirrorAdjustment_ = 0.0;
    double mirrorAxisAdjustment_ = 0.0;
    double horLaserAdjustment_ = 0.0;
    double vertLaserAdjustment_ = 0.0;
};

} // namespace Tz
