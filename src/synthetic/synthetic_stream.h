#pragma once
// SyntheticStream: a raw scan data stream made from known geometry, with the truth of every
// line it carries.
//
// The stream is what a scanner would send: bus frames of scan data messages with selection
// byte 0 (by default), line by line:
//   - a first SCN message with the horizontal encoder count at the start of the scan;
//   - per line, the points in SCN messages (uncompressed, four words per point in the order
//     word 2, word 3, word 0, word 1; at most 4095 points per message) or CSD/CSE messages
//     (delta compressed, 16-byte blocks written back to front, zero padded), cut at every
//     multiple of the ENC interval and at every event;
//   - ENC messages (count, point index) every `encoderEvery` points, side messages of the
//     events, a DRV message and an MIF message whose payload carries the automation time
//     (C8), the reference record (CC, EC), the horizontal count at the line's end (C4), the
//     signature revision (F8) and two end words.
// The first point of every line has its sync bit set.
//
// The truth of a line holds the points as a parser decodes them: all four words of SCN
// points; for CSD and CSE, words 0 and 2 as the decompressed point assembles them (status,
// reflectance, sync, distance) with words 1 and 3 zero. Status values are cut to 1 bit in
// the compressed forms (their mark flag).
//
// Output: the messages, their frame bytes (with or without time stamps), a file of raw point
// words (ScanPtHwInterfUSB input), and numbered streams of a maximum size in a storage folder.
#include "bus/ScanPtHw.h"
#include "bus/ScanLineHw.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/base/String.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tz {
class RawScanPaths;
}

namespace kelvo::test {

enum class PointForm { SCN, CSD, CSE };

// Something out of the ordinary at (line, index): before the point of that nominal index, or
// at the line's end for index == pointsPerLine.
struct StreamEvent {
    enum Kind {
        ERR,      // an ERR message, payload one byte `value`
        CST,      // a CST message with the 16-bit word `value`
        INF,      // an INF message with the code `value`
        GPS,      // a GPS message with `text` and a zero byte
        MISSING,  // `value` points from `index` on are not sent
        SURPLUS,  // `value` extra points are sent before `index`
        SYNC,     // the point at `index` carries the sync bit
        STRAY,    // compressed forms: the byte `value` (0x05 when 0) before the point
        JUMP,     // distances from `index` on gain `value` (23-bit wrap)
        GARBAGE,  // `value` bytes that are no frame (never '!') before the next message
    };
    StreamEvent(Kind kind, uint32_t line, uint32_t index, uint32_t value = 0, std::string text = {})
        : kind(kind), line(line), index(index), value(value), text(std::move(text))
    {
    }

    Kind kind;
    uint32_t line = 0;
    uint32_t index = 0;
    uint32_t value = 0;
    std::string text;
};

struct SyntheticStreamConfig {
    uint32_t pointsPerLine = 40000;
    uint32_t lines = 10;
    PointForm form = PointForm::SCN;
    // At most 4095.
    uint32_t maxPointsPerMessage = 4095;
    uint64_t seed = 1;

    // Per (line, nominal index); random 23-bit distances and 12-bit reflectances by default.
    std::function<uint32_t(uint32_t, uint32_t)> distance;
    std::function<uint32_t(uint32_t, uint32_t)> reflectance;
    // 3 bits (1 bit in the compressed forms); 0 by default.
    std::function<uint32_t(uint32_t, uint32_t)> status;

    // Points at both ends of every line that look at the reference target.
    uint32_t referenceHead = 0;
    uint32_t referenceTail = 0;
    uint32_t referenceDistance = 100000;
    uint32_t referenceReflectance = 2000;

    // Words 1 and 3 from the host's forward model of this evaluation type, with the reference
    // offsets added (coarse offsets must be multiples of 512); zero without.
    std::optional<int> phaseEvaluationType;
    std::array<int32_t, 6> phaseOffsets{};

    // Horizontal encoder count (21 bits) at the start of the scan and at the end of each line.
    uint32_t startHorizontalCount = 1000;
    std::function<uint32_t(uint32_t)> horizontalCount;
    // ENC every k points (k, 2k, ... below pointsPerLine); 0: none.
    uint32_t encoderEvery = 0;
    bool drvPerLine = true;
    // Automation time at the end of each line (46 bits: 14 high, 32 low).
    std::function<uint64_t(uint32_t)> automationTime;
    bool extStorageFlag = false;
    // 6 bits.
    uint32_t signatureRevision = 5;

    std::vector<StreamEvent> events;
    // Messages sent after line k's end of line message (the camera's, say); their selection
    // byte is theirs.
    std::function<std::vector<Tz::VarnelBusLiteMessage>(uint32_t line)> afterLine;

    bool stamps = false;
    uint8_t selectionByte = 0;
    // An SCN message of another selection byte before every MIF (the filter must drop it).
    bool otherSelectionNoise = false;

    // When set, every message goes to it as soon as it is made (with the index of its line,
    // -1 for the scan's first message), and the stream keeps none: messages(), bytes(),
    // truth() and pointWordFile() stay empty, so a recording of any size needs the memory of
    // one message. GARBAGE events need the bytes and are refused.
    std::function<void(const Tz::VarnelBusLiteMessage&, int64_t line)> sink;
};

struct LineTruth {
    std::vector<Tz::ScanPtHwStage0> points;
    Tz::ScanPtHwStage0 reference;
    int32_t horEncoderFrom = 0;
    int32_t horEncoderTo = 0;
    uint64_t automationTimeFrom = 0;
    uint64_t automationTimeTo = 0;
    std::list<std::pair<uint32_t, uint32_t>> encoderMeasures;
    Tz::DualColorReferenceData dualColor;
    // INF codes by the number of points sent before them in the line.
    std::map<int32_t, uint16_t> infCodes;
    uint32_t signatureRevision = 0;
    // Points not sent (negative) or sent on top (positive).
    int32_t sentMinusNominal = 0;
};

class SyntheticStream {
public:
    explicit SyntheticStream(SyntheticStreamConfig config);

    const SyntheticStreamConfig& config() const noexcept { return config_; }
    const std::vector<Tz::VarnelBusLiteMessage>& messages() const noexcept { return messages_; }
    // The frames of all messages, with garbage where events put it.
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    const std::vector<LineTruth>& truth() const noexcept { return truth_; }

    // The uncompressed words of every line (points and the MIF words), little-endian, as a
    // point word file holds them.
    std::vector<uint8_t> pointWordFile() const;

    // The bytes as numbered data streams "DataStream<n>" of `paths` in the storage folder, each
    // at most maxStreamBytes long; the number of streams written (0 when one failed).
    uint32_t writeStreams(const Kr_1_1::String& folder, const Tz::RawScanPaths& paths, uint64_t maxStreamBytes) const;

    // The default random values, for tests that build expectations by hand.
    static uint32_t randomDistance(uint64_t seed, uint32_t line, uint32_t index);
    static uint32_t randomReflectance(uint64_t seed, uint32_t line, uint32_t index);

private:
    void build();
    void addMessage(Tz::VarnelBusLiteMessage message);
    void addWords(const std::vector<uint32_t>& words);

    SyntheticStreamConfig config_;
    std::vector<Tz::VarnelBusLiteMessage> messages_;
    std::vector<uint8_t> bytes_;
    std::vector<LineTruth> truth_;
    std::vector<uint32_t> words_;
    uint64_t messageCount_ = 0;
    int64_t line_ = -1;
    // Garbage to put before the next message.
    std::vector<uint8_t> pendingGarbage_;
};

// Empty when the parser's line equals the truth, else the first difference.
std::string describeDifference(const Tz::ScanLineHw<Tz::ScanPtHwStage0>& line, const LineTruth& truth);

// The words of a stage-0 point as the scanner sends them (classes set).
Tz::ScanPtHwStage0 makePoint(uint32_t distance, uint32_t reflectance12, uint32_t status, bool sync,
                             uint32_t word1 = 0, uint32_t word3 = 0);

// Payload pieces for hand-made messages.
// SCN: four words per point, word 2, word 3, word 0, word 1.
std::vector<uint8_t> scnPayload(const std::vector<Tz::ScanPtHwStage0>& points);
// The delta coding of the points in decoding order, totals starting at 0 (a sync point
// restarts them); the status travels as the mark flag.
std::vector<uint8_t> compressedBytes(const std::vector<Tz::ScanPtHwStage0>& points);
// Decoding-order bytes as CSD/CSE payload: 16-byte blocks, zero padded, each back to front.
std::vector<uint8_t> packBlocks(std::vector<uint8_t> bytes);
// An MIF payload with only a horizontal count and the two end words.
std::vector<uint8_t> endOfLinePayload(uint32_t horizontalCount);
// The point as the parser assembles a decompressed one.
Tz::ScanPtHwStage0 decompressedForm(const Tz::ScanPtHwStage0& point);

} // namespace kelvo::test
