// Recording scan lines: the row code, the column bookkeeping per column mode, which points go
// to which stream, the line's calibration entries, the completion checks, and a whole room
// scan read back through the stored-stream readers.
#include "WriterFixture.h"

#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"

#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace Tz;
using namespace Tz::writertest;
using kelvo::test::ScanLineGenerator;
using Kr_1_1::String;

namespace {

// A line of given values (grey = distance mod 2048).
class VectorLine : public ScanLineDesc {
public:
    // The encoder readings default to 0 and 100, so the two ends of a line differ unless a test
    // passes equal ones.
    explicit VectorLine(std::vector<uint32_t> d, double first = 0.0, double second = 100.0)
        : d_(std::move(d)), first_(first), second_(second)
    {
    }
    // Indexes the vector without a check, so i has to stay below getLinePointCount().
    uint32_t getPointDistance(int i) const override { return d_[size_t(i)]; }
    // The remainder keeps the grey within 11 bits: a distance of 1099 stays 1099, while 10100
    // becomes 10100 - 4 x 2048 = 1908.
    uint16_t getPointGrey(int i) const override { return static_cast<uint16_t>(d_[size_t(i)] % 2048); }
    double getFirstEncoderReading() const override { return first_; }
    double getSecondEncoderReading() const override { return second_; }
    double getLineRowStartAngle() const override { return 1.0; }
    double getLineRowEndAngle() const override { return -1.0; }
    int getLinePointCount() const override { return static_cast<int>(d_.size()); }
    const StaticVector<6, int>* getLineRefDistances() const override { return &ScanLineGenerator::referenceDistances(); }

private:
    std::vector<uint32_t> d_;
    double first_, second_;
};

// Neighbouring values differ by 1, so a value tells which point it came from: with the default
// start, point 999 holds 1099.
std::vector<uint32_t> iota(int n, uint32_t from = 100)
{
    std::vector<uint32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = from + uint32_t(i);
    return v;
}

// The rectangle of a row stream's header entry, as the loader takes it.
CRect headerRect(const Recording& r, const wchar_t* kind, int half)
{
    // None of the rectangles expected in these tests has a side of -1, so a header that sets
    // nothing shows up as a mismatch in the caller.
    CRect rect(-1, -1, -1, -1);
    ZipExtIStream in(r.path(), String(L"Scans\\1\\") + String(kind) + String(std::to_wstring(half)) + L".hdr", 1);
    r.rs.scan->readRectangleFromStream(in, &rect);
    return rect;
}

std::unique_ptr<DistanceReader> distances(const Recording& r, int half, CRect& rect)
{
    // The header comes first because its rectangle is handed to extractDistanceReader together
    // with the row stream. The caller gets the same rectangle back through rect and takes from it
    // how many values to pull.
    rect = headerRect(r, L"Dist", half);
    std::unique_ptr<std::istream> in(new ZipExtIStream(r.path(), String(L"Scans\\1\\Dist") + String(std::to_wstring(half)), 1));
    return r.rs.scan->extractDistanceReader(in, &rect);
}

std::unique_ptr<ColorReader> greys(const Recording& r, int half, CRect& rect)
{
    // As in distances(), the header's rectangle has to be known before extractColorReader can be
    // called.
    rect = headerRect(r, L"Grey", half);
    std::unique_ptr<std::istream> in(new ZipExtIStream(r.path(), String(L"Scans\\1\\Grey") + String(std::to_wstring(half)), 1));
    return r.rs.scan->extractColorReader(in, &rect);
}

} // namespace

TEST(WriterRows, RowCode)
{
    // The first byte holds the low six bits of the magnitude, 0x40 for a negative value and 0x80
    // when more bytes follow; later bytes hold seven bits each, low bits first, again with 0x80 to
    // continue. So 65 gives 0x80 | 1 = 81 and then 65 >> 6 = 01. The table sits on the edges where
    // a byte is added, 63 to 64 and 8191 to 8192, and on values around and beyond 31 bits.
    const struct {
        int64_t value;
        const char* bytes;
    } rows[] = {
        {5, "05"},
        {65, "81 01"},
        {-4, "44"},
        {0, "00"},
        {63, "3F"},
        {64, "80 01"},
        {8191, "BF 7F"},
        {8192, "80 80 01"},
        {-64, "C0 01"},
        {(int64_t(1) << 31) - 1, "BF FF FF FF 0F"},
        {int64_t(1) << 32, "80 80 80 80 20"},
        {-(int64_t(1) << 32), "C0 80 80 80 20"},
    };
    for (const auto& row : rows) {
        // The longest code in the table is five bytes, which carry 6 + 4 x 7 = 34 bits, so eight
        // bytes are enough.
        uint8_t out[8] = {};
        const int n = Scan2DataWriteInterf::encodeRowValue(row.value, out);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), size_t(n))), row.bytes) << row.value;
    }
    // 5, 70, 66 as a half line: the first value, then the differences.
    Recording r(3, 2, 2);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    // Flushing puts the block header on disk before its size is taken; otherwise the bytes cut off
    // below would not be exactly the header.
    r.writer->flush(false);
    const size_t headerSize = r.read("Grey0").size();
    ASSERT_EQ(r.writer->append(VectorLine({5, 70, 66})), 0);
    r.writer->flush(false);
    // The first value 5 is 05, then 70 - 5 = 65 is 81 01, and 66 - 70 = -4 is 0x40 | 4 = 44.
    EXPECT_EQ(hex(r.read("Grey0").substr(headerSize)), "05 81 01 44");
    r.writer->close();

    // A distance beyond the int32 range of storage units is clamped, not wrapped.
    Recording big(1, 1, 2);
    ASSERT_EQ(big.open(), 0);
    ASSERT_EQ(big.writer->startAppend(-1, -1), 0);
    big.writer->flush(false);
    const size_t distHeader = big.read("Dist0").size();
    ASSERT_EQ(big.writer->append(VectorLine({0xFFFFFFFFu})), 0);
    big.writer->flush(false);
    // This is the code of 2^31 - 1 from the table above. A value wrapped to 32 bits would have
    // become -1, which codes as 41.
    EXPECT_EQ(hex(big.read("Dist0").substr(distHeader)), "BF FF FF FF 0F");
    big.writer->close();
}

TEST(WriterRows, ColumnBookkeepingAndHalves)
{
    // Mode 0: a first line of 2001 points fixes 1000 points per half line and is refused.
    Recording r(1000, 8, 0);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    r.writer->flush(false);
    const size_t head0 = r.read("Grey0").size(), head1 = r.read("Grey1").size();
    // The result 36 refuses a line whose point count does not fit, and nothing of it counts as a
    // column.
    EXPECT_EQ(r.writer->append(VectorLine(iota(2001))), 36);
    EXPECT_EQ(r.writer->getColumnsWritten(), 0);
    // The refused line still leaves its mark: 2001 / 2 rounds down to 1000, and the lines of 2000
    // points that follow are measured against that.
    EXPECT_EQ(r.writer->getPointsPerHalfLine(), 1000);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(r.writer->append(VectorLine(iota(2000, 100 + 10000 * uint32_t(k)))), 0);
    // In mode 0 a line fills one column in each half, so three lines make six columns.
    EXPECT_EQ(r.writer->getColumnsWritten(), 6);
    int column = -1;
    // The column given is that of the next line within the first half: 6 columns written / 2 = 3.
    EXPECT_EQ(r.writer->informNewScanline(2000, column), 0);
    EXPECT_EQ(column, 3);
    // A point count that does not match the fixed 2000 is not reported through the result; the
    // column falls back to 0 instead of 3.
    EXPECT_EQ(r.writer->informNewScanline(7, column), 0) << "informNewScanline gives 0";
    EXPECT_EQ(column, 0);
    r.writer->flush(false);
    // Half 0 starts with point 999 (value 1099), half 1 with point 1000 (1100).
    EXPECT_EQ(hex(r.read("Grey0").substr(head0, 2)), hex(std::string{char(0x80 | (1099 % 2048 & 0x3F)), char((1099 % 2048) >> 6)}));
    EXPECT_EQ(hex(r.read("Grey1").substr(head1, 2)), hex(std::string{char(0x80 | (1100 % 2048 & 0x3F)), char((1100 % 2048) >> 6)}));
    r.writer->close();

    // Modes 1 and 2 write only the half-0 streams, first half backwards, second forwards.
    for (int mode : {1, 2}) {
        Recording m(4, 3, mode);
        ASSERT_EQ(m.open(), 0);
        ASSERT_EQ(m.writer->startAppend(-1, -1), 0);
        m.writer->flush(false);
        // The sizes are taken after startAppend and a flush, so whatever it wrote is left out of
        // the comparisons below.
        const size_t g0 = m.read("Grey0").size(), g1 = m.read("Grey1").size(), d1 = m.read("Dist1").size();
        ASSERT_EQ(m.writer->append(VectorLine({10, 20, 30, 40})), 0);
        // The first line fixed four points per line, so three are refused and the count stays at
        // the one column that a line adds in these modes.
        EXPECT_EQ(m.writer->append(VectorLine({10, 20, 30})), 36) << mode;
        EXPECT_EQ(m.writer->getColumnsWritten(), 1);
        m.writer->flush(false);
        // Mode 1 stores 40, 30, 20, 10, that is 28 and three differences of -10 (0x40 | 0x0A =
        // 4A). Mode 2 stores 10, 20, 30, 40, that is 0A and three differences of +10.
        EXPECT_EQ(hex(m.read("Grey0").substr(g0)), mode == 1 ? "28 4A 4A 4A" : "0A 0A 0A 0A") << mode;
        EXPECT_EQ(m.read("Grey1").size(), g1) << mode;
        EXPECT_EQ(m.read("Dist1").size(), d1) << mode;
        m.writer->close();
    }
}

TEST(WriterRows, StartAppendStorageFactorAndMissingCalibrations)
{
    {
        Recording r(10, 4, 0);
        ASSERT_EQ(r.open(), 0);
        // The factor stays at 1000 through open and is raised to 10000 by startAppend, so code
        // that scales distances must not read it before then.
        EXPECT_EQ(r.rs.scan->storageDistFactor, 1000.0);
        ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
        EXPECT_EQ(r.rs.scan->storageDistFactor, 10000.0);
        EXPECT_EQ(r.writer->startAppend(-1, -1), 0) << "again while appending";
        ASSERT_EQ(r.writer->informScanCompleted(false), 0) << "no line fixed the points per half line";
        r.writer->close();
        // The block rectangles are the scan's size.
        CRect rect;
        // No line was appended, so the rectangle comes from the declared size: half 1 of four
        // columns covers columns 2 to 4 (right side excluded) and rows 0 to 10.
        ASSERT_NE(greys(r, 1, rect), nullptr);
        EXPECT_EQ(rect, CRect(2, 0, 4, 10));
    }
    {
        Recording r(10, 4, 0);
        // A factor that is already finer than 10000 is kept, not lowered.
        r.rs.scan->storageDistFactor = 100000.0;
        ASSERT_EQ(r.open(), 0);
        ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
        EXPECT_EQ(r.rs.scan->storageDistFactor, 100000.0);
        r.writer->close();
    }
    // Missing calibrations: 27, no block header; once bound each stream gets one header.
    Recording r(10, 4, 0);
    r.writer->setCalib(nullptr);
    // Opening works without the calibration; the pointer matters first in startAppend.
    ASSERT_EQ(r.open(), 0);
    host::testkit::LogCapture log;
    EXPECT_EQ(r.writer->startAppend(-1, -1), 27);
    EXPECT_TRUE(log.find(String(L"Scan2DataCalib instance missing!")));
    r.writer->flush(false);
    EXPECT_EQ(r.read("Grey0"), "");
    // Binding the calibration afterwards is enough: the same open recording accepts the next
    // startAppend.
    r.writer->setCalib(r.rs.calib.get());
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    r.writer->flush(false);
    const std::string grey0 = r.read("Grey0");
    EXPECT_FALSE(grey0.empty());
    // A repeated startAppend must add nothing, as a second header in the middle of the stream
    // would be read as row data.
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    r.writer->flush(false);
    EXPECT_EQ(r.read("Grey0"), grey0);
    r.writer->close();
    Recording d(10, 4, 0);
    d.writer->setDistCalib(nullptr);
    ASSERT_EQ(d.open(), 0);
    host::testkit::LogCapture log2;
    EXPECT_EQ(d.writer->startAppend(-1, -1), 27);
    EXPECT_TRUE(log2.find(String(L"Scan2DataDistCalib instance missing!")));
    d.writer->close();
}

TEST(WriterRows, LineCalibrationEntries)
{
    for (const bool equal : {false, true}) {
        Recording r(20, 8, 0);
        ASSERT_EQ(r.open(), 0);
        ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
        ScanLineGenerator gen(20, 8, 0);
        gen.setEqualEncoderReadings(equal);
        for (int k = 0; k < gen.lineCount(); ++k) {
            gen.setLine(k);
            ASSERT_EQ(r.writer->append(gen), 0);
        }
        const auto first = r.rs.calib->getScanLineDataInfo(1);
        const auto second = r.rs.calib->getScanLineDataInfo(1 + 4);
        if (equal) {
            // Equal encoder readings would give a span of zero; the entries hold a tiny span
            // instead, negative in the first half and positive in the second.
            EXPECT_EQ(first.horAngle.y, -1.7453292519943294e-6);
            EXPECT_EQ(second.horAngle.y, 1.7453292519943294e-6);
        } else {
            // Four lines over half a turn: a span of a quarter of pi, -F and F.
            EXPECT_NEAR(std::abs(first.horAngle.y), std::numbers::pi / 4, 1e-3);
            EXPECT_EQ(second.horAngle.y, -first.horAngle.y);
        }
        // The two halves look in opposite directions, so their angles differ by pi. The remainder
        // folds full turns away: a difference of 3 pi passes just as pi does.
        EXPECT_NEAR(std::remainder(second.horAngle.x - first.horAngle.x - std::numbers::pi, 2 * std::numbers::pi), 0.0, 1e-2);
        EXPECT_EQ(first.refDistances[5], ScanLineGenerator::referenceDistances()[5]);
        EXPECT_EQ(second.refDistances[0], ScanLineGenerator::referenceDistances()[0]);
        EXPECT_EQ(r.rs.scan->getViewDef()->getRowStartAngle(), 1.2);
        r.writer->close();
    }
}

TEST(WriterRows, CompletionWithTooFewRows)
{
    Recording r(1000, 4, 1);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    // The first line fixes 999 points, so these lines agree with each other and are accepted. The
    // gap to the declared 1000 rows is found at completion.
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(r.writer->append(VectorLine(iota(999))), 0);
    EXPECT_FALSE(r.rs.scan->getReflStat(PointSet::REFL_STAT_NORMAL));
    EXPECT_EQ(r.writer->informScanCompleted(false), 35);
    EXPECT_FALSE(r.rs.scan->getReflStat(PointSet::REFL_STAT_NORMAL)) << "statistics not handed over";
    // Completion ends the appending and closes the data stream even though it reports 35.
    EXPECT_FALSE(r.writer->isAppending());
    // This counts the streams opened so far, not those still open, so it stays 1 after the stream
    // is closed.
    EXPECT_EQ(r.writer->getScanDataStreamsOpened(), 1);
    EXPECT_EQ(r.writer->appendScanDataStream(reinterpret_cast<const unsigned char*>("x"), 1, nullptr), 18)
        << "stream closed";
    // Blocks ended: the stream reads every cell of the column rectangle it has.
    r.writer->close();
    CRect rect;
    auto reader = distances(r, 0, rect);
    ASSERT_NE(reader, nullptr);
    // The header keeps the declared 1000 rows although the lines had 999 points.
    EXPECT_EQ(rect, CRect(0, 0, 4, 1000));
}

TEST(WriterRows, RoomScanRoundTrip)
{
    constexpr int ROWS = 200, COLS = 800;
    Recording r(ROWS, COLS, 0);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    ScanLineGenerator gen(ROWS, COLS, 0);
    StatisticValLimitsSetRounded<double> grey, dist;
    for (int k = 0; k < gen.lineCount(); ++k) {
        gen.setLine(k);
        ASSERT_EQ(r.writer->append(gen), 0);
    }
    double greySum = 0, distSum = 0, greyMin = 1e300, greyMax = -1e300, distMin = 1e300, distMax = -1e300;
    for (int row = 0; row < ROWS; ++row)
        for (int col = 0; col < COLS; ++col) {
            // Distances are stored in units of 0.0001, so 12345 enters the statistics as 1.2345.
            const double g = gen.greyAt(row, col), d = gen.distanceAt(row, col) * 0.0001;
            greySum += g;
            distSum += d;
            greyMin = std::min(greyMin, g);
            greyMax = std::max(greyMax, g);
            distMin = std::min(distMin, d);
            distMax = std::max(distMax, d);
        }
    const auto& rs = r.writer->getReflStatistics();
    const auto& ds = r.writer->getDistStatistics();
    EXPECT_EQ(rs.count, uint64_t(ROWS) * COLS);
    EXPECT_EQ(ds.count, uint64_t(ROWS) * COLS);
    // Greys are whole numbers and their sum stays far below 2^53, so it can be compared to the
    // last digits; the scaled distances need a relative tolerance.
    EXPECT_DOUBLE_EQ(rs.sum(), greySum);
    EXPECT_NEAR(ds.sum(), distSum, 1e-6 * distSum);
    EXPECT_EQ(rs.minimum, greyMin);
    EXPECT_EQ(rs.maximum, greyMax);
    EXPECT_EQ(ds.minimum, distMin);
    EXPECT_EQ(ds.maximum, distMax);
    ASSERT_EQ(r.writer->informScanCompleted(false), 0);
    // The scan receives the statistics through informScanCompleted, so they are fetched after it
    // has returned 0.
    const auto handed = r.rs.scan->getReflStat(PointSet::REFL_STAT_NORMAL);
    ASSERT_TRUE(handed.as<StatisticValLimits<double>>());
    EXPECT_NEAR(handed.as<StatisticValLimits<double>>()->mean, greySum / (ROWS * COLS), 1e-9);
    EXPECT_EQ(handed.as<StatisticValLimits<double>>()->maximum, greyMax);
    const auto handedDist = r.rs.scan->getDistStat();
    ASSERT_TRUE(handedDist);
    EXPECT_EQ(handedDist->minimum, distMin);
    // The recording is closed before it is read, so that the readers find complete streams.
    ASSERT_EQ(r.writer->close(), 0);

    int64_t cells = 0, wrongDist = 0, wrongGrey = 0;
    for (int half = 0; half < 2; ++half) {
        CRect rect;
        auto dr = distances(r, half, rect);
        ASSERT_NE(dr, nullptr);
        // Half 0 covers columns 0 to 400 and half 1 columns 400 to 800, right side excluded.
        EXPECT_EQ(rect, CRect(half * COLS / 2, 0, COLS / 2 + half * COLS / 2, ROWS));
        CRect grect;
        auto gr = greys(r, half, grect);
        ASSERT_NE(gr, nullptr);
        // The rows run inside the columns because the streams are stored column by column and
        // next() can just move forward. Both readers advance once per cell, mismatch or not; a
        // skipped call would shift every later comparison.
        for (int col = rect.left; col < rect.right; ++col)
            for (int row = 0; row < ROWS; ++row) {
                const double m = dr->next();
                const auto* c = gr->next();
                ++cells;
                // Rounding after the multiplication recovers the stored whole number, so
                // floating-point noise in m does not count as a mismatch.
                if (std::llround(m * 10000.0) != int64_t(gen.distanceAt(row, col)))
                    ++wrongDist;
                if (!c || c->rawReflectance() != gen.greyAt(row, col))
                    ++wrongGrey;
            }
        // The errors are read after the last cell, so a failure anywhere in the half is still
        // seen.
        EXPECT_EQ(dr->getError(), 0);
        EXPECT_EQ(gr->getError(), 0);
    }
    EXPECT_EQ(cells, int64_t(ROWS) * COLS);
    EXPECT_EQ(wrongDist, 0);
    EXPECT_EQ(wrongGrey, 0);
}
