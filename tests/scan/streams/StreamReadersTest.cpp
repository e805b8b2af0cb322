// The reading side: keyword frames and the reader they choose, header rectangles, the row
// shift, the readers' errors and ends, and the scan line reader.
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/SkipControl.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"
#include "scan/streams/RowCode.h"
#include "scan/streams/ScanLineReader.h"
#include "scan/streams/StoredStreamNames.h"
#include "scan/streams/StreamColorCode.h"
#include "scan/streams/StreamKeys.h"
#include "support/TempFolder.h"
#include "StreamFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace Tz {
namespace {

using streamtest::bytes;
using streamtest::memStream;
using testsupport::TestStore;

// Builds the scan without the calibration and the filled cells that sceneScan adds, because these
// tests bring their own payload bytes. The default of 8 columns by 10 rows matters little to them,
// as the rectangle is given per frame.
Kr_1_1::SmartPtr<TestStore> plainScan(int rows = 10, int cols = 8)
{
    Scan2DataBase::initStatics();
    return TestStore::make(testsupport::sceneRecord(rows, cols));
}

// A Compr2 payload of the values, column by column, for a rectangle of `rows` rows.
std::string compr2(const std::vector<int64_t>& values, int rows)
{
    // Cells are stored as differences within a column and each column starts afresh, so `rows`
    // must be the height of the rectangle that the reader gets. With {1, 2, 3, 4, 5, 6} and 2
    // rows, cells 0, 2 and 4 are flagged as column starts.
    std::string s;
    uint8_t b[RowCode::MAX_BYTES];
    uint32_t prev = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // Keeps the low 32 bits; the difference to `prev` is then formed on unsigned values of the
        // same width as the codes.
        const uint32_t v = static_cast<uint32_t>(values[i]);
        s.append(reinterpret_cast<const char*>(b), static_cast<size_t>(RowCode::encodeDelta(v, prev, i % rows == 0, b)));
        prev = v;
    }
    return s;
}

// Builds keyword lines, the block opening, the payload and the closing brace. The announced size
// is 2 * cells whatever the payload's length: one cell with a one-byte payload still says 2, so a
// test must not take this number for the true byte count.
std::string frame(const std::string& values, const std::string& payload, uint64_t cells)
{
    return values + "Scan2DataBase " + std::to_string(2 * cells) + " {\n" + payload + "\n}\n";
}

// ---- frames ------------------------------------------------------------------------------------

TEST(StreamFrames, FormatValuesChooseTheReader)
{
    auto scan = plainScan();
    // One column of two rows. The same four payload bytes serve both formats: two words of two
    // bytes, or one-byte numbers of which the first two are enough for the cells.
    CRect rect(0, 0, 1, 2);
    const struct {
        std::string values;
        bool compr2;
    } dist[] = {{"DataMode 16\nDistDataFormat 1\n", true}, {"DataMode 16\n", false}, {"DistDataFormat 0\n", false},
                {"DistDataFormat 2\n", false}};
    // Just the value 1 selects the Compr2 reader; a missing DistDataFormat, 0 and 2 all end at
    // Compr1. The first two cases share DataMode 16, which shows that the mode does not take part
    // in the choice.
    for (const auto& c : dist) {
        std::unique_ptr<std::istream> s = memStream(frame(c.values, bytes({5, 0, 1, 0}), 2));
        const std::unique_ptr<DistanceReader> r = scan->extractDistanceReader(s, &rect);
        ASSERT_TRUE(r) << c.values;
        EXPECT_FALSE(s);  // the reader owns the stream now
        // Both casts are checked, so a reader of some third class would fail the test instead of
        // passing as "not Compr2".
        EXPECT_EQ(dynamic_cast<DistanceCompr2Reader*>(r.get()) != nullptr, c.compr2) << c.values;
        EXPECT_EQ(dynamic_cast<DistanceCompr1Reader*>(r.get()) != nullptr, !c.compr2) << c.values;
    }
    const struct {
        std::string values;
        bool format1;
    } colour[] = {{"ColorDataFormat 1\n", true}, {"", false}, {"ColorDataFormat 0\n", false}};
    // Here too a missing format value means the same as 0, which gives GreyReflReader.
    for (const auto& c : colour) {
        std::unique_ptr<std::istream> s = memStream(frame(c.values, bytes({5, 0, 1, 0}), 2));
        const std::unique_ptr<ColorReader> r = scan->extractColorReader(s, &rect);
        ASSERT_TRUE(r);
        EXPECT_EQ(dynamic_cast<RGBOrGreyReflReader*>(r.get()) != nullptr, c.format1) << c.values;
        EXPECT_EQ(dynamic_cast<GreyReflReader*>(r.get()) != nullptr, !c.format1) << c.values;
    }
}

TEST(StreamFrames, PayloadStartsRightAfterTheBlockOpening)
{
    auto scan = plainScan();
    CRect rect(0, 0, 1, 3);
    // The payload begins with bytes that look like blanks and line feeds.
    std::unique_ptr<std::istream> s = memStream(frame("DistDataFormat 1\n", bytes({0x0A, 0x20, 0x09}), 3));
    // Were blanks skipped after the line feed of the opening, these bytes would be lost. Taken as
    // differences they are 10, 32 and 9, so the single column reads 10, 42 and 51 before the
    // division by 1000.
    const auto r = scan->extractDistanceReader(s, &rect);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->next(), 10 / 1000.0);
    EXPECT_DOUBLE_EQ(r->next(), (10 + 32) / 1000.0);
    EXPECT_DOUBLE_EQ(r->next(), (10 + 32 + 9) / 1000.0);
    EXPECT_EQ(r->getError(), 0);
}

TEST(StreamFrames, StreamRectangleWinsForDistanceAndColourButNotForNormals)
{
    auto scan = plainScan();
    // Encoded for columns of 2 rows, which fits DataRect 2 3 5 5 (3 columns by 2 rows) and not the
    // caller's 6 by 1. Both hold 6 cells, so a mix-up shows in the positions and not in the cell
    // count.
    const std::string payload = compr2({1, 2, 3, 4, 5, 6}, 2);
    {
        CRect rect(0, 0, 6, 1);  // the header's
        std::unique_ptr<std::istream> s = memStream(frame("DataRect 2 3 5 5\nDistDataFormat 1\n", payload, 6));
        const auto r = scan->extractDistanceReader(s, &rect);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->getRect(), CRect(2, 3, 5, 5));
        // The rectangle argument is input and output: the caller's copy is overwritten with the
        // stream's, so later code that uses it agrees with the reader.
        EXPECT_EQ(rect, CRect(2, 3, 5, 5));
        EXPECT_DOUBLE_EQ(r->next(), 0.001);
        // Positions are absolute: the first cell lies at the left and top edge of the stream's
        // rectangle, not at 0, 0.
        EXPECT_EQ(r->getLastCol(), 2);
        EXPECT_EQ(r->getLastRow(), 3);
    }
    {
        CRect rect(0, 0, 6, 1);
        std::unique_ptr<std::istream> s = memStream(frame("DataRect 2 3 5 5\nColorDataFormat 1\n", payload, 6));
        const auto r = scan->extractColorReader(s, &rect);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->getRect(), CRect(2, 3, 5, 5));
        EXPECT_EQ(rect, CRect(2, 3, 5, 5));
    }
    {
        CRect rect(0, 0, 3, 1);
        // Taken before the call because the scan's list may already hold entries; the test then
        // demands exactly one more.
        const size_t skippedBefore = scan->skippedKeywords().size();
        std::unique_ptr<std::istream> s = memStream(frame("DataRect 2 3 5 5\n", bytes({7, 0, 8, 0, 9, 0}), 3));
        const auto r = scan->extractNormalReader(s, &rect);
        ASSERT_TRUE(r);
        // For normals DataRect is a foreign keyword, handed to the host like an unknown one, so
        // the caller's rectangle stays in force.
        EXPECT_EQ(r->getRect(), CRect(0, 0, 3, 1));
        EXPECT_EQ(rect, CRect(0, 0, 3, 1));
        const auto skipped = scan->skippedKeywords();
        ASSERT_EQ(skipped.size(), skippedBefore + 1);
        EXPECT_EQ(skipped.back(), Kr_1_1::String(L"DataRect"));
        // Normals are plain words with the low byte first and no differences: 7 0, 8 0, 9 0 read
        // as 7, 8, 9.
        EXPECT_EQ(*r->next(), 7);
        EXPECT_EQ(*r->next(), 8);
        EXPECT_EQ(*r->next(), 9);
    }
}

TEST(StreamFrames, OtherKeywordsGoToTheHostAndAFrameWithoutBlockGivesNoReader)
{
    auto scan = plainScan();
    CRect rect(0, 0, 1, 1);
    {
        std::unique_ptr<std::istream> s = memStream(frame("Vendor \"x\"\nDistDataFormat 1\n", bytes({4}), 1));
        const auto r = scan->extractDistanceReader(s, &rect);
        ASSERT_TRUE(r);
        // The unknown keyword and its quoted value are passed over without losing the
        // DistDataFormat line behind it, otherwise the next check would not decode one byte as 4.
        EXPECT_EQ(scan->skippedKeywords().back(), Kr_1_1::String(L"Vendor"));
        EXPECT_DOUBLE_EQ(r->next(), 0.004);
    }
    // Three ways to have no block: the text stops after the keywords, it is empty, or a closing
    // brace ends the frame before the block name. In the third the later block must not be found.
    for (const std::string& text : {std::string("DataMode 16\nDistDataFormat 1\n"), std::string(""),
                                   std::string("DistDataFormat 1\n}\nScan2DataBase 2 {\n\x04")}) {
        std::unique_ptr<std::istream> s = memStream(text);
        std::istream* before = s.get();
        EXPECT_FALSE(scan->extractDistanceReader(s, &rect)) << text;
        // Ownership moves only with success. The pointer is compared as well as tested, so a
        // stream swapped for another would be noticed.
        EXPECT_EQ(s.get(), before);  // still the caller's
        // The failed attempt has already consumed characters, so each reader kind needs a fresh
        // stream over the same text.
        s = memStream(text);
        EXPECT_FALSE(scan->extractColorReader(s, &rect));
        EXPECT_TRUE(s);
        s = memStream(text);
        EXPECT_FALSE(scan->extractNormalReader(s, &rect));
        EXPECT_TRUE(s);
    }
    // Malformed frames: no reader, no hang.
    for (const std::string& text : {std::string("DataRect 1 x 3 4\nScan2DataBase 2 {\n\x04"),
                                   std::string("Scan2DataBase {\n\x04"), std::string("Scan2DataBase 2 \x04\x04"),
                                   std::string("DistDataFormat\n"), std::string("Odd {\n no end")}) {
        std::unique_ptr<std::istream> s = memStream(text);
        EXPECT_FALSE(scan->extractDistanceReader(s, &rect)) << text;
    }
}

TEST(StreamFrames, ImpossibleRectanglesAreEmpty)
{
    auto scan = plainScan();
    CRect rect(0, 0, 4, 4);
    // Left 5 lies beyond right 2. This is not an error that denies a reader: the rectangle becomes
    // all zeros, and the reader has no cells and answers with 0.0.
    std::unique_ptr<std::istream> s = memStream(frame("DataRect 5 0 2 3\nDistDataFormat 1\n", bytes({1, 2}), 2));
    const auto r = scan->extractDistanceReader(s, &rect);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getRect(), CRect(0, 0, 0, 0));
    EXPECT_EQ(r->getCellCount(), 0);
    EXPECT_EQ(r->next(), 0.0);
    // Extreme rectangles count their cells without overflow.
    EXPECT_EQ(streamdetail::cellCount(RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), INT64_MAX);
    // Width 4 from -2 to 2, times 70000 rows. In the extreme case above each side is 2^32 - 1,
    // whose product exceeds 64 signed bits, so the count stops at INT64_MAX.
    EXPECT_EQ(streamdetail::cellCount(RECT{-2, 0, 2, 70000}), 280000);
}

TEST(StreamFrames, DataModeOfTheDistanceStreamIsMerged)
{
    auto scan = plainScan();
    scan->dataMode = 0x01 | 0x04;
    CRect rect(0, 0, 1, 1);
    std::unique_ptr<std::istream> s = memStream(frame("DataMode 26\nDistDataFormat 1\n", bytes({4}), 1));
    ASSERT_TRUE(scan->extractDistanceReader(s, &rect));
    // The literal below pins the result, since this check alone would follow any change of
    // mergeStoredDataMode. 26 is 0x1A; with 0x05 already set the result is 0x1D, so bits 0x18 come
    // from the stream, 0x05 stays and 0x02 is not taken over. A plain OR would give 0x1F.
    EXPECT_EQ(scan->dataMode, mergeStoredDataMode(26, 0x05));
    EXPECT_EQ(scan->dataMode, 0x1D);
    // The colour frame passes it to the host.
    scan->dataMode = 0;
    std::unique_ptr<std::istream> c = memStream(frame("DataMode 26\nColorDataFormat 1\n", bytes({4}), 1));
    ASSERT_TRUE(scan->extractColorReader(c, &rect));
    // The mode is reset to 0 first so that a merge by the colour path would be visible.
    EXPECT_EQ(scan->dataMode, 0);
}

// ---- headers -----------------------------------------------------------------------------------

TEST(StreamHeaders, RectangleFromAHeaderElement)
{
    auto scan = plainScan();
    // Empty text is accepted with a zero rectangle, while a foreign keyword or a missing number
    // gives 22. A rectangle read before the foreign keyword is kept, so the result code must be
    // looked at as well. Swapped edges give 0 and an empty rectangle.
    const struct {
        std::string text;
        int result;
        CRect rect;
    } cases[] = {
        {"DataRect 0 0 4 10\n", 0, CRect(0, 0, 4, 10)},
        {"DataRect 4 0 8 10", 0, CRect(4, 0, 8, 10)},
        {"", 0, CRect(0, 0, 0, 0)},
        {"NumRows 3\n", 22, CRect(0, 0, 0, 0)},
        {"DataRect 0 0 4 10\nNumRows 3\n", 22, CRect(0, 0, 4, 10)},
        {"DataRect 0 0 4\n", 22, CRect(0, 0, 0, 0)},
        {"DataRect 8 0 4 10\n", 0, CRect(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        std::istringstream is(c.text);
        // Starts at a value that no case expects, which shows that the output is reset even when
        // nothing could be read.
        CRect r(9, 9, 9, 9);
        EXPECT_EQ(scan->readRectangleFromStream(is, &r), c.result) << c.text;
        EXPECT_EQ(r, c.rect) << c.text;
    }
    std::istringstream is("DataRect 1 2 3 4\n");
    // The rectangle pointer may be null; the text is still parsed and judged.
    EXPECT_EQ(scan->readRectangleFromStream(is, nullptr), 0);
}

TEST(StreamHeaders, HeaderElementAndTheOldName)
{
    auto scan = plainScan();
    kelvo::test::TempFolder dir;
    scan->fileInfo.stringPath = dir.str();
    const Kr_1_1::String base = StoredStreamNames::scanFolder();
    const Kr_1_1::String grey = StoredStreamNames::streamName(StoredStreamNames::GREY);
    {
        // The inner scope closes the output stream before the element is read back; the same holds
        // for the second element below.
        ZipExtOStream os(dir.str(), Kr_1_1::String(L"Scans\\1\\Grey1.h"));
        os << "DataRect 4 0 8 10\n";
    }
    CRect out(1, 1, 1, 1);
    // With no element found the output keeps its former value, unlike readRectangleFromStream,
    // which zeroes it for empty text. The caller must therefore preset it.
    scan->readHeaderRectangle(base, grey, 0, &out);  // neither name exists
    EXPECT_EQ(out, CRect(1, 1, 1, 1));
    EXPECT_EQ(scan->currentElementName, Kr_1_1::String(L"Scans\\1\\Grey0.hdr"));
    scan->readHeaderRectangle(base, grey, 1, &out);  // only the old name
    EXPECT_EQ(out, CRect(4, 0, 8, 10));
    {
        ZipExtOStream os(dir.str(), Kr_1_1::String(L"Scans\\1\\Grey1.hdr"));
        os << "DataRect 5 0 8 9\n";
    }
    // Both elements exist now. The left edge 5 instead of 4 tells that the .hdr element was used
    // and the .h one was not.
    scan->readHeaderRectangle(base, grey, 1, &out);  // the new name first
    EXPECT_EQ(out, CRect(5, 0, 8, 9));
}

// ---- row shift -----------------------------------------------------------------------------------

struct ShiftCase {
    // In these cases bit 0x01 turns the shift on: 0x10 gives none even for the listed unit, 0x11
    // gives 3 or 4.
    int dataMode;
    const wchar_t* serial;
    // Magnitude only; the sign depends on the half of the scan in which the column lies.
    int shift;
};

TEST(StreamRowShift, ShiftByUnitAndHalf)
{
    // This setting is static and outlives the scan objects, so the test puts it back before it
    // ends. The cases compare the serial number in both letter cases.
    StoredStreamSettings::setRowShift3SerialNumber(Kr_1_1::String(L"KX0012345678"));
    const ShiftCase cases[] = {
        {0x10, L"KX0012345678", 0}, {0x11, L"kx0012345678", 3}, {0x11, L"KX0012345678", 3}, {0x11, L"KX0000000001", 4},
        {0x11, L"", 4},
    };
    constexpr int ROWS = 6, COLS = 4;
    std::vector<int64_t> values;
    for (int i = 0; i < ROWS * COLS; ++i)
        values.push_back(100 + i);
    for (const auto& c : cases) {
        auto scan = plainScan(ROWS, COLS);
        scan->dataMode = c.dataMode;
        scan->hardware->setSerNo(Kr_1_1::String(c.serial));
        // The expectations below depend on this split: of 4 columns, 0 and 1 belong to the first
        // half and 2 and 3 to the second.
        ASSERT_EQ(scan->getIndexEndFirstHalf(), 1);
        CRect rect(0, 0, COLS, ROWS);
        std::unique_ptr<std::istream> s = memStream(frame("DistDataFormat 1\n", compr2(values, ROWS), values.size()));
        const auto r = scan->extractDistanceReader(s, &rect);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->getShift(), c.shift) << c.serial;
        for (int col = 0; col < COLS; ++col) {
            const int s = col <= 1 ? c.shift : -c.shift;
            for (int row = 0; row < ROWS; ++row) {
                // Must come before the position queries, which describe the cell just returned.
                const double d = r->next();
                int target = row + s;
                const bool wrapped = target < 0 || target >= ROWS;
                // The remainder of a negative number is negative in C++, hence the added ROWS and
                // the second remainder: row 0 shifted by -4 gives -4, then 2.
                target = (target % ROWS + ROWS) % ROWS;
                EXPECT_EQ(r->getLastCol(), col);
                EXPECT_EQ(r->getLastRow(), target) << c.serial << " col " << col << " row " << row;
                // A cell that crosses the edge keeps a place but loses its distance. With shift 4,
                // column 0 row 3 goes to 7, wraps to row 1 and reads 0.0; column 2 row 5 goes to
                // row 1 without wrapping and reads 0.117.
                EXPECT_DOUBLE_EQ(d, wrapped ? 0.0 : (100 + col * ROWS + row) / 1000.0);
            }
        }
    }
    StoredStreamSettings::setRowShift3SerialNumber(Kr_1_1::String(L""));
    // Empty by default: no unit gets 3.
    auto scan = plainScan(ROWS, COLS);
    scan->dataMode = 0x11;
    scan->hardware->setSerNo(Kr_1_1::String(L""));
    CRect rect(0, 0, COLS, ROWS);
    std::unique_ptr<std::istream> s = memStream(frame("DistDataFormat 1\n", compr2(values, ROWS), values.size()));
    EXPECT_EQ(scan->extractDistanceReader(s, &rect)->getShift(), 4);
}

// A stored rectangle of fewer rows than the shift (the rectangle comes from the file): every
// cell still lands in its column, rounded as often as it takes.
TEST(StreamRowShift, ShiftOfMoreRowsThanTheRectangleStaysInside)
{
    for (const int rows : {1, 2, 3}) {
        constexpr int COLS = 4, SHIFT = 4, HALF_END = 1;
        std::vector<int64_t> values;
        for (int i = 0; i < rows * COLS; ++i)
            values.push_back(100 + i);
        const CRect rect(0, 0, COLS, rows);
        // Built directly, without a frame, so the shift can be chosen freely. The arguments after
        // the rectangle are the divisor, the shift and the last column of the first half.
        Tz::DistanceCompr2Reader r(memStream(compr2(values, rows)), rect, 1000.0, SHIFT, HALF_END);
        for (int col = 0; col < COLS; ++col) {
            const int s = col <= HALF_END ? SHIFT : -SHIFT;
            for (int row = 0; row < rows; ++row) {
                const double d = r.next();
                // One correction by the row count is not enough here: with 3 rows, row 2 shifted
                // by 4 gives 6, and 6 - 3 is still outside. The remainder gives 0.
                const int target = ((row + s) % rows + rows) % rows;
                EXPECT_EQ(r.getLastCol(), col);
                EXPECT_EQ(r.getLastRow(), target) << rows << " rows, col " << col << " row " << row;
                // The shift exceeds the height, so every cell crosses an edge and none keeps its
                // distance.
                EXPECT_EQ(d, 0.0);
            }
        }
        EXPECT_EQ(r.getError(), 0);
    }
}

// ---- reader ends and errors ----------------------------------------------------------------------

TEST(StreamReaderErrors, StreamCutInsideANumber)
{
    // 3 cells; the third number takes three bytes and the stream ends after its second.
    const std::string compr2Cut = bytes({1, 2, 0x80, 0x80});
    const std::string compr1Cut = bytes({1, 0, 2, 0, 0x00, 0x80});  // extension word missing
    // Five of the six bytes that three words need. The same bytes go to the grey and the normal
    // reader, which treat the cut differently.
    const std::string format0Cut = bytes({1, 0, 2, 0, 3});
    const std::string normalCut = bytes({1, 0, 2, 0, 3});
    const RECT rect{0, 0, 1, 3};
    {
        DistanceCompr2Reader r(memStream(compr2Cut), rect, 1000.0, 0, 0);
        EXPECT_DOUBLE_EQ(r.next(), 0.001);
        // The second number is a difference: 1 + 2 = 3.
        EXPECT_DOUBLE_EQ(r.next(), 0.003);
        EXPECT_EQ(r.next(), 0.0);
        EXPECT_EQ(r.getError(), 18);
        // The error is lasting; further calls give 0.0 and do not try to resume in the middle of a
        // number.
        EXPECT_EQ(r.next(), 0.0);
    }
    {
        DistanceCompr1Reader r(memStream(compr1Cut), rect, 1000.0, 0, 0);
        EXPECT_DOUBLE_EQ(r.next(), 0.001);
        EXPECT_DOUBLE_EQ(r.next(), 0.003);
        EXPECT_EQ(r.next(), 0.0);
        EXPECT_EQ(r.getError(), 18);
    }
    {
        // A refill that comes short fails at once: the cell is not decoded from the old words.
        DistanceCompr1Reader r(memStream(bytes({1, 0, 2})), RECT{0, 0, 1, 2}, 1000.0, 0, 0);
        EXPECT_EQ(r.next(), 0.0);
        EXPECT_EQ(r.getError(), 18);
    }
    {
        GreyReflReader r(memStream(format0Cut), rect);
        // The whole refill is refused, so even the first cell, whose two bytes did arrive, comes
        // back as zero.
        EXPECT_EQ(*r.next(), Kr_1_1::Color4d<unsigned char>(0, 0, 0, 0));
        EXPECT_EQ(r.getError(), 18);
    }
    {
        RGBOrGreyReflReader r(memStream(compr2Cut), rect);
        EXPECT_EQ(r.next()->r, 1);
        EXPECT_EQ(r.next()->r, 3);
        // Compares pointers: on failure the reader returns the shared zero colour, so callers can
        // dereference the result without a null test.
        EXPECT_EQ(r.next(), ColorReader::zeroColor());
        EXPECT_EQ(r.getError(), 18);
    }
    {
        NormalReader r(memStream(normalCut), rect);
        // Unlike GreyReflReader, this reader still delivers the two complete cells before the cut
        // and fails at the third.
        EXPECT_EQ(*r.next(), 1);
        EXPECT_EQ(*r.next(), 2);
        EXPECT_EQ(*r.next(), 0);
        EXPECT_EQ(r.getError(), 18);
    }
}

TEST(StreamReaderErrors, SkipAtTheThirdRefill)
{
    // 5000 one-byte cells: refills at cells 0, 2048 and 4096.
    const std::string payload(5000, '\x01');
    DistanceCompr2Reader r(memStream(payload), RECT{0, 0, 1, 5000}, 1000.0, 0, 0);
    // Lets two skip checks pass and stops at the third, which falls on the refill at cell 4096.
    host::testkit::SkipScope skip(2);
    int cells = 0;
    while (r.getError() == 0 && cells < 5000) {
        r.next();
        // The failing call also returns a value, so the error is asked again before the cell is
        // counted; otherwise the count would be 4097.
        if (r.getError() == 0)
            ++cells;
    }
    EXPECT_EQ(r.getError(), 24);
    EXPECT_EQ(cells, 4096);
}

TEST(StreamReaderErrors, NoReadAfterTheLastCell)
{
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {{"compr2", bytes({1, 2, 3, '\n', '}', '\n'})}, {"compr1", bytes({1, 0, 2, 0, 3, 0, '\n', '}', '\n'})},
                 {"format0", bytes({1, 0, 2, 0, 3, 0, '\n'})},    {"format1", bytes({1, 2, 3, '\n', '}', '\n'})},
                 {"normal", bytes({1, 0, 2, 0, 3, 0, '\n'})}};
    // Three columns of one row, so each cell starts a column and no difference is summed. In a
    // single column the bytes 1, 2, 3 would read as 1, 3, 6.
    const RECT rect{0, 0, 3, 1};
    for (const auto& c : cases) {
        auto in = std::make_unique<streamtest::CountingStream>(c.payload);
        // The reader takes ownership of the stream; this plain pointer stays valid because the
        // reader lives until the end of the loop body.
        streamtest::CountingStream* counter = in.get();
        const std::string name = c.name;
        std::function<bool()> next;
        std::unique_ptr<DistanceReader> d;
        std::unique_ptr<ColorReader> k;
        std::unique_ptr<NormalReader> n;
        if (name == "compr2")
            d = std::make_unique<DistanceCompr2Reader>(std::move(in), rect, 1.0, 0, 0);
        else if (name == "compr1")
            d = std::make_unique<DistanceCompr1Reader>(std::move(in), rect, 1.0, 0, 0);
        else if (name == "format0")
            k = std::make_unique<GreyReflReader>(std::move(in), rect);
        else if (name == "format1")
            k = std::make_unique<RGBOrGreyReflReader>(std::move(in), rect);
        else
            n = std::make_unique<NormalReader>(std::move(in), rect);
        std::vector<int> got;
        for (int i = 0; i < 3; ++i) {
            if (d)
                got.push_back(static_cast<int>(d->next()));
            else if (k)
                got.push_back(k->next()->r);
            else
                got.push_back(*n->next());
        }
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3})) << name;
        // Noted after the last cell. The bytes behind the payload are still in the stream, so a
        // needless fetch would succeed unnoticed by value and only this count reveals it.
        const int reads = counter->reads();
        for (int i = 0; i < 3; ++i) {
            if (d)
                EXPECT_EQ(d->next(), 0.0) << name;
            else if (k)
                EXPECT_EQ(k->next(), ColorReader::zeroColor()) << name;
            else
                EXPECT_EQ(*n->next(), 0) << name;
        }
        EXPECT_EQ(counter->reads(), reads) << name;
        // Asking beyond the last cell is not an error, in contrast to a stream that ends too
        // early.
        EXPECT_EQ(d ? d->getError() : k ? k->getError() : n->getError(), 0) << name;
    }
}

TEST(StreamReaderErrors, NegativeDistancesReadAsZero)
{
    // 5, then -9 (a sum of -4), then +10 (6): the reader never gives a negative distance.
    DistanceCompr2Reader r(memStream(bytes({5, 0x49, 10})), RECT{0, 0, 1, 3}, 1.0, 0, 0);
    EXPECT_EQ(r.next(), 5.0);
    EXPECT_EQ(r.next(), 0.0);
    // The clamp applies to the returned value and not to the running sum: -4 + 10 = 6, where a sum
    // reset to zero would give 10.
    EXPECT_EQ(r.next(), 6.0);
    // A negative number may also open a column: 0x45 is -5, as 0x49 above is -9.
    DistanceCompr2Reader first(memStream(bytes({0x45})), RECT{0, 0, 1, 1}, 1.0, 0, 0);
    EXPECT_EQ(first.next(), 0.0);
}

// ---- scan line reader ----------------------------------------------------------------------------

TEST(StreamScanLineReader, LinesFromFourReadersWithTheRowShift)
{
    constexpr int ROWS = 5, COLS = 3;
    std::vector<int64_t> dist, colour;
    std::string normals;
    for (int c = 0; c < COLS; ++c)
        for (int r = 0; r < ROWS; ++r) {
            dist.push_back(1000 * (c + 1) + r);
            // Odd columns hold a colour code and even ones small grey codes, so both branches of
            // the decoding pass through the lines.
            colour.push_back(c % 2 ? int64_t(0x01249249) : int64_t(10 * c + r));
            normals += bytes({r, c});
        }
    // Offset from 0, 0 on purpose: line cells are counted from the rectangle's top, while the line
    // index is the absolute column.
    const RECT rect{10, 2, 10 + COLS, 2 + ROWS};
    // The last argument is an absolute column too: column 10 alone is shifted by +1, and 11 and 12
    // by -1.
    DistanceCompr2Reader d(memStream(compr2(dist, ROWS)), rect, 1000.0, 1, 10);
    RGBOrGreyReflReader color(memStream(compr2(colour, ROWS)), rect);
    RGBOrGreyReflReader grey(memStream(compr2(colour, ROWS)), rect);
    NormalReader normal(memStream(normals), rect);
    ScanLineReader<StoredScanLineExt> reader(ROWS, &d, &color, &grey, &normal);
    for (int c = 0; c < COLS; ++c) {
        ASSERT_EQ(reader.readLine(), 0);
        const StoredScanLineExt& line = reader.getLine();
        EXPECT_EQ(line.getLineIndex(), 10 + c);
        const int s = c == 0 ? 1 : -1;
        for (int r = 0; r < ROWS; ++r) {
            // Works backwards from the line cell to the stored one. In the first column cell 0
            // would come from row -1, so it was filled by the wrapped row 4 and holds 0.0, while
            // cell 1 holds stored row 0.
            const int from = r - s;
            const bool wrapped = from < 0 || from >= ROWS;
            const int src = (from + ROWS) % ROWS;
            EXPECT_DOUBLE_EQ(line[r].value, wrapped ? 0.0 : (1000 * (c + 1) + src) / 1000.0) << c << " " << r;
            // Normals, colours and grey values are expected at their own row, as only the distance
            // reader was given a shift.
            EXPECT_EQ(line[r].normal, r + 256 * c);
            EXPECT_EQ(line[r].color, decodeColorCode(static_cast<uint32_t>(colour[c * ROWS + r])));
            EXPECT_EQ(line[r].grey, decodeColorCode(static_cast<uint32_t>(colour[c * ROWS + r])).rawReflectance());
        }
    }
    // Past the end the readers give zeros; a broken reader ends the line with its error.
    DistanceCompr2Reader cut(memStream(bytes({1, 0x80})), RECT{0, 0, 1, 2}, 1000.0, 0, 0);
    ScanLineReader<StoredScanLine> broken(2, &cut);
    // The second number has a continuation bit but no further byte. The line is left with the
    // cells read so far, and another readLine reports the same error.
    EXPECT_EQ(broken.readLine(), 18);
    EXPECT_DOUBLE_EQ(broken.getLine()[0].value, 0.001);
    EXPECT_EQ(broken.readLine(), 18);
    ScanLineReader<StoredScanLine> none(2, nullptr);
    // The distance reader is required: a null one gives the same code as a cut stream. The other
    // readers may be left out, as above.
    EXPECT_EQ(none.readLine(), 18);
}

TEST(StreamScanLineReader, GreyIntoTheColourBytesOfPlainPoints)
{
    const RECT rect{0, 0, 1, 2};
    DistanceCompr2Reader d(memStream(bytes({1, 1})), rect, 1000.0, 0, 0);
    // Encoded as one column of two rows to match the rectangle; the second cell is thus stored as
    // a difference to 0x0201.
    RGBOrGreyReflReader grey(memStream(compr2({0x0201, 0x01249249}, 2)), rect);
    ScanLineReader<StoredScanLine> reader(2, &d, nullptr, &grey);
    ASSERT_EQ(reader.readLine(), 0);
    // The low byte comes first: 0x0201 gives 1 and 2, and the other two bytes are zero.
    EXPECT_EQ(reader.getLine()[0].color, Kr_1_1::Color4d<unsigned char>(1, 2, 0, 0));
    // A colour cell of a grey stream keeps only its first two bytes.
    EXPECT_EQ(reader.getLine()[1].color, Kr_1_1::Color4d<unsigned char>(255, 0, 0, 0));
}

} // namespace
} // namespace Tz
