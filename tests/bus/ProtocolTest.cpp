/*
 * Turns messages into a byte stream with the marshaller and feeds the stream back to the
 * demarshaller in blocks of many sizes. Delivered messages must equal the originals wherever the
 * blocks are cut, because the reader keeps an unfinished frame until more bytes arrive. A frame is
 * a nine-byte header, the payload and a pad byte after an even payload, optionally with four stamp
 * bytes in front. Further tests put garbage and false headers between frames, look at the bytes
 * left over, and check refusals by the receiver. The log is captured where the reader has to stay
 * silent or report skipped bytes.
 */
#include "../support/BusMessages.h"

#include "bus/VarnelBusLiteProtocol.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include "host/testkit/FakeClock.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Tz::VarnelBusLiteDeMarshaller;
using Tz::VarnelBusLiteMarshaller;
using Tz::VarnelBusLiteMessage;
using kelvo::test::makeMessage;
using kelvo::test::payloadOf;
using kelvo::test::RecordingProcessor;
using kelvo::test::RecordingRawProcessor;
using kelvo::test::typeOf;

namespace {

// Returns the joined output of one marshaller for all messages. With stamps set, four stamp bytes
// precede each frame; otherwise the messages' times are left out of the stream.
std::vector<uint8_t> marshalAll(const std::vector<VarnelBusLiteMessage>& messages, bool stamps)
{
    RecordingRawProcessor raw;
    VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(stamps);
    for (const auto& m : messages)
        EXPECT_TRUE(writer.marshall(m));
    return raw.all;
}

// Feeds `bytes` in the given chunk sizes (the rest in one last call).
void feed(VarnelBusLiteDeMarshaller& reader, const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks)
{
    size_t at = 0;
    for (size_t c : chunks) {
        // Stops before the subtraction below could give an empty last chunk; the clamp then keeps
        // the position from passing the end.
        if (at >= bytes.size())
            break;
        c = std::min(c, bytes.size() - at);
        reader.process(c, bytes.data() + at);
        at += c;
    }
    if (at < bytes.size())
        reader.process(bytes.size() - at, bytes.data() + at);
}

::testing::AssertionResult sameMessages(const std::vector<VarnelBusLiteMessage>& want,
                                        const std::vector<VarnelBusLiteMessage>& got, bool stamps)
{
    // Comes first because the loop indexes both lists with the same k.
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "count " << got.size() << " instead of " << want.size();
    for (size_t k = 0; k < want.size(); ++k) {
        const auto& w = want[k];
        const auto& g = got[k];
        if (typeOf(w) != typeOf(g) || w.getSelectionByte() != g.getSelectionByte() ||
            w.getLength() != g.getLength() || payloadOf(w) != payloadOf(g))
            return ::testing::AssertionFailure() << "message " << k << " differs (" << typeOf(g) << ")";
        // With stamps the time must be set and equal; without them it must not be set at all, so a
        // stamp invented by the reader also counts as a difference.
        if (stamps ? !g.isTimeSet() || g.getTime() != w.getTime() : g.isTimeSet())
            return ::testing::AssertionFailure() << "stamp of message " << k << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The caller must keep from + count within the bytes. The text has a space after each byte,
// including the last.
std::string hexOf(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    return Tz::VarnelBusLiteToAsciiConverter::binToAsciiHex(bytes.data() + from, count).toUtf8();
}

} // namespace

TEST(BusProtocol, RoundTripIsChunkInvariant)
{
    for (bool stamps : {true, false}) {
        SCOPED_TRACE(stamps ? "with stamps" : "without stamps");
        const auto messages = kelvo::test::randomMessages(2000, stamps ? 11 : 12, stamps);
        const auto bytes = marshalAll(messages, stamps);
        host::testkit::LogCapture log;
        std::mt19937 rng(99);

        std::vector<std::vector<size_t>> plans;
        plans.push_back({bytes.size()});
        std::vector<size_t> random;
        // The step runs after the body, so random already has an element when back() is read. The
        // sizes may add up to more than the stream; feed clamps the last one.
        for (size_t total = 0; total < bytes.size(); total += random.back())
            random.push_back(1 + rng() % 70000);
        plans.push_back(random);

        for (const auto& plan : plans) {
            RecordingProcessor sink;
            sink.hook = [](const VarnelBusLiteMessage& m) {
                // A zero-length payload still points somewhere (it must not be read).
                EXPECT_NE(m.getData(), nullptr);
                // The payload still belongs to the reader during the call, so a processor that
                // wants to keep it needs its own copy.
                EXPECT_FALSE(m.ownsData());
                return true;
            };
            VarnelBusLiteDeMarshaller reader(sink);
            feed(reader, bytes, plan);
            EXPECT_TRUE(sameMessages(messages, sink.messages, stamps));
            EXPECT_EQ(reader.getResidualDataSize(), 0u);
        }

        // Tiny chunks over the small messages: every search runs out of data many times.
        std::vector<VarnelBusLiteMessage> small;
        for (const auto& m : messages)
            if (m.getLength() < 300 && small.size() < 300)
                small.push_back(m);
        const auto smallBytes = marshalAll(small, stamps);
        std::vector<size_t> tiny;
        // At most 13 bytes, which is one stamp plus one header, so no chunk can bring a stamped
        // frame with a payload in one go.
        for (size_t total = 0; total < smallBytes.size(); total += tiny.back())
            tiny.push_back(1 + rng() % 13);
        RecordingProcessor sink;
        VarnelBusLiteDeMarshaller reader(sink);
        feed(reader, smallBytes, tiny);
        EXPECT_TRUE(sameMessages(small, sink.messages, stamps));
        EXPECT_EQ(reader.getResidualDataSize(), 0u);

        EXPECT_TRUE(log.records().empty());
    }
}

TEST(BusProtocol, TenFramesSplitAtEveryByte)
{
    for (bool stamps : {true, false}) {
        SCOPED_TRACE(stamps ? "with stamps" : "without stamps");
        std::vector<VarnelBusLiteMessage> messages;
        for (int k = 0; k < 10; ++k) {
            // Messages 3 and 7 are empty, and the others have odd and even lengths, so frames with
            // and without a pad byte both occur. The payload bytes 0x30 to 0x39 contain neither
            // '!' nor '$' and cannot look like a header.
            std::vector<uint8_t> payload(k % 4 == 3 ? 0 : k + 1, uint8_t(0x30 + k));
            messages.push_back(makeMessage("ABC", payload, uint8_t(k)));
            messages.back().setTime(1000u * k + 7);
        }
        const auto bytes = marshalAll(messages, stamps);
        host::testkit::LogCapture log;
        // The two end values, 0 and the full size, deliver everything in one block; a split of 0
        // also makes a call with no bytes first.
        for (size_t split = 0; split <= bytes.size(); ++split) {
            RecordingProcessor sink;
            VarnelBusLiteDeMarshaller reader(sink);
            feed(reader, bytes, {split});
            ASSERT_TRUE(sameMessages(messages, sink.messages, stamps)) << "split at " << split;
            ASSERT_EQ(reader.getResidualDataSize(), 0u);
        }
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(BusProtocol, GarbageBeforeAHeader)
{
    // A frame with an odd payload (no pad), so the garbage count is exactly what is inserted.
    VarnelBusLiteMessage first = makeMessage("ONE", {0x11});
    first.setTime(5555);
    VarnelBusLiteMessage second = makeMessage("TWO", {0x22});
    const auto lead = marshalAll({first}, true);
    // The second frame carries no stamp of its own, so its time can come only from the first
    // message or from the garbage before it.
    const auto tail = marshalAll({second}, false);

    struct Row {
        std::vector<uint8_t> garbage;
        bool logged;
        int stamp;  // -1: cleared, 0: the first message's, else the value of the garbage
    };
    const std::vector<uint8_t> high = {0x81, 0x82, 0x83, 0x84};
    VarnelBusLiteMessage highStamp;
    // The expected time comes from the message class itself, so the table does not have to spell
    // out how four bytes make a time.
    highStamp.setTimeBytes(high.data());
    // Fewer than four bytes leave the first message's time in force. Four bytes with their top
    // bits set are read as a stamp; one byte without it, as 0x03, clears the time. Ten bytes are
    // still skipped silently, while eleven are logged and the old time stays.
    const Row rows[] = {
        {{}, false, 0},
        {{0x55, 0x55, 0x55}, false, 0},
        {high, false, int(highStamp.getTime())},
        {{0x81, 0x82, 0x03, 0x84}, false, -1},
        {std::vector<uint8_t>(10, 0x55), false, -1},
        {std::vector<uint8_t>(11, 0x55), true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.garbage.size());
        std::vector<uint8_t> bytes = lead;
        bytes.insert(bytes.end(), row.garbage.begin(), row.garbage.end());
        bytes.insert(bytes.end(), tail.begin(), tail.end());

        host::testkit::LogCapture log;
        RecordingProcessor sink;
        VarnelBusLiteDeMarshaller reader(sink);
        // Everything goes in with one call, so the positions in the log text below are positions
        // in bytes.
        EXPECT_TRUE(reader.process(bytes.size(), bytes.data()));
        ASSERT_EQ(sink.messages.size(), 2u);
        EXPECT_EQ(typeOf(sink.messages[1]), "TWO");
        const VarnelBusLiteMessage& got = sink.messages[1];
        if (row.stamp == -1)
            EXPECT_FALSE(got.isTimeSet());
        else {
            EXPECT_TRUE(got.isTimeSet());
            EXPECT_EQ(got.getTime(), row.stamp == 0 ? 5555u : uint32_t(row.stamp));
        }

        if (!row.logged) {
            EXPECT_TRUE(log.records().empty());
            continue;
        }
        // The first frame is 4 + 9 + 1 = 14 bytes long, so the garbage starts at 14 and the next
        // header at 25. The 4 in the text is where the first header starts, after its stamp. The
        // 20 dumped bytes are the eleven of garbage and the nine of the header.
        const size_t s = lead.size();
        const size_t i = s + row.garbage.size();
        const std::string text = "tempRaw.size()=" + std::to_string(bytes.size()) +
                                 ", lastCommandStartIndex=4, headerStartIndex=" + std::to_string(i) +
                                 ", lastStartIndex=" + std::to_string(s) + ", bytes between=11" +
                                 ", last header: ONE, next header: TWO, Data: " + hexOf(bytes, s, 20);
        EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(text), Kr_1_1::String("Tz::VarnelBusLiteDeMarshaller::getNextPackage"),
                                  252));
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].source, Kr_1_1::String("VarnelBusLiteProtocol"));
        // The expected text was built with the same converter the data dump is compared to, so a
        // literal also fixes the hex format.
        EXPECT_NE(text.find("55 55 55 55 55 55 55 55 55 55 55 21 00 24 54 57 4F 24 01 00 "), std::string::npos);
    }
}

// Bytes that start like a frame ('!' and the field mark at offset 2) but have no field mark at
// offset 6 are no header, even with a plausible length: only the real frame after them counts.
TEST(BusProtocol, AFalseHeaderWithoutItsSecondFieldMarkIsSkipped)
{
    const VarnelBusLiteMessage real = makeMessage("TWO", {0x22, 0x33, 0x44});
    const auto tail = marshalAll({real}, false);
    // The third mark is itself a '!' and could start a frame, but two bytes after it there is no
    // '$', so the search has to go on from there too.
    for (const uint8_t mark : {uint8_t('#'), uint8_t(0x00), uint8_t('!')}) {
        SCOPED_TRACE(int(mark));
        // '!', selection 0, '$', "BAD", a wrong mark, length 2, two payload bytes.
        std::vector<uint8_t> bytes = {'!', 0x00, '$', 'B', 'A', 'D', mark, 0x02, 0x00, 0x55, 0x66};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // The first plan is a single block. The second cuts right after the wrong mark, then
        // inside the length, then at the end of the false frame, so the real one arrives alone.
        for (const std::vector<size_t>& chunks : {std::vector<size_t>{}, std::vector<size_t>{7, 1, 3}}) {
            RecordingProcessor sink;
            VarnelBusLiteDeMarshaller reader(sink);
            feed(reader, bytes, chunks);
            EXPECT_TRUE(sameMessages({real}, sink.messages, false));
        }
    }
}

TEST(BusProtocol, StampSplitFromItsHeaderByABlockBoundary)
{
    // The last 8 or fewer bytes of a search survive compaction; with stamps held back the
    // frame after them still gets its own stamp when the boundary falls inside the stamp.
    VarnelBusLiteMessage a = makeMessage("AAA", {1, 2});  // even: a pad byte follows
    a.setTime(111);
    VarnelBusLiteMessage b = makeMessage("BBB", {3});
    b.setTime(222);
    const auto bytes = marshalAll({a, b}, true);
    const size_t frameB = 16;  // 4 stamp bytes, 9 header bytes, 2 payload bytes, 1 pad byte
    // The cuts run from just before the pad byte of the first frame, through the stamp and header
    // of the second, to just before its payload byte.
    for (size_t cut = frameB - 1; cut <= frameB + 13; ++cut) {
        RecordingProcessor sink;
        VarnelBusLiteDeMarshaller reader(sink);
        feed(reader, bytes, {cut});
        ASSERT_EQ(sink.messages.size(), 2u) << cut;
        EXPECT_EQ(sink.messages[1].getTime(), 222u) << "cut at " << cut;
    }
}

TEST(BusProtocol, ResidualData)
{
    const auto whole = marshalAll({makeMessage("DAT", {1, 2, 3}), makeMessage("CUT", {4, 5, 6, 7})}, false);
    const size_t firstSize = 12;  // 9 + 3, odd payload: no pad
    // The header promises four payload bytes and only two are there, so the frame stays pending
    // with 9 + 2 = 11 bytes.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + firstSize + 9 + 2);  // header and 2 bytes

    RecordingProcessor sink;
    VarnelBusLiteDeMarshaller reader(sink);
    reader.process(cut.size(), cut.data());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(reader.getResidualDataSize(), 11u);

    RecordingRawProcessor rest;
    // Hands over the unfinished frame from its '!' on and empties the reader, which is why the
    // second call below adds no block.
    reader.processResidualData(rest);
    ASSERT_EQ(rest.blocks.size(), 1u);
    EXPECT_EQ(rest.blocks[0], std::vector<uint8_t>(cut.begin() + firstSize, cut.end()));
    EXPECT_EQ(rest.blocks[0][0], 0x21);
    EXPECT_EQ(reader.getResidualDataSize(), 0u);
    reader.processResidualData(rest);
    EXPECT_EQ(rest.blocks.size(), 1u);

    // After a whole last frame only its pad byte is left: nothing residual, no call.
    const auto even = marshalAll({makeMessage("EVN", {1, 2})}, false);
    VarnelBusLiteDeMarshaller done(sink);
    done.process(even.size(), even.data());
    EXPECT_EQ(done.getResidualDataSize(), 0u);
    RecordingRawProcessor noCall;
    done.processResidualData(noCall);
    EXPECT_TRUE(noCall.blocks.empty());

    // A length that claims more than ever arrives keeps its frame pending; bytes pile up.
    RecordingProcessor none;
    VarnelBusLiteDeMarshaller pending(none);
    // The length is 0xFFFF, so the reader waits for 65535 payload bytes. The complete frames sent
    // next count as part of that payload and are not delivered.
    const std::vector<uint8_t> liar = {0x21, 0, 0x24, 'B', 'A', 'D', 0x24, 0xFF, 0xFF, 1, 2, 3};
    pending.process(liar.size(), liar.data());
    pending.process(whole.size(), whole.data());
    EXPECT_TRUE(none.messages.empty());
    EXPECT_EQ(pending.getResidualDataSize(), liar.size() + whole.size());
}

TEST(BusProtocol, RefusalsAndOverwrittenStamps)
{
    host::testkit::FakeClock clock(2024, 1, 2, 12, 0, 0, 0);
    std::vector<VarnelBusLiteMessage> messages = {makeMessage("ONE", {1}), makeMessage("TWO", {2}),
                                                  makeMessage("THR", {3})};
    const auto bytes = marshalAll(messages, false);

    RecordingProcessor sink;
    // The hook's answer is what the processor returns to the reader; only the middle message is
    // refused, so the accepted one after it must not turn the result back to true.
    sink.hook = [](const VarnelBusLiteMessage& m) { return !m.isCMD("TWO"); };
    VarnelBusLiteDeMarshaller reader(sink);
    // The stream has no stamps, so each message gets the time of the fake clock: noon is 12 * 3600
    // * 1000 = 43200000 milliseconds after midnight.
    reader.setOverwriteCurrentTimeStamp(true);
    EXPECT_TRUE(reader.getOverwriteCurrentTimeStamp());
    EXPECT_FALSE(reader.demarshall(bytes));
    ASSERT_EQ(sink.messages.size(), 3u);  // a refusal does not stop delivery
    for (const auto& m : sink.messages) {
        EXPECT_TRUE(m.isTimeSet());
        EXPECT_EQ(m.getTime(), 43200000u);
    }
    // A call with no bytes succeeds even with a null pointer, and the refusal from the call before
    // does not carry over.
    EXPECT_TRUE(reader.process(0, nullptr));
}
