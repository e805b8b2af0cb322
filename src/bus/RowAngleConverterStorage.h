#pragma once
// Per scan half, one entry per row: the row's mirror encoder index (fractional after
// averaging) and its theta. A scan keeps it so that the angles of its rows can be recomputed
// when the calibration changes, averaged when rows are oversampled, or derived from the angle
// range of the older storage format.
//
// Stream form, one half per stream:
//   "Version 2\nTableSize <n>\nTable { " n x (encoder index, theta as little-endian doubles) "\n}"
#include "bus/BusClass.h"
#include "bus/ScanHalf.h"

#include "host/base/KeyTable.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace Tz {

class ScanDataRowToThetaConverter;

class RowAngleConverterStorage : public Kr_1_1::BaseNode {
public:
    KELVO_BUS_CLASS();

    struct TableEntry {
        double encoderIndex = 0.0;
        double theta = 0.0;
        friend bool operator==(const TableEntry&, const TableEntry&) = default;
    };

    // Tokens 1 "Version", 2 "TableSize", 3 "Table"; ended by token 4 without a key.
    static const KeyTableEntry readWriteKeyTable[];
    // A count above this is refused by readFromStream before anything is allocated.
    static constexpr uint64_t MAX_STREAM_ENTRIES = uint64_t(1) << 20;

    RowAngleConverterStorage();
    // Copies the tables and the file version; each object keeps a key table of its own.
    RowAngleConverterStorage(const RowAngleConverterStorage& other);
    RowAngleConverterStorage& operator=(const RowAngleConverterStorage& other);
    ~RowAngleConverterStorage() override = default;

    uint64_t getNumberOfRows(ScanHalf half) const noexcept { return table(half).size(); }
    // New entries are (0, 0).
    void setNumberOfRows(ScanHalf half, uint64_t rows) { table(half).resize(rows); }
    // A row beyond the table reads as (0, -pi/2).
    const TableEntry& getTableEntryFromRow(ScanHalf half, uint64_t row) const noexcept;
    // Ignored for a row beyond the table.
    void setTableEntryFromRow(ScanHalf half, uint64_t row, const TableEntry& entry) noexcept;
    // 2 after construction, else the version last read successfully.
    uint32_t getFileVersion() const noexcept { return fileVersion_; }

    // Both halves get `rows` entries from the converter, starting at `firstRow` (0xFFFFFFFF
    // counts as 0). With the converter's oversample o > 1 and oversampling wanted, entry j is the
    // mean of the plain rows of oversampled row j.
    void fillFrom(const ScanDataRowToThetaConverter& converter, uint32_t firstRow, uint64_t rows,
                  bool noOversampling);
    // One half from the angle range [a, b] of the older format with its row count c (0: the
    // angles are used as they are): rows angles evenly from the upper angle down to the lower,
    // each with the encoder index of its nearest row.
    void fillFromOldFormat(const ScanDataRowToThetaConverter& converter, uint64_t rows, double a, double b,
                           uint32_t oldRows, ScanHalf half);
    // Recomputes every theta from its encoder index with the converter's calibration.
    void adjustToScanDataRowToThetaConverter(const ScanDataRowToThetaConverter& converter);
    // Entry i becomes the mean of the plain rows of oversampled row i (rows beyond the table
    // read as the default entry); the half then has `rows` entries. Nothing for o <= 1 or an
    // unchanged length.
    void applyOversample(uint32_t oversample, uint64_t rows, ScanHalf half);

    // False once the stream fails.
    bool writeToStream(ScanHalf half, std::ostream& os) const;
    // False for a failed stream, a wrong keyword or trailer, or a count the stream cannot hold;
    // the half's table and the file version are then as before.
    bool readFromStream(ScanHalf half, std::istream& is);

private:
    std::vector<TableEntry>& table(ScanHalf half) noexcept { return tables_[half == FIRST_SCAN_HALF ? 0 : 1]; }
    const std::vector<TableEntry>& table(ScanHalf half) const noexcept
    {
        return tables_[half == FIRST_SCAN_HALF ? 0 : 1];
    }

    KeyTable keyTable_;
    std::array<std::vector<TableEntry>, 2> tables_;
    uint32_t fileVersion_ = 2;
};

} // namespace Tz
