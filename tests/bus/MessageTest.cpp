/*
 * Checks the bus message and the marshaller that turns it into bytes. Messages are built in
 * memory, written through the marshaller into a recording raw processor, and the recorded blocks
 * are compared with frames spelled out by hand. Other tests stay on the message itself: the
 * packing of the time stamp, the type characters, and who owns the payload after a copy, a move or
 * setData. Ownership is followed by comparing payload pointers, so these tests depend on the order
 * in which the messages are changed.
 */
#include "../support/BusMessages.h"

#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/testkit/FakeClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Tz::VarnelBusLiteMarshaller;
using Tz::VarnelBusLiteMessage;
using kelvo::test::makeMessage;
using kelvo::test::RecordingRawProcessor;

namespace {

// Returns the bytes of one message and checks that they arrive as a single block. The recorder is
// declared before the writer because the writer is built on it.
std::vector<uint8_t> frameOf(const VarnelBusLiteMessage& m, bool stamps)
{
    RecordingRawProcessor raw;
    VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(stamps);
    EXPECT_TRUE(writer.marshall(m));
    EXPECT_EQ(raw.blocks.size(), 1u);
    return raw.all;
}

} // namespace

// A frame has nine header bytes, then the payload, then a zero byte if the total would be odd. Two
// payload bytes make 11 and are padded to 12, one makes 10 and needs no pad, and none makes 9 and
// is padded to 10. The stamp puts four more bytes in front.
TEST(BusMessage, FrameBytes)
{
    struct Row {
        std::vector<uint8_t> payload;
        std::vector<uint8_t> tail;  // after the header
        size_t stampedSize;
    };
    const Row rows[] = {
        {{0x01, 0x02}, {0x01, 0x02, 0x00}, 16},
        {{0x07}, {0x07}, 14},
        {{}, {0x00}, 14},
    };
    for (const Row& row : rows) {
        VarnelBusLiteMessage m = makeMessage("DAT", row.payload, 0x00);
        m.setTime(43200000);
        const uint8_t* s = m.getTimeBytes();
        std::vector<uint8_t> header = {0x21, 0x00, 0x24, 'D', 'A', 'T', 0x24, uint8_t(row.payload.size()), 0x00};
        std::vector<uint8_t> bare = header;
        bare.insert(bare.end(), row.tail.begin(), row.tail.end());
        std::vector<uint8_t> stamped(s, s + 4);
        stamped.insert(stamped.end(), bare.begin(), bare.end());

        SCOPED_TRACE(row.payload.size());
        EXPECT_EQ(frameOf(m, true), stamped);
        EXPECT_EQ(frameOf(m, false), bare);
        EXPECT_EQ(stamped.size(), row.stampedSize);
        EXPECT_EQ(bare.size(), row.stampedSize - 4);
    }
}

TEST(BusMessage, WriterReusesItsBufferAndZeroesThePad)
{
    RecordingRawProcessor raw;
    VarnelBusLiteMarshaller writer(raw);
    // This frame fills the writer's buffer with 0xEE well past the end of the next one. The short
    // frame has its pad at index 11, so the pad must be written as zero and not left over.
    writer.marshall(makeMessage("BIG", std::vector<uint8_t>(101, 0xEE)));
    writer.marshall(makeMessage("SML", {0x01, 0x02}));
    ASSERT_EQ(raw.blocks.size(), 2u);
    EXPECT_EQ(raw.blocks[1], (std::vector<uint8_t>{0x21, 0, 0x24, 'S', 'M', 'L', 0x24, 2, 0, 1, 2, 0}));

    // No raw processor, or a length without payload: refused, nothing written.
    VarnelBusLiteMarshaller unset;
    EXPECT_FALSE(unset.marshall(makeMessage("DAT", {1})));
    VarnelBusLiteMessage hollow;
    hollow.setCMD("DAT");
    hollow.setLength(5);
    EXPECT_FALSE(writer.marshall(hollow));
    EXPECT_EQ(raw.blocks.size(), 2u);
}

TEST(BusMessage, TimeStamps)
{
    host::testkit::FakeClock clock(2024, 5, 6, 12, 0, 0, 0);
    VarnelBusLiteMessage m;
    EXPECT_FALSE(m.isTimeSet());
    m.setTime(VarnelBusLiteMessage::CURRENT_TIME);
    EXPECT_TRUE(m.isTimeSet());
    // Noon is 12 * 3600 * 1000 milliseconds after midnight.
    EXPECT_EQ(m.getTime(), 43200000u);
    // Each byte carries seven bits, lowest group first, with bit 7 set as a marker. Without the
    // markers the bytes are 0, 92, 76 and 20, and 92 * 128 + 76 * 16384 + 20 * 2097152 = 43200000.
    const uint8_t expected[4] = {0x80, 0xDC, 0xCC, 0x94};
    EXPECT_EQ(std::memcmp(m.getTimeBytes(), expected, 4), 0);

    clock.set(2024, 5, 6, 23, 59, 59, 999);
    m.setTime(VarnelBusLiteMessage::CURRENT_TIME);
    EXPECT_EQ(m.getTime(), 86399999u);

    // One byte without bit 7 makes the stamp unset.
    const uint8_t partial[4] = {0x80, 0x00, 0x80, 0x80};
    m.setTimeBytes(partial);
    EXPECT_FALSE(m.isTimeSet());
}

TEST(BusMessage, TypeCharacters)
{
    VarnelBusLiteMessage m("XYZ", 0);
    // The shorter text must also clear the old third character, or the Z of XYZ would remain.
    m.setCMD("AB");
    const uint8_t* t = m.getCMD();
    EXPECT_EQ(t[0], 'A');
    EXPECT_EQ(t[1], 'B');
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[3], 0);
    EXPECT_TRUE(m.isCMD("AB"));
    EXPECT_FALSE(m.isCMD("ABC"));
    // A matching beginning is not enough: the stored B has to meet the end of the text.
    EXPECT_FALSE(m.isCMD("A"));

    m.setCMD("");
    EXPECT_EQ(std::memcmp(m.getCMD(), "\0\0\0\0", 4), 0);

    // A one-character text is compared without reading past its end.
    m.setCMD("A");
    // The array is exactly as long as the text and its terminator, so a read of a third byte would
    // leave the allocation, where AddressSanitizer can report it.
    char* one = new char[2]{'A', 0};
    EXPECT_TRUE(m.isCMD(one));
    delete[] one;

    m.setCMD('N', 'E', 'S');
    EXPECT_TRUE(m.isCMD("NES"));
    EXPECT_EQ(m.getCMD()[3], 0);
}

TEST(BusMessage, CopyMoveAndOwnership)
{
    VarnelBusLiteMessage a = makeMessage("DAT", {1, 2, 3}, 7);
    a.setTime(1234);

    VarnelBusLiteMessage copy(a);
    EXPECT_TRUE(copy.ownsData());
    EXPECT_NE(copy.getData(), a.getData());
    EXPECT_EQ(kelvo::test::payloadOf(copy), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.getSelectionByte(), 7);
    EXPECT_EQ(copy.getTime(), 1234u);

    // Copying a borrowed payload makes an owned one.
    uint8_t borrowed[2] = {9, 8};
    VarnelBusLiteMessage b;
    b.setData(borrowed, 2, false);
    VarnelBusLiteMessage c;
    c = b;
    EXPECT_TRUE(c.ownsData());
    EXPECT_NE(c.getData(), borrowed);

    // Move construction: the source keeps its length, loses its payload.
    uint8_t* payload = a.getData();
    VarnelBusLiteMessage moved(std::move(a));
    EXPECT_EQ(moved.getData(), payload);
    EXPECT_TRUE(moved.ownsData());
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_FALSE(a.ownsData());
    // A length above zero therefore does not prove that there is a payload; getData has to be
    // checked as well.
    EXPECT_EQ(a.getLength(), 3);
    // A copy of the emptied source has no payload to copy.
    VarnelBusLiteMessage ofEmpty(a);
    EXPECT_EQ(ofEmpty.getData(), nullptr);

    // Move assignment swaps, so the source frees the target's old payload.
    VarnelBusLiteMessage target = makeMessage("OLD", {5});
    uint8_t* old = target.getData();
    target = std::move(moved);
    EXPECT_EQ(target.getData(), payload);
    EXPECT_EQ(moved.getData(), old);
    EXPECT_TRUE(moved.ownsData());

    // setData frees only an owned payload (AddressSanitizer sees a wrong delete).
    target.setData(borrowed, 2, false);
    target.setData(nullptr, 0, false);
    VarnelBusLiteMessage& same = target;
    target = same;  // self-assignment keeps the message
    EXPECT_EQ(target.getData(), nullptr);
}
