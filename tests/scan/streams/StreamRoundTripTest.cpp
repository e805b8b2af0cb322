// One scan half through the writers into a project storage and back through the scan line
// reader; the same elements decoded by the independent codec script, and the script's streams
// of the read-only codings decoded here.
#include "host/storage/ZipExtStream.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/ScanLineReader.h"
#include "scan/streams/StoredStreamNames.h"
#include "scan/streams/StreamColorCode.h"
#include "support/TempFolder.h"
#include "StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <sstream>

namespace Tz {
namespace {

constexpr int ROWS = 24, COLS = 32, HALF = COLS / 2;
constexpr double FACTOR = 100000.0;

// The constructor does all the writing, so a test that declares a StoredHalf finds four finished
// elements and their rectangle headers. The element files lie in dir, so the object has to outlive
// every stream got from open().
struct StoredHalf {
    kelvo::test::TempFolder dir;
    streamtest::SceneFixture scene = streamtest::sceneScan(ROWS, COLS);
    CRect rect{0, 0, HALF, ROWS};

    StoredHalf()
    {
        // The factor must be set before writeDistances runs. readHeaderRectangle is not given a
        // storage, so the scan itself is pointed at the folder for the header reads in the tests.
        scene.scan->storageDistFactor = FACTOR;
        scene.scan->fileInfo = FileInfo(dir.str());
        FileInfo info(dir.str());
        ChunkWriterThread writer;
        writer.start();
        const Kr_1_1::String base = StoredStreamNames::scanFolder();
        for (auto s : {StoredStreamNames::DISTANCE, StoredStreamNames::GREY, StoredStreamNames::COLOR,
                       StoredStreamNames::NORMAL}) {
            EXPECT_EQ(scene.scan->writeRectangleToHeader(base, StoredStreamNames::streamName(s), 0, &info, rect), 0);
            ZipExtOStream os(dir.str(), StoredStreamNames::element(s, 0));
            int r = -1;
            // Grey and colour both go through writeReflections with the same arguments, so their
            // two elements are filled in the same way.
            if (s == StoredStreamNames::DISTANCE)
                r = scene.scan->writeDistances(os, rect, writer, nullptr);
            else if (s == StoredStreamNames::NORMAL)
                r = scene.scan->writeNormals(os, rect, writer, nullptr);
            else
                r = scene.scan->writeReflections(os, rect, writer, nullptr);
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(os.close());
        }
    }
    // Gives the element's path on disk for the script, which reads the file without ZipExtIStream.
    // Element names use backslashes, as in Scans\1\Dist0, which POSIX takes as part of one file
    // name; replacing them gives Scans/1/Dist0 below dir.
    std::filesystem::path file(StoredStreamNames::Stream s) const
    {
        std::string e = StoredStreamNames::element(s, 0).toUtf8();
        std::replace(e.begin(), e.end(), '\\', '/');
        return dir.path() / e;
    }
    // Returns the base pointer because the scan's extract functions take a unique_ptr to
    // std::istream by reference, which does not bind to a variable holding the derived type.
    std::unique_ptr<std::istream> open(StoredStreamNames::Stream s) const
    {
        return std::make_unique<ZipExtIStream>(dir.str(), StoredStreamNames::element(s, 0));
    }
};

// The rectangles are read from the headers first, as the readers are given the area their stream
// covers. The ScanLineReader then advances all four readers together, one column per line.
TEST(StreamRoundTrip, OneHalfThroughWritersAndScanLineReader)
{
    StoredHalf h;
    Scan2DataBase& scan = *h.scene.scan;
    CRect dr, gr, cr, nr;
    const Kr_1_1::String base = StoredStreamNames::scanFolder();
    scan.readHeaderRectangle(base, StoredStreamNames::streamName(StoredStreamNames::DISTANCE), 0, &dr);
    scan.readHeaderRectangle(base, StoredStreamNames::streamName(StoredStreamNames::GREY), 0, &gr);
    scan.readHeaderRectangle(base, StoredStreamNames::streamName(StoredStreamNames::COLOR), 0, &cr);
    scan.readHeaderRectangle(base, StoredStreamNames::streamName(StoredStreamNames::NORMAL), 0, &nr);
    for (const CRect& r : {dr, gr, cr, nr})
        EXPECT_EQ(r, h.rect);
    auto ds = h.open(StoredStreamNames::DISTANCE), gs = h.open(StoredStreamNames::GREY),
         cs = h.open(StoredStreamNames::COLOR), ns = h.open(StoredStreamNames::NORMAL);
    auto d = scan.extractDistanceReader(ds, &dr);
    auto g = scan.extractColorReader(gs, &gr);
    auto c = scan.extractColorReader(cs, &cr);
    auto n = scan.extractNormalReader(ns, &nr);
    ASSERT_TRUE(d && g && c && n);
    // Colour comes before grey here, the reverse of the order in which the readers are made above.
    // Only raw pointers are passed, so d, g, c and n keep ownership and have to live as long as
    // reader.
    ScanLineReader<StoredScanLineExt> reader(ROWS, d.get(), c.get(), g.get(), n.get());
    for (int col = 0; col < HALF; ++col) {
        ASSERT_EQ(reader.readLine(), 0);
        const StoredScanLineExt& line = reader.getLine();
        ASSERT_EQ(line.getLineIndex(), col);
        for (int row = 0; row < ROWS; ++row) {
            const auto& p = line[static_cast<size_t>(row)];
            // Only the distance is rounded by its coding, hence a tolerance of one stored step,
            // 0.00001; colour, grey and normal must come back exactly.
            EXPECT_NEAR(p.value, scan.getRawDistance(row, col), 1.0 / FACTOR);
            EXPECT_EQ(p.color, testsupport::sceneColor(row, col));
            EXPECT_EQ(p.grey, testsupport::sceneColor(row, col).rawReflectance());
            EXPECT_EQ(p.normal, testsupport::sceneNormal(row, col));
        }
    }
    EXPECT_EQ(reader.readLine(), 0);  // past the half: no error, nothing more read
    // Column 15 is still the last one read, so the seventeenth readLine did not move the distance
    // reader.
    EXPECT_EQ(d->getLastCol(), HALF - 1);
    // The stored grey and colour streams pass the check of stored streams.
    EXPECT_TRUE(scan.isReflectionOrColorStreamValid(StoredStreamNames::elementName(
        StoredStreamNames::streamName(StoredStreamNames::GREY), 0)));
    EXPECT_FALSE(scan.isReflectionOrColorStreamValid(StoredStreamNames::elementName(
        StoredStreamNames::streamName(StoredStreamNames::GREY), 1)));
}

// Builds the script's decode command, with the rectangle as left, top, right, bottom. Default
// stream formatting keeps six significant digits, so the factors used here print as 100000 and
// 1000, while 1000000 would turn into 1e+06.
std::string decodeArgs(const char* kind, const std::filesystem::path& file, const CRect& r, double factor)
{
    std::ostringstream a;
    a << "decode " << kind << " " << file.string() << " --rect " << r.left << " " << r.top << " " << r.right << " "
      << r.bottom << " --factor " << factor;
    return a.str();
}

// An error shared by the writers and readers of this code would cancel out in the round trip
// above; a separate decoder reveals it. Each block requires exit code 0, compares line by line and
// then counts the cells.
TEST(StreamRoundTrip, ScriptDecodesTheWrittenStreams)
{
    StoredHalf h;
    Scan2DataBase& scan = *h.scene.scan;
    {
        const streamtest::PyResult r = streamtest::runCodec(decodeArgs("dist", h.file(StoredStreamNames::DISTANCE), h.rect, FACTOR));
        ASSERT_EQ(r.exitCode, 0);
        CRect rect = h.rect;
        auto s = h.open(StoredStreamNames::DISTANCE);
        auto reader = scan.extractDistanceReader(s, &rect);
        ASSERT_TRUE(reader);
        int cells = 0;
        for (const std::string& line : r.lines) {
            std::istringstream in(line);
            std::string tag;
            in >> tag;
            if (tag == "value") {
                std::string key;
                int v = 0;
                in >> key >> v;
                EXPECT_TRUE((key == "DataMode" && v == 16) || (key == "DistDataFormat" && v == 1)) << line;
                continue;
            }
            if (tag != "d")
                continue;
            int row = 0, col = 0;
            std::string metres;
            in >> row >> col >> metres;
            // next must come first: getLastRow and getLastCol tell the cell of the value it has
            // just returned. The reader advances once per d line, so both sides must use the same
            // cell order.
            EXPECT_EQ(reader->next(), std::strtod(metres.c_str(), nullptr)) << line;
            EXPECT_EQ(reader->getLastRow(), row);
            EXPECT_EQ(reader->getLastCol(), col);
            ++cells;
        }
        // Without this count, output holding no d line at all would pass the loop; 16 * 24 = 384
        // cells are due.
        EXPECT_EQ(cells, HALF * ROWS);
    }
    for (auto stream : {StoredStreamNames::GREY, StoredStreamNames::COLOR}) {
        const streamtest::PyResult r = streamtest::runCodec(decodeArgs("color", h.file(stream), h.rect, FACTOR));
        ASSERT_EQ(r.exitCode, 0);
        int cells = 0;
        for (const std::string& line : r.lines) {
            std::istringstream in(line);
            std::string tag;
            int row = 0, col = 0, cr = 0, cg = 0, cb = 0, cf = 0;
            in >> tag >> row >> col >> cr >> cg >> cb >> cf;
            // On a line such as "value ColorDataFormat 1" the extraction into row fails and the
            // numbers are useless, but tag is already set, so the line is skipped here.
            if (tag != "c")
                continue;
            EXPECT_EQ(Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(cr), static_cast<unsigned char>(cg),
                                                     static_cast<unsigned char>(cb), static_cast<unsigned char>(cf)),
                      testsupport::sceneColor(row, col))
                << line;
            ++cells;
        }
        EXPECT_EQ(cells, HALF * ROWS);
    }
    {
        const streamtest::PyResult r = streamtest::runCodec(decodeArgs("normal", h.file(StoredStreamNames::NORMAL), h.rect, FACTOR));
        ASSERT_EQ(r.exitCode, 0);
        int cells = 0;
        for (const std::string& line : r.lines) {
            std::istringstream in(line);
            std::string tag;
            int row = 0, col = 0, v = 0;
            in >> tag >> row >> col >> v;
            if (tag == "value")
                ADD_FAILURE() << "normal streams carry no value: " << line;
            if (tag != "n")
                continue;
            // The cast brings both ways of printing a 16-bit number together: 65535 and -1 each
            // become -1.
            EXPECT_EQ(static_cast<int16_t>(v), testsupport::sceneNormal(row, col));
            ++cells;
        }
        EXPECT_EQ(cells, HALF * ROWS);
    }
}

// The script's stream of the values, and what it decodes from it.
struct ScriptStream {
    std::string bytes;
    std::vector<std::string> cells;
};

// Encodes the values with the script, keeps the bytes and lets the script decode its own file, so
// that a test can hold this code's reader against the script's result. coding names the format to
// encode, kind the decoder to use. The callers pass one value per cell: 12 for 3 columns by 4
// rows.
ScriptStream scriptStream(const std::string& coding, const std::string& kind, const CRect& r,
                          const std::vector<int64_t>& values, const std::string& options)
{
    kelvo::test::TempFolder dir;
    const std::filesystem::path file = dir.path() / "stream";
    std::ostringstream a;
    a << "encode " << coding << " " << file.string() << " --rect " << r.left << " " << r.top << " " << r.right << " "
      << r.bottom << " " << options;
    for (int64_t v : values)
        a << " " << v;
    ScriptStream out;
    // A function that returns a value cannot use ASSERT, so it goes on after a failed run; the
    // callers stop at their own check of the number of cells.
    EXPECT_EQ(streamtest::runCodec(a.str()).exitCode, 0);
    std::ifstream in(file, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // The factor is fixed at 1000, so a distance value of 16383 is decoded as 16.383; the caller's
    // expected values divide by 1000 as well.
    const streamtest::PyResult d = streamtest::runCodec(decodeArgs(kind.c_str(), file, r, 1000.0));
    EXPECT_EQ(d.exitCode, 0);
    for (const std::string& line : d.lines)
        if (line.rfind("d ", 0) == 0 || line.rfind("c ", 0) == 0)
            out.cells.push_back(line);
    return out;
}

TEST(StreamRoundTrip, ScriptCompr1AndFormat0StreamsDecodeHere)
{
    Scan2DataBase::initStatics();
    auto scan = testsupport::TestStore::make(testsupport::sceneRecord(4, 4));
    const CRect rect(0, 0, 3, 4);
    // 14-bit values, a negative difference, extension words, negative 30-bit numbers.
    const std::vector<int64_t> values = {16383, 16000, 20000, 536870911, 7,         -5,     100000, 99999,
                                         300000, 40,   -300000, -536870912};
    // The same values go through three variants of the encoding, and each must give the same
    // distances through the same reader class.
    for (const std::string& options : {std::string(""), std::string("--sign-extension"), std::string("--format 0")}) {
        const ScriptStream s = scriptStream("compr1", "dist", rect, values, options);
        ASSERT_EQ(s.cells.size(), values.size());
        CRect r = rect;
        std::unique_ptr<std::istream> is = streamtest::memStream(s.bytes);
        auto reader = scan->extractDistanceReader(is, &r);
        ASSERT_TRUE(reader);
        // The base interface does not show which decoder was chosen; the cast makes sure it is
        // this one.
        ASSERT_TRUE(dynamic_cast<DistanceCompr1Reader*>(reader.get()));
        for (size_t i = 0; i < values.size(); ++i) {
            const double d = reader->next();
            std::istringstream in(s.cells[i]);
            std::string tag, metres;
            int row = 0, col = 0;
            in >> tag >> row >> col >> metres;
            EXPECT_EQ(d, std::strtod(metres.c_str(), nullptr)) << s.cells[i];
            // Values of zero or less read as distance 0: 16383 gives 16.383 and -5 gives 0.0. The
            // value after a negative one is checked too: 100000 follows -5 and must give 100.0.
            EXPECT_EQ(d, values[i] > 0 ? values[i] / 1000.0 : 0.0) << i;
            EXPECT_EQ(reader->getLastRow(), row);
            EXPECT_EQ(reader->getLastCol(), col);
        }
        EXPECT_EQ(reader->getError(), 0);
    }
    // Format 0: grey values up to 16 bits reached by 16-bit differences, and negative sums
    // (their codes have bit 24 set and decode as colours).
    const ScriptStream s =
        scriptStream("format0", "color", rect, {100, 2047, 0, 32767, -5, -3, 0, 7, 30000, 62767, 65535, 65000}, "");
    ASSERT_EQ(s.cells.size(), 12u);
    CRect r = rect;
    std::unique_ptr<std::istream> is = streamtest::memStream(s.bytes);
    auto reader = scan->extractColorReader(is, &r);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(dynamic_cast<GreyReflReader*>(reader.get()));
    for (const std::string& line : s.cells) {
        std::istringstream in(line);
        std::string tag;
        int row = 0, col = 0, cr = 0, cg = 0, cb = 0, cf = 0;
        in >> tag >> row >> col >> cr >> cg >> cb >> cf;
        const auto* c = reader->next();
        EXPECT_EQ(*c, Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(cr), static_cast<unsigned char>(cg),
                                                     static_cast<unsigned char>(cb), static_cast<unsigned char>(cf)))
            << line;
        EXPECT_EQ(reader->getLastRow(), row);
        EXPECT_EQ(reader->getLastCol(), col);
    }
    EXPECT_EQ(reader->getError(), 0);
}

} // namespace
} // namespace Tz
