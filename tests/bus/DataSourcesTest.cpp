// Scan data sources: numbered data streams, frame files, point word files and their lines.
#include "../support/BusMessages.h"
#include "../support/TempFolder.h"
#include "synthetic/synthetic_stream.h"

#include "bus/FileReader.h"
#include "bus/ScanDataStreamsData.h"
#include "bus/ScanPtHwInterfUSB.h"
#include "core/RawScanPaths.h"

#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Tz;
using kelvo::test::makePoint;
using kelvo::test::TempFolder;
using Kr_1_1::String;

namespace {

// Returns void because ASSERT_TRUE needs that; a failed close ends this helper, not the calling
// test. The close has to be checked since it completes the element.
void writeElement(const TempFolder& folder, const std::filesystem::path& element, const std::vector<uint8_t>& bytes)
{
    ZipExtOStream out(StgName(folder.str()), StgName(element));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.close());
}

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // caller opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Every block readData delivers, joined, until it returns false.
std::vector<uint8_t> readAll(ScanDataStreamsData& data, uint64_t block, int* calls = nullptr)
{
    std::vector<uint8_t> all;
    int n = 0;
    // The buffer belongs to the latest successful call, so each block is copied before the next
    // one is requested.
    while (data.readData(block)) {
        const auto& b = data.getBuffer();
        EXPECT_LE(b.size(), block);
        all.insert(all.end(), b.begin(), b.end());
        ++n;
    }
    if (calls)
        *calls = n;
    return all;
}

} // namespace

TEST(DataStreams, ReadsTheNumberedStreamsInOrder)
{
    // Both path layouts must give the same data, since the reader gets its stream names from the
    // paths object.
    for (unsigned format : {1u, 2u}) {
        TempFolder folder;
        const RawScanPaths paths = *RawScanPaths::fromFormatNumber(format);
        writeElement(folder, paths.getDataStreamPath(0), filled(70000, 1));
        writeElement(folder, paths.getDataStreamPath(1), filled(10, 2));
        writeElement(folder, paths.getDataStreamPath(2), filled(65536, 3));
        ScanDataStreamsData data(folder.str(), paths);
        int calls = 0;
        const std::vector<uint8_t> all = readAll(data, 65536, &calls);
        std::vector<uint8_t> want = filled(70000, 1);
        for (uint8_t v : {2, 3})
            for (size_t k = 0; k < (v == 2 ? 10u : 65536u); ++k)
                want.push_back(v);
        EXPECT_EQ(all, want);
        // Blocks do not run across a stream border: 70000 bytes give 65536 + 4464, then come 10
        // and 65536. The last stream is exactly one block long and causes no extra empty block.
        EXPECT_EQ(calls, 4);
        EXPECT_FALSE(data.readData(65536));
        // The value -1 means that the data ended without a gap in the numbering.
        EXPECT_EQ(data.getMissingStreamNumber(), -1);
    }
}

TEST(DataStreams, AGapEndsTheDataAndIsLogged)
{
    TempFolder folder;
    const RawScanPaths paths = *RawScanPaths::fromFormatNumber(1);
    writeElement(folder, paths.getDataStreamPath(0), filled(100, 1));
    writeElement(folder, paths.getDataStreamPath(1), filled(100, 2));
    // Number 2 is left out. The fill values tell the streams apart, so a reader that skipped the
    // gap would deliver bytes with value 4.
    writeElement(folder, paths.getDataStreamPath(3), filled(100, 4));
    host::testkit::LogCapture log;
    ScanDataStreamsData data(folder.str(), paths);
    const std::vector<uint8_t> all = readAll(data, 65536);
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(all.back(), 2);
    // Asks once more after the end: the answer stays false and, as the record count below shows,
    // the gap is not logged a second time.
    EXPECT_FALSE(data.readData(65536));
    EXPECT_EQ(data.getMissingStreamNumber(), 2);
    EXPECT_TRUE(log.expectOne(1, String(L"Raw data stream 2 is missing; stream 3 exists and is not read"),
                              String(L"Tz::ScanDataStreamsData::openStream")));
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(DataStreams, MissingOrEmptyFirstStream)
{
    TempFolder folder;
    const RawScanPaths paths = *RawScanPaths::fromFormatNumber(2);
    // Stream 1 exists but 0 does not: no data.
    writeElement(folder, paths.getDataStreamPath(1), filled(10, 1));
    {
        ScanDataStreamsData data(folder.str(), paths);
        EXPECT_FALSE(data.readData(65536));
        EXPECT_TRUE(data.getBuffer().empty());
    }
    // Stream 1 still exists with 10 bytes, so this shows that an empty stream 0 ends the data
    // instead of being skipped.
    writeElement(folder, paths.getDataStreamPath(0), {});
    ScanDataStreamsData data(folder.str(), paths);
    EXPECT_FALSE(data.readData(65536));
}

TEST(DataStreams, AStreamThatFailsEndsTheData)
{
    TempFolder folder;
    const RawScanPaths paths = *RawScanPaths::fromFormatNumber(1);
    writeElement(folder, paths.getDataStreamPath(0), filled(4 << 20, 1));
    writeElement(folder, paths.getDataStreamPath(1), filled(1000, 2));
    host::testkit::LogCapture log;
    ScanDataStreamsData data(folder.str(), paths);
    // Opens stream 0 at its full size of 4194304 bytes. The cut has to come after this call, or
    // the reader would just see a shorter stream.
    ASSERT_TRUE(data.readData(100));
    // The stream is cut while it is read: it cannot deliver what it announced.
    std::filesystem::resize_file(folder.path() / "Scans" / "1" / "DataStream0", 1 << 20);
    const std::vector<uint8_t> rest = readAll(data, 65536);
    // The bytes delivered before the failure remain usable; just the total falls short.
    EXPECT_LT(rest.size(), size_t(4 << 20));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 2), 0);  // stream 1 is not read
    EXPECT_FALSE(data.readData(65536));
    // One record, although readData was called again after the failure.
    EXPECT_EQ(log.count(1), 1u);
    EXPECT_TRUE(log.find(String(L"Raw data stream 0 could not be read")));
}

// ---------------------------------------------------------------------------------------------

TEST(FileReader, FeedsTheFramesOfAFile)
{
    TempFolder folder;
    kelvo::test::SyntheticStreamConfig c;
    c.pointsPerLine = 20000;
    c.lines = 3;
    c.stamps = true;
    const kelvo::test::SyntheticStream s(c);
    const auto path = folder.path() / "frames.bin";
    writeFile(path, s.bytes());
    // Makes sure that the file needs at least three blocks, so the frames cannot all come from a
    // single read.
    ASSERT_GT(s.bytes().size(), 2 * FileReader::BLOCK_SIZE);

    // The constructor prints the file name, so the capture has to surround the construction, not
    // readFile.
    testing::internal::CaptureStdout();
    FileReader reader{String(path.string())};
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "File  name " + path.string() + "\n");
    kelvo::test::RecordingProcessor target;
    EXPECT_TRUE(reader.readFile(target));
    // Has to stop on a difference, because the loop below indexes both lists with the same number.
    ASSERT_EQ(target.messages.size(), s.messages().size());
    for (size_t k = 0; k < target.messages.size(); ++k)
        ASSERT_EQ(kelvo::test::payloadOf(target.messages[k]), kelvo::test::payloadOf(s.messages()[k])) << k;
}

TEST(FileReader, MissingFileAndSharedHandles)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The constructor does not throw for a file that cannot be opened. It writes an error line,
    // and readFile later returns false.
    FileReader missing{String(L"/nonexistent/kelvo/frames.bin")};
    // The text is discarded, but the capture must be ended: the framework allows one capture of
    // standard output at a time, and another begins below.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File error\n");
    kelvo::test::RecordingProcessor target;
    EXPECT_FALSE(missing.readFile(target));

    TempFolder folder;
    const auto path = folder.path() / "f.bin";
    // One frame without a stamp: selection byte 0, type ABC, length 1 with the low byte first, and
    // the payload byte 7.
    writeFile(path, {'!', 0, '$', 'A', 'B', 'C', '$', 1, 0, 7});
    testing::internal::CaptureStdout();
    // Allocated on the heap so that it can be destroyed while its copies live; the open file must
    // survive until the last of them is gone.
    auto* source = new FileReader(String(path.string()));
    FileReader copy(*source);
    FileReader assigned = missing;
    assigned = copy;
    testing::internal::GetCapturedStdout();
    delete source;
    EXPECT_TRUE(copy.readFile(target));
    EXPECT_EQ(target.messages.size(), 1u);
    // Both copies share the position: the file is read.
    EXPECT_TRUE(assigned.readFile(target));
    // Still the one message from the first read: the shared position is at the end, so nothing is
    // added, yet readFile returns true.
    EXPECT_EQ(target.messages.size(), 1u);
}

// ---------------------------------------------------------------------------------------------

TEST(PointWordFile, WordsOfAFile)
{
    TempFolder folder;
    const auto path = folder.path() / "words.bin";
    // Two words with the low byte first, then two bytes that do not fill a word and are not
    // delivered.
    writeFile(path, {1, 0, 0, 0, 2, 0, 0, 0, 9, 9});
    FileBufferOfflineReader reader{String(path.string())};
    uint32_t w = 0;
    std::vector<uint32_t> words;
    while (reader.next(w))
        words.push_back(w);
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2}));

    FileBufferOfflineReader none{String((folder.path() / "absent.bin").string())};
    EXPECT_FALSE(none.next(w));

    // A file of 1,000,000,000 bytes is too large; nothing is read (the file is sparse).
    const auto big = folder.path() / "big.bin";
    writeFile(big, {});
    // The limit itself is already too large, so a readable file must be smaller than
    // MAX_FILE_SIZE.
    std::filesystem::resize_file(big, FileBufferOfflineReader::MAX_FILE_SIZE);
    FileBufferOfflineReader tooLarge{String(big.string())};
    EXPECT_FALSE(tooLarge.next(w));
    EXPECT_EQ(tooLarge.size(), 0u);
}

TEST(PointWordFile, PointsAndLines)
{
    TempFolder folder;
    const auto path = folder.path() / "words.bin";
    const auto S = [](uint32_t d) { return makePoint(d, 1, 0, true); };
    const auto P = [](uint32_t d) { return makePoint(d, 1, 0, false); };
    // The leading P(90) comes before the first sync point and belongs to no line. The encoder
    // count is placed between the two lines, ahead of the sync point that ends the first.
    std::vector<uint8_t> bytes = kelvo::test::scnPayload({P(90), S(1), P(2), P(3)});
    const std::vector<uint8_t> count = kelvo::test::endOfLinePayload(4242);
    bytes.insert(bytes.end(), count.begin(), count.end());
    const std::vector<uint8_t> tail = kelvo::test::scnPayload({S(4), P(5)});
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    writeFile(path, bytes);

    FileBufferOfflineReader reader{String(path.string())};
    ScanPtHwInterfUSB points(&reader);
    ScanLineInterfUSB lines(10, &points);
    // A line is complete once the next sync point is read, so this call consumes S(4) too and
    // keeps it for the following line.
    ASSERT_TRUE(lines.readNextScanLine());
    EXPECT_EQ(lines.getLineLength(), 3u);
    EXPECT_EQ(lines.scanline()[0], S(1));
    EXPECT_EQ(lines.scanline()[1], P(2));
    EXPECT_EQ(lines.scanline()[2], P(3));
    EXPECT_EQ(lines.getLastHorEncCount(), 4242);
    // The points after S(1) up to and including the sync point S(4).
    EXPECT_EQ(points.getLastMeasurementCount(), 3);
    EXPECT_EQ(points.getTriggerCnt(), 3);
    // The next line starts with the sync point S(4) and ends with the source.
    EXPECT_FALSE(lines.readNextScanLine());
    // The line is stored although the call returned false, because the source ended before another
    // sync point could close it.
    EXPECT_EQ(lines.scanline()[0], S(4));
    EXPECT_FALSE(lines.isSynchronised());
    EXPECT_EQ(points.next(), nullptr);

    // A line longer than the capacity does not fit.
    FileBufferOfflineReader again{String(path.string())};
    ScanPtHwInterfUSB points2(&again);
    // The first line has three points and the capacity is two, so the call reports failure instead
    // of a shortened line.
    ScanLineInterfUSB small(2, &points2);
    EXPECT_FALSE(small.readNextScanLine());
    ScanLineInterfUSB none(0, &points2);
    EXPECT_FALSE(none.readNextScanLine());
}
