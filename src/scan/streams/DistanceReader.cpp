/*
 * Decodes stored distances cell by cell and works out the row and column each one belongs to. Both
 * next() methods get a number from their buffer, add it to previous_ unless the cell starts a
 * column, then call placeAndAdvance and convert with toMetres. placeAndAdvance changes row, so
 * isFirstRowOfColumn must be asked first. returned_ ends the walk, while remaining limits how much
 * Compr1 reads.
 */
#include "scan/streams/DistanceReader.h"

#include "host/model/Models.h"
#include "host/model/ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tz {

// The members are set in the order of their declaration: rect before what is derived from it, and
// cellCount before remaining.
DistanceReader::DistanceReader(std::unique_ptr<std::istream> s, const RECT& r, double factor, int rowShift,
                               int halfEnd)
    : stream(std::move(s)), rect(streamdetail::normalizedRect(r)), row(rect.top), col(rect.left), lastRow(rect.top),
      lastCol(rect.left), shift(rowShift), storageFactor(factor), halfEndColumn(halfEnd),
      currentShift(rect.left <= halfEnd ? rowShift : -rowShift), cellCount(streamdetail::cellCount(rect)),
      remaining(cellCount)
{
    // With the error set, next() returns before it would use the null stream.
    if (!stream)
        error = 18;
}

DistanceReader::~DistanceReader() = default;

bool DistanceReader::placeAndAdvance() noexcept
{
    bool wrapped = false;
    int64_t r = static_cast<int64_t>(row) + currentShift;
    if (currentShift != 0 && (r < rect.top || r >= rect.bottom)) {
        // Round the column; a shift of more rows than the rectangle has (a stored rectangle
        // comes from the file) goes round more than once and still lands inside.
        const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
        // The second + h handles rows above the top, where % gives a negative result. With rows 0
        // to 9, row 8 shifted by +3 gives 11 and lands in row 1; row 2 shifted by -4 gives -2 and
        // lands in row 8.
        if (h > 0)
            r = rect.top + ((r - rect.top) % h + h) % h;
        wrapped = true;
    }
    lastRow = static_cast<int32_t>(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
    lastCol = col;
    if (row + 1 < rect.bottom) {
        ++row;
    } else {
        row = rect.top;
        if (col < std::numeric_limits<int32_t>::max())
            ++col;
        // Chosen after the column has moved on, so it applies to the next cell and not to the one
        // just recorded.
        currentShift = col <= halfEndColumn ? shift : -shift;
    }
    return wrapped;
}

double DistanceReader::toMetres(int64_t stored) const noexcept
{
    const double d = static_cast<double>(stored) / storageFactor;
    // Written as d > 0.0 so that a NaN from the division also reads 0.0.
    return d > 0.0 ? d : 0.0;
}

// ---- Compr1 ----------------------------------------------------------------------------------

int DistanceCompr1Reader::refill()
{
    // Each cell needs at least one word, so this never asks for more than the payload must still
    // hold. At an extension word the current cell still counts in remaining, and that word takes
    // its place.
    const int64_t n = std::min<int64_t>(remaining, WORDS);
    position_ = 0;
    fill_ = 0;
    if (n > 0 && stream->good()) {
        stream->read(reinterpret_cast<char*>(buffer_), static_cast<std::streamsize>(n * 2));
        fill_ = static_cast<int64_t>(stream->gcount()) / 2;
    }
    if (fill_ < n)
        return 18;
    if (ProgressBar::isOperationSkipped())
        return 24;
    return 0;
}

double DistanceCompr1Reader::next()
{
    if (error != 0 || returned_ >= cellCount)
        return 0.0;
    if (position_ >= fill_) {
        if ((error = refill()) != 0)
            return 0.0;
    }
    const uint16_t w = buffer_[position_++];
    int32_t number;
    if (w & 0x8000) {
        // The first word can be the last of its block, so its extension may need the next one.
        if (position_ >= fill_) {
            if ((error = refill()) != 0)
                return 0.0;
            if (fill_ == 0) {
                error = 18;
                return 0.0;
            }
        }
        const uint32_t x = buffer_[position_++];
        // 30 bits: 0-13 from the first word, 14-29 from the extension, two's complement.
        const uint32_t bits = (x << 16) | (static_cast<uint32_t>(w & 0x3FFF) << 2);
        // The arithmetic shift brings the sign down from bit 31. First word 0x8001 with extension
        // 1 gives bits 0x10004 and the number 16385, which is 1 + 16384.
        number = static_cast<int32_t>(bits) >> 2;
    } else {
        number = w & 0x3FFF;
    }
    if (w & 0x4000)
        number = -number;
    const int32_t magnitude = number < 0 ? -number : number;
    if (magnitude >= 63)
        ++overflow6;
    if (magnitude >= 8191)
        ++overflow13;
    // Added as unsigned because a signed overflow would be undefined; the sum wraps in 32 bits.
    const int32_t value = isFirstRowOfColumn()
                              ? number
                              : static_cast<int32_t>(static_cast<uint32_t>(previous_) + static_cast<uint32_t>(number));
    previous_ = value;
    --remaining;
    ++returned_;
    const bool wrapped = placeAndAdvance();
    // A wrapped cell is still decoded in full, since the next cell's difference builds on its
    // value.
    return wrapped ? 0.0 : toMetres(value);
}

void DistanceCompr1Reader::logOverflow(const wchar_t* scanName) const
{
    Kr_1_1::String text(L"Distance reader of ");
    text += scanName ? scanName : L"";
    text += L": cells ";
    text += cellCount;
    text += L", above 6 bits ";
    text += overflow6;
    text += L", above 13 bits ";
    text += overflow13;
    Models::logMsgOnline(host::log::State, text, "TzScan2DataStreams", __LINE__,
                         "Tz::DistanceCompr1Reader::logOverflow");
}

// ---- Compr2 ----------------------------------------------------------------------------------

double DistanceCompr2Reader::next()
{
    if (error != 0 || returned_ >= cellCount)
        return 0.0;
    if ((error = window_.prepare(*stream, cellCount - returned_)) != 0)
        return 0.0;
    int64_t number = 0;
    if (!window_.take(number)) {
        error = 18;
        return 0.0;
    }
    const int64_t sum = isFirstRowOfColumn() ? number : static_cast<int64_t>(previous_) + number;
    // Only the low 32 bits carry over to the next cell, while the metres below come from the whole
    // 64-bit sum.
    previous_ = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
    --remaining;
    ++returned_;
    const bool wrapped = placeAndAdvance();
    return wrapped ? 0.0 : toMetres(sum);
}

} // namespace Tz
