#pragma once
// Readers of the stored distance streams, one cell per next(): the cells of the rectangle
// column by column, each column from top to bottom.
//
// A reader owns its stream, positioned at the payload. next() returns the distance in metres
// (the decoded integer / storage factor, 0.0 for a negative result) and records where the cell
// belongs: lastCol, and lastRow after the row shift (a cell moved past the column's end wraps
// round and reads 0.0). After the last cell, or once an error is set (18 the stream failed or
// ended inside a number, 24 the user skipped the operation), next() returns 0.0 without reading.
//
// Row shift s (0, 3 or 4): columns up to and including halfEndColumn move by +s rows, later
// ones by -s.
#include "host/platform/Rect.h"
#include "scan/streams/CellWalk.h"

#include <cstdint>
#include <istream>
#include <memory>

namespace Tz {

class DistanceReader {
public:
    DistanceReader(std::unique_ptr<std::istream> stream, const RECT& rect, double storageFactor, int shift,
                   int halfEndColumn);
    virtual ~DistanceReader();
    DistanceReader(const DistanceReader&) = delete;
    DistanceReader& operator=(const DistanceReader&) = delete;

    virtual double next() = 0;
    virtual void log() {}

    int getError() const noexcept { return error; }
    const CRect& getRect() const noexcept { return rect; }
    int64_t getCellCount() const noexcept { return cellCount; }
    int getLastRow() const noexcept { return lastRow; }
    int getLastCol() const noexcept { return lastCol; }
    int getShift() const noexcept { return shift; }
    std::istream& getStream() const noexcept { return *stream; }

protected:
    // Records the cell about to be returned (lastRow, lastCol) and moves on; true when its row
    // wrapped round (the cell reads 0.0).
    bool placeAndAdvance() noexcept;
    bool isFirstRowOfColumn() const noexcept { return row == rect.top; }
    double toMetres(int64_t stored) const noexcept;

    std::unique_ptr<std::istream> stream;
    CRect rect;
    int32_t row;
    int32_t col;
    int32_t lastRow;
    int32_t lastCol;
    int32_t error = 0;
    int32_t shift;
    double storageFactor;
    int32_t halfEndColumn;
    int32_t currentShift;
    int64_t cellCount;
    int64_t remaining;
    int32_t overflow6 = 0;
    int32_t overflow13 = 0;
};

// The Compr1 coding (read only): 16-bit little-endian words, a first word with the sign in
// bit 14 and bit 15 announcing an extension word of 16 more bits.
class DistanceCompr1Reader : public DistanceReader {
public:
    using DistanceReader::DistanceReader;
    double next() override;
    void log() override {}
    void logOverflow(const wchar_t* scanName) const;

private:
    // 0, 18 or 24.
    int refill();

    static constexpr int64_t WORDS = 1024;
    uint16_t buffer_[WORDS] = {};
    int32_t previous_ = 0;
    int64_t position_ = WORDS;
    int64_t fill_ = WORDS;
    int64_t returned_ = 0;
};

// The Compr2 coding: one to five bytes per cell (see RowCode.h).
class DistanceCompr2Reader : public DistanceReader {
public:
    using DistanceReader::DistanceReader;
    double next() override;
    void log() override {}

private:
    int32_t previous_ = 0;
    int64_t returned_ = 0;
    streamdetail::ByteWindow window_;
};

} // namespace Tz
