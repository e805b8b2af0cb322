#pragma once
// Reader of the stored normal streams: one 16-bit little-endian normal code per cell, no delta
// (cells in the order of the distance readers). After the last cell or once the stream failed
// (error 18) next() returns a shared zero.
#include "host/platform/Rect.h"

#include <cstdint>
#include <istream>
#include <memory>

namespace Tz {

class NormalReader {
public:
    NormalReader(std::unique_ptr<std::istream> stream, const RECT& rect);
    virtual ~NormalReader();
    NormalReader(const NormalReader&) = delete;
    NormalReader& operator=(const NormalReader&) = delete;

    virtual const uint16_t* next();
    // One level-5 entry "Normal Reader Log".
    virtual void log();

    int getError() const noexcept { return error; }
    const CRect& getRect() const noexcept { return rect; }
    int64_t getCellCount() const noexcept { return cellCount; }
    int getLastRow() const noexcept { return lastRow; }
    int getLastCol() const noexcept { return lastCol; }
    std::istream& getStream() const noexcept { return *stream; }

private:
    std::unique_ptr<std::istream> stream;
    CRect rect;
    int32_t row;
    int32_t col;
    int32_t lastRow;
    int32_t lastCol;
    int32_t error = 0;
    int64_t cellCount;
    int64_t returned = 0;
    uint16_t value = 0;
};

} // namespace Tz
