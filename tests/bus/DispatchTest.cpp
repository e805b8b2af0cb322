/*
 * Checks how bus messages and raw blocks move between processors: fan-out to several targets,
 * filtering by selection byte, queueing across threads, saving to a stream and reading back.
 * Recording processors stand at the end of each path, and their answers are varied to show which
 * return values are passed on and which are ignored. The queue offers one block at a time, which
 * it removes, or all blocks, which it keeps. The saver builds on that queue and skips the bulk
 * message types.
 */
#include "../support/BusMessages.h"

#include "bus/RawMessageBuffer.h"
#include "bus/VBLMessageSaver.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using Tz::RawMessageBuffer;
using Tz::VarnelBusLiteMessage;
using kelvo::test::makeMessage;
using kelvo::test::RecordingProcessor;
using kelvo::test::RecordingRawProcessor;
using kelvo::test::typeOf;

TEST(BusDispatch, DistributorAndFilter)
{
    const VarnelBusLiteMessage m = makeMessage("DAT", {1}, 0);
    Tz::VarnelBusLiteMessageDistributor empty;
    // With no processors there is nobody to refuse, so the answer is true.
    EXPECT_TRUE(empty.process(m));

    RecordingProcessor a, b, c;
    // A refusal in the middle must neither keep c from being called nor change the distributor's
    // answer.
    b.answer = false;
    Tz::VarnelBusLiteMessageDistributor fan;
    fan.addProcessor(&a);
    // Adds through the list itself, which is the same one that addProcessor fills.
    fan.processors().push_back(&b);
    fan.processors().push_back(&c);
    EXPECT_TRUE(fan.process(m));
    EXPECT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(c.messages.size(), 1u);

    // Copies share the processors; a move leaves the source empty.
    Tz::VarnelBusLiteMessageDistributor copy(fan);
    Tz::VarnelBusLiteMessageDistributor moved(std::move(fan));
    EXPECT_TRUE(fan.processors().empty());
    copy.process(m);
    moved.process(m);
    // One call each through fan, copy and moved makes three; the distributors hold pointers to the
    // same processor objects.
    EXPECT_EQ(c.messages.size(), 3u);

    RecordingProcessor target;
    target.answer = false;
    Tz::VarnelBusLiteSelectionByteFilter filter(&target, 0);
    // For a matching selection byte the filter returns the target's own answer, here false.
    EXPECT_FALSE(filter.process(makeMessage("DAT", {1}, 0)));
    EXPECT_EQ(target.messages.size(), 1u);
    // Another selection byte is not forwarded and counts as handled, so the answer is true
    // although the target would refuse.
    EXPECT_TRUE(filter.process(makeMessage("DAT", {1}, 1)));
    EXPECT_EQ(target.messages.size(), 1u);
}

TEST(BusDispatch, RawBufferQueue)
{
    RawMessageBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    const std::vector<uint8_t> ten(10, 0xA), twenty(20, 0xB), five(5, 0xC);
    buffer.pushBack(ten.size(), ten.data());
    buffer.pushBack(twenty.size(), twenty.data());
    EXPECT_EQ(buffer.bytesUsed(), 30u);

    RecordingRawProcessor sink;
    // Blocks leave in the order in which they were added, and bytesUsed falls by the size of the
    // removed block.
    EXPECT_TRUE(buffer.popFront(sink));
    EXPECT_EQ(sink.blocks.back(), ten);
    EXPECT_EQ(buffer.bytesUsed(), 20u);
    EXPECT_TRUE(buffer.popFront(sink));
    EXPECT_EQ(sink.blocks.back(), twenty);
    // An empty queue returns false without calling the processor, so the sink still has two
    // blocks.
    EXPECT_FALSE(buffer.popFront(sink));
    EXPECT_EQ(sink.blocks.size(), 2u);
    EXPECT_TRUE(buffer.empty());

    // processAll stops at the first refusal and keeps every block.
    buffer.pushBack(ten.size(), ten.data());
    buffer.pushBack(twenty.size(), twenty.data());
    buffer.pushBack(five.size(), five.data());
    RecordingRawProcessor picky;
    // Refuses the second block. The first two are offered, the third is not, and all 10 + 20 + 5 =
    // 35 bytes stay queued.
    picky.hook = [](size_t index) { return index != 1; };
    EXPECT_FALSE(buffer.processAll(picky));
    EXPECT_EQ(picky.blocks.size(), 2u);
    EXPECT_EQ(buffer.bytesUsed(), 35u);
    RecordingRawProcessor all;
    // Because nothing was removed, a second pass starts at the first block again.
    EXPECT_TRUE(buffer.processAll(all));
    EXPECT_EQ(all.blocks.size(), 3u);

    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.bytesUsed(), 0u);
    RecordingRawProcessor none;
    // True for an empty queue, unlike popFront: no block was refused.
    EXPECT_TRUE(buffer.processAll(none));
    EXPECT_TRUE(none.blocks.empty());
}

// Four threads add blocks while the main thread removes them. Blocks of different producers may
// mix in any order, but those of one producer must arrive complete and in sequence.
TEST(BusDispatch, RawBufferProducersAndOneConsumer)
{
    constexpr int PRODUCERS = 4;
    constexpr int BLOCKS = 10000;
    RawMessageBuffer buffer;

    // Each block carries its producer and sequence number in its first 5 bytes.
    struct Consumer : RawMessageProcessor {
        bool process(uint64_t length, const uint8_t* bytes) override
        {
            EXPECT_GE(length, 5u);
            const int producer = bytes[0];
            // The sequence number takes three bytes, low byte first, because 10000 does not fit
            // into one: 9999 is stored as 0F 27 00.
            const int seq = bytes[1] | bytes[2] << 8 | bytes[3] << 16;
            EXPECT_EQ(seq, next[producer]) << "producer " << producer;
            // Continues from the number received, so one lost block is reported once and not for
            // every block after it.
            next[producer] = seq + 1;
            // The contents depend on both sequence number and position, so bytes from another
            // block or a shifted copy show up as a difference.
            for (uint64_t k = 4; k < length; ++k)
                if (bytes[k] != uint8_t(seq + k)) {
                    ADD_FAILURE() << "block contents";
                    break;
                }
            ++received;
            return true;
        }
        int next[PRODUCERS] = {};
        int received = 0;
    } consumer;

    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            // A fixed seed per producer repeats the same block sizes in each run; the thread
            // timing still varies.
            std::mt19937 rng(p);
            std::vector<uint8_t> block;
            for (int seq = 0; seq < BLOCKS; ++seq) {
                // Lengths run from 5 to 204 bytes, so there is room for the number fields and at
                // least one content byte.
                block.assign(5 + rng() % 200, 0);
                block[0] = uint8_t(p);
                block[1] = uint8_t(seq);
                block[2] = uint8_t(seq >> 8);
                block[3] = uint8_t(seq >> 16);
                for (size_t k = 4; k < block.size(); ++k)
                    block[k] = uint8_t(seq + k);
                buffer.pushBack(block.size(), block.data());
                (void)buffer.bytesUsed();
            }
            // Has to follow the last pushBack, since the consumer takes a full count to mean that
            // no more blocks will come.
            done.fetch_add(1);
        });
    while (consumer.received < PRODUCERS * BLOCKS) {
        if (!buffer.popFront(consumer)) {
            // The order of the two checks matters. Once all producers are done, an empty queue
            // stays empty; checked the other way round, a last block could arrive between the
            // checks and be missed.
            if (done.load() == PRODUCERS && buffer.empty())
                break;
            std::this_thread::yield();
        }
    }
    for (auto& t : producers)
        t.join();
    while (buffer.popFront(consumer)) {
    }
    EXPECT_EQ(consumer.received, PRODUCERS * BLOCKS);
    for (int p = 0; p < PRODUCERS; ++p)
        EXPECT_EQ(consumer.next[p], BLOCKS);
    EXPECT_EQ(buffer.bytesUsed(), 0u);
}

TEST(BusDispatch, SaverKeepsTheNonBulkMessages)
{
    auto saver = Kr_1_1::makeSmart<Tz::VBLMessageSaver>();
    // The bulk types are answered with true but not stored, so the size below comes from the DAT
    // message alone.
    for (const char* type : {"SCN", "GRV", "MIF", "CSD", "CSE", "COO", "COL"})
        EXPECT_TRUE(saver->process(makeMessage(type, {1, 2, 3})));
    VarnelBusLiteMessage dat = makeMessage("DAT", {4, 5}, 3);
    dat.setTime(999);
    EXPECT_TRUE(saver->process(dat));
    EXPECT_EQ(saver->getRawBuffer().bytesUsed(), 12u);

    std::ostringstream first, second;
    saver->writeTo(&first);
    // Writing does not use up the saved data, so the second output must equal the first.
    saver->writeTo(&second);
    const std::string bytes = first.str();
    EXPECT_EQ(bytes, second.str());
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(uint8_t(bytes[0]), 0x21);
    EXPECT_EQ(bytes.substr(3, 3), "DAT");
    saver->writeTo(nullptr);

    std::istringstream in(bytes);
    RecordingProcessor sink;
    demarshallStream(in, sink);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(typeOf(sink.messages[0]), "DAT");
    EXPECT_EQ(sink.messages[0].getSelectionByte(), 3);
    EXPECT_EQ(kelvo::test::payloadOf(sink.messages[0]), (std::vector<uint8_t>{4, 5}));
    // The time 999 set above is not saved; the message comes back without a stamp.
    EXPECT_FALSE(sink.messages[0].isTimeSet());
}

// readFrom takes the stream's current position as the number of bytes to read and reads onward
// from there. At position 6 it gets the 6 bytes 6789ab, and at position 0 it asks for none.
TEST(BusDispatch, SaverReadsAsManyBytesAsTheStreamReports)
{
    const std::string data = "0123456789abcdef";
    struct Case {
        std::streamoff seek;  // position the stream reports
        size_t expected;
    };
    for (Case c : {Case{0, 0}, Case{6, 6}, Case{16, 0}}) {
        Tz::VBLMessageSaver saver;
        std::istringstream in(data);
        in.seekg(c.seek);
        saver.readFrom(&in);
        // From position 16 nothing is left to read: the stream ends and nothing arrives.
        EXPECT_EQ(saver.getRawBuffer().bytesUsed(), c.expected) << c.seek;
    }
    Tz::VBLMessageSaver saver;
    std::istringstream in(data);
    in.seekg(10);
    // The saver keeps the bytes that arrived, not the number asked for, so the output has no
    // filler after abcdef.
    saver.readFrom(&in);  // asks for 10, 6 arrive
    std::ostringstream out;
    saver.writeTo(&out);
    EXPECT_EQ(out.str(), "abcdef");
    saver.readFrom(nullptr);
}

TEST(BusDispatch, StreamLoopReadsInBlocks)
{
    struct Recorder : Tz::VarnelBusLiteMessageProcessor {
        bool process(const VarnelBusLiteMessage&) override { return true; }
    } target;

    // A stream buffer that records the size of every read request it serves.
    struct RecordingBuf : std::stringbuf {
        using std::stringbuf::stringbuf;
        // Empty reads are left out, so the attempt that finds the end of the stream does not
        // appear in the list.
        std::streamsize xsgetn(char* s, std::streamsize n) override
        {
            std::streamsize got = std::stringbuf::xsgetn(s, n);
            if (got > 0)
                reads.push_back(got);
            return got;
        }
        std::vector<std::streamsize> reads;
    };
    RecordingBuf buf(std::string(10000, 'x'));
    std::istream in(&buf);
    demarshallStream(&target, in);
    // 10000 bytes split into two full blocks of 4096 and a rest of 1808.
    EXPECT_EQ(buf.reads, (std::vector<std::streamsize>{4096, 4096, 1808}));

    RecordingProcessor sink;
    std::istringstream empty("");
    demarshallStream(&sink, empty);
    EXPECT_TRUE(sink.messages.empty());
    std::ifstream missing("/nonexistent/bus/stream");
    // A stream that failed to open behaves like an empty one: no message and no exception.
    demarshallStream(missing, sink);
    EXPECT_TRUE(sink.messages.empty());
    std::istringstream some("!\0$DAT$\1\0A");
    // A null target is accepted; the call just has to return.
    demarshallStream(nullptr, some);
}

TEST(BusDispatch, ConnectivityChangesArePassedOnByTheReaderOnly)
{
    struct Listener : Tz::VarnelBusLiteMessageProcessor {
        bool process(const VarnelBusLiteMessage&) override { return true; }
        void notifyConnectivityChange(Tz::ChannelConnectivityChange c) override { seen.push_back(c); }
        std::vector<Tz::ChannelConnectivityChange> seen;
    } listener;
    Tz::VarnelBusLiteDeMarshaller reader(listener);
    // The reader hands the change straight to its processor, without any bytes having been read.
    reader.notifyConnectivityChange(Tz::CHANNEL_CONNECTION_LOST);
    EXPECT_EQ(listener.seen, (std::vector<Tz::ChannelConnectivityChange>{Tz::CHANNEL_CONNECTION_LOST}));

    Tz::VarnelBusLiteMessageDistributor fan;
    fan.addProcessor(&listener);
    fan.notifyConnectivityChange(Tz::CHANNEL_RECONNECTED);
    // Still the single entry from the reader: the distributor does not forward changes, although
    // the listener is registered with it.
    EXPECT_EQ(listener.seen.size(), 1u);
    RecordingProcessor plain;
    plain.notifyConnectivityChange(Tz::CHANNEL_CONNECTED);  // the default does nothing
}
