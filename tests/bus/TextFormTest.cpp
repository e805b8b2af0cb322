/*
 * Pins down the text form of bus messages in both directions, and the payload and hex helpers
 * beneath it, by comparing results with literal expectations. A message becomes its command, a
 * blank and the payload, which is plain text or, after a $, hex pairs. Parsing takes the command
 * first and writes the payload afterwards, so a failure can leave a message partly changed, and
 * the tests fix which part. The helper tests work on bare byte buffers, and the hex dump is also
 * compared with the output of the xxd tool.
 */
#include "../support/BusMessages.h"

#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Kr_1_1::String;
using Tz::VarnelBusLiteMessage;
using Tz::VarnelBusLiteToAsciiConverter;
using kelvo::test::makeMessage;
using kelvo::test::payloadOf;

namespace Tz {
// Relays to hexDigitToAsciiHex, which HexText reaches through this struct while it calls the other
// helpers directly.
struct VarnelBusLiteToAsciiConverterAccess {
    static String hexDigit(uint8_t v) { return VarnelBusLiteToAsciiConverter::hexDigitToAsciiHex(v); }
};
} // namespace Tz

TEST(BusTextForm, MessageToText)
{
    VarnelBusLiteToAsciiConverter conv;
    // 0x4F and 0x4B are the letters O and K, so the payload is written as text unless the second
    // argument forces hex.
    const VarnelBusLiteMessage ok = makeMessage("INF", {0x4F, 0x4B});
    EXPECT_EQ(conv.VarnelBusLiteToAscii(ok, false), String("INF OK"));
    EXPECT_EQ(conv.VarnelBusLiteToAscii(ok, true), String("INF $4F 4B "));
    // 0x7B lies just past 'z' (0x7A). One such byte turns the whole payload into hex, the 'a'
    // before it included.
    EXPECT_EQ(conv.VarnelBusLiteToAscii(makeMessage("DAT", {'a', 0x7B}), false), String("DAT $61 7B "));
    // The first blank separates the command, the second is payload. Parsing this text again would
    // drop both.
    EXPECT_EQ(conv.VarnelBusLiteToAscii(makeMessage("DAT", {' ', 'z'}), false), String("DAT  z"));
    EXPECT_EQ(conv.VarnelBusLiteToAscii(makeMessage("DAT", {}), false), String("DAT "));
    EXPECT_EQ(conv.VarnelBusLiteToAscii(makeMessage("DAT", {}), true), String("DAT $"));
    EXPECT_EQ(conv.VarnelBusLiteToAscii(makeMessage("DAT", {0xFF, 0x00}), false), String("DAT $FF 00 "));
}

TEST(BusTextForm, TextToMessage)
{
    // payload is compared just for rows that succeed. hasPayload set to false demands a null data
    // pointer and length 0, while true demands nothing by itself.
    struct Row {
        const char* text;
        bool ok;
        std::vector<uint8_t> payload;
        bool hasPayload;
    };
    // Blanks are skipped in hex and in plain text. Three digits in $010 fail, whereas $01 020
    // gives 1 and 2 and drops its last digit.
    const Row rows[] = {
        {"DAT $01 02", true, {1, 2}, true},
        {"DAT $0102", true, {1, 2}, true},
        {"DAT $010", false, {}, false},
        {"DAT $01 020", true, {1, 2}, true},
        {"DAT hello world", true, {'h', 'e', 'l', 'l', 'o', 'w', 'o', 'r', 'l', 'd'}, true},
        {"DA $01", false, {}, true},
        {"DAT", true, {}, false},
        {"  DAT\t $ab   Cd \n", true, {0xAB, 0xCD}, true},
        {"DAT $0g", false, {}, false},
        {"", false, {}, true},
    };
    VarnelBusLiteToAsciiConverter conv;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The message starts with old content, so each row shows what parsing overwrites and what
        // it keeps. The time must survive success and failure alike.
        VarnelBusLiteMessage m = makeMessage("OLD", {9, 9, 9}, 5);
        m.setTime(4321);
        EXPECT_EQ(conv.AsciiToVarnelBusLite(String(row.text), m), row.ok);
        EXPECT_EQ(m.getTime(), 4321u);
        if (!row.hasPayload) {
            EXPECT_EQ(m.getData(), nullptr);
            EXPECT_EQ(m.getLength(), 0);
        }
        if (row.ok) {
            EXPECT_TRUE(m.isCMD("DAT"));
            EXPECT_EQ(m.getSelectionByte(), 0);
            EXPECT_EQ(payloadOf(m), row.payload);
        } else if (std::string(row.text).starts_with("DAT")) {
            EXPECT_TRUE(m.isCMD("DAT"));
        } else {
            EXPECT_TRUE(m.isCMD("OLD"));  // a wrong first token changes nothing
            EXPECT_EQ(payloadOf(m), (std::vector<uint8_t>{9, 9, 9}));
        }
    }
}

TEST(BusTextForm, PayloadLimit)
{
    VarnelBusLiteToAsciiConverter conv;
    VarnelBusLiteMessage m;
    // 65535 is the largest 16-bit value. One byte more is refused, and the refusal also clears the
    // payload left by the earlier success.
    const std::string max(65535, 'q');
    ASSERT_TRUE(conv.AsciiToVarnelBusLite(String("BIG " + max), m));
    EXPECT_EQ(m.getLength(), 65535);
    EXPECT_FALSE(conv.AsciiToVarnelBusLite(String("BIG " + max + "q"), m));
    EXPECT_EQ(m.getData(), nullptr);
    EXPECT_EQ(m.getLength(), 0);

    // Hex text is three characters a byte: 30,000 bytes fit although the text is longer.
    std::string hex = "BIG $";
    // This makes 90,000 characters, so the limit has to be applied to decoded bytes and not to the
    // text.
    for (int k = 0; k < 30000; ++k)
        hex += "AB ";
    ASSERT_TRUE(conv.AsciiToVarnelBusLite(String(hex), m));
    EXPECT_EQ(m.getLength(), 30000);
}

TEST(BusTextForm, PayloadTextToBytes)
{
    uint8_t out[32];
    // The 77 makes it visible whether a call writes the length: success replaces it, even with 0,
    // and failure leaves it alone.
    uint64_t length = 77;
    EXPECT_TRUE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("$01 02 ff"), out, length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[2], 0xFF);
    // Without the $ these are four characters, not the two bytes AB and CD.
    EXPECT_TRUE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("ab cd"), out, length));
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("  "), out, length));
    EXPECT_EQ(length, 0u);
    length = 77;
    EXPECT_FALSE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("$0x"), out, length));
    EXPECT_EQ(length, 77u);

    std::vector<uint8_t> bytes = {1};
    EXPECT_TRUE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("$0A0b"), bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0x0B}));
    // An odd digit count fails before the vector is touched, so the bytes of the previous call
    // remain.
    EXPECT_FALSE(VarnelBusLiteToAsciiConverter::convertStringToBinary(String("$0A0"), bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0x0B}));
}

TEST(BusTextForm, HexText)
{
    const uint8_t b[] = {0x00, 0x9A, 0xFF};
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::binToAsciiHex(b, 3), String("00 9A FF "));
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::binToAsciiHex(nullptr, 3), String(""));
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::binToAsciiHex(b, 0), String(""));
    EXPECT_EQ(Tz::VarnelBusLiteToAsciiConverterAccess::hexDigit(11), String("B"));
    EXPECT_EQ(Tz::VarnelBusLiteToAsciiConverterAccess::hexDigit(0), String("0"));
    // 16 is beyond one hex digit and gives an empty string.
    EXPECT_EQ(Tz::VarnelBusLiteToAsciiConverterAccess::hexDigit(16), String(""));
}

TEST(BusTextForm, HexDumpExamples)
{
    const uint8_t ab[] = {0x41, 0x42, 0x0A};
    // After 0a come five blanks: its own, three for the absent fourth byte and one before the
    // characters. 0x0A prints as a dot.
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::hexdump(ab, 3, 4), String("00000000: 41 42 0a     AB.\n"));
    const uint8_t ff = 0xFF;
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::hexdump(&ff, 1, 1), String("00000000: ff  .\n"));
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::hexdump(ab, 0, 16), String(""));
    EXPECT_EQ(VarnelBusLiteToAsciiConverter::hexdump(ab, 3, 0), String(""));
    std::vector<uint8_t> seventeen(17, 'a');
    // The seventeenth byte opens a second line at offset 0x10, where 15 absent bytes take three
    // blanks each.
    const std::string two = VarnelBusLiteToAsciiConverter::hexdump(seventeen.data(), 17, 16).toUtf8();
    EXPECT_EQ(two.substr(two.find('\n') + 1),
              "00000010: 61 " + std::string(15 * 3, ' ') + " a\n");
}

TEST(BusTextForm, HexDumpMatchesXxd)
{
    if (std::system("command -v xxd > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xxd is not installed";
    const std::string path = std::string(KELVO_BINARY_DIR) + "/bus_hexdump_case.bin";
    // A fixed seed gives the same sizes and bytes on every run.
    std::mt19937 rng(7);
    for (uint32_t width : {1u, 3u, 4u, 16u, 32u}) {
        for (int round = 0; round < 6; ++round) {
            // Round 0 covers the empty file, for which both sides must print nothing.
            std::vector<uint8_t> data(round == 0 ? 0 : rng() % 256);
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            // The temporary stream is closed at the end of this statement, so the data is on file
            // before xxd reads it.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                        static_cast<std::streamsize>(data.size()));
            const std::string cmd = "xxd -g1 -c " + std::to_string(width) + " " + path;
            std::string expected;
            FILE* pipe = popen(cmd.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
                expected.append(buf, n);
            pclose(pipe);
            EXPECT_EQ(VarnelBusLiteToAsciiConverter::hexdump(data.data(), data.size(), width).toLatin1(), expected)
                << "width " << width << ", " << data.size() << " bytes";
        }
    }
    std::remove(path.c_str());
}
