// The scan line parser's rules: line framing, size checks, compressed data and side messages.
#include "../support/BusMessages.h"
#include "synthetic/synthetic_stream.h"

#include "bus/ScanlineParser.h"

#include "host/scanner/AppSettings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tz;
using kelvo::test::LineTruth;
using kelvo::test::makeMessage;
using kelvo::test::makePoint;
using kelvo::test::PointForm;
using kelvo::test::StreamEvent;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;
using Kr_1_1::String;

namespace {

// Points per line for most tests here. Several event positions depend on it: index 19 is the last
// point of a line, and a surplus event at N comes right after it.
constexpr uint32_t N = 20;

// Rows fill this by position, so the member order matters: {688, false} sets version and keep and
// leaves framed true. The defaults describe a framed parser at version 600 that drops lines whose
// size is too far off.
struct Init {
    int32_t version = 600;
    bool keep = false;
    bool framed = true;
};

struct Outcome {
    std::vector<ScanlineParser::LinePtr> lines;
    uint32_t errors = 0;
    std::vector<std::string> logTexts;
    bool allAccepted = true;
};

// Runs a whole stream through a fresh parser and collects what came out. The log capture is
// created before the parser, so texts from setup are recorded too. The outcome holds smart
// pointers to the lines, which therefore outlive the local parser.
Outcome parse(const SyntheticStream& stream, Init init)
{
    host::testkit::LogCapture log;
    ScanlineParser parser;
    parser.init(stream.config().pointsPerLine, init.framed, init.version, true, init.keep);
    Outcome out;
    // The result is combined with &= rather than &&, so a refused message does not stop the later
    // ones from being parsed.
    for (const VarnelBusLiteMessage& m : stream.messages())
        out.allAccepted &= parser.process(m);
    out.lines.assign(parser.finishedLines.begin(), parser.finishedLines.end());
    out.errors = parser.getNumErrors();
    for (const auto& r : log.records())
        out.logTexts.push_back(r.text.toUtf8());
    return out;
}

// At most 7 points go into one message, so a 20-point line is spread over at least three. The
// parser therefore has to keep its position, and for compressed data its running totals, from one
// message to the next.
SyntheticStreamConfig small(PointForm form, std::vector<StreamEvent> events)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = N;
    c.lines = 3;
    c.form = form;
    c.maxPointsPerMessage = 7;
    c.events = std::move(events);
    return c;
}

// Compares whole texts, so a message that differs only in its number, such as -10 instead of -11,
// is not counted.
size_t countText(const Outcome& o, const std::string& text)
{
    size_t n = 0;
    for (const std::string& t : o.logTexts)
        n += t == text;
    return n;
}

bool isFiller(const ScanPtHwStage0& p) { return p == ScanPtHwStage0(1u << 23, 0, 0, 0); }

// The sent points of a line, padded with filler points to N.
std::vector<ScanPtHwStage0> paddedTruth(const LineTruth& t)
{
    // Padding goes at the end, not at the gap where points are missing. A line with surplus points
    // stays longer than N, so this helper suits short lines.
    std::vector<ScanPtHwStage0> p = t.points;
    while (p.size() < N)
        p.push_back(ScanPtHwStage0(1u << 23, 0, 0, 0));
    return p;
}

} // namespace

// Each row: a stream of 3 lines of 20 points with events, how the parser is set up, and what
// comes out.
TEST(ScanlineParser, LineRules)
{
    struct Row {
        const char* what;
        PointForm form;
        std::vector<StreamEvent> events;
        Init init;
        std::vector<uint32_t> keptLines;  // stream lines that come out, in order
        uint32_t errors;
        std::vector<std::string> logs;  // each exactly once
    };
    // The rows with missing points bracket the size tolerance: up to and including version 688,
    // ten points may be missing and are filled up; from 689 on, a difference of one is already too
    // much. What happens beyond the tolerance depends on keep: the line is either dropped with one
    // error, or comes out marked invalid without an error.
    const std::vector<Row> rows = {
        {"clean", PointForm::SCN, {}, {}, {0, 1, 2}, 0, {}},
        {"clean compressed", PointForm::CSD, {}, {}, {0, 1, 2}, 0, {}},
        {"3 missing at 600: filler points",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 5, 3}},
         {},
         {0, 1, 2},
         0,
         {"Mismatch number of points in scanline by -3"}},
        {"11 missing at 600, not kept: dropped",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 5, 11}},
         {},
         {0, 2},
         1,
         {"Scanline was filtered because of size mismatch: -11"}},
        // The tolerance's edges: 10 points at sensor version 688.
        {"10 missing at 688: filler points",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 5, 10}},
         {688, false},
         {0, 1, 2},
         0,
         {"Mismatch number of points in scanline by -10"}},
        {"11 missing at 688, not kept: dropped",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 5, 11}},
         {688, false},
         {0, 2},
         1,
         {"Scanline was filtered because of size mismatch: -11"}},
        {"10 missing at 689, not kept: dropped",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 5, 10}},
         {689, false},
         {0, 2},
         1,
         {"Scanline was filtered because of size mismatch: -10"}},
        {"1 missing at 700, not kept: dropped",
         PointForm::CSD,
         {{StreamEvent::MISSING, 1, 19, 1}},
         {700, false},
         {0, 2},
         1,
         {"Scanline was filtered because of size mismatch: -1"}},
        {"1 missing at 700, kept: invalid",
         PointForm::SCN,
         {{StreamEvent::MISSING, 1, 19, 1}},
         {700, true},
         {0, 1, 2},
         0,
         {"Mismatch number of points in scanline by -1"}},
        {"points before the first sync are dropped",
         PointForm::SCN,
         {{StreamEvent::MISSING, 0, 0, 1}},
         {},
         {1, 2},
         0,
         {}},
        {"a mid-line sync restarts the line",
         PointForm::SCN,
         {{StreamEvent::SYNC, 1, 7}},
         {},
         {0, 1, 2},
         1,
         {"Unexpected sync in scan data", "Mismatch number of points in scanline by -7"}},
        {"a surplus point at 600 finishes its line",
         PointForm::SCN,
         {{StreamEvent::SURPLUS, 1, N, 1}},
         {},
         {0, 1, 2},
         1,
         {"Number of scanpoints exceeds expected", "Mismatch number of points in scanline by 1"}},
        {"a surplus point at 700, not kept: dropped",
         PointForm::CSD,
         {{StreamEvent::SURPLUS, 1, N, 1}},
         {700, false},
         {0, 2},
         2,
         {"Number of scanpoints exceeds expected", "Scanline was filtered because of size mismatch: 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const SyntheticStream stream(small(row.form, row.events));
        const Outcome out = parse(stream, row.init);
        EXPECT_TRUE(out.allAccepted);
        EXPECT_EQ(out.errors, row.errors);
        // This has to be an ASSERT: the loop below uses k as an index into keptLines, which would
        // run past its end if an extra line came out.
        ASSERT_EQ(out.lines.size(), row.keptLines.size());
        for (size_t k = 0; k < out.lines.size(); ++k) {
            const auto& line = *out.lines[k];
            const LineTruth& truth = stream.truth()[row.keptLines[k]];
            ASSERT_EQ(line.points.size(), N);
            EXPECT_EQ(line.numberOfPoints, N);
            // The point count alone does not reveal each change. A SYNC event cuts a line although
            // all its 20 points are sent, so the row's events are searched as well. Only lines
            // without any event are compared in full with the truth.
            const bool changed = truth.sentMinusNominal != 0 ||
                                 std::any_of(row.events.begin(), row.events.end(),
                                             [&](const StreamEvent& e) { return e.line == row.keptLines[k]; });
            if (!changed) {
                EXPECT_EQ(kelvo::test::describeDifference(line, truth), "");
                EXPECT_FALSE(line.invalid);
                EXPECT_EQ(line.sizeMismatch, 0);
            }
            // Lines after a changed one decode normally.
            EXPECT_EQ(line.horEncoderTo, truth.horEncoderTo);
        }
        for (const std::string& text : row.logs)
            EXPECT_EQ(countText(out, text), 1u) << text;
        // Together with the exact-once check above, equal totals mean that nothing but the listed
        // texts was logged. A clean row thus demands an empty log.
        EXPECT_EQ(out.logTexts.size(), row.logs.size());
    }
}

TEST(ScanlineParser, ChangedLinesInDetail)
{
    {
        // Three missing points become filler points at the end.
        const SyntheticStream s(small(PointForm::SCN, {{StreamEvent::MISSING, 1, 5, 3}}));
        const Outcome out = parse(s, {});
        const auto& line = *out.lines[1];
        EXPECT_EQ(line.sizeMismatch, -3);
        EXPECT_FALSE(line.invalid);
        EXPECT_EQ(line.points, paddedTruth(s.truth()[1]));
        EXPECT_TRUE(isFiller(line.points[17]) && isFiller(line.points[19]));
    }
    {
        // A kept mismatched line: every point gets status 1, the rest of the words stay.
        const SyntheticStream s(small(PointForm::SCN, {{StreamEvent::MISSING, 1, 19, 1}}));
        const Outcome out = parse(s, {700, true});
        const auto& line = *out.lines[1];
        EXPECT_TRUE(line.invalid);
        for (size_t k = 0; k < N; ++k) {
            EXPECT_EQ(line.points[k].getStatus(), 1) << k;
            ScanPtHwStage0 want = paddedTruth(s.truth()[1])[k];
            want.setStatus(1);
            EXPECT_EQ(line.points[k], want) << k;
        }
    }
    {
        // A mid-line sync: the points from the sync on start the line again.
        const SyntheticStream s(small(PointForm::CSD, {{StreamEvent::SYNC, 1, 7}}));
        const Outcome out = parse(s, {});
        const auto& line = *out.lines[1];
        const auto& sent = s.truth()[1].points;
        // The first 7 points are thrown away at the sync, which leaves 20 - 7 = 13. Sent point 7
        // becomes point 0, sent point 19 becomes point 12, and filler begins at index 13.
        for (size_t k = 0; k < 13; ++k)
            EXPECT_EQ(line.points[k], sent[7 + k]) << k;
        EXPECT_TRUE(isFiller(line.points[13]));
        EXPECT_EQ(line.sizeMismatch, -7);
    }
    {
        // A surplus point is dropped; the line keeps its first 20 points and says +1.
        const SyntheticStream s(small(PointForm::SCN, {{StreamEvent::SURPLUS, 1, N, 1}}));
        const Outcome out = parse(s, {});
        const auto& line = *out.lines[1];
        EXPECT_EQ(line.sizeMismatch, 1);
        // The truth lists all 21 sent points, so it is cut to the first N for the comparison.
        std::vector<ScanPtHwStage0> first(s.truth()[1].points.begin(), s.truth()[1].points.begin() + N);
        EXPECT_EQ(line.points, first);
    }
}

// Lines given back for reuse carry nothing of their last use: a parser that recycles every
// line as soon as it is taken gives the lines of one that never does. Two lines later a
// recycled line is in use again, so the plain lines reuse the ones with side data, a sync cut
// and missing or surplus points.
TEST(ScanlineParser, RecycledLinesAreLikeNewOnes)
{
    for (const PointForm form : {PointForm::SCN, PointForm::CSD}) {
        SyntheticStreamConfig c = small(form, {{StreamEvent::INF, 0, 4, 0x0F3},
                                                {StreamEvent::CST, 0, 9, 0x1234},
                                                {StreamEvent::MISSING, 1, 5, 3},
                                                {StreamEvent::SYNC, 2, 7},
                                                {StreamEvent::SURPLUS, 3, N, 2}});
        c.lines = 8;
        const SyntheticStream stream(c);
        // The reference run holds on to its lines until the end, so none of them can be reused
        // while it is parsing.
        const Outcome fresh = parse(stream, {700, true});

        ScanlineParser parser;
        parser.init(N, true, 700, true, true);
        std::vector<ScanLineHw<ScanPtHwStage0>> taken;
        for (const VarnelBusLiteMessage& m : stream.messages()) {
            parser.process(m);
            for (ScanlineParser::LinePtr& line : parser.finishedLines) {
                // The line is copied by value before it is given back. A stored pointer would
                // refer to an object that the parser soon fills with another line, and the
                // comparison would read the wrong data.
                taken.push_back(*line);
                parser.recycleLine(std::move(line));
            }
            // The pointers left in the list have been moved from. They must be gone before the
            // next message, or the loop would dereference and recycle them again.
            parser.finishedLines.clear();
        }
        // Equal counts are required first, since k indexes both lists. The fields are then
        // compared one by one, so a leftover in side data, encoder values, times or flags is named
        // by the check that fails.
        ASSERT_EQ(taken.size(), fresh.lines.size());
        for (size_t k = 0; k < taken.size(); ++k) {
            const ScanLineHw<ScanPtHwStage0>& a = taken[k];
            const ScanLineHw<ScanPtHwStage0>& b = *fresh.lines[k];
            EXPECT_EQ(a.points, b.points) << k;
            EXPECT_EQ(a.errorFlags, b.errorFlags) << k;
            EXPECT_EQ(a.encoderMeasures, b.encoderMeasures) << k;
            EXPECT_EQ(a.referenceData, b.referenceData) << k;
            EXPECT_EQ(a.dualColorReferenceData, b.dualColorReferenceData) << k;
            EXPECT_EQ(a.horEncoderFrom, b.horEncoderFrom) << k;
            EXPECT_EQ(a.horEncoderTo, b.horEncoderTo) << k;
            EXPECT_EQ(a.automationTimeFrom.QuadPart, b.automationTimeFrom.QuadPart) << k;
            EXPECT_EQ(a.automationTimeTo.QuadPart, b.automationTimeTo.QuadPart) << k;
            EXPECT_EQ(a.invalid, b.invalid) << k;
            EXPECT_EQ(a.sizeMismatch, b.sizeMismatch) << k;
            EXPECT_EQ(a.numberOfPoints, b.numberOfPoints) << k;
        }
        // The side data did reach a line, so that reuse had something to forget.
        EXPECT_FALSE(fresh.lines[0]->errorFlags.empty() && fresh.lines[0]->encoderMeasures.empty());
    }
}

TEST(ScanlineParser, SideMessages)
{
    // One CST word can raise two errors: 0x9000 has bits 12 and 15 set, and each has its own text,
    // while 0x0FFF has neither and raises none. An INF of 0 also counts for nothing. With the one
    // ERR and the one non-zero INF this makes 1 + 2 + 1 = 4.
    SyntheticStreamConfig c = small(PointForm::SCN, {{StreamEvent::ERR, 0, 3, 1},
                                                     {StreamEvent::CST, 0, 4, 0x9000},
                                                     {StreamEvent::CST, 0, 4, 0x0FFF},
                                                     {StreamEvent::INF, 1, 6, 0x0805},
                                                     {StreamEvent::INF, 1, 8, 0},
                                                     {StreamEvent::GPS, 2, 2, 0, "$GPGGA,1"},
                                                     {StreamEvent::GPS, 2, 9, 0, ""}});
    c.encoderEvery = 5;
    const SyntheticStream s(c);
    host::testkit::LogCapture log;
    ScanlineParser parser;
    parser.init(N, true, 600, true, false);
    for (const VarnelBusLiteMessage& m : s.messages())
        EXPECT_TRUE(parser.process(m));
    ASSERT_EQ(parser.finishedLines.size(), 3u);
    size_t k = 0;
    for (const auto& line : parser.finishedLines)
        EXPECT_EQ(kelvo::test::describeDifference(*line, s.truth()[k++]), "") << k;
    // ERR, both CST bits, the non-zero INF.
    EXPECT_EQ(parser.getNumErrors(), 4u);
    EXPECT_TRUE(log.expectOne(1, String(L"Error while loading: ERR received"), String(L"Tz::ScanlineParser::process")));
    EXPECT_TRUE(log.expectOne(1, String(L"Error while loading CST: COLOR_GATEWAY_STATUS_PIXEL_FIFO_WAS_FULL_BIT"),
                              String(L"Tz::ScanlineParser::process")));
    EXPECT_TRUE(log.expectOne(1, String(L"Error while loading CST: COLOR_GATEWAY_STATUS_SCCB_REQUEST_BEFORE_LEGAL_BIT"),
                              String(L"Tz::ScanlineParser::process")));
    EXPECT_TRUE(log.expectOne(1, String(L"Error while loading INF: 2053"), String(L"Tz::ScanlineParser::process")));
    // The last line received only GPS events, which go to the parser's own list and leave no flags
    // on the line.
    const auto& flags = parser.finishedLines.back()->errorFlags;
    EXPECT_TRUE(flags.empty());
    const auto& line1 = **std::next(parser.finishedLines.begin());
    // Flags are stored under the point position at which the INF arrived, here 6. The code 0x0805
    // is 2053 in the log text and has bits 0, 2 and 11 set, the three that are checked.
    ASSERT_EQ(line1.errorFlags.count(6), 1u);
    EXPECT_TRUE(line1.errorFlags.at(6)[0] && line1.errorFlags.at(6)[2] && line1.errorFlags.at(6)[11]);
    // An empty GPS text is kept as an entry of its own, so the list has one element per GPS
    // message, in order of arrival.
    EXPECT_EQ(parser.getGPSData(), (std::list<String>{String(L"$GPGGA,1"), String(L"")}));
    EXPECT_EQ(parser.getSignatureRevision(), 5);
    EXPECT_EQ(log.records().size(), 4u);
}

TEST(ScanlineParser, ShortSideMessagesAreErrors)
{
    host::testkit::LogCapture log;
    ScanlineParser parser;
    parser.init(N, true, 600, true, false);
    // A single sync point opens a line, so the side messages below have a current line they could
    // write to. Without it, the checks for untouched side data would show little.
    parser.process(makeMessage("SCN", kelvo::test::scnPayload({makePoint(10, 10, 0, true)})));
    ASSERT_EQ(parser.getOutputState(), ScanlineParser::IN_LINE);
    // A copy, not a reference, so that a later change to the line cannot change the expected value
    // as well.
    const auto drvBefore = parser.getCurrentLine()->dualColorReferenceData;
    // Payloads that are too short for their type, including an empty one. Such a message still
    // returns true from process: it is counted and logged once, but not refused, and nothing from
    // it reaches the line.
    struct Row {
        const char* type;
        std::vector<uint8_t> payload;
    } rows[] = {{"ENC", {1, 2, 3, 4, 5, 6, 7}}, {"CST", {0x00}}, {"INF", {0x05}}, {"DRV", {1, 2, 3}}, {"INF", {}}};
    uint32_t errors = 0;
    for (const Row& row : rows) {
        EXPECT_TRUE(parser.process(makeMessage(row.type, row.payload)));
        EXPECT_EQ(parser.getNumErrors(), ++errors) << row.type;
    }
    EXPECT_TRUE(parser.getCurrentLine()->encoderMeasures.empty());
    EXPECT_TRUE(parser.getCurrentLine()->errorFlags.empty());
    EXPECT_EQ(parser.getCurrentLine()->dualColorReferenceData, drvBefore);
    EXPECT_EQ(log.count(1), 5u);
    // A GPS text without its zero byte ends at the payload's end; one with it, at the zero.
    parser.process(makeMessage("GPS", {'A', 'B'}));
    parser.process(makeMessage("GPS", {'C', 0, 'D'}));
    EXPECT_EQ(parser.getGPSData(), (std::list<String>{String(L"AB"), String(L"C")}));
    // An INF longer than its code word counts by that word.
    parser.process(makeMessage("INF", {0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(parser.getNumErrors(), errors + 1);
    ASSERT_EQ(parser.getCurrentLine()->errorFlags.count(1), 1u);
    EXPECT_TRUE(parser.getCurrentLine()->errorFlags.at(1)[0]);
    EXPECT_FALSE(parser.getCurrentLine()->errorFlags.at(1)[1]);
}

TEST(ScanlineParser, CompressedBlocks)
{
    using kelvo::test::compressedBytes;
    using kelvo::test::packBlocks;
    // Compressed points are coded as differences from the running totals, so the set mixes a small
    // step (5000 to 5003), a large one up to 4000000 and a large one back down to 0, with
    // reflectance going both ways.
    const std::vector<ScanPtHwStage0> points = {makePoint(5000, 100, 0, true), makePoint(5003, 90, 1, false),
                                                makePoint(4000000, 4095, 0, false), makePoint(0, 0, 0, false)};
    std::vector<ScanPtHwStage0> decoded;
    for (const auto& p : points)
        decoded.push_back(kelvo::test::decompressedForm(p));

    // Each call uses its own parser, so no totals carry over from an earlier case. The MIF ends
    // the line and its result is left out of ok. When no line came out the pointer is null, which
    // is why callers assert it before reading points.
    const auto runLine = [&](const std::vector<VarnelBusLiteMessage>& messages, uint32_t expected) {
        ScanlineParser parser;
        parser.init(expected, true, 600, true, false);
        bool ok = true;
        for (const auto& m : messages)
            ok &= parser.process(m);
        parser.process(makeMessage("MIF", kelvo::test::endOfLinePayload(7)));
        return std::make_pair(ok, parser.finishedLines.empty() ? ScanlineParser::LinePtr() : parser.finishedLines.front());
    };

    {
        // Zero bytes between points are skipped.
        const std::vector<uint8_t> bytes = compressedBytes(points);
        const std::vector<uint8_t> first = compressedBytes({points[0]});
        std::vector<uint8_t> spaced(first);
        spaced.push_back(0x00);
        spaced.push_back(0x00);
        // Taking the rest of bytes from first.size() on works because the first point is coded the
        // same way alone or in front of others: both start from the same totals.
        spaced.insert(spaced.end(), bytes.begin() + std::ptrdiff_t(first.size()), bytes.end());
        auto [ok, line] = runLine({makeMessage("CSD", packBlocks(spaced))}, 4);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->points, decoded);
    }
    {
        // 20 bytes are one block: a point in the last 4 bytes is not read.
        std::vector<uint8_t> payload = packBlocks(compressedBytes({points[0]}));
        // The single point fills one 16-byte block after packing, and these 4 bytes bring the
        // payload to 20, too few for a second block.
        const std::vector<uint8_t> extra = {0x00, 0x00, 0x01, 0x41};  // +1/+1, read back to front
        payload.insert(payload.end(), extra.begin(), extra.end());
        ASSERT_EQ(payload.size(), 20u);
        auto [ok, line] = runLine({makeMessage("CSE", payload)}, 1);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->points, std::vector<ScanPtHwStage0>{decoded[0]});
    }
    {
        // A point may straddle two messages at a block boundary; the totals carry over.
        const std::vector<uint8_t> bytes = compressedBytes(points);
        ASSERT_EQ(bytes.size(), 18u);
        // The split falls after byte 16 of 18, which leaves two bytes for the second message. The
        // last point steps down by 4000000, too much for two bytes, so its code begins in the
        // first message. The parser has to keep the unfinished part as well as the totals.
        auto [ok, line] = runLine({makeMessage("CSD", packBlocks({bytes.begin(), bytes.begin() + 16})),
                                   makeMessage("CSD", packBlocks({bytes.begin() + 16, bytes.end()}))},
                                  4);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->points, decoded);
    }
}

TEST(ScanlineParser, StrayBytesAndBadTotals)
{
    host::testkit::LogCapture log;
    SyntheticStreamConfig c = small(PointForm::CSD, {{StreamEvent::STRAY, 0, 4}, {StreamEvent::STRAY, 1, 9}});
    const SyntheticStream s(c);
    ScanlineParser parser;
    parser.init(N, true, 600, true, false);
    int refused = 0;
    // A refused message makes process return false, and negating that adds 1. Two strays give two
    // refusals, yet the text below is logged a single time because it appears once between inits.
    for (const auto& m : s.messages())
        refused += !parser.process(m);
    EXPECT_EQ(refused, 2);
    // No extra point: every line equals the truth.
    ASSERT_EQ(parser.finishedLines.size(), 3u);
    size_t k = 0;
    for (const auto& line : parser.finishedLines)
        EXPECT_EQ(kelvo::test::describeDifference(*line, s.truth()[k++]), "");
    EXPECT_TRUE(log.expectOne(1, String(L"Scandata decomp error"), String(L"Tz::ScanlineParser::process")));

    // A total that does not fit the 23-bit distance field fails the check.
    host::testkit::LogCapture log2;
    // Calling init again allows the once-only text to be logged anew; without it the count of 1 in
    // the second capture could not be reached.
    parser.init(N, true, 600, true, false);
    // The distance step is 0x07FFFFFF = 134217727, while 23 bits hold at most 8388607. The point
    // is refused instead of being cut to fit.
    const std::vector<uint8_t> bad = {0x10 | 0x07, 0xFF, 0xFF, 0xFF, 0x40};  // +2^27 - 1, sync
    EXPECT_FALSE(parser.process(makeMessage("CSD", kelvo::test::packBlocks(bad))));
    EXPECT_EQ(log2.count(1), 1u);
}

TEST(ScanlineParser, OnceOnlyTextsBetweenInits)
{
    host::testkit::LogCapture log;
    ScanlineParser parser;
    const std::vector<uint8_t> nonSync = kelvo::test::packBlocks({0x41, 0x01, 0x05, 0x41, 0x01, 0x05});
    // Three refused messages in each of two rounds make six occasions for each text, but two of
    // each are expected, one per init.
    for (int round = 0; round < 2; ++round) {
        parser.init(N, true, 600, true, false);
        for (int k = 0; k < 3; ++k)
            EXPECT_FALSE(parser.process(makeMessage("CSD", nonSync)));
    }
    // Once per init each.
    size_t decomp = 0, sync = 0;
    for (const auto& r : log.records()) {
        decomp += r.text == String(L"Scandata decomp error");
        // Matched by its beginning, because the text goes on with an index.
        sync += r.text.startsWith(String(L"Unexpected sync at index "));
    }
    EXPECT_EQ(decomp, 2u);
    EXPECT_EQ(sync, 2u);
    // Logging off: nothing is logged, errors still count.
    host::testkit::LogCapture quiet;
    parser.init(N, true, 600, false, false);
    parser.process(makeMessage("ERR", {1}));
    EXPECT_EQ(parser.getNumErrors(), 1u);
    EXPECT_TRUE(quiet.records().empty());
}

TEST(ScanlineParser, SyncFramed)
{
    ScanlineParser parser;
    EXPECT_EQ(parser.getMode(), ScanlineParser::SYNC_FRAMED);  // as constructed
    parser.init(3, false, 0, true, false);
    const auto p = [](uint32_t d, bool sync) { return makePoint(d, 1, 0, sync); };
    // The first point after init is point 0, sync or not; a sync point ends the line.
    parser.process(makeMessage("SCN", kelvo::test::scnPayload({p(1, false), p(2, false), p(3, true), p(4, false)})));
    ASSERT_EQ(parser.finishedLines.size(), 1u);
    EXPECT_EQ(parser.finishedLines.front()->points, (std::vector<ScanPtHwStage0>{p(1, false), p(2, false)}));
    // A full line ends with the point after its last.
    parser.process(makeMessage("SCN", kelvo::test::scnPayload({p(5, false), p(6, true)})));
    ASSERT_EQ(parser.finishedLines.size(), 2u);
    EXPECT_EQ(parser.finishedLines.back()->points,
              (std::vector<ScanPtHwStage0>{p(3, true), p(4, false), p(5, false)}));
    // A sync point on an empty line finishes nothing.
    parser.init(3, false, 0, true, false);
    parser.process(makeMessage("SCN", kelvo::test::scnPayload({p(7, true), p(8, false), p(9, true)})));
    ASSERT_EQ(parser.finishedLines.size(), 1u);
    EXPECT_EQ(parser.finishedLines.front()->points, (std::vector<ScanPtHwStage0>{p(7, true), p(8, false)}));
    EXPECT_EQ(parser.getNumErrors(), 0u);
}

TEST(ScanlineParser, LinesCutShortByCorruptSyncBitsKeepOnlyTheirPoints)
{
    // Compressed sync points take two bytes each; every one ends a line of 40,000 points.
    ScanlineParser parser;
    parser.init(40000, false, 600, false, false);
    const std::vector<ScanPtHwStage0> syncs(500, makePoint(0, 0, 0, true));
    parser.process(makeMessage("CSD", kelvo::test::packBlocks(kelvo::test::compressedBytes(syncs))));
    // The first sync starts a line and each of the other 499 ends the one before it, so the 500th
    // point is still in progress.
    ASSERT_EQ(parser.finishedLines.size(), 499u);
    // Capacity is summed rather than size, since it is what takes memory. Each line needs room for
    // its one point, so a total of 499 means no line has room to spare. Keeping full buffers would
    // hold 499 x 40000 = 19960000 points for about 1000 bytes of input.
    size_t held = 0;
    for (const auto& line : parser.finishedLines)
        held += line->points.capacity();
    EXPECT_EQ(held, 499u);
    // The line in progress is a full line again, untouched beyond its one point.
    const auto& current = parser.getCurrentLine()->points;
    // Trimming the finished lines must not affect the next one: the parser writes into a buffer of
    // the full expected length, with default points where nothing has arrived.
    ASSERT_EQ(current.size(), 40000u);
    EXPECT_EQ(current[0], kelvo::test::decompressedForm(syncs[0]));
    EXPECT_EQ(current[1], ScanPtHwStage0());
    EXPECT_EQ(current[39999], ScanPtHwStage0());
}

TEST(ScanlineParser, NoRoomForPoints)
{
    // An expected count of 0: every point is a surplus point, nothing is written.
    for (bool framed : {true, false}) {
        host::testkit::LogCapture log;
        ScanlineParser parser;
        parser.init(0, framed, 600, true, false);
        parser.process(makeMessage("SCN", kelvo::test::scnPayload({makePoint(1, 1, 0, true), makePoint(2, 1, 0, false)})));
        parser.process(makeMessage("CSD", kelvo::test::packBlocks(kelvo::test::compressedBytes({makePoint(1, 1, 0, true)}))));
        parser.process(makeMessage("MIF", kelvo::test::endOfLinePayload(1)));
        // A lower bound, because the two framing modes need not reach the same total. The loop
        // below likewise accepts having no finished line, but whatever comes out must have no
        // points.
        EXPECT_GE(parser.getNumErrors(), 2u) << framed;
        for (const auto& line : parser.finishedLines)
            EXPECT_TRUE(line->points.empty());
    }
}

TEST(ScanlineParser, ReferencePhaseLog)
{
    auto settings = host::testkit::makeAppSettings();
    settings->set<bool>(AppInterface::LOG_REFERENCE_DATA, true);
    // The settings have to be in place before the parser is built: the flag is already true here,
    // before init has run. With null settings, further down, a new parser has it off.
    host::testkit::AppSettingsScope scope(settings);
    ScanlineParser parser;
    EXPECT_TRUE(parser.getLogRefPhases());
    parser.init(1, true, 600, true, false);
    host::testkit::LogCapture log;
    // The phases are unpacked as in a point: 100 as it is, 2 x 512 = 1024, 3 x 512 = 1536, then 5
    // x 512 = 2560 and 6 x 512 = 3072. Reflectance is halved, 0x0FFE (4094) to 2047, and the high
    // bits set in the first and third words do not show up in the logged values.
    const std::vector<uint32_t> mif = {0xCC000000u | 0x0FFE,
                                       (3u << 24) | (2u << 15) | 100u,
                                       0xEC000000u | 4242u,
                                       5u | 6u << 8,
                                       0xC4000000u,
                                       77,
                                       0xFFFFFFFF,
                                       0xFFFFFFFF};
    std::vector<uint8_t> payload;
    // Each word is written lowest byte first, independent of the byte order of the machine running
    // the test.
    for (uint32_t w : mif)
        for (int k = 0; k < 4; ++k)
            payload.push_back(uint8_t(w >> (8 * k)));
    // The expected count is 1, so this one point makes the line complete and the MIF can finish it
    // without a size mismatch.
    parser.process(makeMessage("SCN", kelvo::test::scnPayload({makePoint(1, 1, 0, true)})));
    parser.process(makeMessage("MIF", payload));
    ASSERT_EQ(parser.finishedLines.size(), 1u);
    EXPECT_TRUE(log.expectOne(7, String(L"Ref phases at hor=77 are 100,1024,1536,2560,3072, dist=4242 refl=2047"),
                              String(L"Tz::ScanlineParser::addFinishedScanline")));
    ScanlineParser off;
    host::testkit::AppSettingsScope none(nullptr);
    ScanlineParser noSettings;
    EXPECT_FALSE(noSettings.getLogRefPhases());
}

TEST(ScanlineParser, CopiesShareTheCurrentLine)
{
    ScanlineParser a;
    a.init(N, true, 600, true, false);
    a.process(makeMessage("SCN", kelvo::test::scnPayload({makePoint(1, 1, 0, true)})));
    // Copying duplicates the state and the point count but not the line: both parsers hold the
    // same object. A copy is therefore no independent snapshot of the points, and what one parser
    // writes to that line is visible through the other.
    ScanlineParser b(a);
    EXPECT_EQ(b.getCurrentLine().get(), a.getCurrentLine().get());
    EXPECT_EQ(b.getPointCount(), 1u);
    EXPECT_EQ(b.getOutputState(), ScanlineParser::IN_LINE);
}

// ---------------------------------------------------------------------------------------------

TEST(ScanlineParserV2, FramedIgnoresDataUntilItsFirstMif)
{
    const SyntheticStream s(small(PointForm::SCN, {}));
    ScanlineParserV2 parser;
    parser.init(N, true, 0, false);
    // A framed parser begins as if its line were already full. Points are dropped in that state
    // until a MIF opens a new line, which is how a start in the middle of a line is skipped.
    EXPECT_TRUE(parser.isLineFull());
    for (const auto& m : s.messages())
        EXPECT_TRUE(parser.process(m));
    // The first line's points came before the first MIF.
    ASSERT_EQ(parser.finishedLines.size(), 2u);
    EXPECT_EQ(parser.finishedLines.front()->points, s.truth()[1].points);
    EXPECT_EQ(parser.finishedLines.back()->points, s.truth()[2].points);
    EXPECT_EQ(parser.getLastHorEncoder(), s.truth()[2].horEncoderTo);
}

TEST(ScanlineParserV2, FullLinesAndRestarts)
{
    for (PointForm form : {PointForm::SCN, PointForm::CSD}) {
        SyntheticStreamConfig c = small(form, {{StreamEvent::SURPLUS, 1, N, 3}, {StreamEvent::SYNC, 2, 4}});
        const SyntheticStream s(c);
        ScanlineParserV2 parser;
        parser.init(N, true, 0, false);
        parser.process(makeMessage("MIF", kelvo::test::endOfLinePayload(0)));
        for (const auto& m : s.messages())
            parser.process(m);
        ASSERT_EQ(parser.finishedLines.size(), 2u);
        const auto& lines = parser.finishedLines;
        EXPECT_EQ(lines.front()->points, s.truth()[0].points);
        // Surplus points of line 1 are dropped up to its MIF.
        std::vector<ScanPtHwStage0> first20(s.truth()[1].points.begin(), s.truth()[1].points.begin() + N);
        EXPECT_EQ(lines.back()->points, first20);
        // Line 2 restarted at its mid-line sync and stayed short: not finished.
        EXPECT_EQ(parser.getNumErrors(), 1u);
        // The sync at index 4 discards 4 points and leaves 16. This parser adds no filler points,
        // so the MIF does not finish the line and the count still reads 16 after the stream ends.
        EXPECT_EQ(parser.getPointCount(), N - 4);
    }
    // Unframed: lines end only when full.
    ScanlineParserV2 unframed;
    unframed.init(2, false, 0, false);
    // The sync bit on the second point does not cut the line, which ends at its size of 2. The
    // third point is not counted towards a new line: the point count reads 0 afterwards.
    unframed.process(makeMessage("SCN", kelvo::test::scnPayload({makePoint(1, 1, 0, false), makePoint(2, 1, 0, true),
                                                                 makePoint(3, 1, 0, false)})));
    ASSERT_EQ(unframed.finishedLines.size(), 1u);
    EXPECT_EQ(unframed.finishedLines.front()->points.size(), 2u);
    EXPECT_EQ(unframed.getPointCount(), 0u);
}
