#pragma once
// The scan line parser: turns the scan data messages of a raw data stream into scan lines of
// hardware points.
//
// Point data comes as uncompressed words (SCN, and MIF, which also ends a line) or as
// compressed bytes (CSD, CSE; 16-byte blocks, each read from its last byte to its first).
// Side messages: ENC (encoder samples of the line), DRV (dual colour reference data), INF
// (error flags), ERR and CST (errors), GPS (texts). Finished lines queue in
// `finishedLines`, oldest first, for the stream reader.
//
// Modes: MIF_FRAMED lines start at a sync point and end at an MIF message, whose point count
// is checked against the expected count; SYNC_FRAMED lines end at the next sync point or when
// the line is full.
#include "bus/MessageProcessors.h"
#include "bus/ScanDataDecompression.h"
#include "bus/ScanLineHw.h"
#include "bus/ScanPtHwWordDecoder.h"
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace Tz {

class ScanlineParser : public VarnelBusLiteMessageProcessor {
public:
    using LinePtr = Kr_1_1::SmartPtr<ScanLineHw<ScanPtHwStage0>>;

    enum Mode : int32_t { MIF_FRAMED = 0, SYNC_FRAMED = 1 };
    enum OutputState : int32_t { WAIT_FOR_SYNC = 0, IN_LINE = 1, LINE_FINISHED = 2 };

    static constexpr const char* LOG_SOURCE = "RawScanDataImport";

    // init(40000, false, 0, true, false); the reference phase log follows the application
    // setting "log reference data".
    ScanlineParser();
    // The same with another line size, for callers that init with it at once: the first line
    // is then not made at the default size in vain.
    explicit ScanlineParser(uint32_t expectedPoints);
    ScanlineParser(const ScanlineParser&) = default;
    ScanlineParser(ScanlineParser&&) = default;
    ScanlineParser& operator=(const ScanlineParser&) = default;
    ScanlineParser& operator=(ScanlineParser&&) = default;
    ~ScanlineParser() override = default;

    // False when compressed data of this message did not decode (a byte that is no header,
    // or totals that do not fit the point fields).
    bool process(const VarnelBusLiteMessage& message) override;
    // The words of an SCN or MIF payload through the word decoder; every completed point
    // goes to the line.
    virtual void processUncompressed(const VarnelBusLiteMessage& message);
    // Empties the finished lines and starts a new line; keeps the signature revision, the
    // automation time at line start, the decoder states and the GPS texts.
    virtual void init(uint32_t expectedPoints, bool framed, int32_t sensorVersion, bool logging,
                      bool keepMismatchedLines);

    Mode getMode() const noexcept { return mode; }
    int32_t getSignatureRevision() const noexcept { return signatureRevision; }
    std::list<Kr_1_1::String> getGPSData() const { return gpsTexts; }
    uint32_t getNumErrors() const noexcept { return errorCount; }
    OutputState getOutputState() const noexcept { return outputState; }
    uint32_t getPointCount() const noexcept { return pointCount; }
    uint32_t getExpectedPoints() const noexcept { return expectedPoints; }
    const LinePtr& getCurrentLine() const noexcept { return currentLine; }
    bool getLogRefPhases() const noexcept { return logRefPhases; }
    void setLogRefPhases(bool on) noexcept { logRefPhases = on; }
    const ScanPtHwWordDecoder& getWordDecoder() const noexcept { return wordDecoder; }

    // The reader takes lines from the front.
    std::list<LinePtr> finishedLines;
    // A finished line that nobody else holds, kept for newLine to reuse; from any thread.
    void recycleLine(LinePtr line);

protected:
    // Finishes the current line with the decoder's encoder counts, reference record and
    // automation time, queues it and starts a new one.
    void addFinishedScanline();
    LinePtr newLine() const;
    // The decompressor's totals and flags into the decompressed point.
    void assembleDecompressedPoint() noexcept;
    void logError(const Kr_1_1::String& text, const char* function, int line) const;
    void logOnce(bool& logged, const Kr_1_1::String& text, const char* function, int line);
    // "Scandata decomp error", once between two init calls.
    void logDecompError(int line);

    bool decompErrorLogged = false;
    bool unexpectedSyncLogged = false;
    bool loggingEnabled = true;
    int32_t signatureRevision = 0;
    ULARGE_INTEGER automationTimeAtLineStart{};
    LinePtr currentLine;
    // Lines given back by recycleLine; a few, to keep a load's working set small. A copy of
    // the parser starts without any.
    static constexpr size_t MAX_SPARE_LINES = 16;
    struct SpareLines {
        std::mutex mutex;
        std::vector<LinePtr> lines;
        SpareLines() = default;
        SpareLines(const SpareLines&) noexcept {}
        SpareLines& operator=(const SpareLines&) noexcept { return *this; }
    };
    mutable SpareLines spare;
    OutputState outputState = IN_LINE;
    Mode mode = SYNC_FRAMED;
    uint32_t pointCount = 0;
    uint32_t errorCount = 0;
    uint32_t expectedPoints = 0;
    ScanPtHwStage0 decompressedPoint;
    ScanPtHwWordDecoder wordDecoder;
    ScanDataDecompression decompressor;
    VBL_ENC_MessageProcessor encProcessor;
    VBL_DRV_MessageProcessor drvProcessor;
    VBL_INF_MessageProcessor infProcessor;
    int32_t horEncoderAtLineStart = 0;
    int32_t horEncoderAtLineEnd = 0;
    bool logRefPhases = false;
    int32_t sensorVersion = 0;
    bool keepMismatchedLines = false;
    std::list<Kr_1_1::String> gpsTexts;

private:
    OutputState processScanPt(const ScanPtHwStage0& point);
    // What processScanPt does with a point that is no sync point while the line has room for
    // it, in either mode; false, with nothing done, for any other point.
    bool appendPlainPoint(const ScanPtHwStage0& point) noexcept
    {
        std::vector<ScanPtHwStage0>& points = currentLine->points;
        if ((point.getWord(0) & ScanPtHwStage0::SYNC_BIT) != 0 || pointCount >= points.size() ||
            outputState == WAIT_FOR_SYNC)
            return false;
        outputState = IN_LINE;
        points[pointCount++] = point;
        return true;
    }
    // A point that no longer fits the line.
    void surplusPoint();
    void endOfLine(const VarnelBusLiteMessage& message);
    // Missing points of the current line become filler points.
    void fillMissingPoints();
    bool processCompressedMessage(const VarnelBusLiteMessage& message);
    void processSideMessage(const VarnelBusLiteMessage& message);
};

// A leaner parser without error handling, for the reference part analyses. Framed, it drops
// point data from a full line up to the next MIF and ignores everything but point data, MIF
// and DRV; unframed, lines end only when full.
class ScanlineParserV2 : public ScanlineParser {
public:
    ScanlineParserV2() = default;
    explicit ScanlineParserV2(uint32_t expectedPoints) : ScanlineParser(expectedPoints) {}
    ScanlineParserV2(const ScanlineParserV2&) = default;
    ScanlineParserV2(ScanlineParserV2&&) = default;
    ScanlineParserV2& operator=(const ScanlineParserV2&) = default;
    ScanlineParserV2& operator=(ScanlineParserV2&&) = default;
    ~ScanlineParserV2() override = default;

    // Always true.
    bool process(const VarnelBusLiteMessage& message) override;
    void processUncompressed(const VarnelBusLiteMessage& message) override;
    using ScanlineParser::init;
    virtual void processCompressed(const VarnelBusLiteMessage& message);
    // init(expectedPoints, framed, sensorVersion, logging, false); a framed parser starts with
    // a full line, so it ignores point data until its first MIF.
    virtual void init(uint32_t expectedPoints, bool framed, int32_t sensorVersion, bool logging);

    int32_t getLastHorEncoder() const noexcept { return horEncoderAtLineEnd; }
    bool isLineFull() const noexcept { return lineFull; }

protected:
    // False when the line is full (the point is dropped).
    bool processScanPtV2(const ScanPtHwStage0& point);

private:
    bool lineFull = false;
};

} // namespace Tz
