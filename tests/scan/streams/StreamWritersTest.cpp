// The writing side: the frames, the three payload writers through the chunk writer, their
// refusals and failures, and the rectangle headers.
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"
#include "scan/streams/StoredStreamNames.h"
#include "scan/streams/StreamColorCode.h"
#include "support/TempFolder.h"
#include "StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Tz {
namespace {

using streamtest::hex;
using streamtest::memStream;

// Takes `limit` bytes, then fails every write.
class FailingBuf : public std::streambuf {
public:
    explicit FailingBuf(size_t limit) : limit_(limit) {}
    std::string data;

protected:
    // No put area is ever set, so every single character put arrives here. An eof argument is a
    // flush request, not data, and is answered with success; at the limit eof is returned, which
    // makes the ostream set badbit.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (data.size() >= limit_)
            return traits_type::eof();
        data.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // The inner min keeps the unsigned subtraction from wrapping. With limit 10, 8 bytes held
        // and n = 5, k is 10 - 8 = 2: two bytes are kept, and the short count makes the ostream
        // fail.
        const size_t k = std::min(static_cast<size_t>(n), limit_ - std::min(limit_, data.size()));
        data.append(s, k);
        return static_cast<std::streamsize>(k);
    }

private:
    size_t limit_;
};

enum class Kind { Dist, Refl, Normal };

// Runs one of the three writers with a chunk writer of its own, which is started before it is
// handed over. The default branch covers Normal, so every path returns.
int writeStream(Scan2DataBase& scan, Kind kind, std::ostream& os, const CRect& rect)
{
    ChunkWriterThread writer;
    writer.start();
    switch (kind) {
    case Kind::Dist:
        return scan.writeDistances(os, rect, writer, nullptr);
    case Kind::Refl:
        return scan.writeReflections(os, rect, writer, nullptr);
    default:
        return scan.writeNormals(os, rect, writer, nullptr);
    }
}

// Returns whatever reached the stream, even when the writer failed; a caller that needs the code
// passes result.
std::string written(Scan2DataBase& scan, Kind kind, const CRect& rect, int* result = nullptr)
{
    std::ostringstream os;
    const int r = writeStream(scan, kind, os, rect);
    if (result)
        *result = r;
    return os.str();
}

TEST(StreamWriters, OneColumnOfDistancesHasThePayloadBytes)
{
    streamtest::SceneFixture f = streamtest::sceneScan(3, 2);
    // With factor 1000 the three distances become 0, 63 and 64. The payload holds 00 and then the
    // differences 3F (63 - 0) and 01 (64 - 63).
    for (int r = 0; r < 3; ++r)
        f.scan->setDistance(r, 0, std::vector<double>{0.0, 0.063, 0.064}[static_cast<size_t>(r)]);
    f.scan->storageDistFactor = 1000.0;
    f.scan->dataMode = 16;
    const std::string s = written(*f.scan, Kind::Dist, CRect(0, 0, 1, 3));
    // The payload needs the length argument 3, because its first byte is NUL and a C string would
    // end there. The 6 in the frame is not the payload's 3 bytes but two per cell.
    EXPECT_EQ(s, std::string("DataMode 16\nDistDataFormat 1\nScan2DataBase 6 {\n") + std::string("\x00\x3F\x01", 3) +
                     "\n}\n");
    // The same bytes in the project storage's element, as xxd shows them.
    kelvo::test::TempFolder dir;
    {
        ZipExtOStream os(dir.str(), StoredStreamNames::element(StoredStreamNames::DISTANCE, 0));
        ASSERT_TRUE(os.isOpen());
        EXPECT_EQ(writeStream(*f.scan, Kind::Dist, os, CRect(0, 0, 1, 3)), 0);
        EXPECT_TRUE(os.close());
    }
    std::string element = StoredStreamNames::element(StoredStreamNames::DISTANCE, 0).toUtf8();
    std::replace(element.begin(), element.end(), '\\', '/');
    const streamtest::PyResult x = streamtest::runCommand("xxd -p '" + (dir.path() / element).string() + "'");
    ASSERT_EQ(x.exitCode, 0);
    // xxd -p breaks its output after 30 bytes and the element has 53, so the lines are joined
    // before comparing.
    std::string dump;
    for (const std::string& line : x.lines)
        dump += line;
    EXPECT_EQ(dump, "446174614d6f64652031360a4469737444617461466f726d617420310a"
                    "5363616e3244617461426173652036207b0a003f010a7d0a");
}

TEST(StreamWriters, FramesOfTheThreeStreams)
{
    streamtest::SceneFixture f = streamtest::sceneScan(4, 6);
    const CRect rect(0, 0, 3, 4);
    const std::string grey = written(*f.scan, Kind::Refl, rect);
    EXPECT_EQ(grey.rfind("ColorDataFormat 1\nScan2DataBase 24 {\n", 0), 0u) << grey;
    // The normal stream carries no format value (its token has no key).
    const std::string normals = written(*f.scan, Kind::Normal, rect);
    EXPECT_EQ(normals.rfind("Scan2DataBase 24 {\n", 0), 0u);
    // Each normal takes two bytes: 3 columns * 4 rows * 2 = 24, and the closing newline, brace and
    // newline add 3.
    EXPECT_EQ(normals.size(), std::string("Scan2DataBase 24 {\n").size() + 24 + 3);
    // ... and its reader keeps format 0.
    CRect r = rect;
    std::unique_ptr<std::istream> is = memStream(normals);
    const auto reader = f.scan->extractNormalReader(is, &r);
    ASSERT_TRUE(reader);
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(static_cast<int16_t>(*reader->next()), testsupport::sceneNormal(row, c));
    EXPECT_EQ(reader->getError(), 0);
}

TEST(StreamWriters, RefusedRectanglesWriteNothing)
{
    streamtest::SceneFixture f = streamtest::sceneScan(4, 6);
    // The scan has 4 rows and 6 columns, right and bottom being exclusive. The list has empty
    // width, empty height, negative left and top, right 7, bottom 5 and left beyond right. Output
    // must stay empty, so the rectangle has to be checked before the first byte of the frame is
    // written.
    const CRect bad[] = {CRect(0, 0, 0, 4), CRect(2, 0, 2, 4), CRect(0, 1, 6, 1), CRect(-1, 0, 3, 4),
                         CRect(0, 0, 7, 4), CRect(0, 0, 6, 5),  CRect(3, 0, 2, 4),  CRect(0, -2, 6, 4)};
    for (const CRect& rect : bad) {
        for (Kind k : {Kind::Dist, Kind::Refl, Kind::Normal}) {
            int result = 0;
            EXPECT_EQ(written(*f.scan, k, rect, &result), "");
            EXPECT_EQ(result, 3);
        }
    }
    // The rectangle value alone may be empty, never outside.
    for (const CRect& rect : {CRect(0, 0, 0, 0), CRect(2, 1, 2, 1), CRect(0, 0, 6, 4)}) {
        std::ostringstream os;
        EXPECT_EQ(f.scan->writeRectangleToStream(os, rect, nullptr), 0);
        std::istringstream is(os.str());
        CRect back(9, 9, 9, 9);
        EXPECT_EQ(f.scan->readRectangleFromStream(is, &back), 0);
        EXPECT_EQ(back, rect);
    }
    // Being empty does not excuse a rectangle: the last one has no height, but its left edge of -1
    // lies outside.
    for (const CRect& rect : {CRect(0, 0, 7, 4), CRect(3, 0, 2, 4), CRect(-1, 0, 0, 0)}) {
        std::ostringstream os;
        EXPECT_EQ(f.scan->writeRectangleToStream(os, rect, nullptr), 3);
        EXPECT_EQ(os.str(), "");
    }
}

TEST(StreamWriters, ChunkSizeDoesNotChangeTheBytes)
{
    streamtest::SceneFixture f = streamtest::sceneScan(16, 20);
    const CRect rect(0, 0, 10, 16);
    for (Kind k : {Kind::Dist, Kind::Refl, Kind::Normal}) {
        // The stream has 160 cells, so 5000000 is far more than it needs, while 7 and 1 cut it
        // into many small chunks. The borders between chunks must leave no trace in the output.
        f.scan->writeChunkSize = 5000000;
        const std::string one = written(*f.scan, k, rect);
        f.scan->writeChunkSize = 7;
        EXPECT_EQ(written(*f.scan, k, rect), one);
        f.scan->writeChunkSize = 1;
        EXPECT_EQ(written(*f.scan, k, rect), one);
    }
}

TEST(StreamWriters, FailingStreamGives18)
{
    streamtest::SceneFixture f = streamtest::sceneScan(16, 20);
    f.scan->writeChunkSize = 64;
    const CRect rect(0, 0, 10, 16);
    for (Kind k : {Kind::Dist, Kind::Refl, Kind::Normal}) {
        // The limits stop the stream at different points: 0 at the first byte, 10 inside the first
        // text line, 60 and 200, for normals, within the 160 * 2 = 320 bytes of payload.
        for (size_t n : {size_t(0), size_t(10), size_t(60), size_t(200)}) {
            FailingBuf buf(n);
            std::ostream os(&buf);
            EXPECT_EQ(writeStream(*f.scan, k, os, rect), 18) << n;
            EXPECT_LE(buf.data.size(), n);
        }
    }
    // The storage's own failure.
    kelvo::test::TempFolder dir;
    host::testkit::FaultScope fault("storage.write", host::FaultPlan{100, 0});
    ZipExtOStream os(dir.str(), Kr_1_1::String(L"Scans\\1\\Dist0"));
    ASSERT_TRUE(os.isOpen());
    EXPECT_EQ(writeStream(*f.scan, Kind::Dist, os, rect), 18);
}

TEST(StreamWriters, SaveStateThreeJittersOnlyTheLowGreyBits)
{
    streamtest::SceneFixture f = streamtest::sceneScan(8, 12);
    const CRect rect(0, 0, 12, 8);
    f.scan->saveState = 2;
    const std::string plain = written(*f.scan, Kind::Refl, rect);
    f.scan->saveState = 3;
    const std::string jittered = written(*f.scan, Kind::Refl, rect);
    EXPECT_EQ(written(*f.scan, Kind::Refl, rect), jittered);  // reproducible
    const auto codes = [&](const std::string& s) {
        CRect r = rect;
        std::unique_ptr<std::istream> is = memStream(s);
        auto reader = f.scan->extractColorReader(is, &r);
        std::vector<Kr_1_1::Color4d<unsigned char>> out;
        for (int i = 0; i < 96; ++i)
            out.push_back(*reader->next());
        EXPECT_EQ(reader->getError(), 0);
        return out;
    };
    const auto a = codes(plain), b = codes(jittered);
    int changed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].hasColor()) {
            EXPECT_EQ(a[i], b[i]);
            continue;
        }
        // Clearing the lowest three bits turns 1000 to 1007 all into 1000, while 1008 stays
        // different. Jitter may thus move a grey value only within its group of eight.
        EXPECT_EQ(a[i].rawReflectance() & ~7, b[i].rawReflectance() & ~7);
        EXPECT_EQ(a[i].b, b[i].b);
        EXPECT_EQ(a[i].flags, b[i].flags);
        changed += a[i] != b[i];
    }
    // Without this a writer that never jitters would pass, since every check above also holds for
    // equal streams.
    EXPECT_GT(changed, 0);
}

TEST(StreamWriters, FailingCalibrationCacheWritesNoByte)
{
    Scan2DataBase::initStatics();
    auto scan = testsupport::TestStore::make(testsupport::sceneRecord(4, 4));
    host::testkit::LogCapture log;
    int result = 0;
    // This scan comes straight from TestStore, not from sceneScan, and its calibration cache
    // cannot be set up. The empty output shows that the setup is tried before the first line of
    // the frame is written.
    EXPECT_EQ(written(*scan, Kind::Dist, CRect(0, 0, 2, 4), &result), "");
    EXPECT_EQ(result, 165);
    EXPECT_TRUE(log.expectOne(host::log::Error, Kr_1_1::String(L"Calib cache setup failed."),
                              Kr_1_1::String(L"Tz::Scan2DataBase::writeDistances")));
}

TEST(StreamWriters, DistancesBeyondThirtyTwoBitsAreStoredAsZero)
{
    streamtest::SceneFixture f = streamtest::sceneScan(4, 4);
    f.scan->storageDistFactor = 100000.0;
    // 30000 * 100000 = 3000000000 is above 2147483647, the largest signed 32-bit number, so this
    // cell and the next cannot keep their distance.
    f.scan->setDistance(1, 0, 30000.0);
    f.scan->setDistance(2, 0, 30000.0);
    host::testkit::LogCapture log;
    const std::string s = written(*f.scan, Kind::Dist, CRect(0, 0, 1, 4));
    // Two cells are out of range, but one warning covers the whole call.
    EXPECT_EQ(log.count(host::log::Warning), 1u);
    CRect r(0, 0, 1, 4);
    std::unique_ptr<std::istream> is = memStream(s);
    auto reader = f.scan->extractDistanceReader(is, &r);
    ASSERT_TRUE(reader);
    const double d0 = reader->next();
    EXPECT_NEAR(d0, f.scan->getRawDistance(0, 0), 1e-5);
    EXPECT_EQ(reader->next(), 0.0);
    EXPECT_EQ(reader->next(), 0.0);
    // The cell after the zeros must be right again, so the replaced values may not upset what is
    // coded after them.
    EXPECT_NEAR(reader->next(), f.scan->getRawDistance(3, 0), 1e-5);
}

// ---- headers -------------------------------------------------------------------------------------

TEST(StreamHeaderWriter, TemporaryRenamedOverTheOldHeader)
{
    streamtest::SceneFixture f = streamtest::sceneScan(4, 8);
    kelvo::test::TempFolder dir;
    FileInfo info(dir.str());
    const Kr_1_1::String base = StoredStreamNames::scanFolder();
    const Kr_1_1::String dist = StoredStreamNames::streamName(StoredStreamNames::DISTANCE);
    host::testkit::LogCapture log;
    CRect rect(0, 0, 4, 4);
    // The header is written as ~Dist0.hdr and then renamed to Dist0.hdr, so the old header stays
    // whole until the new one is complete. On the way info.elementName is set to the base folder.
    EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 0, &info, rect), 0);
    EXPECT_EQ(info.elementName, base);
    EXPECT_TRUE(StgFile::hasStreamDirect(dir.str(), Kr_1_1::String(L"Scans\\1\\Dist0.hdr")));
    EXPECT_FALSE(StgFile::hasStreamDirect(dir.str(), Kr_1_1::String(L"Scans\\1\\~Dist0.hdr")));
    EXPECT_TRUE(log.find(Kr_1_1::String(L"Scan2DataBase::writeHeader: 0 (Scans\\1\\Dist0.hdr)")));
    EXPECT_TRUE(log.find(Kr_1_1::String(L"Scan2DataBase::renameElementDirect: 0 ( to Dist0.hdr)")));
    f.scan->fileInfo = info;
    CRect back;
    f.scan->readHeaderRectangle(base, dist, 0, &back);
    EXPECT_EQ(back, rect);

    // A failing rename keeps the old header and gives the rename's code.
    CRect other(4, 0, 8, 4);
    {
        // The fault ends with this block, so the same call can succeed further down.
        host::testkit::FaultScope fault("storage.rename");
        EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 0, &info, other), 18);
    }
    f.scan->readHeaderRectangle(base, dist, 0, &back);
    EXPECT_EQ(back, rect);
    EXPECT_FALSE(StgFile::hasStreamDirect(dir.str(), Kr_1_1::String(L"Scans\\1\\~Dist0.hdr")));
    // The replacement when the rename works.
    EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 0, &info, other), 0);
    f.scan->readHeaderRectangle(base, dist, 0, &back);
    EXPECT_EQ(back, other);

    // Refusals: no temporary opens (17), a rectangle outside the scan (3), no file info (27).
    {
        host::testkit::FaultScope fault("storage.open.write");
        // Index 1 has not been used yet, so the checks below can tell that neither refused call
        // left a header or a temporary.
        EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 1, &info, rect), 17);
    }
    CRect outside(0, 0, 9, 4);
    EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 1, &info, outside), 3);
    EXPECT_FALSE(StgFile::hasStreamDirect(dir.str(), Kr_1_1::String(L"Scans\\1\\Dist1.hdr")));
    EXPECT_FALSE(StgFile::hasStreamDirect(dir.str(), Kr_1_1::String(L"Scans\\1\\~Dist1.hdr")));
    // The rectangle is valid here, so 27 can only come from the null file info.
    EXPECT_EQ(f.scan->writeRectangleToHeader(base, dist, 1, nullptr, rect), 27);
}

} // namespace
} // namespace Tz
