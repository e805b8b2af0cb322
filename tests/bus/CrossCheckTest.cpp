// The C++ writer and reader against an independent encoder and decoder in Python
// (tests/support/bus_frames.py), written from the frame layout with the struct module.
#include "../support/BusMessages.h"

#include "bus/VarnelBusLiteProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using Tz::VarnelBusLiteMessage;
using kelvo::test::RecordingProcessor;
using kelvo::test::RecordingRawProcessor;

namespace {

// The path is absolute to the source tree macro, so the test does not depend on the working
// directory.
const std::string SCRIPT = std::string(KELVO_SOURCE_DIR) + "/tests/support/bus_frames.py";

// Runs the script through the shell and returns its standard output as lines. A non-zero exit
// status is reported as a test failure, but the lines read so far are still returned.
std::vector<std::string> runLines(const std::string& args)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(("python3 " + SCRIPT + " " + args).c_str(), "r");
    if (!pipe)
        return lines;
    std::string all;
    char buf[65536];
    size_t n;
    // A line may straddle two reads, so the output is joined first and split afterwards.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        all.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << args;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Writes two lower-case digits per byte, high half first, so 0x2A becomes 2a.
std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Must match the script's list format character by character, because the results are compared as
// text. A message without a stamp shows t=- instead of a number.
std::string lineOf(const VarnelBusLiteMessage& m)
{
    return kelvo::test::typeOf(m) + " sel=" + std::to_string(m.getSelectionByte()) +
           " len=" + std::to_string(m.getLength()) +
           " t=" + (m.isTimeSet() ? std::to_string(m.getTime()) : std::string("-")) +
           " data=" + hex(kelvo::test::payloadOf(m));
}

// Parses a line of the script's list back into a message.
VarnelBusLiteMessage messageOf(const std::string& line)
{
    std::istringstream in(line);
    std::string type, sel, len, t, data;
    in >> type >> sel >> len >> t;
    // Takes the rest of the line, so an empty payload after the equals sign still parses. The
    // payload size follows from the digits; the len field is not used here.
    std::getline(in, data);
    data = data.substr(data.find('=') + 1);
    std::vector<uint8_t> payload;
    for (size_t k = 0; k + 1 < data.size(); k += 2)
        payload.push_back(static_cast<uint8_t>(std::stoi(data.substr(k, 2), nullptr, 16)));
    VarnelBusLiteMessage m = kelvo::test::makeMessage(type.c_str(), payload, uint8_t(std::stoi(sel.substr(4))));
    // Leaves the stamp unset for a dash, so that isTimeSet stays false and lineOf gives back the
    // same text.
    if (t != "t=-")
        m.setTime(static_cast<uint32_t>(std::stoul(t.substr(2))));
    return m;
}

// Replaces the value up to the next space: t=999 becomes t=-, and a line that already has the dash
// is unchanged.
std::string withoutStamp(std::string line)
{
    size_t at = line.find(" t=") + 3;
    return line.replace(at, line.find(' ', at) - at, "-");
}

} // namespace

TEST(BusCrossCheck, PythonEncoderAndDecoder)
{
    if (std::system("python3 -c 'import struct' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    const std::vector<std::string> expected = runLines("list");
    // Stops here if the script delivered too little; empty lists would make the comparisons below
    // agree without testing anything.
    ASSERT_GE(expected.size(), 10u);
    std::vector<VarnelBusLiteMessage> messages;
    for (const auto& l : expected)
        messages.push_back(messageOf(l));

    for (bool stamps : {true, false}) {
        SCOPED_TRACE(stamps ? "with stamps" : "without stamps");
        const std::string flag = stamps ? " --stamps" : "";
        const std::string path = std::string(KELVO_BINARY_DIR) + "/bus_crosscheck" + (stamps ? "_s" : "") + ".bin";
        std::vector<std::string> want = expected;
        // An unstamped stream cannot carry the times, so the expected lines lose them as well.
        if (!stamps)
            for (auto& l : want)
                l = withoutStamp(l);

        // Python writes, C++ reads.
        ASSERT_TRUE(runLines("encode" + flag + " " + path).empty());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> pythonBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        RecordingProcessor sink;
        Tz::VarnelBusLiteDeMarshaller reader(sink);
        // The whole file goes in at once. No residual bytes afterwards means that the last frame
        // was complete.
        reader.process(pythonBytes.size(), pythonBytes.data());
        EXPECT_EQ(reader.getResidualDataSize(), 0u);
        std::vector<std::string> got;
        for (const auto& m : sink.messages)
            got.push_back(lineOf(m));
        EXPECT_EQ(got, want);

        // C++ writes, Python reads; the bytes agree too.
        RecordingRawProcessor raw;
        Tz::VarnelBusLiteMarshaller writer(raw);
        // The messages keep their times in both passes; this switch alone decides whether the
        // stamps reach the stream.
        writer.setWriteTimeStamps(stamps);
        for (const auto& m : messages)
            writer.marshall(m);
        EXPECT_EQ(raw.all, pythonBytes);
        // Overwrites the Python file, so the decoder below reads the C++ bytes. The temporary
        // stream closes at the end of the statement, which flushes the data before the script
        // opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.all.data()), static_cast<std::streamsize>(raw.all.size()));
        EXPECT_EQ(runLines("decode" + flag + " " + path), want);
        std::remove(path.c_str());
    }
}
