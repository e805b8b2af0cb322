// The reading side of the stored streams: keyword frames up to the payload, the data-mode
// merge, the row shift, header rectangles and the checks of stored grey and colour streams.
#include "scan/Scan2DataBase.h"

#include "core/Results.h"
#include "host/model/Models.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "scan/ScanLocks.h"
#include "scan/streams/CellWalk.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"
#include "scan/streams/StoredStreamNames.h"
#include "scan/streams/StreamKeys.h"

namespace Tz {

namespace {

const char* const SOURCE = "TzScan2DataStreams";

enum class Frame { Distance, Color, Normal };

// The defaults mean refusal: atPayload turns true in the payload block case alone, and format
// stays 0 when the frame has no format value of its kind.
struct FrameResult {
    bool atPayload = false;
    int format = 0;
};

// Four integers into r; false (r unchanged) when they do not parse.
bool readRect(std::istream& is, int format, CRect& r)
{
    // The numbers go to a local array first, so a failed parse cannot leave r half filled.
    int v[4] = {0, 0, 0, 0};
    for (int& x : v)
        DataInFormat<int>::get(is, x, format);
    if (is.fail())
        return false;
    r = streamdetail::normalizedRect(RECT{v[0], v[1], v[2], v[3]});
    // Any difference from the stored numbers means that normalising changed them. That is worth a
    // warning but is no failure: the normalised rectangle is kept and the result is still true.
    if (r.left != v[0] || r.right != v[2] || r.top != v[1] || r.bottom != v[3])
        Models::logMsgOnline(host::log::Warning, "Stream rectangle with right < left or bottom < top read as empty",
                             SOURCE, __LINE__, "Tz::Scan2DataBase::readRectangle");
    return true;
}

} // namespace

// The new data mode from the stored one (s) and the scan's current one (c).
int mergeStoredDataMode(int s, int c) noexcept
{
    // The stored mode is the base, so bits of c that are not named below are dropped. Example: s =
    // 0x02 and c = 0x05 give 0x06 after bit 2, 0x07 and then 0x05 after bit 0, and bit 4 stays
    // clear as neither has it.
    int m = s;
    if (c & 0x04)
        m |= 0x04;
    if (c & 0x01) {
        m |= 0x01;
        m &= ~0x02;
    }
    // Bit 4 when s lacks bit 3: s = 0x10 and c = 0x00 differ in it and c has no bit 3, so it is
    // set; with c = 0x08 it is cleared and the result is 0.
    bool bit4;
    if (s & 0x08)
        bit4 = true;
    else if (((c ^ s) & 0x10) == 0)
        bit4 = (c & 0x10) != 0;
    else
        bit4 = (c & 0x08) == 0;
    return bit4 ? (m | 0x10) : (m & ~0x10);
}

namespace {

// Reads the frame up to the payload. The stream is left at the first payload byte when the
// result says so.
FrameResult parseFrame(Scan2DataBase& scan, std::istream& is, Frame kind, CRect& localRect, CRect* rect,
                       const char* function)
{
    FrameResult result;
    const std::shared_ptr<const KeyTable> keys = Scan2DataBase::keyTable();
    ReadFromScope scope(is);
    ModelInFormat& r = scope.reader();
    const int format = scope.getFormat();
    ReadContextBase ctx;
    while (r.hasKeyword() && !r.isEndOfBlock()) {
        // Without a key table every keyword becomes NO_TOKEN and goes to the point set reader
        // below, so the payload block is not recognised either.
        const uint32_t token = keys ? keys->token(r.keyword()) : KeyTable::NO_TOKEN;
        bool handled = true;
        switch (token) {
        case StreamKeys::DATA_RECT:
            // A normal stream does not take its rectangle from the frame; the key is passed on
            // like an unknown one and the caller's rectangle stays in force.
            if (kind == Frame::Normal) {
                handled = false;
                break;
            }
            if (!readRect(is, format, localRect)) {
                Models::logMsgOnline(host::log::Error, "Stream frame: \"DataRect\" does not parse", SOURCE, __LINE__,
                                     function);
                return result;
            }
            // Handed out at once, so the caller's rectangle is already replaced even if a later
            // part of the frame fails.
            if (rect)
                *rect = localRect;
            break;
        case StreamKeys::DATA_MODE: {
            if (kind != Frame::Distance) {
                handled = false;
                break;
            }
            int stored = 0;
            DataInFormat<int>::get(is, stored, format);
            if (is.fail()) {
                Models::logMsgOnline(host::log::Error, "Stream frame: \"DataMode\" does not parse", SOURCE, __LINE__,
                                     function);
                return result;
            }
            {
                // Reading the scan's mode, merging and storing it back form one step under the
                // lock; the parsing is done before it, and the calibration check runs after the
                // lock is released.
                ScanWriteLockGuard lock(&scan);
                scan.dataMode = mergeStoredDataMode(stored, scan.dataMode);
            }
            scan.checkCalibrateLoadDataMode();
            break;
        }
        case StreamKeys::DIST_DATA_FORMAT:
        case StreamKeys::NORMAL_DATA_FORMAT:
        case StreamKeys::COLOR_DATA_FORMAT: {
            // A format key counts only in a frame of its own kind. In another kind it is left to
            // the point set reader and cannot change the choice of payload reader.
            const bool mine = (token == StreamKeys::DIST_DATA_FORMAT && kind == Frame::Distance) ||
                              (token == StreamKeys::COLOR_DATA_FORMAT && kind == Frame::Color) ||
                              (token == StreamKeys::NORMAL_DATA_FORMAT && kind == Frame::Normal);
            if (!mine) {
                handled = false;
                break;
            }
            int v = 0;
            DataInFormat<int>::get(is, v, format);
            if (is.fail()) {
                Models::logMsgOnline(host::log::Error, "Stream frame: a format value does not parse", SOURCE, __LINE__,
                                     function);
                return result;
            }
            // For normals the value is read to get past it and then dropped, as there is a single
            // normal reader.
            if (kind != Frame::Normal)
                result.format = v;
            break;
        }
        // The block is the last thing read here: its size must parse and a '{' must follow.
        // Returning from inside the loop keeps the keyword reader from treating payload bytes as
        // keywords.
        case StreamKeys::BLOCK: {
            uint64_t declared = 0;
            DataInFormat<uint64_t>::get(is, declared, format);
            if (is.fail() || !r.nextKeyword() || !r.isStartOfBlock()) {
                Models::logMsgOnline(host::log::Error, "Stream frame: the payload block has no size or no '{'", SOURCE,
                                     __LINE__, function);
                return result;
            }
            r.readBeforeBuf();
            result.atPayload = is.good();
            return result;
        }
        default:
            handled = false;
            break;
        }
        if (!handled) {
            // Keys not taken above belong to the point set, which reads them into this scan. The
            // test goes through toErrorResult, so a nonzero result that it maps to 0 does not stop
            // the frame.
            const int h = scan.PointSet::readData(is, &ctx);
            if (toErrorResult(h) != 0) {
                Models::logMsgOnline(host::log::Error, "Stream frame: a value before the payload cannot be read", SOURCE,
                                     __LINE__, function);
                return result;
            }
        }
        // Running out of keywords before a payload block ends with atPayload false, which the
        // callers turn into a null reader.
        if (!r.nextKeyword())
            break;
    }
    return result;
}

} // namespace

// Parses the frame, then picks the reader from its format value. The stream is moved into the
// reader only on success; after a null result the caller still owns it, though it may have been
// read from. The rectangle is both a default going in and the frame's value coming out.
std::unique_ptr<DistanceReader> Scan2DataBase::extractDistanceReader(std::unique_ptr<std::istream>& stream, CRect* rect)
{
    if (!stream)
        return nullptr;
    // Used as it is when the frame has no "DataRect".
    CRect local = rect ? streamdetail::normalizedRect(*rect) : CRect();
    const FrameResult f = parseFrame(*this, *stream, Frame::Distance, local, rect, "Tz::Scan2DataBase::extractDistanceReader");
    if (!f.atPayload)
        return nullptr;
    int shift = 0;
    double factor;
    bool shifted;
    Kr_1_1::String serial(L"");
    {
        // Runs after parseFrame because the frame may have just changed dataMode. Factor, mode and
        // serial number are copied under one lock, so they belong to the same state of the scan.
        ScanWriteLockGuard lock(this);
        factor = storageDistFactor;
        shifted = (dataMode & 0x01) != 0;
        if (shifted && hardware)
            serial = hardware->getSerNo();
    }
    if (shifted) {
        const Kr_1_1::String three = StoredStreamSettings::rowShift3SerialNumber();
        // Case is ignored: the setting "ab12" matches a unit "AB12" and gives 3. A null serial
        // number or an empty setting gives 4; with bit 0 of the mode clear the shift stays 0.
        shift = (!three.isEmpty() && !serial.isNull() && serial.compareIgnoreCase(three) == 0) ? 3 : 4;
    }
    const int halfEnd = getIndexEndFirstHalf();
    // Format 1 is what startWriteDistData writes. Any other value, and a frame without the key,
    // gets the other reader.
    if (f.format == 1)
        return std::make_unique<DistanceCompr2Reader>(std::move(stream), local, factor, shift, halfEnd);
    return std::make_unique<DistanceCompr1Reader>(std::move(stream), local, factor, shift, halfEnd);
}

std::unique_ptr<ColorReader> Scan2DataBase::extractColorReader(std::unique_ptr<std::istream>& stream, CRect* rect)
{
    if (!stream)
        return nullptr;
    CRect local = rect ? streamdetail::normalizedRect(*rect) : CRect();
    const FrameResult f = parseFrame(*this, *stream, Frame::Color, local, rect, "Tz::Scan2DataBase::extractColorReader");
    if (!f.atPayload)
        return nullptr;
    // Grey and colour streams written with format 1 share this reader; a frame without the key has
    // format 0 and is read as grey.
    if (f.format == 1)
        return std::make_unique<RGBOrGreyReflReader>(std::move(stream), local);
    return std::make_unique<GreyReflReader>(std::move(stream), local);
}

std::unique_ptr<NormalReader> Scan2DataBase::extractNormalReader(std::unique_ptr<std::istream>& stream, CRect* rect)
{
    if (!stream)
        return nullptr;
    CRect local = rect ? streamdetail::normalizedRect(*rect) : CRect();
    // Null is passed for the rectangle to hand back, since a normal frame yields none; the
    // caller's rectangle alone sets the area.
    const FrameResult f = parseFrame(*this, *stream, Frame::Normal, local, nullptr, "Tz::Scan2DataBase::extractNormalReader");
    if (!f.atPayload)
        return nullptr;
    return std::make_unique<NormalReader>(std::move(stream), local);
}

// ---- headers ---------------------------------------------------------------------------------

int Scan2DataBase::readRectangleFromStream(std::istream& is, CRect* rect)
{
    CRect local;
    CRect& out = rect ? *rect : local;
    // Cleared first, so a header without any keyword returns 0 with an empty rectangle. A null
    // rect still has the header checked, into the local one.
    out = CRect(0, 0, 0, 0);
    const std::shared_ptr<const KeyTable> keys = keyTable();
    ReadFromScope scope(is);
    ModelInFormat& r = scope.reader();
    while (r.hasKeyword() && !r.isEndOfBlock()) {
        const uint32_t token = keys ? keys->token(r.keyword()) : KeyTable::NO_TOKEN;
        // Stricter than a stream frame: a key other than "DataRect", or one that does not parse,
        // ends with 22. If the key is repeated, the last one wins.
        if (token != StreamKeys::DATA_RECT || !readRect(is, scope.getFormat(), out)) {
            Models::logMsgOnline(host::log::Error, "Stream header: unexpected keyword " + r.keywordText(), SOURCE,
                                 __LINE__, "Tz::Scan2DataBase::readRectangleFromStream");
            return 22;
        }
        if (!r.nextKeyword())
            break;
    }
    return 0;
}

void Scan2DataBase::readHeaderRectangle(const Kr_1_1::String& base, const Kr_1_1::String& name, int half, CRect* out)
{
    const Kr_1_1::String element = StoredStreamNames::headerElement(base, name, half);
    {
        // Both halves of a stored load read their headers at the same time.
        ScanWriteLockGuard lock(this);
        currentElementName = element;
    }
    // The default extension is tried first, then the name used by older projects.
    ZipExtIStream is(fileInfo.stringPath, element);
    if (!is.isOpen())
        is.open(fileInfo.stringPath, getOldStreamHeaderName(element));
    // When neither header opens, the caller's rectangle is left as it was, so it must hold a
    // sensible value before the call.
    if (!is.isOpen() || !out)
        return;
    // The result is not passed on: a header that fails on its first key shows up as the rectangle
    // 0, 0, 0, 0.
    readRectangleFromStream(is, out);
    is.close();
}

void Scan2DataBase::findAvailableColorGreyStreams()
{
    // Without a path the colour mode keeps its value; neither bit is cleared.
    if (!fileInfo.hasPath())
        return;
    const Kr_1_1::String grey = StoredStreamNames::streamName(StoredStreamNames::GREY);
    const Kr_1_1::String color = StoredStreamNames::streamName(StoredStreamNames::COLOR);
    // Raw streams count as grey without opening an element. Otherwise both halves must pass, so
    // one good half is not enough.
    const bool greyStreams =
        hasRawStreams() || (isReflectionOrColorStreamValid(StoredStreamNames::elementName(grey, 0)) &&
                            isReflectionOrColorStreamValid(StoredStreamNames::elementName(grey, 1)));
    const bool colorStreams = isReflectionOrColorStreamValid(StoredStreamNames::elementName(color, 0)) &&
                              isReflectionOrColorStreamValid(StoredStreamNames::elementName(color, 1));
    int mode = getColorMode();
    // Each bit is set or cleared and the rest of the mode is kept: mode 5 with colour streams but
    // no grey ones goes to 4 and then to 6.
    mode = greyStreams ? (mode | 0x01) : (mode & ~0x01);
    mode = colorStreams ? (mode | 0x02) : (mode & ~0x02);
    setColorMode(mode);
}

// Accepts a stream when its header parses, its frame leads to a payload, its rectangle has cells
// and the first cells decode without error.
bool Scan2DataBase::isReflectionOrColorStreamValid(const Kr_1_1::String& name)
{
    Kr_1_1::String path = StoredStreamNames::scanFolder();
    path += L"\\";
    path += name;
    Kr_1_1::String header = path;
    header += getDefaultStreamHeaderExtension();
    CRect rect;
    {
        ZipExtIStream hs(fileInfo.stringPath, header);
        // Projects with the older header name pass the check as well.
        if (!hs.isOpen())
            hs.open(fileInfo.stringPath, getOldStreamHeaderName(header));
        if (!hs.isOpen() || readRectangleFromStream(hs, &rect) != 0)
            return false;
    }
    std::unique_ptr<std::istream> stream = std::make_unique<ZipExtIStream>(fileInfo.stringPath, path);
    if (!static_cast<ZipExtIStream&>(*stream).isOpen())
        return false;
    // The header's rectangle is the default, and a "DataRect" in the frame replaces it. Parsing
    // can also change the scan, as other keys go to the point set.
    const std::unique_ptr<ColorReader> reader = extractColorReader(stream, &rect);
    if (!reader || reader->getCellCount() == 0)
        return false;
    // A short probe: it decodes the start of the stream, so true says nothing about the cells
    // after that.
    for (int i = 0; i < 5; ++i)
        reader->next();
    return reader->getError() == 0;
}

} // namespace Tz
