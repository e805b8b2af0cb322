/*
 * Builds bus messages byte by byte, feeds them to AutomationData and checks what it derives from
 * them: a piecewise linear mapping between internal and external time, the stored messages and
 * triggers, and index searches by time. The mapping depends on the order in which messages arrive,
 * so each case starts from a fresh object and sends its messages in sequence. The last test checks
 * the bytes written by the command filler, the lookup between keys and tokens, and the 64-bit
 * integer operators.
 */
#include "../support/BusMessages.h"

#include "bus/AutomationData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Tz;
using kelvo::test::makeMessage;

namespace {

// Appends the low bytes of v, least significant first: put(out, 0x0102, 2) adds 02 01.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

// The payload order differs from the parameter order: 8 bytes of CAN data, 2 of id, 8 of internal
// time, 18 in all. The mapping cases use the CAN data as the external time.
VarnelBusLiteMessage aid(uint16_t id, uint64_t internal, uint64_t canData, const char* type = "AID")
{
    std::vector<uint8_t> p;
    put(p, canData, 8);
    put(p, id, 2);
    put(p, internal, 8);
    return makeMessage(type, p);
}

// Builds the full 24 bytes, then cuts them to the wanted length. Length 8 keeps the time alone, 12
// adds the first 4-byte value, and 3 cuts into the time itself.
VarnelBusLiteMessage aim(uint64_t time, size_t length = 8)
{
    std::vector<uint8_t> p;
    put(p, time, 8);
    put(p, 0x11111111, 4);
    put(p, 0x22222222, 4);
    put(p, 0x3333333333333333ull, 8);
    p.resize(length);
    return makeMessage("AIM", p);
}

} // namespace

TEST(BusAutomation, TimeMappings)
{
    struct Query {
        bool toExtern;
        uint64_t in, out;
    };
    struct Row {
        const char* name;
        std::vector<VarnelBusLiteMessage> messages;
        std::vector<Query> queries;
        // Counts stored AID messages, which can exceed the number of mapping nodes; ATM and AIM
        // messages do not count.
        size_t stored;
    };
    // Two nodes give a slope, also used outside them: 1500 maps to 5000 + 500 * 2000 / 1000 =
    // 6000, and 500 to 4000. With id 4 the node pairs the trigger's time with the CAN data, so 42
    // maps to 9000 and 50 to 9008; the id 4 message before the trigger adds no node. When an
    // internal time repeats, extrapolation starts at the later value with slope 1: 500 gives 6000
    // - 500 = 5500. A result below zero, here 100 - 2000, becomes 0.
    const Row rows[] = {
        {"one node is an offset", {aid(3, 1000, 5000)}, {{true, 1500, 5500}, {false, 5500, 1500}}, 1},
        {"two nodes",
         {aid(3, 1000, 5000), aid(3, 2000, 7000)},
         {{true, 1500, 6000}, {true, 3000, 9000}, {true, 500, 4000}, {false, 6000, 1500}, {true, 2000, 7000}},
         2},
        {"an earlier source is dropped", {aid(3, 1000, 5000), aid(3, 900, 4000)}, {{true, 1500, 5500}}, 2},
        {"AI_SET_TIME_T needs a trigger",
         {aid(4, 1000, 5000), aim(42), aid(4, 1000, 9000)},
         {{true, 50, 9008}, {false, 9000, 42}},
         2},
        {"ATM equal to its time adds nothing", {aid(0, 777, 777, "ATM")}, {{true, 5, 5}}, 0},
        {"ATM maps its time", {aid(0, 100, 400, "ATM")}, {{true, 200, 500}}, 0},
        {"a short AID is ignored", {makeMessage("AID", std::vector<uint8_t>(17, 3))}, {{true, 5, 5}}, 0},
        {"same internal time twice", {aid(3, 1000, 5000), aid(3, 1000, 6000)},
         {{true, 500, 5500}, {true, 1500, 6500}, {false, 5500, 1000}}, 2},
        {"extrapolation below 0", {aid(3, 1000, 100), aid(3, 2000, 2100)}, {{true, 0, 0}, {true, 1500, 1100}}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutomationData data;
        // Even a message that is too short or adds no node is answered with true.
        for (const auto& m : row.messages)
            EXPECT_TRUE(data.process(m));
        EXPECT_EQ(data.getNumAutomationMessages(), row.stored);
        for (const Query& q : row.queries)
            EXPECT_EQ(q.toExtern ? data.convertInternTimeToExtern(q.in) : data.convertExternTimeToIntern(q.in), q.out)
                << q.in;
    }

    AutomationData none;
    EXPECT_FALSE(none.hasExternalTimes());
    // Without nodes a time is returned unchanged.
    EXPECT_EQ(none.convertInternTimeToExtern(123), 123u);
    AutomationData set;
    set.process(aid(3, 1, 2));
    EXPECT_TRUE(set.hasExternalTimes());
    EXPECT_EQ(set.getAutomationMessage(0).getCanId(), 3);
    EXPECT_EQ(AutomationData::getExternalTimeFromCanData(set.getAutomationMessage(0)), 2u);
    // One message is stored, so index 1 is the first invalid one.
    EXPECT_THROW(set.getAutomationMessage(1), std::out_of_range);
    EXPECT_THROW(set.getTrigger(0), std::out_of_range);
}

TEST(BusAutomation, TriggersAndSearches)
{
    AutomationData data;
    data.process(aim(5, 12));
    data.process(aim(6, 24));
    data.process(aim(7, 3));
    ASSERT_EQ(data.getNumTriggers(), 3u);
    EXPECT_EQ(data.getTrigger(0).time, 5u);
    EXPECT_EQ(data.getTrigger(0).value1, 0x11111111u);
    // Twelve bytes end after value1, which comes before value0 in the payload; the fields that are
    // not covered read as 0.
    EXPECT_EQ(data.getTrigger(0).value0, 0u);
    EXPECT_EQ(data.getTrigger(0).value2, 0u);
    EXPECT_EQ(data.getTrigger(1).value0, 0x22222222u);
    EXPECT_EQ(data.getTrigger(1).value2, 0x3333333333333333ull);
    // Three bytes do not hold a whole time, yet the trigger is stored, with time 0.
    EXPECT_EQ(data.getTrigger(2).time, 0u);

    AutomationData messages;
    for (uint64_t t : {10, 20, 30})
        messages.process(aid(7, t, 0));
    // The next message is the first one strictly later than the given time, so 20 finds index 2,
    // not 1. The message count, 3, stands for no match.
    EXPECT_EQ(messages.getNextAutomationMessage(20), 2u);
    EXPECT_EQ(messages.getNextAutomationMessage(5), 0u);
    EXPECT_EQ(messages.getNextAutomationMessage(30), 3u);
    // The previous message is the last one strictly earlier. No match again gives the count, not
    // -1.
    EXPECT_EQ(messages.getPreviousAutomationMessage(20), 0u);
    EXPECT_EQ(messages.getPreviousAutomationMessage(10), 3u);
    EXPECT_EQ(messages.getPreviousAutomationMessage(35), 2u);

    AutomationData triggers;
    for (uint64_t t : {10, 20, 30})
        triggers.process(aim(t));
    EXPECT_EQ(triggers.getNextTrigger(10), 1u);
    EXPECT_EQ(triggers.getPreviousTrigger(31), 2u);
    EXPECT_EQ(triggers.getPreviousTrigger(10), 3u);

    // Other types beginning with "A", and every other type, change nothing.
    AutomationData copy(messages);
    // As an AID this content would add a node, so the unchanged state shows that the full type is
    // compared, not just its first letter.
    for (const char* type : {"ABC", "AXX", "DAT", "BID"})
        EXPECT_TRUE(copy.process(aid(3, 1, 2, type)));
    EXPECT_EQ(copy.getNumAutomationMessages(), 3u);
    EXPECT_FALSE(copy.hasExternalTimes());
}

TEST(BusAutomation, CommandFillerAndChannelKeys)
{
    AutomationMessage m;
    m.setCanId(0x7FF);
    m.setCanDataLow(0x04030201);
    m.setCanDataHigh(0x08070605);
    VarnelBusLiteMessage out("AIC", 12);
    // The fill value reveals which bytes the filler leaves alone: it writes 0 to 9, and byte 10
    // must keep 0xEE.
    std::fill(out.getData(), out.getData() + 12, 0xEE);
    AIC_MessageFiller::fillAICMessage(m, true, &out);
    const uint8_t* p = out.getData();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(p[k], k + 1);
    EXPECT_EQ(p[8], 0xFF);
    // The upper id bits share byte 9 with the flag in bit 7: 0x7FF gives 0xFF and 0x07 | 0x80 =
    // 0x87.
    EXPECT_EQ(p[9], 0x87);
    EXPECT_EQ(p[10], 0xEE);
    m.setCanId(0x123);
    AIC_MessageFiller::fillAICMessage(m, false, &out);
    EXPECT_EQ(p[8], 0x23);
    EXPECT_EQ(p[9], 0x01);
    // The filler needs 10 bytes, so this message is one byte short; this call and the one with a
    // null message just have to return.
    VarnelBusLiteMessage tooShort("AIC", 9);
    AIC_MessageFiller::fillAICMessage(m, false, &tooShort);
    AIC_MessageFiller::fillAICMessage(m, false, nullptr);

    m.zeroData();
    EXPECT_EQ(m.getCanDataLow() | m.getCanDataHigh(), 0u);

    EXPECT_EQ(AutomationOpChannelCommands::key(0), Kr_1_1::String("AutomationCanMsg"));
    EXPECT_EQ(AutomationOpChannelCommands::key(1), Kr_1_1::String("AutomationRecordingStatus"));
    EXPECT_EQ(AutomationOpChannelCommands::token(Kr_1_1::String("AutomationRecordingStatus")), 1u);
    EXPECT_EQ(AutomationOpChannelCommands::keyTable.size(), 2u);

    ULARGE_INTEGER a, b;
    a.QuadPart = 10;
    b.QuadPart = 3;
    EXPECT_EQ((a - b).QuadPart, 7u);
    EXPECT_TRUE(b <= a);
    EXPECT_FALSE(a <= b);
}
