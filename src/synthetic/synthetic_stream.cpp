/*
 * Generates a scanner's message stream line by line, together with the truth a parser should
 * recover from it. The constructor fills in unset callbacks and runs build(), which gathers points
 * into chunks, flushes each as an SCN, CSD or CSE message, slips events in between and closes each
 * line with a MIF message. Every message goes through addMessage(), which either hands it to the
 * sink or frames it into bytes_. With a sink, no bytes, words or line truths are kept.
 * describeDifference() then compares a parsed line with its LineTruth.
 */
#include "synthetic/synthetic_stream.h"
#include "synthetic/ByteSink.h"

#include "bus/MessageProcessors.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "core/RawScanPaths.h"

#include "host/base/DistanceEvaluationV5.h"
#include "host/storage/ZipExtStream.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace kelvo::test {

namespace {

// The SplitMix64 step. Each operation can be undone, so different inputs give different outputs,
// and the addition keeps 0 from mapping to 0.
uint64_t splitmix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// a and b fill separate halves of the word, so for one seed and salt no two (a, b) pairs collide.
// The salt keeps uses apart: 1 for distances, 2 for reflectances, 3 for garbage.
uint64_t hash3(uint64_t seed, uint32_t a, uint32_t b, uint32_t salt)
{
    return splitmix(splitmix(seed * 31 + salt) ^ (uint64_t(a) << 32 | b));
}

// Least significant byte first, whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t w)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(w >> (8 * k)));
}

void put16(std::vector<uint8_t>& out, uint16_t w)
{
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
}

Tz::VarnelBusLiteMessage message(const char* type, const std::vector<uint8_t>& payload, uint8_t selection)
{
    // The message length has 16 bits; without this test the cast below would cut a longer
    // payload's size.
    if (payload.size() > 0xFFFF)
        throw std::length_error("SyntheticStream: payload too long");
    Tz::VarnelBusLiteMessage m(type, static_cast<uint16_t>(payload.size()));
    if (!payload.empty())
        std::copy(payload.begin(), payload.end(), m.getData());
    m.setSelectionByte(selection);
    return m;
}

std::vector<uint8_t> wordBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words)
        put32(out, w);
    return out;
}

// Appends the SCN word order of a point: word 2, word 3, word 0, word 1.
void appendPointWords(std::vector<uint32_t>& out, const Tz::ScanPtHwStage0& p)
{
    out.push_back(p.getWord(2));
    out.push_back(p.getWord(3));
    out.push_back(p.getWord(0));
    out.push_back(p.getWord(1));
}

// One item of a compressed chunk: a point, or a stray byte.
struct CompressedItem {
    // Used only when stray is false; byte only when it is true.
    Tz::ScanPtHwStage0 point;
    bool stray = false;
    uint8_t byte = 0;
};

// The delta coding of one point after totals (distance, reflectance).
void encodePoint(std::vector<uint8_t>& out, const Tz::ScanPtHwStage0& p, int32_t& totalDist, int32_t& totalRefl)
{
    // A sync point restarts both totals, so its deltas are the absolute values, and flag 0x40 in
    // the reflectance byte marks it. Otherwise the totals carry over from the previous point, and
    // callers must pass points in order.
    const bool reset = p.isSync();
    if (reset)
        totalDist = totalRefl = 0;
    const int32_t dist = p.getDistance();
    const int32_t refl = p.getReflection12();
    const int32_t dd = dist - totalDist;
    const int32_t dr = refl - totalRefl;
    totalDist = dist;
    totalRefl = refl;
    // The shortest form that holds the signed delta is used, told apart by the first byte's top
    // bits: 6 bits in one byte (01), 14 in two (10), 22 in three (11). For example, -3 becomes 7D,
    // 1000 becomes 83 E8 and 100000 becomes C1 86 A0.
    if (dd >= -32 && dd <= 31) {
        out.push_back(uint8_t(0x40 | (dd & 0x3F)));
    } else if (dd >= -8192 && dd <= 8191) {
        out.push_back(uint8_t(0x80 | ((dd >> 8) & 0x3F)));
        out.push_back(uint8_t(dd));
    } else if (dd >= -(1 << 21) && dd < (1 << 21)) {
        out.push_back(uint8_t(0xC0 | ((dd >> 16) & 0x3F)));
        out.push_back(uint8_t(dd >> 8));
        out.push_back(uint8_t(dd));
    } else {
        // Larger deltas take four bytes: top bits 00 with 0x10 set, the sign in 0x20 and bits 24
        // to 26 of the delta below. 3000000 becomes 10 2D C6 C0.
        out.push_back(uint8_t(0x10 | (dd < 0 ? 0x20 : 0) | ((dd >> 24) & 7)));
        out.push_back(uint8_t(dd >> 16));
        out.push_back(uint8_t(dd >> 8));
        out.push_back(uint8_t(dd));
    }
    // Only the lowest status bit travels in this coding.
    const uint8_t flags = uint8_t((reset ? 0x40 : 0) | ((p.getStatus() & 1) ? 0x20 : 0));
    // Five signed bits fit in the flag byte; otherwise 0x80 announces a second byte and thirteen
    // bits in all, enough for any difference of two 12-bit values. Without flags, -5 becomes 1B
    // and 300 becomes 81 2C.
    if (dr >= -16 && dr <= 15) {
        out.push_back(uint8_t(flags | (dr & 0x1F)));
    } else {
        out.push_back(uint8_t(0x80 | flags | ((dr >> 8) & 0x1F)));
        out.push_back(uint8_t(dr));
    }
}

} // namespace

Tz::ScanPtHwStage0 makePoint(uint32_t distance, uint32_t reflectance12, uint32_t status, bool sync, uint32_t word1,
                             uint32_t word3)
{
    // Values are masked to their fields, so excess bits are dropped and cannot spill into
    // neighbouring ones: three status bits from bit 23, 12 of reflectance and, in word 2, 23 of
    // distance. Words 1 and 3 pass through as given.
    uint32_t w0 = 0x80000000u | (status & 7) << 23 | (reflectance12 & 0xFFF);
    if (sync)
        w0 |= Tz::ScanPtHwStage0::SYNC_BIT;
    return Tz::ScanPtHwStage0(w0, word1, 0xA0000000u | (distance & 0x7FFFFF), word3);
}

// Decoding-order bytes into 16-byte blocks, zero padded, each block written back to front.
std::vector<uint8_t> packBlocks(std::vector<uint8_t> bytes)
{
    // Rounds up to whole blocks: 17 bytes become 32, and none stay none. The padding follows the
    // data in decoding order, so after the reversal it sits at the front of the last block. A zero
    // cannot be taken for a point's first byte, as encodePoint() always sets 0x40, 0x80 or 0x10
    // there.
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    for (size_t b = 0; b < bytes.size(); b += 16)
        std::reverse(bytes.begin() + std::ptrdiff_t(b), bytes.begin() + std::ptrdiff_t(b + 16));
    return bytes;
}

// The point as the parser assembles a decompressed one.
Tz::ScanPtHwStage0 decompressedForm(const Tz::ScanPtHwStage0& p)
{
    // Keeps just what encodePoint() transmits: distance, reflectance, sync and one status bit.
    // Words 1 and 3 and the tag bits that makePoint() sets are absent.
    uint32_t w0 = (uint32_t(p.getStatus()) & 1) << 23 | p.getReflection12();
    if (p.isSync())
        w0 |= Tz::ScanPtHwStage0::SYNC_BIT;
    return Tz::ScanPtHwStage0(w0, 0, uint32_t(p.getDistance()), 0);
}

std::vector<uint8_t> scnPayload(const std::vector<Tz::ScanPtHwStage0>& points)
{
    std::vector<uint32_t> w;
    for (const Tz::ScanPtHwStage0& p : points)
        appendPointWords(w, p);
    return wordBytes(w);
}

std::vector<uint8_t> compressedBytes(const std::vector<Tz::ScanPtHwStage0>& points)
{
    std::vector<uint8_t> out;
    // Both totals start at zero, so the points are coded as the beginning of a line. The result is
    // in decoding order and still needs packBlocks() to become a payload.
    int32_t dist = 0, refl = 0;
    for (const Tz::ScanPtHwStage0& p : points)
        encodePoint(out, p, dist, refl);
    return out;
}

std::vector<uint8_t> endOfLinePayload(uint32_t horizontalCount)
{
    // The same 0xC4000000 word and count that build() places inside a MIF message, filled up to
    // four words. The count is not masked here.
    return wordBytes({0xC4000000u, horizontalCount, 0xFFFFFFFFu, 0xFFFFFFFFu});
}

// Depends only on seed, line and index, so any single point can be recomputed without replaying
// the stream. The mask keeps the 23 bits that makePoint() stores.
uint32_t SyntheticStream::randomDistance(uint64_t seed, uint32_t line, uint32_t index)
{
    return uint32_t(hash3(seed, line, index, 1)) & 0x7FFFFF;
}

uint32_t SyntheticStream::randomReflectance(uint64_t seed, uint32_t line, uint32_t index)
{
    return uint32_t(hash3(seed, line, index, 2)) & 0xFFF;
}

SyntheticStream::SyntheticStream(SyntheticStreamConfig config) : config_(std::move(config))
{
    // An uncompressed point takes 16 bytes: 4095 of them make 65520, while 4096 would make 65536
    // and exceed the 16-bit message length.
    if (config_.maxPointsPerMessage == 0 || config_.maxPointsPerMessage > 4095)
        throw std::invalid_argument("SyntheticStream: 1 to 4095 points per message");
    const uint64_t seed = config_.seed;
    // The default callbacks capture plain values, not this object or its config.
    if (!config_.distance)
        config_.distance = [seed](uint32_t l, uint32_t i) { return randomDistance(seed, l, i); };
    if (!config_.reflectance)
        config_.reflectance = [seed](uint32_t l, uint32_t i) { return randomReflectance(seed, l, i); };
    if (!config_.status)
        config_.status = [](uint32_t, uint32_t) { return 0u; };
    if (!config_.horizontalCount) {
        const uint32_t start = config_.startHorizontalCount;
        config_.horizontalCount = [start](uint32_t l) { return (start + (l + 1) * 1000u) & 0x1FFFFF; };
    }
    // The 3 in the upper half makes sure that both time words of the MIF message carry something.
    if (!config_.automationTime)
        config_.automationTime = [](uint32_t l) { return (uint64_t(3) << 32) + 1000000ull + uint64_t(l) * 12345; };
    if (config_.sink)
        for (const StreamEvent& e : config_.events)
            if (e.kind == StreamEvent::GARBAGE)
                throw std::invalid_argument("SyntheticStream: GARBAGE events need the stream's bytes, not a sink");
    // Must come after the defaults, because build() calls these callbacks without testing them.
    build();
}

void SyntheticStream::addMessage(Tz::VarnelBusLiteMessage m)
{
    // Stamps run 1000, 1007, 1014 and so on, following the count of all messages, whatever their
    // type.
    if (config_.stamps)
        m.setTime(static_cast<uint32_t>(1000 + 7 * messageCount_));
    ++messageCount_;
    if (config_.sink) {
        config_.sink(m, line_);
        return;
    }
    // Garbage waits here until the next message, which puts it between two frames.
    bytes_.insert(bytes_.end(), pendingGarbage_.begin(), pendingGarbage_.end());
    pendingGarbage_.clear();
    ByteSink collector(bytes_);
    Tz::VarnelBusLiteMarshaller marshaller(collector);
    marshaller.setWriteTimeStamps(config_.stamps);
    if (!marshaller.marshall(m))
        throw std::runtime_error("SyntheticStream: a message could not be framed");
    messages_.push_back(std::move(m));
}

void SyntheticStream::build()
{
    const SyntheticStreamConfig& c = config_;
    const bool compressed = c.form != PointForm::SCN;
    const char* pointType = c.form == PointForm::SCN ? "SCN" : c.form == PointForm::CSD ? "CSD" : "CSE";
    const uint8_t sel = c.selectionByte;

    // The two phase words of a point, both zero when no evaluation type is configured. The first
    // phase keeps its low 14 bits; the other five are reduced to 8 bits by dropping the lowest 9,
    // so 5120 becomes 10.
    const auto phaseWords = [&](uint32_t distance, uint32_t& w1, uint32_t& w3) {
        w1 = w3 = 0;
        if (!c.phaseEvaluationType)
            return;
        const auto p = Tz::DistanceEvaluationV5::forwardModel(distance, *c.phaseEvaluationType, c.phaseOffsets);
        if (!p)
            throw std::invalid_argument("SyntheticStream: no forward model for that evaluation type");
        const auto coarse = [&](int i) { return uint32_t((*p)[i]) >> 9 & 0xFF; };
        w1 = (uint32_t((*p)[0]) & 0x3FFF) | coarse(1) << 15 | coarse(2) << 24;
        w3 = coarse(3) | coarse(4) << 8 | coarse(5) << 16;
    };

    // The scan's start count.
    {
        // The start count travels in an SCN message even when the points are compressed. It goes
        // to the word list too, so that this list begins as the stream does.
        std::vector<uint32_t> w = {0xC4000000u, c.startHorizontalCount & 0x1FFFFF};
        addWords(w);
        addMessage(message("SCN", wordBytes(w), sel));
    }

    // Each line's truth starts where the previous one ended; the first starts at the scan's start
    // count and at time 0.
    uint32_t previousCount = c.startHorizontalCount & 0x1FFFFF;
    uint64_t previousAutomation = 0;
    std::vector<StreamEvent> events = c.events;
    // A stable sort, so events at the same line and index keep their configured order.
    std::stable_sort(events.begin(), events.end(),
                     [](const StreamEvent& a, const StreamEvent& b) { return a.line < b.line || (a.line == b.line && a.index < b.index); });
    // Runs on through the whole stream, so two garbage events in one line get different bytes.
    uint64_t garbageCounter = 0;

    for (uint32_t line = 0; line < c.lines; ++line) {
        line_ = line;
        const uint32_t n = c.pointsPerLine;
        LineTruth t;
        t.horEncoderFrom = static_cast<int32_t>(previousCount);
        const uint32_t count = c.horizontalCount(line) & 0x1FFFFF;
        t.horEncoderTo = static_cast<int32_t>(count);
        t.automationTimeFrom = previousAutomation;
        // Cut to the 14 + 32 bits that the MIF message can carry, so truth and message agree.
        const uint64_t automation = c.automationTime(line) & ((uint64_t(0x3FFF) << 32) | 0xFFFFFFFFull);
        t.automationTimeTo = automation;
        t.signatureRevision = c.signatureRevision & 0x3F;

        std::vector<const StreamEvent*> lineEvents;
        for (const StreamEvent& e : events)
            if (e.line == line)
                lineEvents.push_back(&e);

        // Chunk of the point message being filled.
        std::vector<uint32_t> scnWords;
        std::vector<CompressedItem> items;
        uint32_t chunkPoints = 0;
        // These totals live for a whole line: flush() leaves them alone, so the first point of a
        // later chunk is coded against the last point of the one before.
        int32_t totalDist = 0, totalRefl = 0;
        int32_t sent = 0;

        const auto flush = [&] {
            // Both are tested because a chunk may hold stray bytes and no point.
            if (chunkPoints == 0 && items.empty())
                return;
            if (compressed) {
                std::vector<uint8_t> bytes;
                for (const CompressedItem& item : items) {
                    if (item.stray)
                        bytes.push_back(item.byte);
                    else
                        encodePoint(bytes, item.point, totalDist, totalRefl);
                }
                addMessage(message(pointType, packBlocks(std::move(bytes)), sel));
            } else {
                addMessage(message("SCN", wordBytes(scnWords), sel));
            }
            scnWords.clear();
            items.clear();
            chunkPoints = 0;
        };
        const auto sendPoint = [&](const Tz::ScanPtHwStage0& p) {
            // Flushing before the point is added keeps a chunk within the limit. A chunk that is
            // exactly full waits for the next point, an event or the flush at the line's end.
            if (chunkPoints == c.maxPointsPerMessage)
                flush();
            // The word list gets the full point in every form, while the truth of a compressed
            // line gets only what survives the coding.
            if (!c.sink)
                appendPointWords(words_, p);
            if (compressed) {
                CompressedItem item;
                item.point = p;
                items.push_back(item);
                if (!c.sink)
                    t.points.push_back(decompressedForm(p));
            } else {
                appendPointWords(scnWords, p);
                if (!c.sink)
                    t.points.push_back(p);
            }
            ++chunkPoints;
            ++sent;
        };
        const auto pointAt = [&](uint32_t index, bool sync, int64_t jump) {
            // Written as a sum because n - referenceTail would wrap around for a tail longer than
            // the line. With a tail set, surplus points, whose index is n or more, also count as
            // reference.
            const bool reference = index < c.referenceHead || (c.referenceTail > 0 && index + c.referenceTail >= n);
            uint32_t d = reference ? c.referenceDistance : c.distance(line, index);
            const uint32_t r = reference ? c.referenceReflectance : c.reflectance(line, index);
            // Signed 64-bit arithmetic lets a jump be negative; the mask then wraps it to 23 bits,
            // so 5 with a jump of -10 becomes 0x7FFFFB.
            d = uint32_t(int64_t(d) + jump) & 0x7FFFFF;
            uint32_t status = c.status(line, index) & 7;
            if (compressed)
                status &= 1;
            uint32_t w1, w3;
            // Taken after the jump, so phases and distance describe the same point.
            phaseWords(d, w1, w3);
            return makePoint(d, r, status, sync, w1, w3);
        };

        // Jumps add up and last until the end of the line.
        int64_t jump = 0;
        uint32_t missingUntil = 0;
        // One pass more than there are points, so that events at index n come after the last
        // point. The test behind the switch leaves before a point is sent.
        for (uint32_t index = 0; index <= n; ++index) {
            bool sync = index == 0;
            // Events act before the point at their index. Those that send a message flush first,
            // so it lands between the right points.
            for (const StreamEvent* e : lineEvents) {
                if (e->index != index)
                    continue;
                switch (e->kind) {
                case StreamEvent::ERR:
                    flush();
                    addMessage(message("ERR", {uint8_t(e->value)}, sel));
                    break;
                case StreamEvent::CST: {
                    flush();
                    std::vector<uint8_t> p;
                    put16(p, uint16_t(e->value));
                    addMessage(message("CST", p, sel));
                    break;
                }
                case StreamEvent::INF: {
                    flush();
                    std::vector<uint8_t> p;
                    put16(p, uint16_t(e->value));
                    addMessage(message("INF", p, sel));
                    // Recorded under the number of points sent so far, which differs from index
                    // after missing or surplus points. Code 0 leaves no entry, and a later code at
                    // the same place replaces the earlier one.
                    if (uint16_t(e->value) != 0)
                        t.infCodes[sent] = uint16_t(e->value);
                    break;
                }
                case StreamEvent::GPS: {
                    flush();
                    std::vector<uint8_t> p(e->text.begin(), e->text.end());
                    // The text is sent with a closing zero byte.
                    p.push_back(0);
                    addMessage(message("GPS", p, sel));
                    break;
                }
                // Index 10 with value 3 drops points 10, 11 and 12. Overlapping gaps merge through
                // the maximum and are not added up.
                case StreamEvent::MISSING: missingUntil = std::max(missingUntil, index + e->value); break;
                case StreamEvent::SURPLUS:
                    // The extra points are inserted at the event's place but take their values
                    // from indices n, n + 1 and so on, past the nominal ones.
                    for (uint32_t k = 0; k < e->value; ++k)
                        sendPoint(pointAt(n + k, false, jump));
                    break;
                case StreamEvent::SYNC: sync = true; break;
                case StreamEvent::STRAY:
                    if (compressed) {
                        CompressedItem item;
                        item.stray = true;
                        // Value 0 selects 0x05, which has none of the bits that mark a point's
                        // first byte. Strays do not count towards the chunk's limit, and SCN
                        // streams ignore them.
                        item.byte = e->value ? uint8_t(e->value) : uint8_t(0x05);
                        items.push_back(item);
                    }
                    break;
                // Read as signed: 0xFFFFFFF6 means -10.
                case StreamEvent::JUMP: jump += int64_t(int32_t(e->value)); break;
                case StreamEvent::GARBAGE:
                    flush();
                    for (uint32_t k = 0; k < e->value; ++k) {
                        uint8_t b = uint8_t(hash3(c.seed, line, uint32_t(garbageCounter++), 3));
                        // No '!' ever appears in the garbage; a space takes its place.
                        pendingGarbage_.push_back(b == '!' ? uint8_t(0x20) : b);
                    }
                    break;
                }
            }
            if (index == n)
                break;
            if (c.encoderEvery > 0 && index > 0 && index % c.encoderEvery == 0) {
                flush();
                // Interpolates linearly between the line's two counts: from 0 to 1000 over 400
                // points, index 100 gives 250. The arithmetic is signed so that the count may also
                // fall.
                const uint32_t value = uint32_t(int64_t(t.horEncoderFrom) +
                                                (int64_t(t.horEncoderTo) - t.horEncoderFrom) * index / int64_t(n)) &
                                       0x1FFFFF;
                std::vector<uint8_t> p;
                put32(p, value);
                put32(p, index);
                addMessage(message("ENC", p, sel));
                t.encoderMeasures.emplace_back(value, index);
            }
            // Tested only now, so events and encoder messages still go out at indices whose points
            // are missing.
            if (index < missingUntil)
                continue;
            sendPoint(pointAt(index, sync, jump));
        }
        flush();
        // Surplus points minus missing ones; stray bytes do not count.
        t.sentMinusNominal = sent - int32_t(n);

        if (c.drvPerLine) {
            std::vector<uint8_t> p;
            std::array<uint16_t, 6> v{};
            for (int k = 0; k < 6; ++k)
                v[k] = uint16_t(line * 6 + k + 100);
            const uint32_t raw = (16384u + line * 1000u) & 0xFFFFFF;
            for (int k = 0; k < 4; ++k)
                put16(p, v[k]);
            p.push_back(uint8_t(raw));
            p.push_back(uint8_t(raw >> 8));
            p.push_back(uint8_t(raw >> 16));
            put16(p, v[4]);
            put16(p, v[5]);
            addMessage(message("DRV", p, sel));
            t.dualColor.values = v;
            t.dualColor.floatValue = static_cast<float>(raw * 6.103515625e-05);
        }
        // Sent under the next selection byte and left out of the words and the truth, so a parser
        // reading sel must skip it.
        if (c.otherSelectionNoise) {
            std::vector<uint32_t> w;
            appendPointWords(w, makePoint(1, 1, 0, true));
            addMessage(message("SCN", wordBytes(w), uint8_t(sel + 1)));
        }

        uint32_t rw1, rw3;
        phaseWords(c.referenceDistance, rw1, rw3);
        t.reference = Tz::ScanPtHwStage0(0xCC000000u | (c.referenceReflectance & 0xFFF), rw1,
                                         0xEC000000u | (c.referenceDistance & 0x7FFFFF), rw3);
        const uint32_t high = uint32_t(automation >> 32) & 0x3FFF;
        // The upper time bits sit above the flag in bit 0: with the default time's 3 and no flag
        // the word is 0xC8000006. The reference follows in word order 0, 1, 2, 3, unlike the
        // points' 2, 3, 0, 1.
        std::vector<uint32_t> mif = {0xC8000000u | high << 1 | (c.extStorageFlag ? 1u : 0u),
                                     uint32_t(automation),
                                     t.reference.getWord(0),
                                     t.reference.getWord(1),
                                     t.reference.getWord(2),
                                     t.reference.getWord(3),
                                     0xC4000000u,
                                     count,
                                     0xF8000000u | (c.signatureRevision & 0x3F) << 20,
                                     0,
                                     0xFFFFFFFFu,
                                     0xFFFFFFFFu};
        addWords(mif);
        addMessage(message("MIF", wordBytes(mif), sel));
        // These messages are stamped and framed like the others, but enter neither the word list
        // nor the truth.
        if (c.afterLine)
            for (Tz::VarnelBusLiteMessage& m : c.afterLine(line))
                addMessage(std::move(m));

        previousCount = count;
        previousAutomation = automation;
        if (!c.sink)
            truth_.push_back(std::move(t));
    }
    bytes_.insert(bytes_.end(), pendingGarbage_.begin(), pendingGarbage_.end());
    pendingGarbage_.clear();
}

void SyntheticStream::addWords(const std::vector<uint32_t>& words)
{
    if (!config_.sink)
        words_.insert(words_.end(), words.begin(), words.end());
}

// The start count, points and MIF contents as little-endian words without message framing; empty
// when a sink was used.
std::vector<uint8_t> SyntheticStream::pointWordFile() const { return wordBytes(words_); }

uint32_t SyntheticStream::writeStreams(const Kr_1_1::String& folder, const Tz::RawScanPaths& paths,
                                       uint64_t maxStreamBytes) const
{
    // A step of zero would never advance the loop below.
    if (maxStreamBytes == 0)
        return 0;
    uint32_t n = 0;
    // Cuts by size alone, so a message may continue in the next file: 2500 bytes with a limit of
    // 1000 give files of 1000, 1000 and 500.
    for (uint64_t pos = 0; pos < bytes_.size(); pos += maxStreamBytes, ++n) {
        const uint64_t len = std::min<uint64_t>(maxStreamBytes, bytes_.size() - pos);
        Tz::ZipExtOStream out(Tz::StgName(folder), Tz::StgName(paths.getDataStreamPath(static_cast<int32_t>(n))));
        out.write(reinterpret_cast<const char*>(bytes_.data() + pos), static_cast<std::streamsize>(len));
        // 0 reports the failure, though files already written stay. An empty stream also returns
        // 0.
        if (!out.close())
            return 0;
    }
    return n;
}

// Returns an empty string when the line matches. A wrong point count or the first wrong point ends
// the comparison at once; the later differences are collected into one text. signatureRevision and
// sentMinusNominal are not compared.
std::string describeDifference(const Tz::ScanLineHw<Tz::ScanPtHwStage0>& line, const LineTruth& truth)
{
    std::ostringstream os;
    const auto words = [](const Tz::ScanPtHwStage0& p) {
        std::ostringstream s;
        s << std::hex << p.getWord(0) << ' ' << p.getWord(1) << ' ' << p.getWord(2) << ' ' << p.getWord(3);
        return s.str();
    };
    // Both sizes must match before the loop below may index the two vectors together.
    if (line.numberOfPoints != truth.points.size() || line.points.size() != truth.points.size()) {
        os << "points: " << line.numberOfPoints << " (vector " << line.points.size() << "), want "
           << truth.points.size();
        return os.str();
    }
    for (size_t k = 0; k < truth.points.size(); ++k)
        if (!(line.points[k] == truth.points[k])) {
            os << "point " << k << ": " << words(line.points[k]) << ", want " << words(truth.points[k]);
            return os.str();
        }
    if (!(line.referenceData == truth.reference))
        os << "reference: " << words(line.referenceData) << ", want " << words(truth.reference) << "; ";
    if (line.horEncoderFrom != truth.horEncoderFrom || line.horEncoderTo != truth.horEncoderTo)
        os << "encoder " << line.horEncoderFrom << ".." << line.horEncoderTo << ", want " << truth.horEncoderFrom
           << ".." << truth.horEncoderTo << "; ";
    if (line.automationTimeFrom.QuadPart != truth.automationTimeFrom ||
        line.automationTimeTo.QuadPart != truth.automationTimeTo)
        os << "automation " << line.automationTimeFrom.QuadPart << ".." << line.automationTimeTo.QuadPart << ", want "
           << truth.automationTimeFrom << ".." << truth.automationTimeTo << "; ";
    if (line.encoderMeasures != truth.encoderMeasures)
        os << "encoder measures: " << line.encoderMeasures.size() << ", want " << truth.encoderMeasures.size()
           << "; ";
    if (!(line.dualColorReferenceData == truth.dualColor))
        os << "dual colour data differ; ";
    // The parsed flags are packed back into a number, bit b for flag b, and the expected codes are
    // cut to the same 12 bits, so higher bits of an INF code cannot cause a difference.
    std::map<int32_t, uint16_t> codes;
    for (const auto& [index, flags] : line.errorFlags) {
        uint16_t code = 0;
        for (size_t b = 0; b < 12; ++b)
            code = uint16_t(code | (flags[b] ? 1u << b : 0u));
        codes[index] = code;
    }
    std::map<int32_t, uint16_t> wantCodes;
    for (const auto& [index, code] : truth.infCodes)
        wantCodes[index] = uint16_t(code & 0xFFF);
    if (codes != wantCodes)
        os << "error flags: " << codes.size() << " entries, want " << wantCodes.size() << "; ";
    return os.str();
}

} // namespace kelvo::test
