#pragma once
// Readers of the stored grey and colour streams, one colour code per next() (cells in the order
// of the distance readers, see DistanceReader.h). next() returns the decoded colour, valid until
// the next call; after the last cell or once an error is set (18, 24) a shared zero colour.
#include "host/base/PointTypes.h"
#include "host/platform/Rect.h"
#include "scan/streams/CellWalk.h"

#include <cstdint>
#include <istream>
#include <memory>

namespace Tz {

class ColorReader {
public:
    using Color = Kr_1_1::Color4d<unsigned char>;

    ColorReader(std::unique_ptr<std::istream> stream, const RECT& rect);
    virtual ~ColorReader();
    ColorReader(const ColorReader&) = delete;
    ColorReader& operator=(const ColorReader&) = delete;

    virtual const Color* next() = 0;
    virtual void log() {}

    int getError() const noexcept { return error; }
    const CRect& getRect() const noexcept { return rect; }
    int64_t getCellCount() const noexcept { return cellCount; }
    int getLastRow() const noexcept { return lastRow; }
    int getLastCol() const noexcept { return lastCol; }
    std::istream& getStream() const noexcept { return *stream; }

    static const Color* zeroColor() noexcept;

protected:
    bool isFirstRowOfColumn() const noexcept { return row == rect.top; }
    // Decodes the code into the colour, records the cell and moves on.
    const Color* deliver(uint32_t code) noexcept;

    std::unique_ptr<std::istream> stream;
    CRect rect;
    int32_t row;
    int32_t col;
    int32_t lastRow;
    int32_t lastCol;
    int32_t error = 0;
    int64_t overflow6 = 0;
    int64_t overflow13 = 0;
    int64_t cellCount;
    int64_t returned = 0;
    int32_t previous = 0;
    Color color;
};

// Format 0 (read only): one signed 16-bit little-endian word per cell, delta coded in 32 bits.
class GreyReflReader : public ColorReader {
public:
    using ColorReader::ColorReader;
    const Color* next() override;
    // One level-5 entry with the overflow counts and shares; nothing without cells.
    void log() override;

private:
    static constexpr int64_t WORDS = 1024;
    int16_t buffer_[WORDS] = {};
    int64_t position_ = WORDS;
    int64_t fill_ = WORDS;
};

// Format 1: the byte code of RowCode.h over the 32-bit colour codes, delta coded in 64 bits.
class RGBOrGreyReflReader : public ColorReader {
public:
    using ColorReader::ColorReader;
    const Color* next() override;
    void log() override {}

private:
    streamdetail::ByteWindow window_;
};

} // namespace Tz
