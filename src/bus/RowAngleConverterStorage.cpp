/*
 * Keeps a table of encoder index and theta for each scan half. A table is filled from a converter,
 * from an older angle range or from a stream, each of which replaces what was there;
 * applyOversample then averages its rows in place. The encoder index is the lasting value, from
 * which adjustToScanDataRowToThetaConverter computes theta again when the calibration changes.
 * Filling from a converter and adjusting cover both halves in one call, whereas the old format,
 * oversampling and the stream methods work on one half, so callers need a call for each.
 */
#include "bus/RowAngleConverterStorage.h"

#include "bus/AngleMath.h"
#include "bus/BusLog.h"
#include "bus/ScanDataRowToThetaConverter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(RowAngleConverterStorage, Kr_1_1::BaseNode)

const KeyTableEntry RowAngleConverterStorage::readWriteKeyTable[] = {
    {1, "Version"},
    {2, "TableSize"},
    {3, "Table"},
    {4, nullptr},
};

namespace {

// These values must match the tokens in readWriteKeyTable, as both reading and writing look
// keywords up through them.
enum : uint32_t { KEY_VERSION = 1, KEY_TABLE_SIZE = 2, KEY_TABLE = 3 };

// Stands in for rows outside a table. It differs from a value-initialised TableEntry, whose theta
// is 0, which is what newly added rows hold.
constexpr RowAngleConverterStorage::TableEntry DEFAULT_ENTRY{0.0, -0.5 * std::numbers::pi};
constexpr size_t ENTRY_BYTES = 16;

// Shifting the bits out, lowest byte first, makes the stream independent of the host's byte order:
// 1.0 is written as six zero bytes, then F0 and 3F.
void putDouble(unsigned char* out, double v)
{
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

double getDouble(const unsigned char* in)
{
    // Each byte is widened to 64 bits before the shift, since shifting a promoted int by up to 56
    // places would be undefined.
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= uint64_t{in[k]} << (8 * k);
    return std::bit_cast<double>(bits);
}

// Theta of mirror angle alpha in a half, with the converter's trigger offset.
double thetaOf(const ScanDataRowToThetaConverter& c, double alpha, ScanHalf half)
{
    return c.thetaFromAlpha(alpha, half);
}

RowAngleConverterStorage::TableEntry plainRowEntry(const ScanDataRowToThetaConverter& c, uint64_t row,
                                                   ScanHalf half)
{
    // A row number too large for 32 bits is held at the maximum instead of wrapping round to a low
    // row.
    const auto r = static_cast<uint32_t>(std::min<uint64_t>(row, std::numeric_limits<uint32_t>::max()));
    const uint32_t e = c.scanLineIndexFromRow(r, half) * c.getSubsampling();
    return {static_cast<double>(e), thetaOf(c, c.getEncoderAngleMapper()->alphaFromEncoderIndex(e), half)};
}

// The bytes left in the stream from its position, or -1 when it cannot tell.
std::streamoff remainingBytes(std::istream& is)
{
    // Seeking on the buffer rather than the stream leaves the stream's state flags alone, so a
    // source that cannot seek can still be read afterwards.
    std::streambuf* buf = is.rdbuf();
    if (!buf)
        return -1;
    const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1))
        return -1;
    const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    // Going back comes before the checks on the end position, otherwise reading would continue
    // from the end of the stream.
    buf->pubseekpos(here, std::ios_base::in);
    if (end == std::streampos(-1) || end < here)
        return -1;
    return end - here;
}

void logRead(const char* what)
{
    bus::log(bus::LOG_ERROR, Kr_1_1::String::format("row angle table: %s", what), __FILE__, __LINE__,
             "RowAngleConverterStorage::readFromStream");
}

} // namespace

RowAngleConverterStorage::RowAngleConverterStorage() : keyTable_(readWriteKeyTable) {}

RowAngleConverterStorage::RowAngleConverterStorage(const RowAngleConverterStorage& other)
    : Kr_1_1::BaseNode(other), keyTable_(readWriteKeyTable), tables_(other.tables_), fileVersion_(other.fileVersion_)
{
}

RowAngleConverterStorage& RowAngleConverterStorage::operator=(const RowAngleConverterStorage& other)
{
    tables_ = other.tables_;
    fileVersion_ = other.fileVersion_;
    return *this;
}

// The reference points into the table and lasts until that table is resized or replaced; for a row
// outside, it refers to a constant that lives as long as the program.
const RowAngleConverterStorage::TableEntry& RowAngleConverterStorage::getTableEntryFromRow(ScanHalf half,
                                                                                       uint64_t row) const noexcept
{
    const auto& t = table(half);
    return row < t.size() ? t[row] : DEFAULT_ENTRY;
}

void RowAngleConverterStorage::setTableEntryFromRow(ScanHalf half, uint64_t row, const TableEntry& entry) noexcept
{
    auto& t = table(half);
    if (row < t.size())
        t[row] = entry;
}

void RowAngleConverterStorage::fillFrom(const ScanDataRowToThetaConverter& c, uint32_t firstRow, uint64_t rows,
                                        bool noOversampling)
{
    const uint64_t f = firstRow == 0xFFFFFFFFu ? 0 : firstRow;
    const uint32_t o = c.getOversample();
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        auto& t = table(h);
        t.assign(rows, TableEntry{});
        for (uint64_t j = 0; j < rows; ++j) {
            if (noOversampling || o == 1) {
                t[j] = plainRowEntry(c, f + j, h);
                continue;
            }
            // The row range is counted from the start of the scan, so the first row is added only
            // afterwards, to both of its ends.
            const auto [r1, r2] =
                ScanDataRowToThetaConverter::rowRangeFromOversampledRow(static_cast<uint32_t>(j), o, h);
            const TableEntry a = plainRowEntry(c, f + r1, h);
            const TableEntry b = plainRowEntry(c, f + r2, h);
            t[j] = {0.5 * (a.encoderIndex + b.encoderIndex), 0.5 * (a.theta + b.theta)};
        }
    }
}

void RowAngleConverterStorage::fillFromOldFormat(const ScanDataRowToThetaConverter& c, uint64_t rows, double a,
                                                 double b, uint32_t oldRows, ScanHalf half)
{
    double lo = std::min(a, b);
    double hi = std::max(a, b);
    if (oldRows != 0) {
        const double n = oldRows;
        // Maps -pi/2 to pi/2 onto n equal cells and returns the centre of the cell that holds x.
        // For n = 4, an angle of 0 falls in cell 2 and gives pi/8, while pi/2 is limited to cell 3
        // and gives 3 pi/8. NaN is sent to cell 0 because clamp would pass it through.
        const auto snap = [n](double x) {
            double m = std::floor((x * 0.3183098861837907 + 0.5) * n);
            m = std::isnan(m) ? 0.0 : std::clamp(m, 0.0, n - 1.0);
            return (2.0 * m - n + 1.0) * std::numbers::pi / (2.0 * n);
        };
        hi = snap(hi);
        lo = snap(lo);
    }
    auto& t = table(half);
    t.assign(rows, TableEntry{});
    // Leaves the half empty and keeps the unsigned rows - 1 below from wrapping.
    if (rows == 0)
        return;
    // The step is zero or negative and spans rows - 1 gaps, so both limits are hit: from 1.0 to
    // -1.0, five rows get 1.0, 0.5, 0, -0.5 and -1.0. A single row takes the upper angle.
    const double step = rows == 1 ? 0.0 : (lo - hi) / static_cast<double>(rows - 1);
    const uint32_t s = c.getSubsampling();
    for (uint64_t i = 0; i < rows; ++i) {
        const double theta = static_cast<double>(i) * step + hi;
        const uint32_t e = c.scanLineIndexFromRow(c.nearestRowFromTheta(theta, half), half) * s;
        // Theta stays the evenly spaced angle, not that of the nearest row, so a later adjustment
        // to a converter can move it slightly even with the same calibration.
        t[i] = {static_cast<double>(e), theta};
    }
}

void RowAngleConverterStorage::adjustToScanDataRowToThetaConverter(const ScanDataRowToThetaConverter& c)
{
    const EncoderAngleMapperInterface& mapper = *c.getEncoderAngleMapper();
    const auto alpha = [&](double index) {
        return mapper.alphaFromEncoderIndex(static_cast<uint32_t>(encoder::toInt32(std::round(index))));
    };
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        for (TableEntry& entry : table(h)) {
            const double e = entry.encoderIndex;
            double angle;
            // A distance from the nearest whole index that rounds to zero at five decimals counts
            // as none, so rounding noise from averaging does not cause an interpolation. An index
            // of 1000.25 gives a + 0.25 * (b - a) between the angles of 1000 and 1001.
            if (std::round((e - encoder::toInt32(std::round(e))) * 100000.0) != 0.0) {
                const double lo = std::floor(e);
                const double a = alpha(lo);
                const double b = alpha(std::ceil(e));
                angle = (b - a) * (e - lo) + a;
            } else {
                angle = alpha(e);
            }
            entry.theta = thetaOf(c, angle, h);
        }
    }
}

void RowAngleConverterStorage::applyOversample(uint32_t o, uint64_t rows, ScanHalf half)
{
    auto& t = table(half);
    const uint64_t old = t.size();
    if (o <= 1 || rows == old)
        return;
    // Rows past the old end read as the default entry, also after the table has grown to
    // take the new rows.
    const auto at = [&](uint64_t r) -> TableEntry { return r < old ? t[r] : DEFAULT_ENTRY; };
    if (rows > old)
        t.resize(rows);
    // Working in place is possible because i rises and, for o of 2 or more, both source rows are
    // at or after row i. No source is overwritten before it is read, and the pair is copied before
    // the write.
    for (uint64_t i = 0; i < rows; ++i) {
        // An odd factor has one middle row, an even one has two. For i = 2, a factor of 3 covers
        // rows 6 to 8 and takes row 7 twice, while 4 covers rows 8 to 11 and averages 9 and 10.
        const uint64_t c = i * o + (o % 2 == 1 ? (o - 1) / 2 : o / 2);
        const uint64_t r2 = c;
        const uint64_t r1 = o % 2 == 1 ? c : c - 1;
        const TableEntry a = at(r1);
        const TableEntry b = at(r2);
        t[i] = {0.5 * (b.encoderIndex + a.encoderIndex), 0.5 * (a.theta + b.theta)};
    }
    t.resize(rows);
}

bool RowAngleConverterStorage::writeToStream(ScanHalf half, std::ostream& os) const
{
    const auto& t = table(half);
    // The count goes ahead of the entries because their raw bytes may contain a newline or a
    // closing brace, so the reader cannot search for the end. For the same reason a file stream
    // must be in binary mode where text mode translates newlines.
    const std::string head = keyTable_.key(KEY_VERSION).toUtf8() + " 2\n" + keyTable_.key(KEY_TABLE_SIZE).toUtf8() +
                             " " + std::to_string(t.size()) + "\n";
    os.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (os.fail())
        return false;
    const std::string open = keyTable_.key(KEY_TABLE).toUtf8() + " { ";
    os.write(open.data(), static_cast<std::streamsize>(open.size()));
    if (os.fail())
        return false;
    unsigned char bytes[ENTRY_BYTES];
    for (const TableEntry& e : t) {
        putDouble(bytes, e.encoderIndex);
        putDouble(bytes + 8, e.theta);
        os.write(reinterpret_cast<const char*>(bytes), ENTRY_BYTES);
        if (os.fail())
            return false;
    }
    os.write("\n}", 2);
    return !os.fail();
}

bool RowAngleConverterStorage::readFromStream(ScanHalf half, std::istream& is)
{
    // A keyword is a short word; a longer one is no keyword and is not read whole.
    const auto keyword = [&](uint32_t& token) {
        Kr_1_1::String word;
        is.width(32);
        is >> word;
        token = is.fail() ? KeyTable::NO_TOKEN : keyTable_.token(word);
        return !is.fail();
    };
    uint32_t token = 0;
    uint32_t version = 0;
    if (!keyword(token) || !(is >> version) || token != KEY_VERSION) {
        logRead("no version line");
        return false;
    }
    uint32_t count = 0;
    if (!keyword(token) || !(is >> count) || token != KEY_TABLE_SIZE) {
        logRead("no table size line");
        return false;
    }
    // Takes the space, brace and space that follow the keyword as exactly three bytes. A formatted
    // read would skip whitespace and could swallow entry bytes that look like it.
    char skip[3];
    const bool hasTable = keyword(token) && token == KEY_TABLE;
    if (is.fail() || !is.read(skip, 3)) {
        logRead("no table line");
        return false;
    }
    std::vector<TableEntry> entries;
    if (hasTable) {
        const std::streamoff left = remainingBytes(is);
        // Dividing the bytes left by the entry size avoids a product: with 100 bytes left, 6
        // entries are possible and a count of 7 is refused. When the length is unknown, only the
        // fixed limit applies.
        if (count > MAX_STREAM_ENTRIES || (left >= 0 && uint64_t(count) > uint64_t(left) / ENTRY_BYTES)) {
            logRead(Kr_1_1::String::format("table size %u refused", count).toUtf8().c_str());
            return false;
        }
        // The first allocation is at most 64 KiB, and the vector grows beyond that only as entries
        // really arrive.
        entries.reserve(std::min<uint64_t>(count, 4096));
        unsigned char bytes[ENTRY_BYTES];
        for (uint32_t k = 0; k < count; ++k) {
            if (!is.read(reinterpret_cast<char*>(bytes), ENTRY_BYTES)) {
                logRead("the stream ends inside the table");
                return false;
            }
            entries.push_back({getDouble(bytes), getDouble(bytes + 8)});
        }
    }
    char end[2];
    if (!is.read(end, 2) || end[0] != '\n' || end[1] != '}') {
        logRead("no table end");
        return false;
    }
    // The table is replaced only after the trailer has been read, so that each failure above
    // leaves the object unchanged.
    if (hasTable)
        table(half) = std::move(entries);
    // One version serves both halves, so it is that of whichever half was read last.
    fileVersion_ = version;
    return true;
}

} // namespace Tz
