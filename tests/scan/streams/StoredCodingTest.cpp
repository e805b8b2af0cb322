// The codings of the stored streams: the byte code, the colour code and the data-mode merge,
// against the documented bytes, the independent codec script and a round trip of random columns.
#include "scan/streams/ColorReader.h"
#include "scan/streams/RowCode.h"
#include "scan/streams/StreamColorCode.h"
#include "scan/streams/StreamKeys.h"
#include "StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

namespace Tz {
namespace {

using streamtest::hex;

// Encodes one number and returns just the n bytes used. The explicit length keeps zero bytes, such
// as the single 00 for the value 0.
std::string code(int64_t v)
{
    uint8_t b[RowCode::MAX_BYTES];
    const int n = RowCode::encode(v, b);
    return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

TEST(StoredCoding, ByteCodeOfTheDocumentedNumbers)
{
    // The first byte holds six bits of magnitude, the sign in bit 6 and a "more follows" mark in
    // bit 7; later bytes add seven bits each, lowest first. So -1 is 40 + 01 = 41, and 64 leaves
    // six zero bits with the mark, 80, then 01. For 2^32, four bytes cover 27 bits and the fifth
    // holds 2^5 = 20 hex.
    const struct {
        int64_t value;
        const char* bytes;
    } cases[] = {
        {0, "00"},          {63, "3F"},          {64, "80 01"},   {8191, "BF 7F"},
        {8192, "80 80 01"}, {-1, "41"},          {-64, "C0 01"},  {2147483647, "BF FF FF FF 0F"},
        {int64_t(1) << 32, "80 80 80 80 20"},    {-4294967295LL, "FF FF FF FF 1F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(code(c.value)), c.bytes) << c.value;
        int64_t back = 0;
        const std::string b = code(c.value);
        EXPECT_EQ(RowCode::decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), back), int(b.size()));
        EXPECT_EQ(back, c.value);
    }
}

TEST(StoredCoding, ByteCountsAtEachBoundary)
{
    const struct {
        uint64_t magnitude;
        // The limits follow from 6, 13, 20 and 27 bits of magnitude in one to four bytes. The sign
        // has its own bit, so v and -v take the same number of bytes.
        int bytes;
    } cases[] = {{63, 1},           {64, 2},           {8191, 2},         {8192, 3},
                 {(1 << 20) - 1, 3}, {1 << 20, 4},      {(1 << 27) - 1, 4}, {1 << 27, 5},
                 {(uint64_t(1) << 32) - 1, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(RowCode::encodedSize(c.magnitude), c.bytes) << c.magnitude;
        EXPECT_EQ(int(code(int64_t(c.magnitude)).size()), c.bytes);
        EXPECT_EQ(int(code(-int64_t(c.magnitude)).size()), c.bytes);
    }
}

TEST(StoredCoding, ScriptWritesTheSameBytes)
{
    const std::vector<int64_t> values = {0, 63, 64, 8191, 8192, -1, -64, 1048575, 1048576, 134217727, 134217728,
                                         2147483647, -2147483648LL, 4294967295LL, -4294967295LL};
    std::string args = "bytes";
    for (int64_t v : values)
        args += " " + std::to_string(v);
    const streamtest::PyResult r = streamtest::runCodec(args);
    // Fatal checks, because the loop below indexes r.lines by the position in values.
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string mine = hex(code(values[i]));
        // hex puts spaces between bytes and uses capitals; the script's lines are compared without
        // spaces, so one side loses its spaces and the other is raised to upper case.
        mine.erase(std::remove(mine.begin(), mine.end(), ' '), mine.end());
        std::string theirs = r.lines[i];
        for (char& ch : theirs)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(mine, theirs) << values[i];
    }
}

TEST(StoredCoding, DecodingStopsAfterTheFifthByteAndNeedsAllBytes)
{
    // Bit 7 of the fifth byte is ignored; a number cut short is not decoded.
    const uint8_t five[] = {0x81, 0x80, 0x80, 0x80, 0xFF, 0x07};
    // A value no decode here would give, so that the later check shows v is left untouched when
    // decoding returns 0.
    int64_t v = -7;
    EXPECT_EQ(RowCode::decode(five, sizeof five, v), 5);
    // 0x81 gives 1, the three 0x80 bytes add nothing, and the low seven bits of 0xFF land at bit
    // 27. The sixth byte, 0x07, is not read.
    EXPECT_EQ(v, 1 + (int64_t(0x7F) << 27));
    v = -7;
    EXPECT_EQ(RowCode::decode(five, 3, v), 0);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(RowCode::decode(five, 0, v), 0);
}

TEST(StoredCoding, ColourCodes)
{
    using C = Kr_1_1::Color4d<unsigned char>;
    // The three channels are interleaved bit by bit: red takes bits 0, 3, 6 and so on, green the
    // bits one higher, blue two higher. The flags go into the top byte.
    EXPECT_EQ(encodeColorCode(C(255, 0, 0, 1)), 0x01249249u);
    EXPECT_EQ(encodeColorCode(C(0, 255, 0, 1)), 0x01492492u);
    EXPECT_EQ(encodeColorCode(C(0, 0, 255, 1)), 0x01924924u);
    // Bits 1 and 2 of the flags byte are not stored.
    EXPECT_EQ(encodeColorCode(C(255, 0, 0, 7)), 0x01249249u);
    EXPECT_EQ(encodeColorCode(C(1, 2, 3, 0x09)) >> 24, 0x09u);
    // Grey: the 16-bit reflectance of bytes 0 and 1; bytes 2 and 3 are not stored.
    EXPECT_EQ(encodeColorCode(C(0x34, 0x12, 0x99, 0x00)), 0x1234u);
    EXPECT_EQ(decodeColorCode(0x1234u), C(0x34, 0x12, 0, 0));
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        // The "| 1" on the flags keeps each sample a colour; a grey one would lose its third byte
        // and fail the comparison below.
        const C c(static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                  static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng() | 1));
        const C back = decodeColorCode(encodeColorCode(c));
        EXPECT_EQ(back, C(c.r, c.g, c.b, static_cast<unsigned char>(c.flags & ~0x06)));
    }
}

// The reader's rule in its own words: sums in 64 bits, the low 32 bits carried on.
std::vector<uint32_t> decodeColumns(const std::string& payload, const std::vector<int>& heights)
{
    std::vector<uint32_t> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
    size_t pos = 0;
    for (int h : heights) {
        // Each column starts afresh, so its first number is a full value and not a difference.
        int32_t prev = 0;
        for (int r = 0; r < h; ++r) {
            int64_t v = 0;
            const int n = RowCode::decode(p + pos, payload.size() - pos, v);
            // A number cut short ends decoding early; the shorter result then differs from the
            // expected values.
            if (n == 0)
                return out;
            pos += static_cast<size_t>(n);
            const int64_t sum = r == 0 ? v : prev + v;
            // Carrying the low 32 bits as a signed number is harmless, because it differs from the
            // unsigned value by a multiple of 2^32. After 0xFFFFFFFF prev is -1; adding
            // -4294967295 gives -2^32, whose low 32 bits are 0, as wanted.
            prev = static_cast<int32_t>(static_cast<uint32_t>(sum));
            out.push_back(static_cast<uint32_t>(sum));
        }
    }
    return out;
}

TEST(StoredCoding, MillionRandomColumnsRoundTrip)
{
    std::mt19937_64 rng(11);
    std::vector<int> heights;
    std::vector<uint32_t> values;
    std::string payload;
    uint8_t b[RowCode::MAX_BYTES];
    constexpr int COLUMNS = 1000000;
    for (int c = 0; c < COLUMNS; ++c) {
        const int h = 1 + static_cast<int>(rng() % 4);
        heights.push_back(h);
        uint32_t prev = 0;
        for (int r = 0; r < h; ++r) {
            uint32_t v;
            switch (rng() % 4) {
            case 0:  // the extremes next to each other: deltas of +-(2^32 - 1)
                v = (rng() & 1) ? 0xFFFFFFFFu : 0u;
                break;
            case 1:
                // Moves by -64 to +64, wrapping at 32 bits, to cover the step from one byte
                // (magnitude 63) to two (64).
                v = prev + static_cast<uint32_t>(rng() % 129) - 64u;
                break;
            default:
                v = static_cast<uint32_t>(rng());
            }
            // The previous value and the first-row flag restart with each column, matching the
            // reset of prev in decodeColumns.
            payload.append(reinterpret_cast<const char*>(b),
                           static_cast<size_t>(RowCode::encodeDelta(v, prev, r == 0, b)));
            values.push_back(v);
            prev = v;
        }
    }
    EXPECT_EQ(decodeColumns(payload, heights), values);
    // One column of 2^32 - 1, 0, 2^32 - 1 takes 1 + 5 + 5 bytes.
    std::string col;
    uint32_t prev = 0;
    for (uint32_t v : {0xFFFFFFFFu, 0u, 0xFFFFFFFFu}) {
        col.append(reinterpret_cast<const char*>(b), static_cast<size_t>(RowCode::encodeDelta(v, prev, col.empty(), b)));
        prev = v;
    }
    // The first value is stored in full as 4294967295, followed by differences of -4294967295 and
    // +4294967295; each needs five bytes, 15 in all.
    EXPECT_EQ(col.size(), 15u);
    EXPECT_EQ(decodeColumns(col, {3}), (std::vector<uint32_t>{0xFFFFFFFFu, 0u, 0xFFFFFFFFu}));
}

TEST(StoredCoding, ColourReaderFollowsTheCodeAcrossItsWindows)
{
    // Colour codes of a 7-row rectangle over many windows; every cell through the format 1
    // reader gives the decoded code.
    std::mt19937 rng(3);
    constexpr int ROWS = 7, COLS = 3000;
    std::string payload;
    std::vector<Kr_1_1::Color4d<unsigned char>> expected;
    uint8_t b[RowCode::MAX_BYTES];
    for (int c = 0; c < COLS; ++c) {
        uint32_t prev = 0;
        for (int r = 0; r < ROWS; ++r) {
            // About a third are grey codes of 16 bits. The others get bit 24 set to mark a colour,
            // while the mask clears bits 25 and 26, the two flag bits that a colour code does not
            // store.
            const uint32_t v = (rng() % 3 == 0) ? (rng() & 0xFFFF) : (0x01000000u | (rng() & 0xF8FFFFFFu));
            payload.append(reinterpret_cast<const char*>(b), static_cast<size_t>(RowCode::encodeDelta(v, prev, r == 0, b)));
            expected.push_back(decodeColorCode(v));
            prev = v;
        }
    }
    // Right and bottom are exclusive, as the last column and row checked below show. The payload
    // runs down each column in turn, so next must deliver cells in that order too.
    RGBOrGreyReflReader reader(streamtest::memStream(payload), RECT{0, 0, COLS, ROWS});
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto* got = reader.next();
        // Fatal, since the values are chained by differences and one wrong cell could spoil those
        // after it.
        ASSERT_EQ(*got, expected[i]) << i;
    }
    EXPECT_EQ(reader.getError(), 0);
    EXPECT_EQ(reader.getLastCol(), COLS - 1);
    EXPECT_EQ(reader.getLastRow(), ROWS - 1);
}

TEST(StoredCoding, DataModeMergeAgreesWithTheScript)
{
    const streamtest::PyResult r = streamtest::runCodec("merge");
    ASSERT_EQ(r.exitCode, 0);
    // Without this count, a script that printed nothing would let the loop pass with no case
    // checked.
    ASSERT_EQ(r.lines.size(), 1024u);
    for (const std::string& line : r.lines) {
        std::istringstream in(line);
        int s = 0, c = 0, m = 0;
        in >> s >> c >> m;
        // Each line holds the stored mode, the current mode and the script's merged result, in
        // that order.
        EXPECT_EQ(mergeStoredDataMode(s, c), m) << "stored " << s << " current " << c;
    }
}

} // namespace
} // namespace Tz
