/*
 * Reads one 16-bit code per cell straight from the stream, without a block buffer. next() checks
 * the error and the cell count, reads, and only then records the cell and moves on, so a failed
 * read leaves the position as it was.
 */
#include "scan/streams/NormalReader.h"

#include "host/model/Models.h"
#include "scan/streams/CellWalk.h"

#include <limits>

namespace Tz {

NormalReader::NormalReader(std::unique_ptr<std::istream> s, const RECT& r)
    : stream(std::move(s)), rect(streamdetail::normalizedRect(r)), row(rect.top), col(rect.left), lastRow(rect.top),
      lastCol(rect.left), cellCount(streamdetail::cellCount(rect))
{
    if (!stream)
        error = 18;
}

NormalReader::~NormalReader() = default;

const uint16_t* NormalReader::next()
{
    static const uint16_t zero = 0;
    if (error != 0 || returned >= cellCount)
        return &zero;
    unsigned char b[2];
    if (!stream->good() || !stream->read(reinterpret_cast<char*>(b), 2)) {
        error = 18;
        return &zero;
    }
    // Put together from bytes, so the host's byte order does not matter: 0x34, 0x12 gives 0x1234.
    value = static_cast<uint16_t>(b[0] | b[1] << 8);
    ++returned;
    lastRow = row;
    lastCol = col;
    if (row + 1 < rect.bottom) {
        ++row;
    } else {
        row = rect.top;
        if (col < std::numeric_limits<int32_t>::max())
            ++col;
    }
    // Points to the member, which the next successful call overwrites.
    return &value;
}

void NormalReader::log()
{
    Models::logMsgOnline(host::log::State, "Normal Reader Log\n", "TzScan2DataStreams", __LINE__,
                         "Tz::NormalReader::log");
}

} // namespace Tz
