// Text lines of the bus text form through its parser, its writer and the payload helpers.
//
// Input: text, one message per line (Latin-1, as the command-line host reads it). The first
// byte also sets the hexdump width.
//
// Checked: a parsed message written in hex and parsed again gives the same type and payload;
// a payload text never yields more bytes than it has characters (the size the caller
// provides); both payload parsers agree.
#include "FuzzTarget.h"

#include "../tests/support/BusMessages.h"

#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteToAsciiConverter.h"

#include "host/model/Models.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using Kr_1_1::String;
using Tz::VarnelBusLiteMessage;
using Tz::VarnelBusLiteToAsciiConverter;

namespace {

std::vector<uint8_t> payloadOf(const VarnelBusLiteMessage& m)
{
    if (!m.getData())
        return {};
    return std::vector<uint8_t>(m.getData(), m.getData() + m.getLength());
}

void checkLine(VarnelBusLiteToAsciiConverter& converter, std::string_view line, uint32_t width)
{
    const String text = String::fromLatin1(line);
    VarnelBusLiteMessage m;
    if (converter.AsciiToVarnelBusLite(text, m)) {
        const uint8_t* type = m.getCMD();
        (void)converter.VarnelBusLiteToAscii(m, false);
        // A type with a zero character is written up to it, so it cannot come back.
        if (type[0] && type[1] && type[2]) {
            VarnelBusLiteMessage again;
            KELVO_FUZZ_CHECK(converter.AsciiToVarnelBusLite(converter.VarnelBusLiteToAscii(m, true), again));
            KELVO_FUZZ_CHECK(std::memcmp(again.getCMD(), type, 3) == 0);
            KELVO_FUZZ_CHECK(payloadOf(again) == payloadOf(m));
        }
        if (m.getData())
            (void)VarnelBusLiteToAsciiConverter::hexdump(m.getData(), m.getLength(), width);
    }

    // The whole line as a bare payload text, into a buffer of exactly its character count.
    const size_t capacity = text.size();
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity > 0 ? capacity : 1]);
    uint64_t length = ~uint64_t(0);
    std::vector<uint8_t> asVector{0xEE};
    const bool ok = VarnelBusLiteToAsciiConverter::convertStringToBinary(text, out.get(), length);
    KELVO_FUZZ_CHECK(ok == VarnelBusLiteToAsciiConverter::convertStringToBinary(text, asVector));
    if (ok) {
        KELVO_FUZZ_CHECK(length <= capacity);
        KELVO_FUZZ_CHECK(asVector.size() == length);
        KELVO_FUZZ_CHECK(length == 0 || std::memcmp(asVector.data(), out.get(), length) == 0);
    } else {
        KELVO_FUZZ_CHECK(length == ~uint64_t(0));
        KELVO_FUZZ_CHECK(asVector == std::vector<uint8_t>{0xEE});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const uint32_t width = size > 0 ? data[0] % 40 : 16;
    VarnelBusLiteToAsciiConverter converter;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        checkLine(converter, all.substr(start, end - start), width);
        start = end + 1;
    }
    (void)VarnelBusLiteToAsciiConverter::binToAsciiHex(data, size);
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    // The text-form fixtures of the bus tests.
    for (const auto& input : seeds.inputs())
        seeds.add(input.filename().string(), kelvo::fuzz::SeedWriter::read(input));

    // Random messages in both text forms, written by the converter itself, as many lines to a
    // seed as the run's MAX_LEN of 256 bytes holds.
    VarnelBusLiteToAsciiConverter converter;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::string lines;
        int part = 0;
        const auto flush = [&] {
            if (!lines.empty())
                seeds.add("random_" + std::to_string(seed) + "_" + std::to_string(part++) + ".txt", lines);
            lines.clear();
        };
        for (const VarnelBusLiteMessage& m : kelvo::test::randomMessages(16, seed, false)) {
            const std::string line = converter.VarnelBusLiteToAscii(m, seed % 2 == 0).toLatin1() + '\n';
            if (line.size() > 256)
                continue;
            if (lines.size() + line.size() > 256)
                flush();
            lines += line;
        }
        flush();
    }
    std::string plain;
    for (const char* text : {"hello world", "OK", "a{b", "z", " "}) {
        VarnelBusLiteMessage m = kelvo::test::makeMessage(
            "DAT", std::vector<uint8_t>(text, text + std::strlen(text)), 0);
        plain += converter.VarnelBusLiteToAscii(m, false).toLatin1();
        plain += '\n';
    }
    seeds.add("plain.txt", plain);
    seeds.add("edges.txt", "DA\nDAT $0\nDAT\t$ 0 1\nDAT $0g\n\xe4\xf6\xfc $41\n");
}
