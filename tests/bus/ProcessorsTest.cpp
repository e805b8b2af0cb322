/*
 * Feeds hand-built bus messages to the message processors and checks the decoded fields, the
 * return values and the log entries. A processor object lives across several messages, so most
 * checks come in pairs: a good message sets the fields, then one of wrong type or length must
 * leave them as they were. The return value does not mean the same everywhere: some processors
 * answer false to a foreign message, while the list collectors answer true and ignore it. The last
 * test checks the register arithmetic for gain and exposure that the exposure collector's values
 * follow.
 */
#include "../support/BusMessages.h"

#include "bus/VarnelBusLiteMessageProcessors.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using Kr_1_1::String;
using namespace Tz;
using kelvo::test::makeMessage;

namespace {

// Writes each word lowest byte first, so 0x12345 becomes 45 23 01 00.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(w >> (8 * k)));
    return out;
}

// An SCB register write: byte 0 unused, bytes 1-2 the address, byte 3 the value.
VarnelBusLiteMessage scb(int address, uint8_t value)
{
    return makeMessage("SCB", {0x00, uint8_t(address), uint8_t(address >> 8), value});
}

} // namespace

TEST(BusProcessors, Drive)
{
    struct Row {
        uint8_t b8, b9, b10;
        float value;
    };
    for (Row row : {Row{0x00, 0x40, 0x00, 1.0f}, Row{0xFF, 0xFF, 0xFF, 1023.99993896484375f}}) {
        // Fifteen bytes: four 16-bit values, three bytes for the float, then two more 16-bit
        // values. The three bytes form a 24-bit number divided by 16384: 0x004000 gives 1.0 and
        // 0xFFFFFF gives 16777215 / 16384. Both are exact in a float, so they can be compared with
        // EXPECT_EQ.
        std::vector<uint8_t> p = {1, 0, 2, 0, 3, 0, 4, 0, row.b8, row.b9, row.b10, 5, 0, 6, 0};
        VBL_DRV_MessageProcessor drv;
        EXPECT_TRUE(drv.process(makeMessage("DRV", p)));
        EXPECT_EQ(drv.data.floatValue, row.value);
        EXPECT_EQ(drv.data.values, (std::array<uint16_t, 6>{1, 2, 3, 4, 5, 6}));
        // This has to be a copy; a reference to the processor's own data would compare equal to
        // itself after any change.
        const DualColorReferenceData before = drv.getDualColorReferenceData();
        p.pop_back();
        EXPECT_FALSE(drv.process(makeMessage("DRV", p)));
        EXPECT_EQ(drv.getDualColorReferenceData(), before);
    }
    DualColorReferenceData defaults;
    EXPECT_EQ(defaults.floatValue, -1.0f);
    EXPECT_EQ(defaults.values, (std::array<uint16_t, 6>{}));
}

TEST(BusProcessors, EndNesOcrOct)
{
    VBL_END_MessageProcessor end;
    // The eight bytes form one 64-bit number, low word first, so 0x40000000 in the second word is
    // bit 62.
    EXPECT_TRUE(end.process(makeMessage("END", le32({0x00000001, 0x40000000}))));
    EXPECT_TRUE(end.flag62);
    EXPECT_FALSE(end.flag61);
    EXPECT_FALSE(end.flag60);
    EXPECT_EQ(end.value2, 0u);
    EXPECT_EQ(end.value1, 0u);
    EXPECT_EQ(end.value0, 1u);
    EXPECT_FALSE(end.process(makeMessage("END", {1, 2, 3, 4, 5, 6, 7})));
    // The length is right here and only the type differs; value0 must still be the 1 from the
    // first message.
    EXPECT_FALSE(end.process(makeMessage("DNE", le32({0xFFFFFFFF, 0xFFFFFFFF}))));
    EXPECT_EQ(end.value0, 1u);
    // Sets bits 0 to 59 and nothing above: three 20-bit values filled to the top, with no overflow
    // from one into the next.
    EXPECT_TRUE(end.process(makeMessage("END", le32({0xFFFFFFFF, 0x0FFFFFFF}))));
    EXPECT_EQ(end.value2, 0xFFFFFu);
    EXPECT_EQ(end.value1, 0xFFFFFu);
    EXPECT_EQ(end.value0, 0xFFFFFu);

    VBL_NES_MessageProcessor nes;
    // With only the first word set, counterA takes 17 bits and counterE, counterF and counterG get
    // their top five bits each, which uses up all 32. Their lower bits come from later words.
    std::vector<uint8_t> p = le32({0xFFFFFFFF, 0, 0, 0});
    p.push_back(0);
    EXPECT_TRUE(nes.process(makeMessage("NES", p)));
    EXPECT_EQ(nes.counterA, 0x1FFFFu);
    EXPECT_EQ(nes.counterE, 0x7C000u);
    EXPECT_EQ(nes.counterF, 31u << 15);
    EXPECT_EQ(nes.counterG, 31u << 15);
    // The counters are unsigned and too narrow for the sum to wrap, so a sum of 0 means that all
    // three are 0.
    EXPECT_EQ(nes.dualCounter + nes.head1Count + nes.head2Count, 0u);
    EXPECT_FALSE(nes.atHead1 || nes.atHead2 || nes.followLimit || nes.rateLimit || nes.analysis);

    // The reverse pattern: counterE now shows only its low 14 bits, 0x3FFF, which with the 0x7C000
    // from before makes up 19 bits without gap or overlap.
    p = le32({0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    p.push_back(0xDF);  // bits 0..4, 6, 7
    EXPECT_TRUE(nes.process(makeMessage("NES", p)));
    EXPECT_EQ(nes.dualCounter, 0x3FFFFu);
    EXPECT_EQ(nes.head1Count, 0x1FFFFu);
    EXPECT_EQ(nes.counterE, 0x3FFFu);
    EXPECT_EQ(nes.counterF, 0x7FFFu);
    EXPECT_TRUE(nes.atHead1 && nes.atHead2 && nes.followLimit && nes.rateLimit && nes.analysis);
    EXPECT_EQ(nes.h1_quad, 5);
    p.pop_back();
    EXPECT_FALSE(nes.process(makeMessage("NES", p)));

    VBL_OCR_MessageProcessor ocr;
    std::vector<uint8_t> words = le32({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_TRUE(ocr.process(makeMessage("OCR", words)));
    uint64_t first;
    // In the message the high word of a pair comes first. Read as one 64-bit number, the stored
    // pair already has the combined value, so on a little-endian host the two words are kept in
    // swapped order.
    std::memcpy(&first, ocr.pairs[0], 8);
    EXPECT_EQ(first, 0x0000000100000002ull);
    EXPECT_EQ(ocr.getValue(0), 0x0000000100000002ull);
    EXPECT_EQ(ocr.getValue(5), 0x0000000B0000000Cull);
    words.pop_back();
    EXPECT_FALSE(ocr.process(makeMessage("OCR", words)));

    VBL_OCT_MessageProcessor oct;
    EXPECT_TRUE(oct.process(makeMessage("OCT", {0x05})));
    EXPECT_TRUE(oct.flag0 && !oct.flag1 && oct.flag2);
    EXPECT_FALSE(oct.process(makeMessage("OCT", {})));
}

TEST(BusProcessors, ErrorAndInfoWithTheirLogEntries)
{
    host::testkit::LogCapture log;
    VBL_ERR_MessageProcessor err;
    EXPECT_TRUE(err.process(makeMessage("ERR", {0x2A})));
    EXPECT_TRUE(err.errorPresent);
    EXPECT_EQ(err.errorCode, 0x2A);
    EXPECT_FALSE(err.process(makeMessage("ERR", {1, 2})));
    EXPECT_TRUE(log.expectOne(1, String("Invalid ERR payload length: 2"), String("Tz::VBL_ERR_MessageProcessor::process"),
                              755));
    EXPECT_EQ(log.records()[0].source, String("VarnelBusLiteMessageProcessors"));
    EXPECT_TRUE(err.errorPresent);
    // An empty payload is valid and means no error. Only errorPresent is cleared; errorCode keeps
    // its old value, so it counts only while errorPresent is set.
    EXPECT_TRUE(err.process(makeMessage("ERR", {})));
    EXPECT_FALSE(err.errorPresent);
    EXPECT_EQ(err.errorCode, 0x2A);
    // A wrong type is refused without a log entry; only the wrong length above was logged.
    EXPECT_FALSE(err.process(makeMessage("XRR", {})));
    EXPECT_EQ(log.records().size(), 1u);

    log.clear();
    VBL_INF_MessageProcessor inf;
    // The two bytes are one little-endian number, 0x0801, so flags 0 and 11 are set.
    EXPECT_TRUE(inf.process(makeMessage("INF", {0x01, 0x08})));
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ(inf.getLastFlags()[k], k == 0 || k == 11) << k;
    EXPECT_FALSE(inf.process(makeMessage("INF", {1, 2, 3})));
    EXPECT_TRUE(log.expectOne(1, String("INF packet length invalid3"), String("Tz::VBL_INF_MessageProcessor::process"),
                              718));
    // Unlike the ERR processor, this one also logs a wrong type, hence two records after the
    // clear.
    EXPECT_FALSE(inf.process(makeMessage("INX", {1, 2})));
    EXPECT_EQ(log.records().size(), 2u);
    EXPECT_TRUE(inf.getLastFlags()[11]);
}

TEST(BusProcessors, ListsEncoderAndFlags)
{
    VBL_UAD_Processor uad;
    // The odd fifth byte makes no full sample and is dropped without an error.
    EXPECT_TRUE(uad.process(makeMessage("UAD", {1, 0, 2, 0, 3})));
    EXPECT_EQ(uad.samples, (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(uad.process(makeMessage("XAD", {1, 0})));
    EXPECT_EQ(uad.samples.size(), 2u);

    VBL_ECH_ECV_Processor ecv("ECV");
    EXPECT_TRUE(ecv.process(makeMessage("ECH", le32({1, 2, 3, 4}))));
    EXPECT_TRUE(ecv.values0.empty());
    // Values are taken in groups of four words. Three words make no group, so nothing is stored,
    // yet the call succeeds.
    EXPECT_TRUE(ecv.process(makeMessage("ECV", le32({1, 2, 3}))));
    EXPECT_TRUE(ecv.values0.empty());
    EXPECT_TRUE(ecv.process(makeMessage("ECV", le32({1, 2, 3, 0xFFFFFFFF}))));
    EXPECT_EQ(ecv.values3, (std::vector<int32_t>{-1}));
    VBL_ECH_ECV_Processor copy(ecv);
    EXPECT_EQ(copy.values0, (std::vector<int32_t>{1}));

    VBL_ENC_MessageProcessor enc;
    EXPECT_TRUE(enc.process(makeMessage("ENC", le32({0x12345, 77}))));
    EXPECT_EQ(enc.getFirstValue(), 0x12345u);
    EXPECT_EQ(enc.getSecondValue(), 77u);
    EXPECT_FALSE(enc.process(makeMessage("ENC", le32({9}))));
    EXPECT_EQ(enc.getFirstValue(), 0x12345u);
    EXPECT_EQ(enc.getSecondValue(), 77u);

    VBL_DAT_MessageProcessor dat;
    // The flags are decoded although the call returns false, so here false does not mean that the
    // message was refused.
    EXPECT_FALSE(dat.process(makeMessage("DAT", {0x03})));
    EXPECT_TRUE(dat.flag0 && dat.flag1);
    EXPECT_FALSE(dat.process(makeMessage("DAT", {0x00, 0x00})));
    EXPECT_TRUE(dat.flag0);
}

TEST(BusProcessors, ExposureTimesCollector)
{
    {
        host::testkit::LogCapture log;
        VBL_ExposureTimesCollector two(2);
        double exposure = -1, gain = -1;
        for (auto [a, v] : {std::pair{0x3500, 0x01}, {0x3501, 0x23}, {0x3502, 0x45}})
            EXPECT_TRUE(two.process(scb(a, uint8_t(v))));
        // With argument 2 the lowest four bits are dropped: 0x012345 >> 4 = 0x1234 = 4660. The
        // collector made with 1 below keeps the full number.
        EXPECT_EQ(two.getExposureTimes(), (std::vector<int32_t>{4660}));
        // There is no gain yet, so there is no pair to report and the output stays at -1.
        EXPECT_FALSE(two.getLastExposureAndGain(exposure, gain));
        EXPECT_EQ(exposure, -1);
        // The low gain register is written before the high one here; the collector made with 1
        // gets them the other way round.
        two.process(scb(0x350B, 0x30));
        two.process(scb(0x350A, 0x00));
        EXPECT_EQ(two.getGains(), (std::vector<double>{4.0}));
        EXPECT_TRUE(two.getLastExposureAndGain(exposure, gain));
        EXPECT_EQ(exposure, 4660.0);
        EXPECT_EQ(gain, 4.0);
        EXPECT_TRUE(log.records().empty());
        EXPECT_TRUE(two.process(makeMessage("SCB", {1, 2, 3})));
        EXPECT_TRUE(two.process(makeMessage("SCX", {0, 0x02, 0x35, 1})));
        EXPECT_EQ(two.getExposureTimes().size(), 1u);
    }
    {
        host::testkit::LogCapture log;
        VBL_ExposureTimesCollector one(1);
        one.process(scb(0x3500, 0x01));
        one.process(scb(0x3501, 0x02));
        one.process(scb(0x3502, 0x03));
        EXPECT_EQ(one.getExposureTimes(), (std::vector<int32_t>{0x10203}));
        one.process(scb(0x350A, 0x01));
        one.process(scb(0x350B, 0x38));
        // 0x138 has three of the bits 4 to 8 set and mantissa 8, so the gain is 2 * 2 * 2 * (1 +
        // 8/16) = 12.
        EXPECT_EQ(one.getGains(), (std::vector<double>{12.0}));
        const auto records = log.records();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].text, String("Adding exposure time 66051"));
        EXPECT_EQ(records[1].text, String("Adding gain 12"));
        // The product of the last exposure and the last gain: 66051 * 12 = 792612.
        EXPECT_EQ(records[2].text, String("Last gained exposure is 792612"));
        const int lines[] = {104, 121, 127};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(records[k].level, 7);
            EXPECT_EQ(records[k].line, lines[k]);
            EXPECT_TRUE(records[k].function.isNull());
            EXPECT_EQ(records[k].source, String("VarnelBusLiteMessageProcessors"));
        }
    }
    VBL_ExposureTimesCollector other(3);
    other.process(scb(0x3502, 1));
    EXPECT_TRUE(other.getExposureTimes().empty());
    ASSERT_TRUE(other.getAEG());
    EXPECT_EQ(other.getAEG()->getMaxExposureTime(), 1000000u);
    EXPECT_EQ(other.getAEG()->getMaxGain(), 62.0);
}

TEST(BusProcessors, GainAndExposureRegisters)
{
    uint32_t hi, lo;
    OV8825AEG::convertGainToRegisters(4.0, hi, lo);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 0x30u);
    EXPECT_EQ(OV8825AEG::convertGainFromRegisters(0, 0x30), 4.0);
    // 62 is the largest gain: five doublings make 32, and the full mantissa adds 15/16 of that.
    // All nine bits are set.
    OV8825AEG::convertGainToRegisters(62.0, hi, lo);
    EXPECT_EQ(hi, 1u);
    EXPECT_EQ(lo, 0xFFu);

    // The valid codes: k leading doubling bits from bit 4 on, then a 4-bit mantissa.
    int codes = 0;
    for (uint32_t k = 0; k <= 5; ++k)
        for (uint32_t m = 0; m < 16; ++m) {
            // For k = 2 and m = 8 this is 0x38, a gain of 4 * 1.5 = 6. Gains for one k stay below
            // the first gain of the next, so each code has a gain of its own and must come back
            // unchanged.
            const uint32_t code = (((1u << k) - 1) << 4) | m;
            const double gain = OV8825AEG::convertGainFromRegisters(code >> 8, code & 0xFF);
            OV8825AEG::convertGainToRegisters(gain, hi, lo);
            EXPECT_EQ(hi << 8 | lo, code) << "gain " << gain;
            EXPECT_GE(gain, 1.0);
            EXPECT_LE(gain, 62.0);
            ++codes;
        }
    EXPECT_EQ(codes, 96);
    EXPECT_TRUE(OV8825AEG::areGainsEqual(4.0, 4.01));
    // 4.25 is the next gain above 4.0, one mantissa step away, so the tolerance has to stay below
    // that step.
    EXPECT_FALSE(OV8825AEG::areGainsEqual(4.0, 4.25));
    // Gains outside the register range take the nearest code instead of wrapping.
    OV8825AEG::convertGainToRegisters(0.5, hi, lo);
    EXPECT_EQ(hi << 8 | lo, 0u);
    OV8825AEG::convertGainToRegisters(100.0, hi, lo);
    EXPECT_EQ(hi << 8 | lo, 0x1FFu);

    uint32_t r0, r1, r2;
    OV8825AEG::convertExposureToRegisters(4660, r0, r1, r2);
    EXPECT_EQ(OV8825AEG::convertExposureFromRegisters(r0, r1, r2), 4660u);
    EXPECT_EQ(OV8825AEG::combineTG(1000, 2.5), 2500.0);

    VBL_ExposureTimesCollector collector(2);
    const OV8825AEG& aeg = *collector.getAEG();
    struct Row {
        double product;
        uint32_t time;
        double gain;
    };
    // The product goes into time first and into gain only past the time limit. 0.5 is raised to
    // the minimum of 1, 5000.7 loses its fraction, 2e6 needs gain 2, and 1e8 would need gain 100
    // but stops at 62.
    for (Row row : {Row{0.5, 1, 1.0}, Row{5000.7, 5000, 1.0}, Row{2e6, 1000000, 2.0}, Row{1e8, 1000000, 62.0}}) {
        const auto [time, gain] = aeg.extractTG(row.product);
        EXPECT_EQ(time, row.time) << row.product;
        EXPECT_EQ(gain, row.gain) << row.product;
    }
}
