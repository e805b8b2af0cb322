// The writing side of the stored streams: the keyword frames, the three payload writers through
// the chunk writer, and the stream rectangle headers.
#include "scan/Scan2DataBase.h"

#include "core/Results.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "scan/ScanLocks.h"
#include "scan/streams/CellWalk.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/RowCode.h"
#include "scan/streams/StoredStreamNames.h"
#include "scan/streams/StreamColorCode.h"
#include "scan/streams/StreamKeys.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2DataStreams";

// Fixed, so that two saves of one scan give the same bytes.
constexpr std::minstd_rand::result_type GREY_JITTER_SEED = 1;

void putIntValue(ModelOutFormat& w, std::ostream& os, uint32_t token, int value, int format)
{
    os << std::setprecision(8);
    w.startValue(Scan2DataBase::key(token));
    DataOutFormat<int>::put(os, value, format);
    w.endValue();
}

void openPayloadBlock(ModelOutFormat& w, const CRect& rect)
{
    // The declared size is two bytes per cell, so 1000 cells give 2000. For normals this is the
    // payload length; the delta code of the other streams varies with the values, so there the
    // number is nominal.
    const uint64_t cells = static_cast<uint64_t>(streamdetail::cellCount(rect));
    w.startBlockWithSize(Scan2DataBase::key(StreamKeys::BLOCK), 2 * cells, true);
}

bool insideScan(const CRect& r, long cols, long rows, bool allowEmpty)
{
    // Right and bottom are exclusive, so they may equal the scan's size: with 100 columns, left 99
    // and right 100 is the last column. Left and right both 100 pass only with allowEmpty.
    if (r.left < 0 || r.top < 0 || r.right > cols || r.bottom > rows)
        return false;
    return allowEmpty ? (r.left <= r.right && r.top <= r.bottom) : (r.left < r.right && r.top < r.bottom);
}

// Codes the cells of the rectangle column by column into chunks for the writer. code(row, col)
// gives the cell's 32-bit value; with delta the byte code of RowCode.h, else 16-bit words.
template <class Code>
int writeCells(std::ostream& os, const CRect& rect, ChunkWriterThread& writer, int chunkSize, bool delta,
               Code&& code, Scan2DataBase* progressOf)
{
    const int64_t chunk = chunkSize > 0 ? chunkSize : 1;
    // A cell is coded while used is at most chunk - 1 and adds at most MAX_BYTES, so this size
    // holds the worst case. Changing the flush condition below means changing it too.
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk) + RowCode::MAX_BYTES - 1);
    unsigned char* const b = buffer.data();
    int64_t used = 0;
    for (int col = rect.left; col < rect.right; ++col) {
        // Starting afresh in each column, together with the first-row flag, keeps a column's code
        // independent of the column before it.
        uint32_t previous = 0;
        for (int row = rect.top; row < rect.bottom; ++row) {
            const uint32_t v = code(row, col);
            if (delta) {
                used += RowCode::encodeDelta(v, previous, row == rect.top, b + used);
            } else {
                // Low byte first: 0x1234 is written as 0x34, 0x12. Bits 16 and up are dropped.
                b[used++] = static_cast<unsigned char>(v & 0xFF);
                b[used++] = static_cast<unsigned char>((v >> 8) & 0xFF);
            }
            previous = v;
            const bool last = col + 1 == rect.right && row + 1 == rect.bottom;
            // The test comes after the cell, so a cell's bytes stay together and a chunk may run
            // past the limit by up to MAX_BYTES - 1. The last cell sends whatever is left, however
            // short.
            if (used >= chunk || last) {
                std::vector<unsigned char> bytes(b, b + used);
                writer.addChunk(os, bytes);
                used = 0;
                // Stops at the first chunk after which the writer reports an error instead of
                // coding the rest of the scan.
                if (writer.getErrorState() != 0)
                    return 18;
            }
        }
        ProgressBar::progress();
        // Progress moves once per column; a current number of 500 is passed on as 0.5.
        if (progressOf)
            progressOf->setLoadProgress(static_cast<double>(ProgressBar::getCurNum()) * 0.001);
    }
    // The error state is read again after the flush, so a failure that shows up there also gives
    // 18.
    writer.flush();
    return writer.getErrorState() != 0 ? 18 : 0;
}

// Ends the payload block of a written stream: 0, or 18 when the stream failed.
int endPayload(std::ostream& os, WriteContextBase* ctx, int result)
{
    WriteToScope scope(os, ctx);
    // The block is closed only after a complete payload. An earlier error code is returned
    // unchanged; the stream state matters only when there was none.
    if (result == 0)
        scope.writer().endBlock();
    return result == 0 && !os.good() ? 18 : result;
}

} // namespace

// ---- keyword frames --------------------------------------------------------------------------

int Scan2DataBase::startWriteDistData(std::ostream& os, const CRect& rect, WriteContextBase* ctx)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    int mode;
    {
        // The mode is copied under the lock and written after it, so the lock is not held during
        // output. The value stored is the one from before the calibration check that follows.
        ScanWriteLockGuard lock(this);
        mode = dataMode;
    }
    putIntValue(w, os, StreamKeys::DATA_MODE, mode, scope.getFormat());
    checkCalibrateLoadDataMode();
    // Format 1 makes extractDistanceReader choose DistanceCompr2Reader, which has to match the
    // delta code that writeDistances produces.
    putIntValue(w, os, StreamKeys::DIST_DATA_FORMAT, 1, scope.getFormat());
    // Must come last, because parseFrame stops at the block and reads no key after it. The frame
    // holds no "DataRect"; a reader takes the area from its caller, for instance from the header
    // element.
    openPayloadBlock(w, rect);
    return 0;
}

int Scan2DataBase::startWriteGreyData(std::ostream& os, const CRect& rect, WriteContextBase* ctx)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    // Used for grey and colour alike: format 1 selects the reader that handles both.
    putIntValue(w, os, StreamKeys::COLOR_DATA_FORMAT, 1, scope.getFormat());
    openPayloadBlock(w, rect);
    return 0;
}

int Scan2DataBase::startWriteNormalData(std::ostream& os, const CRect& rect, WriteContextBase* ctx)
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    // Token 21 has no key: the writer suppresses the value, and readers keep format 0.
    putIntValue(w, os, StreamKeys::NORMAL_DATA_FORMAT, 0, scope.getFormat());
    openPayloadBlock(w, rect);
    return 0;
}

// ---- payload writers -------------------------------------------------------------------------

int Scan2DataBase::writeDistances(std::ostream& os, const CRect& rect, ChunkWriterThread& writer, WriteContextBase* ctx)
{
    // Checked before the frame is written, so a rectangle that is empty or outside the scan
    // returns 3 and leaves the stream untouched.
    if (!insideScan(rect, sizeCols(), sizeRows(), false))
        return 3;
    // Before any byte, so that a refused stream leaves no half-written frame.
    if (!validateCalibCache()) {
        Models::logMsgOnline(host::log::Error, "Calib cache setup failed.", SOURCE, __LINE__,
                             "Tz::Scan2DataBase::writeDistances");
        return 165;
    }
    startWriteDistData(os, rect, nullptr);
    double factor;
    {
        // Copied once, so that all cells of the stream are scaled by the same factor.
        ScanWriteLockGuard lock(this);
        factor = storageDistFactor;
    }
    bool logged = false;
    const auto code = [&](int row, int col) -> uint32_t {
        const double x = std::round(getRawDistance(row, col) * factor);
        // With a factor of 1000, 1.2346 becomes 1234.6 and is stored as 1235. NaN fails both
        // comparisons and falls through to 0. A product of -0.4 rounds to negative zero, which
        // passes as 0 without a warning.
        if (x >= 0.0 && x <= static_cast<double>(std::numeric_limits<int32_t>::max()))
            return static_cast<uint32_t>(static_cast<int32_t>(x));
        // Not finite, negative or beyond 32 bits: stored as 0, which reads back as 0.0.
        if (!logged) {
            logged = true;
            Kr_1_1::String text(L"Raw distance out of the storable range, stored as 0: row ");
            text += row;
            text += L", column ";
            text += col;
            Models::logMsgOnline(host::log::Warning, text, SOURCE, __LINE__, "Tz::Scan2DataBase::writeDistances");
        }
        return 0;
    };
    WriteToScope scope(os, ctx);
    const int r = writeCells(os, rect, writer, writeChunkSize, true, code, nullptr);
    return endPayload(os, ctx, r);
}

int Scan2DataBase::writeReflections(std::ostream& os, const CRect& rect, ChunkWriterThread& writer,
                                    WriteContextBase* ctx)
{
    // Held until the function returns, so the colours stay readable while all cells are coded. A
    // lock that fails returns its own status before any byte is written.
    PtDataAccessLock lock(scan().get(), PtDataAccess::LOCK_READ, 2);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    if (!insideScan(rect, sizeCols(), sizeRows(), false))
        return 3;
    startWriteGreyData(os, rect, nullptr);
    const bool jitter = saveState == 3;
    // Created anew for each call, so the sequence restarts with every stream. The values also
    // depend on the order in which writeCells visits the cells; another order would change the
    // saved bytes.
    std::minstd_rand rng(GREY_JITTER_SEED);
    const auto code = [&](int row, int col) -> uint32_t {
        const Color c = getColor(row, col);
        uint32_t v = encodeColorCode(c);
        // Replaces the low three bits of cells without colour: 0x1237 keeps 0x1230 and gets 0 to 7
        // added. Coloured cells are left alone, as those bits belong to their channels.
        if (jitter && !c.hasColor())
            v = (v & ~7u) | static_cast<uint32_t>(rng() % 8);
        return v;
    };
    WriteToScope scope(os, ctx);
    const int r = writeCells(os, rect, writer, writeChunkSize, true, code, this);
    return endPayload(os, ctx, r);
}

int Scan2DataBase::writeNormals(std::ostream& os, const CRect& rect, ChunkWriterThread& writer, WriteContextBase* ctx)
{
    if (!insideScan(rect, sizeCols(), sizeRows(), false))
        return 3;
    startWriteNormalData(os, rect, nullptr);
    const auto code = [&](int row, int col) -> uint32_t {
        // Cut to 16 bits, which is what the word form of writeCells stores.
        return static_cast<uint16_t>(getScanPt(row, col).normal);
    };
    WriteToScope scope(os, ctx);
    // Chunks of writeChunkSize / 2 words.
    const int chunkBytes = (writeChunkSize / 2) * 2;
    const int r = writeCells(os, rect, writer, chunkBytes > 0 ? chunkBytes : 2, false, code, nullptr);
    return endPayload(os, ctx, r);
}

// ---- rectangles ------------------------------------------------------------------------------

int Scan2DataBase::writeRectangleToStream(std::ostream& os, const CRect& rect, WriteContextBase* ctx)
{
    // Empty rectangles are allowed here, unlike in the payload writers, so a header can describe a
    // half without cells.
    if (!insideScan(rect, sizeCols(), sizeRows(), true))
        return 3;
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    const int format = scope.getFormat();
    os << std::setprecision(8);
    w.startValue(key(StreamKeys::DATA_RECT));
    // The order left, top, right, bottom is the one readRect expects.
    for (const LONG v : {rect.left, rect.top, rect.right, rect.bottom})
        DataOutFormat<int>::put(os, v, format);
    w.endValue();
    return os.good() ? 0 : 18;
}

// Writes the rectangle to a temporary element beside the header and then renames it over the real
// one, so a failed write leaves the existing header alone.
int Scan2DataBase::writeRectangleToHeader(const Kr_1_1::String& base, const Kr_1_1::String& name, int half,
                                          FileInfo* info, CRect& rect)
{
    static const char* const fn = "Tz::Scan2DataBase::writeRectangleToHeader";
    if (!info)
        return 27;
    Kr_1_1::String header = StoredStreamNames::elementName(name, half);
    header += getDefaultStreamHeaderExtension();
    Kr_1_1::String temporary(base);
    // The temporary name differs by a leading "~": for "Dist", half 0 and ".hdr" it is
    // "~Dist0.hdr" in the same folder.
    temporary += L"\\~";
    temporary += header;
    Kr_1_1::String final(base);
    final += L"\\";
    final += header;
    // Set before anything is written, so it keeps this value when a later step fails.
    info->elementName = base;

    int r;
    {
        ZipExtOStream os(info->stringPath, temporary, 1);
        if (!os.isOpen())
            return 17;
        r = writeRectangleToStream(os, rect, nullptr);
        Kr_1_1::String text(L"Scan2DataBase::writeHeader: ");
        text += r;
        text += L" (";
        text += final;
        text += L")";
        Models::logMsgOnline(host::log::State, text, SOURCE, __LINE__, fn);
        // Closed explicitly, because a failure on closing must be known before the rename. It does
        // not hide an earlier result.
        if (!os.close() && r == 0)
            r = 18;
    }
    // Real errors stop here. A nonzero result that toErrorResult maps to 0 still goes on to the
    // rename.
    if (toErrorResult(r) != 0) {
        StgFile::removeElementDirect(info->stringPath, temporary);
        return r;
    }
    // The rename replaces the old header atomically: it stays until the new one is in place.
    const int h = StgFile::renameElementDirect(info->stringPath, temporary, final);
    Kr_1_1::String text(L"Scan2DataBase::renameElementDirect: ");
    text += h;
    text += L" ( to ";
    text += header;
    text += L")";
    Models::logMsgOnline(host::log::State, text, SOURCE, __LINE__, fn);
    if (h != 0)
        StgFile::removeElementDirect(info->stringPath, temporary);
    if (r == 0)
        return h;
    // Here r is a nonzero result that is no error. A rename error takes precedence, and for 23 and
    // 24 so does any nonzero h: r = 23 with h = 0 returns 23.
    if (toErrorResult(h) != 0 || ((r == 23 || r == 24) && h != 0))
        return h;
    return r;
}

} // namespace Tz
