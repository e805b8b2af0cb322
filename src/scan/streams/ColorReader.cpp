/*
 * Turns stored grey or colour streams into one decoded colour per cell. Each next() checks the
 * error and the cell count, takes a number from its buffer, adds it to previous unless the cell
 * starts a column, and passes the code to deliver. deliver moves the row on, so isFirstRowOfColumn
 * has to be asked before it. An error stays set and stops further reading.
 */
#include "scan/streams/ColorReader.h"

#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "scan/ColorCode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Tz {

// rect is declared before row, col and cellCount, so these are set from the normalised rectangle.
ColorReader::ColorReader(std::unique_ptr<std::istream> s, const RECT& r)
    : stream(std::move(s)), rect(streamdetail::normalizedRect(r)), row(rect.top), col(rect.left), lastRow(rect.top),
      lastCol(rect.left), cellCount(streamdetail::cellCount(rect))
{
    if (!stream)
        error = 18;
}

ColorReader::~ColorReader() = default;

const ColorReader::Color* ColorReader::zeroColor() noexcept
{
    static const Color zero(0, 0, 0, 0);
    return &zero;
}

const ColorReader::Color* ColorReader::deliver(uint32_t code) noexcept
{
    color = decodeColorCode(code);
    previous = static_cast<int32_t>(code);
    ++returned;
    lastRow = row;
    lastCol = col;
    if (row + 1 < rect.bottom) {
        ++row;
    } else {
        row = rect.top;
        // Stops at the largest value, since a rectangle ending there would otherwise overflow the
        // signed column.
        if (col < std::numeric_limits<int32_t>::max())
            ++col;
    }
    return &color;
}

// ---- format 0 --------------------------------------------------------------------------------

const ColorReader::Color* GreyReflReader::next()
{
    if (error != 0 || returned >= cellCount)
        return zeroColor();
    if (position_ >= fill_) {
        // One word per cell, so a block never reaches past the cells left: 1500 cells are read as
        // 1024 and 476 words.
        const int64_t n = std::min(cellCount - returned, WORDS);
        position_ = 0;
        fill_ = 0;
        if (stream->good()) {
            stream->read(reinterpret_cast<char*>(buffer_), static_cast<std::streamsize>(n * 2));
            fill_ = static_cast<int64_t>(stream->gcount()) / 2;
        }
        // A short block is refused whole, even if its first words arrived.
        if (fill_ < n) {
            error = 18;
            return zeroColor();
        }
        if (ProgressBar::isOperationSkipped()) {
            error = 24;
            return zeroColor();
        }
    }
    const int16_t w = buffer_[position_++];
    const int magnitude = std::abs(static_cast<int>(w));
    if (magnitude >= 63)
        ++overflow6;
    if (magnitude >= 8191)
        ++overflow13;
    // The unsigned addition may wrap: previous 5 and word -7 give the code 0xFFFFFFFE.
    const uint32_t code = isFirstRowOfColumn()
                              ? static_cast<uint32_t>(static_cast<int32_t>(w))
                              : static_cast<uint32_t>(previous) + static_cast<uint32_t>(static_cast<int32_t>(w));
    return deliver(code);
}

void GreyReflReader::log()
{
    // Without cells the shares below would divide by zero.
    if (cellCount == 0)
        return;
    const double n = static_cast<double>(cellCount);
    // Rounded to one decimal, the next to two: one cell in three gives 33.3 here and 33.33 there.
    const double share6 = std::round(static_cast<double>(overflow6) * 100.0 / n * 10.0) / 10.0;
    const double share13 = std::round(static_cast<double>(overflow13) * 100.0 / n * 100.0) / 100.0;
    Kr_1_1::String text(L"Grey reader: above 6 bits ");
    text += overflow6;
    text += L", above 13 bits ";
    text += overflow13;
    text += L" of ";
    text += cellCount;
    text += L" cells (";
    text += share6;
    text += L" %, ";
    text += share13;
    text += L" %)";
    Models::logMsgOnline(host::log::State, text, "TzScan2DataStreams", __LINE__, "Tz::GreyReflReader::log");
}

// ---- format 1 --------------------------------------------------------------------------------

const ColorReader::Color* RGBOrGreyReflReader::next()
{
    if (error != 0 || returned >= cellCount)
        return zeroColor();
    if ((error = window_.prepare(*stream, cellCount - returned)) != 0)
        return zeroColor();
    int64_t number = 0;
    if (!window_.take(number)) {
        error = 18;
        return zeroColor();
    }
    // previous holds the code as signed, so the sum can be off by 2^32, which the cast below
    // removes. From 0xFFFFFFFF (held as -1) to 1 the stored number is -4294967294; the sum
    // -4294967295 becomes 1.
    const int64_t sum = isFirstRowOfColumn() ? number : static_cast<int64_t>(previous) + number;
    return deliver(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
}

} // namespace Tz
