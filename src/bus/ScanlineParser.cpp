/*
 * Sorts messages by their three-letter type, decodes point data with the word decoder or the
 * decompressor, and stores the points in currentLine at index pointCount. A line is finished by a
 * sync point, by overflow or by an MIF message, depending on the mode; addFinishedScanline then
 * stamps it with values held by the word decoder, queues it and puts a fresh line in its place.
 * Because of that stamping, the words of an MIF message are decoded before the line is closed.
 * Side messages attach their data to whichever line is current when they arrive. The second parser
 * shares the decoders, the line and the finishing step, but has its own simpler rules for placing
 * points.
 */
#include "bus/ScanlineParser.h"

#include "bus/BusLog.h"
#include "bus/VarnelBusLiteMessage.h"

#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace Tz {

namespace {

constexpr const char* PROCESS = "Tz::ScanlineParser::process";
constexpr const char* PROCESS_SCAN_PT = "Tz::ScanlineParser::processScanPt";
constexpr const char* ADD_FINISHED = "Tz::ScanlineParser::addFinishedScanline";
constexpr uint32_t BLOCK = 16;

// Built byte by byte, so neither the alignment of the payload nor the byte order of the host
// matters.
inline uint32_t le32(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline bool isType(const VarnelBusLiteMessage& m, char a, char b, char c) noexcept
{
    const uint8_t* t = m.getCMD();
    return t[0] == uint8_t(a) && t[1] == uint8_t(b) && t[2] == uint8_t(c);
}

// Payload and its length; a missing payload counts as empty.
inline uint32_t payloadLength(const VarnelBusLiteMessage& m) noexcept { return m.getData() ? m.getLength() : 0; }

bool logReferencePhasesSetting()
{
    return attrBoolValue(fieldAt(Models::getApplicationSettings().get(), AppInterface::LOG_REFERENCE_DATA));
}

} // namespace

ScanlineParser::ScanlineParser() : ScanlineParser(40000) {}

ScanlineParser::ScanlineParser(uint32_t expectedPoints)
{
    // During construction this runs the base version even for a derived parser. It makes the first
    // line, so currentLine can be used without a null test from here on.
    init(expectedPoints, false, 0, true, false);
    logRefPhases = logReferencePhasesSetting();
}

void ScanlineParser::init(uint32_t expected, bool framed, int32_t version, bool logging, bool keep)
{
    loggingEnabled = logging;
    decompErrorLogged = false;
    unexpectedSyncLogged = false;
    finishedLines.clear();
    // Must be set before newLine(), which sizes the line by it.
    expectedPoints = expected;
    currentLine = newLine();
    mode = framed ? MIF_FRAMED : SYNC_FRAMED;
    // A framed parser drops points until the first sync point; an unframed one takes the very
    // first point, sync or not.
    outputState = framed ? WAIT_FOR_SYNC : IN_LINE;
    pointCount = 0;
    errorCount = 0;
    horEncoderAtLineStart = 0;
    horEncoderAtLineEnd = 0;
    decompressedPoint = ScanPtHwStage0();
    sensorVersion = version;
    keepMismatchedLines = keep;
}

ScanlineParser::LinePtr ScanlineParser::newLine() const
{
    LinePtr line;
    {
        // The lock covers just the removal. Allocating or resetting a line happens after it is
        // released, so threads giving lines back do not wait for that.
        const std::lock_guard lock(spare.mutex);
        if (!spare.lines.empty()) {
            line = std::move(spare.lines.back());
            spare.lines.pop_back();
        }
    }
    if (!line)
        return LinePtr(new ScanLineHw<ScanPtHwStage0>(expectedPoints));
    // Spare lines were reset when given back; only a line size changed since needs it again.
    if (line->points.size() != expectedPoints)
        line->reset(expectedPoints);
    return line;
}

void ScanlineParser::recycleLine(LinePtr line)
{
    // A line someone else still holds (a callback kept it) is not ours to reuse.
    if (!line || line->getRefCount() != 1)
        return;
    {
        // This first look spares the reset of a line that would find no room. The count is tested
        // again below because the lock is free during the reset and other threads may have filled
        // the list meanwhile.
        const std::lock_guard lock(spare.mutex);
        if (spare.lines.size() >= MAX_SPARE_LINES)
            return;
    }
    // Reset here, on the thread that gives the line back, not on the parsing one.
    line->reset(expectedPoints);
    const std::lock_guard lock(spare.mutex);
    if (spare.lines.size() < MAX_SPARE_LINES)
        spare.lines.push_back(std::move(line));
}

void ScanlineParser::logError(const Kr_1_1::String& text, const char* function, int line) const
{
    if (loggingEnabled)
        bus::log(bus::LOG_ERROR, text, LOG_SOURCE, line, function);
}

void ScanlineParser::logDecompError(int line)
{
    // The flag is tested here as well as in logOnce so that a stream full of bad bytes does not
    // build a string for each of them.
    if (loggingEnabled && !decompErrorLogged)
        logOnce(decompErrorLogged, Kr_1_1::String(L"Scandata decomp error"), PROCESS, line);
}

void ScanlineParser::logOnce(bool& logged, const Kr_1_1::String& text, const char* function, int line)
{
    // The flag is set only when something was really logged, so a message suppressed by disabled
    // logging is not used up.
    if (loggingEnabled && !logged) {
        bus::log(bus::LOG_ERROR, text, LOG_SOURCE, line, function);
        logged = true;
    }
}

bool ScanlineParser::process(const VarnelBusLiteMessage& message)
{
    // Compressed data alone can make the result false; errors in other messages show in errorCount
    // and the log.
    if (isType(message, 'C', 'S', 'D') || isType(message, 'C', 'S', 'E'))
        return processCompressedMessage(message);
    if (isType(message, 'S', 'C', 'N'))
        processUncompressed(message);
    else if (isType(message, 'M', 'I', 'F'))
        endOfLine(message);
    else
        processSideMessage(message);
    return true;
}

void ScanlineParser::processUncompressed(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    // One to three bytes after the last whole word are ignored. The word decoder is not reset
    // here, so its state carries over from one message to the next.
    const uint32_t words = payloadLength(message) / 4;
    uint32_t k = 0;
    while (k < words) {
        // Most words are whole points: those go in one step and, while the line has room for
        // them, straight into it.
        if (k + 4 <= words) {
            const uint8_t* w = p + 4 * k;
            // If the four words are refused, one word goes through decodeWord and the four-word
            // step is tried again one word further on. The last one to three words of a payload
            // also take the single-word path: ten words of whole points make two big steps and two
            // small ones.
            if (wordDecoder.decodePoint(le32(w), le32(w + 4), le32(w + 8), le32(w + 12))) {
                if (!appendPlainPoint(wordDecoder.pointA))
                    processScanPt(wordDecoder.pointA);
                k += 4;
                continue;
            }
        }
        wordDecoder.decodeWord(le32(p + 4 * k));
        if (wordDecoder.state == ScanPtHwWordDecoder::POINT_COMPLETE)
            processScanPt(wordDecoder.pointA);
        ++k;
    }
}

void ScanlineParser::assembleDecompressedPoint() noexcept
{
    const uint32_t w2 = decompressedPoint.getWord(2);
    // The distance field is the low 23 bits of word 2; the mask keeps a negative or too large
    // total from spilling into the bits above it.
    decompressedPoint.setWord(2, (w2 & ~0x7FFFFFu) | (uint32_t(decompressor.firstTotal) & 0x7FFFFFu));
    // The mask on the old word clears bits 0-11, 23-25 and 28 and keeps the rest. With markFlag 5
    // and secondTotal 0x123 the new fields add up to 0x02800123.
    uint32_t w0 = (uint32_t(decompressor.markFlag) & 7) << 23 | (uint32_t(decompressor.secondTotal) & 0xFFF) |
                  (decompressedPoint.getWord(0) & 0xEC7FF000u);
    if (decompressor.resetFlag == 1)
        w0 |= ScanPtHwStage0::SYNC_BIT;
    decompressedPoint.setWord(0, w0);
}

bool ScanlineParser::processCompressedMessage(const VarnelBusLiteMessage& message)
{
    bool ok = true;
    const uint8_t* p = message.getData();
    // Bytes after the last whole block are ignored: a payload of 40 bytes gives two blocks and
    // leaves 8. The decompressor keeps its state across blocks and messages until an MIF message
    // resets it.
    const uint32_t blocks = payloadLength(message) / BLOCK;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* block = p + BLOCK * b;
        for (int k = BLOCK - 1; k >= 0; --k) {
            const ScanDataDecompression::ByteResult r = decompressor.addByte(block[k]);
            if (r == ScanDataDecompression::MORE)
                continue;
            // A stray byte does not stop the message: decoding goes on with the next byte. Decode
            // failures are reported by the return value and the log, and do not raise errorCount.
            if (r == ScanDataDecompression::STRAY) {
                ok = false;
                logDecompError(__LINE__);
                continue;
            }
            assembleDecompressedPoint();
            // A reset is expected exactly at the first point of a line. A deviation is logged and
            // nothing more; the point is still stored.
            if ((decompressor.resetFlag == 1) != (pointCount == 0) && loggingEnabled && !unexpectedSyncLogged) {
                Kr_1_1::String text(L"Unexpected sync at index ");
                text += pointCount;
                logOnce(unexpectedSyncLogged, text, PROCESS, __LINE__);
            }
            // Reads the fields back to find totals that were cut by the masks. A secondTotal of
            // 0x1234 leaves just 0x234 in word 0, so the message counts as failed, though the
            // point is still used.
            if (decompressedPoint.getDistance() != decompressor.firstTotal ||
                decompressedPoint.getReflection12() != (uint32_t(decompressor.secondTotal) & 0xFFFF)) {
                ok = false;
                logDecompError(__LINE__);
            }
            if (!appendPlainPoint(decompressedPoint))
                processScanPt(decompressedPoint);
        }
    }
    return ok;
}

void ScanlineParser::surplusPoint()
{
    // The point is dropped and pointCount stays as it is, so sizeMismatch is what tells endOfLine
    // about it.
    logError(Kr_1_1::String(L"Number of scanpoints exceeds expected"), PROCESS_SCAN_PT, __LINE__);
    ++errorCount;
    currentLine->invalid = false;
    ++currentLine->sizeMismatch;
}

ScanlineParser::OutputState ScanlineParser::processScanPt(const ScanPtHwStage0& point)
{
    std::vector<ScanPtHwStage0>& points = currentLine->points;
    if (mode == MIF_FRAMED) {
        // Only init sets this state. After a finished line the next point is accepted even if it
        // is no sync point.
        if (outputState == WAIT_FOR_SYNC) {
            pointCount = 0;
            if (!point.isSync())
                return outputState;
            if (points.empty()) {
                surplusPoint();
                return outputState;
            }
            points[0] = point;
            pointCount = 1;
            outputState = IN_LINE;
            return outputState;
        }
        outputState = IN_LINE;
        if (point.isSync() && !points.empty()) {
            // At count 0 a sync point is the regular start of a line. Later in the line it
            // restarts at index 0, and the points stored so far are overwritten.
            if (pointCount != 0) {
                logError(Kr_1_1::String(L"Unexpected sync in scan data"), PROCESS_SCAN_PT, __LINE__);
                ++errorCount;
            }
            currentLine->invalid = false;
            points[0] = point;
            pointCount = 1;
        } else if (pointCount >= points.size()) {
            surplusPoint();
        } else {
            points[pointCount++] = point;
        }
        return outputState;
    }

    if (outputState == LINE_FINISHED)
        outputState = IN_LINE;
    // A sync point finishes the line before it unless that line is empty; a full line ends
    // with the point after its last.
    if ((point.isSync() && pointCount > 0) || (pointCount >= points.size() && !points.empty())) {
        addFinishedScanline();
        outputState = LINE_FINISHED;
    }
    // Fetched again because addFinishedScanline may have replaced currentLine, and `points` would
    // then belong to the queued line. With size 3, the fourth point finishes the line and lands at
    // index 0 of the next; until such a point comes, a full line stays unqueued.
    std::vector<ScanPtHwStage0>& target = currentLine->points;
    if (target.empty())
        surplusPoint();
    else
        target[pointCount++] = point;
    return outputState;
}

void ScanlineParser::fillMissingPoints()
{
    std::vector<ScanPtHwStage0>& points = currentLine->points;
    // Fillers go from pointCount to the end, so a line that is already full is unchanged.
    // sizeMismatch is left alone and still tells how many points were missing.
    const ScanPtHwStage0 filler(1u << 23, 0, 0, 0);
    for (size_t k = pointCount; k < points.size(); ++k)
        points[k] = filler;
    pointCount = static_cast<uint32_t>(points.size());
}

void ScanlineParser::endOfLine(const VarnelBusLiteMessage& message)
{
    // Compressed data starts afresh after each line end. The payload is decoded next, before the
    // line is closed, since it can still add points and update the encoder counts, reference
    // record and time that the line receives.
    decompressor.reset();
    processUncompressed(message);
    // The first non-zero revision stays for the life of the parser.
    if (signatureRevision == 0 && wordDecoder.signatureRevision != 0)
        signatureRevision = static_cast<int32_t>(wordDecoder.signatureRevision);
    // An MIF message with no points since the last finished line, or before the first sync point,
    // closes nothing.
    if (mode == MIF_FRAMED && outputState == IN_LINE) {
        const size_t size = currentLine->points.size();
        if (pointCount == size && currentLine->sizeMismatch == 0) {
            addFinishedScanline();
        } else {
            // Also a full line with surplus points: its mismatch is positive.
            if (pointCount < size)
                currentLine->sizeMismatch = static_cast<int32_t>(int64_t(pointCount) - int64_t(size));
            const int32_t mismatch = currentLine->sizeMismatch;
            // A small mismatch is accepted before keepMismatchedLines is looked at, so such a line
            // is not marked invalid. With 1000 expected points, 990 give -10 and ten fillers are
            // added; 989 give -11 and the line is kept as invalid or dropped.
            if (std::abs(int64_t(mismatch)) <= 10 && sensorVersion <= 688) {
                fillMissingPoints();
                addFinishedScanline();
            } else if (keepMismatchedLines) {
                // Has to be set before the line is finished: addFinishedScanline then gives status
                // 1 to all its points, fillers included, and the distance evaluation returns 0 for
                // them.
                currentLine->invalid = true;
                fillMissingPoints();
                addFinishedScanline();
            } else {
                ++errorCount;
                logError(Kr_1_1::String::format("Scanline was filtered because of size mismatch: %d", int(mismatch)),
                         PROCESS, __LINE__);
                // Taking a new line, not just a zero count, also discards the encoder samples,
                // error flags and mismatch gathered for the dropped one.
                currentLine = newLine();
                pointCount = 0;
            }
        }
        outputState = LINE_FINISHED;
    }
    // Comes after the line was finished, so the end time of this line becomes the start time of
    // the next; done earlier, both times of a line would be equal.
    automationTimeAtLineStart.LowPart = wordDecoder.automationTimeLow;
    automationTimeAtLineStart.HighPart = wordDecoder.automationTimeHigh;
}

void ScanlineParser::addFinishedScanline()
{
    ScanLineHw<ScanPtHwStage0>& line = *currentLine;
    horEncoderAtLineStart = static_cast<int32_t>(wordDecoder.previousHorizontalCount);
    horEncoderAtLineEnd = static_cast<int32_t>(wordDecoder.horizontalCount);
    line.horEncoderFrom = horEncoderAtLineStart;
    line.horEncoderTo = horEncoderAtLineEnd;
    line.referenceData = wordDecoder.referenceB;
    line.automationTimeFrom = automationTimeAtLineStart;
    line.automationTimeTo.LowPart = wordDecoder.automationTimeLow;
    line.automationTimeTo.HighPart = wordDecoder.automationTimeHigh;
    if (line.sizeMismatch != 0)
        logError(Kr_1_1::String::format("Mismatch number of points in scanline by %d", int(line.sizeMismatch)),
                 ADD_FINISHED, __LINE__);
    if (logRefPhases) {
        const ScanPtHwStage0& r = line.referenceData;
        bus::log(bus::LOG_DETAIL,
                 Kr_1_1::String::format("Ref phases at hor=%d are %d,%d,%d,%d,%d, dist=%d refl=%d",
                                        int(wordDecoder.horizontalCount), r.getPhase(0), r.getPhase(1), r.getPhase(2),
                                        r.getPhase(3), r.getPhase(4), r.getDistance(), int(r.getReflection())),
                 LOG_SOURCE, __LINE__, ADD_FINISHED);
    }
    line.numberOfPoints = pointCount;
    // A line that a sync point cut short keeps a copy of its points, and its buffer, reset,
    // becomes the next line: a corrupt stream with a sync point every few bytes then costs
    // time and room by its points, not a full line each. Without MIF framing only the points
    // before pointCount were ever written.
    LinePtr next;
    if (mode == SYNC_FRAMED && pointCount < line.points.size()) {
        std::vector<ScanPtHwStage0> spare = std::move(line.points);
        line.points.assign(spare.begin(), spare.begin() + pointCount);
        // The next line needs its old points cleared but keeps the full buffer size. For a line of
        // 40000 points cut after 5, five points are copied and five are cleared.
        std::fill_n(spare.begin(), pointCount, ScanPtHwStage0());
        next = LinePtr(new ScanLineHw<ScanPtHwStage0>());
        next->points = std::move(spare);
    } else {
        line.points.resize(pointCount);
    }
    if (line.invalid)
        for (ScanPtHwStage0& p : line.points)
            p.setStatus(1);
    pointCount = 0;
    // The queue now holds a reference, which keeps `line` valid when currentLine is replaced.
    finishedLines.push_back(currentLine);
    currentLine = next ? next : newLine();
}

void ScanlineParser::processSideMessage(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    const uint32_t length = payloadLength(message);
    if (isType(message, 'E', 'N', 'C')) {
        // Encoder samples count only inside a framed line. At other times the message is ignored
        // before its length is looked at, so a short one is no error then.
        if (mode != MIF_FRAMED || outputState != IN_LINE)
            return;
        if (!encProcessor.process(message)) {
            ++errorCount;
            logError(Kr_1_1::String::format("ENC message too short: %u bytes", unsigned(length)), PROCESS, __LINE__);
            return;
        }
        currentLine->encoderMeasures.emplace_back(encProcessor.firstValue, encProcessor.secondValue);
    } else if (isType(message, 'E', 'R', 'R')) {
        ++errorCount;
        logError(Kr_1_1::String(L"Error while loading: ERR received"), PROCESS, __LINE__);
    } else if (isType(message, 'C', 'S', 'T')) {
        if (length < 2) {
            ++errorCount;
            logError(Kr_1_1::String::format("CST message too short: %u bytes", unsigned(length)), PROCESS, __LINE__);
            return;
        }
        const uint16_t w = le16(p);
        // The two bits are tested independently, so one message with both set, 0x9000, raises
        // errorCount by two.
        if (w & 0x8000) {
            logError(Kr_1_1::String(L"Error while loading CST: COLOR_GATEWAY_STATUS_PIXEL_FIFO_WAS_FULL_BIT"), PROCESS,
                     __LINE__);
            ++errorCount;
        }
        if (w & 0x1000) {
            logError(Kr_1_1::String(L"Error while loading CST: COLOR_GATEWAY_STATUS_SCCB_REQUEST_BEFORE_LEGAL_BIT"),
                     PROCESS, __LINE__);
            ++errorCount;
        }
    } else if (isType(message, 'I', 'N', 'F')) {
        if (length < 2) {
            ++errorCount;
            logError(Kr_1_1::String::format("INF message too short: %u bytes", unsigned(length)), PROCESS, __LINE__);
            return;
        }
        // The info processor takes exactly the code word.
        VarnelBusLiteMessage code;
        code.setCMD("INF");
        code.setData(const_cast<uint8_t*>(p), 2, false);
        const uint16_t w = le16(p);
        infProcessor.process(code);
        if (w != 0) {
            logError(Kr_1_1::String::format("Error while loading INF: %d", int(w)), PROCESS, __LINE__);
            ++errorCount;
            // The key is the index the next point will get: an error after 120 points is stored
            // under 120. A second error at the same index replaces the first.
            currentLine->errorFlags.insert_or_assign(static_cast<int32_t>(pointCount), infProcessor.getLastFlags());
        }
    } else if (isType(message, 'D', 'R', 'V')) {
        if (!drvProcessor.process(message)) {
            ++errorCount;
            logError(Kr_1_1::String::format("DRV message too short: %u bytes", unsigned(length)), PROCESS, __LINE__);
            return;
        }
        // The last such message of a line wins. One that arrives after the MIF message already
        // belongs to the next line.
        currentLine->dualColorReferenceData = drvProcessor.getDualColorReferenceData();
    } else if (isType(message, 'G', 'P', 'S')) {
        uint32_t n = 0;
        // The text ends at the first zero byte or at the end of the payload, so no terminator is
        // required. An empty payload still appends an empty text.
        while (n < length && p[n] != 0)
            ++n;
        gpsTexts.push_back(Kr_1_1::String(std::string_view(reinterpret_cast<const char*>(p), n)));
    }
}

// ---------------------------------------------------------------------------------------------

void ScanlineParserV2::init(uint32_t expected, bool framed, int32_t version, bool logging)
{
    // The inherited init with five parameters remains callable and leaves lineFull as it was; this
    // overload is the one that sets it.
    ScanlineParser::init(expected, framed, version, logging, false);
    lineFull = framed;
}

bool ScanlineParserV2::processScanPtV2(const ScanPtHwStage0& point)
{
    std::vector<ScanPtHwStage0>& points = currentLine->points;
    // lineFull is set by the first point that does not fit, not by the one that fills the line:
    // with size 3 it is the fourth. The test comes before the sync test, so a sync point is
    // dropped here too.
    if (pointCount >= expectedPoints || pointCount >= points.size()) {
        lineFull = true;
        return false;
    }
    // Framed, a sync point inside a line restarts it and counts as an error; unframed, it is
    // stored like any other point.
    if (mode == MIF_FRAMED && point.isSync() && pointCount > 0) {
        ++errorCount;
        pointCount = 0;
    }
    points[pointCount++] = point;
    return true;
}

void ScanlineParserV2::processUncompressed(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    const uint32_t words = payloadLength(message) / 4;
    for (uint32_t k = 0; k < words; ++k) {
        wordDecoder.decodeWord(le32(p + 4 * k));
        // A refused point ends the message: the words after it do not reach the decoder.
        if (wordDecoder.state == ScanPtHwWordDecoder::POINT_COMPLETE && !processScanPtV2(wordDecoder.pointA))
            return;
    }
}

void ScanlineParserV2::processCompressed(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    const uint32_t blocks = payloadLength(message) / BLOCK;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* block = p + BLOCK * b;
        for (int k = BLOCK - 1; k >= 0; --k) {
            // Stray bytes are skipped here without a log entry or an error count.
            if (decompressor.addByte(block[k]) != ScanDataDecompression::POINT)
                continue;
            assembleDecompressedPoint();
            if (!processScanPtV2(decompressedPoint))
                return;
        }
    }
}

bool ScanlineParserV2::process(const VarnelBusLiteMessage& message)
{
    const bool compressed = isType(message, 'C', 'S', 'D') || isType(message, 'C', 'S', 'E');
    const bool scn = isType(message, 'S', 'C', 'N');
    if (mode == MIF_FRAMED) {
        if (compressed) {
            if (!lineFull)
                processCompressed(message);
        } else if (scn) {
            if (!lineFull)
                processUncompressed(message);
        } else if (isType(message, 'M', 'I', 'F')) {
            decompressor.reset();
            processUncompressed(message);
            // A short line is not queued. Its points stay in place until a sync point restarts the
            // line at index 0.
            if (pointCount >= currentLine->points.size() && !currentLine->points.empty())
                addFinishedScanline();
            // Cleared last, because a surplus point in the MIF payload can set it again.
            lineFull = false;
        } else if (isType(message, 'D', 'R', 'V')) {
            if (drvProcessor.process(message))
                currentLine->dualColorReferenceData = drvProcessor.getDualColorReferenceData();
        }
        return true;
    }
    if (compressed)
        processCompressed(message);
    else if (scn)
        processUncompressed(message);
    // Tested once per message, so a message finishes at most one line. A line goes out with the
    // message that fills it and does not wait for a further point, as it does in the base class.
    if (pointCount >= currentLine->points.size() && !currentLine->points.empty())
        addFinishedScanline();
    return true;
}

} // namespace Tz
