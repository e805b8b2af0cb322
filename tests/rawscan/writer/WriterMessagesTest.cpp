// Framed bus messages in the scan data streams, read-back of finished streams, the log and ROS
// bridge streams, and the digests taken while writing.
#include "WriterFixture.h"

#include "bus/VarnelBusLiteMessage.h"

#include "host/model/Models.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::String;

namespace {

// The decoder is a separate script, so a mistake in the writer's framing is not hidden by reading
// it back with the same code.
const std::string SCRIPT = std::string(KELVO_SOURCE_DIR) + "/tests/support/bus_frames.py";

// Returns what the command prints to standard output. The exit status is dropped and a failed
// start gives an empty text, so callers must check the text itself.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string hexLower(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so 0x0F becomes "0f". The digits are lower case to match the output of
        // sha256sum and of the script.
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

VarnelBusLiteMessage makeMessage(const char* type, uint8_t selection, uint32_t time, const std::vector<uint8_t>& payload)
{
    // The length is cut to 16 bits, so a payload may hold at most 65535 bytes. A longer one would
    // get too small a buffer and the copy below would run past it.
    VarnelBusLiteMessage m(type, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m.getData());
    m.setSelectionByte(selection);
    m.setTime(time);
    return m;
}

// The line bus_frames.py prints for a message.
std::string scriptLine(const VarnelBusLiteMessage& m)
{
    std::ostringstream s;
    // The command is taken as exactly three bytes and needs no terminator. The selection byte is
    // widened to int, as a uint8_t would be printed as a character.
    s << std::string(reinterpret_cast<const char*>(m.getCMD()), 3) << " sel=" << int(m.getSelectionByte())
      << " len=" << m.getLength() << " t=" << m.getTime() << " data=" << hexLower(m.getData(), m.getLength()) << "\n";
    return s.str();
}

} // namespace

TEST(WriterMessages, OneFrameByteForByte)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    EXPECT_EQ(r.writer->appendScanDataStream(makeMessage("DAT", 0x01, 43200000, {0xAA, 0xBB})), 0);
    r.writer->close();
    // The time 43200000 splits into the seven-bit groups 20, 76, 92 and 0; written lowest first
    // with the top bit set they are 80 DC CC 94. Then come 21, the selection 01, DAT between two
    // 24 bytes, the length 2 as 02 00, the payload and one fill byte.
    EXPECT_EQ(hex(r.read("DataStream0")), "80 DC CC 94 21 01 24 44 41 54 24 02 00 AA BB 00");
    const std::string dump = run("xxd -p " + r.entry("DataStream0").string());
    EXPECT_EQ(dump, "80dccc94210124444154240200aabb00\n");
}

TEST(WriterMessages, TwentyMiBOfMessagesSplitAtWholeFrames)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    // A fixed seed gives the same messages on each run, so a failure can be repeated.
    std::mt19937 rng(14);
    std::string expected;
    uint64_t total = 0;
    std::vector<uint64_t> frameSizes;
    uint32_t t = 0;
    while (total < 20 * 1048576) {
        // Lengths run from 0 to 65535, the full range that the 16-bit length can hold, with both
        // odd and even ones.
        std::vector<uint8_t> payload(rng() % 65536);
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        const auto m = makeMessage("RND", static_cast<uint8_t>(rng()), t, payload);
        t += 1 + rng() % 1000;
        ASSERT_EQ(r.writer->appendScanDataStream(m), 0);
        expected += scriptLine(m);
        // Four stamp bytes, nine header bytes, the payload, and a fill byte when the payload is
        // even. A payload of 2 and one of 3 both give 16.
        const uint64_t size = 4 + 9 + payload.size() + (payload.size() % 2 == 0 ? 1 : 0);
        total += size;
        frameSizes.push_back(size);
    }
    r.writer->close();
    const int streams = r.writer->getScanDataStreamsOpened();
    // Slightly over 20 MiB with a change of stream at 8 MiB makes two full streams and a third of
    // about 4 MiB.
    ASSERT_EQ(streams, 3);
    std::string decoded;
    for (int n = 0; n < streams; ++n) {
        const auto file = r.entry("DataStream" + std::to_string(n));
        // Each stream is decoded on its own, so a frame cut in two at a stream change would spoil
        // the output.
        const std::string out = run("python3 " + SCRIPT + " decode --stamps " + file.string());
        ASSERT_FALSE(out.empty()) << n;
        decoded += out;
        if (n + 1 < streams) {
            const uint64_t size = std::filesystem::file_size(file);
            // A stream ends with the frame that reaches 8388608 bytes. That frame began below the
            // limit and is at most 65548 bytes long, which keeps the size under the upper bound.
            EXPECT_GE(size, 8388608u) << n;
            EXPECT_LT(size, 8388608u + 65536u + 14u) << n;
        }
    }
    // Compared as a plain truth value, because EXPECT_EQ would print both texts on failure, tens
    // of megabytes of hex digits.
    EXPECT_TRUE(decoded == expected) << "the messages of all streams, in order with their stamps";
}

TEST(WriterMessages, ReadsBackFinishedStreams)
{
    Recording r;
    bool more = false;
    EXPECT_EQ(r.writer->getNextInputScanDataStream(more), nullptr);
    EXPECT_FALSE(more);
    ASSERT_EQ(r.open(), 0);
    // Exactly one stream's worth: each chunk fills a stream, and the three tail bytes go into a
    // third one that stays open.
    std::vector<uint8_t> chunk(8388608);
    for (int n = 0; n < 2; ++n) {
        std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>('a' + n));
        ASSERT_EQ(r.writer->appendScanDataStream(chunk.data(), chunk.size(), nullptr), 0);
    }
    const uint8_t tail[3] = {'x', 'y', 'z'};
    ASSERT_EQ(r.writer->appendScanDataStream(tail, 3, nullptr), 0);
    ASSERT_EQ(r.writer->getScanDataStreamsOpened(), 3);
    for (char c : {'a', 'b'}) {
        // The test reads each stream to its end before it asks for the next, and does not delete
        // the pointer.
        ZipExtIStream* in = r.writer->getNextInputScanDataStream(more);
        ASSERT_NE(in, nullptr);
        EXPECT_TRUE(more);
        const std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), 8388608u);
        EXPECT_EQ(bytes.front(), c);
    }
    // A null result has two meanings, told apart by the flag: true says that a stream is still
    // being written and to ask again later, false that nothing more will come.
    EXPECT_EQ(r.writer->getNextInputScanDataStream(more), nullptr);
    EXPECT_TRUE(more) << "stream 2 is still written";
    // Ends only the data stream, not the recording, which is enough to make the last stream
    // readable.
    r.writer->closeScanDataStream();
    ZipExtIStream* in = r.writer->getNextInputScanDataStream(more);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(more);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>()), "xyz");
    EXPECT_EQ(r.writer->getNextInputScanDataStream(more), nullptr);
    EXPECT_FALSE(more);
    r.writer->close();
}

TEST(WriterMessages, RosBridgeRecords)
{
    Recording r;
    r.writer->appendRosBridgeMsg({1, 2, 3}) /* not open: dropped */;
    ASSERT_EQ(r.open(), 0);
    r.writer->appendRosBridgeMsg({0xA1, 0xA2, 0xA3});
    r.writer->appendRosBridgeMsg({});
    r.writer->close();
    r.writer->appendRosBridgeMsg({9});
    // Each record is its length in eight bytes, lowest first, followed by its bytes. The empty
    // message is still recorded, as eight zeros, while the messages sent before open and after
    // close leave no trace.
    EXPECT_EQ(hex(r.read("RosBridge")), "03 00 00 00 00 00 00 00 A1 A2 A3 00 00 00 00 00 00 00 00");
}

TEST(WriterMessages, LogTextsWhileOpen)
{
    Recording r;
    Models::appendLogMsgExt("before-open", 5, "WriterTest", 1);
    ASSERT_EQ(r.open(), 0);
    constexpr int THREADS = 4, PER_THREAD = 200;
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k)
        threads.emplace_back([k] {
            // k is captured by value, since the loop changes it while the threads are running.
            for (int i = 0; i < PER_THREAD; ++i)
                Models::appendLogMsgExt(std::string("thread-") + std::to_string(k) + "-" + std::to_string(i), 5,
                                        "WriterTest", i);
        });
    // All threads must be done before the next text is logged, or it would not be the last one
    // before close.
    for (auto& t : threads)
        t.join();
    Models::appendLogMsgExt("last-while-open", 5, "WriterTest", 2);
    r.writer->close();
    Models::appendLogMsgExt("after-close", 5, "WriterTest", 3);
    const std::string log = r.read("ScanLog");
    EXPECT_EQ(log.find("before-open"), std::string::npos);
    EXPECT_EQ(log.find("after-close"), std::string::npos);
    size_t lines = 0, pos = 0;
    while ((pos = log.find("thread-", pos)) != std::string::npos) {
        ++lines;
        // Steps past the start of the match, as find would otherwise return the same position
        // forever.
        ++pos;
    }
    EXPECT_EQ(lines, size_t(THREADS * PER_THREAD));
    // Back to back: the next text starts right after the line end of the previous one.
    const size_t last = log.find("last-while-open");
    ASSERT_NE(last, std::string::npos);
    const size_t next = log.find('\n', last) + 1;
    EXPECT_NE(log.find("Scan2DataWriteInterf::close()", next), std::string::npos);
    // The first line end after the start of close's text must be the last character of the log. If
    // there were no line end, npos + 1 would be 0 and the check would fail.
    EXPECT_EQ(log.find('\n', next) + 1, log.size()) << "close's own text is the last";
}

TEST(WriterMessages, DigestsOfTheWrittenStreams)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    // 3 MiB stays below the stream limit, so the raw bytes and the framed message share
    // DataStream0 and one digest has to cover both ways of appending.
    std::vector<uint8_t> bytes(3 * 1048576);
    std::mt19937 rng(3);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    ASSERT_EQ(r.writer->appendScanDataStream(bytes.data(), bytes.size(), nullptr), 0);
    ASSERT_EQ(r.writer->appendScanDataStream(makeMessage("DAT", 1, 5, {1, 2, 3})), 0);
    r.writer->appendRosBridgeMsg({4, 5, 6, 7});
    r.writer->close();
    const auto& cache = r.writer->getDigestCache();
    // Only the data stream and the ROS bridge get a digest; the other streams of the recording
    // must not show up here.
    ASSERT_EQ(cache.size(), 2u);
    for (const char* name : {"DataStream0", "RosBridge"}) {
        const auto it = cache.find(String(L"Scans\\1\\") + String(name));
        ASSERT_NE(it, cache.end()) << name;
        const std::string sum = run("sha256sum " + r.entry(name).string());
        // The tool prints 64 hex digits and then the file name, so only the digits of the 32
        // digest bytes are compared.
        EXPECT_EQ(hexLower(it->second.data(), 32), sum.substr(0, 64)) << name;
    }
    // Switched off in the record: no digests, and a warning.
    Recording off;
    // Has to be set before setScanData, which reads the switch and logs the warning. The log
    // capture must exist by then too.
    off.rs.scan->getScannerParamNonConst()->getContainer(ScannerParam::PC_FIELD)->set<bool>(129, true);
    host::testkit::LogCapture log;
    off.writer->setScanData(off.rs.scan.get());
    EXPECT_TRUE(log.expectOne(3, String(L"On-The-Fly Hashing is disabled"), String(L"Tz::Scan2DataWriteInterf::setScanData")));
    EXPECT_FALSE(off.writer->isOnTheFlyHashing());
    // The switch affects only the digests taken while writing; hashing in general stays enabled.
    EXPECT_TRUE(off.writer->isHashingEnabled());
    ASSERT_EQ(off.open(), 0);
    ASSERT_EQ(off.writer->appendScanDataStream(bytes.data(), 100, nullptr), 0);
    off.writer->close();
    EXPECT_TRUE(off.writer->getDigestCache().empty());
}
