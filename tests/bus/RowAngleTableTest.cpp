/*
 * Checks the table that keeps an encoder index and an angle theta for each row, separately for the
 * two scan halves. Tables are filled from a row converter or from the parameters of an older
 * format, then averaged over rows or adjusted to another calibration, and compared with values
 * worked out here. The stream tests write one half as text lines with binary doubles inside and
 * read it back; after damaged bytes the table must still hold what it held before. Two small
 * stream buffers provide input that cannot seek and output that runs full.
 */
#include "../support/RowConverters.h"

#include "bus/RowAngleConverterStorage.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include <unistd.h>

using Tz::FIRST_SCAN_HALF;
using Tz::RowAngleConverterStorage;
using Tz::ScanDataRowToThetaConverter;
using Tz::SECOND_SCAN_HALF;
using kelvo::test::makeRowToTheta;
using kelvo::test::RowSetup;
using Entry = RowAngleConverterStorage::TableEntry;

namespace {

constexpr double PI = std::numbers::pi;

std::string written(const RowAngleConverterStorage& t, Tz::ScanHalf h)
{
    std::ostringstream os;
    EXPECT_TRUE(t.writeToStream(h, os));
    return os.str();
}

std::string doubleBytes(double v)
{
    // Puts the least significant byte first by shifting, so the result does not depend on the byte
    // order of the host: 1.0 becomes six zero bytes, then F0 and 3F.
    std::string s(8, '\0');
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k)
        s[k] = static_cast<char>(bits >> (8 * k));
    return s;
}

// A stream by hand: the three lines, count entries (k, -k) and the trailer.
std::string stream(const std::string& tableSize, int entries, const std::string& third = "Table",
                   const std::string& trailer = "\n}")
{
    // The count is passed as text and is independent of the entries, so a header can promise 10
    // rows over 3 entries or hold no number at all.
    std::string s = "Version 2\nTableSize " + tableSize + "\n" + third + " { ";
    for (int k = 0; k < entries; ++k)
        s += doubleBytes(k) + doubleBytes(-k);
    return s + trailer;
}

// Compares bit patterns because == takes 0.0 and -0.0 as equal, which would hide a lost sign.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A table of n known entries in the first half.
RowAngleConverterStorage known(uint64_t n)
{
    RowAngleConverterStorage t;
    t.setNumberOfRows(FIRST_SCAN_HALF, n);
    for (uint64_t r = 0; r < n; ++r)
        t.setTableEntryFromRow(FIRST_SCAN_HALF, r, {r * 10.0, r * 0.5});
    return t;
}

// A stream that cannot seek, so it cannot tell its size.
class ForwardOnly : public std::streambuf {
public:
    // The get area points into data_, so the string has to be moved there first and must outlive
    // the reads. Seeking is not overridden, and the default of std::streambuf reports failure.
    explicit ForwardOnly(std::string s) : data_(std::move(s)) { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

private:
    std::string data_;
};

// Fails (sets badbit) once `room` bytes are written.
class Cramped : public std::streambuf {
public:
    explicit Cramped(size_t room) : room_(room) {}

protected:
    // No put area is set, so each single character arrives here; eof tells the ostream that the
    // write failed.
    int_type overflow(int_type c) override
    {
        if (room_ == 0)
            return traits_type::eof();
        --room_;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        // Takes only the part that fits and returns that count; an ostream sets badbit when it is
        // less than n.
        const auto k = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<size_t>(k);
        return k;
    }

private:
    size_t room_;
};

} // namespace

TEST(RowAngleTable, EmptyTableIsThirtyTwoBytes)
{
    RowAngleConverterStorage t;
    EXPECT_EQ(t.getFileVersion(), 2u);
    // 10 bytes for the first line, 12 for the second, 8 for the third keyword with its brace, and
    // 2 for the trailer.
    const std::string s = written(t, FIRST_SCAN_HALF);
    EXPECT_EQ(s, std::string("Version 2\nTableSize 0\nTable { \n}"));
    EXPECT_EQ(s.size(), 32u);
    // Starts with three rows, so that a count of 0 is seen to clear the half and not just to leave
    // an empty one.
    RowAngleConverterStorage back = known(3);
    std::istringstream is(s);
    EXPECT_TRUE(back.readFromStream(FIRST_SCAN_HALF, is));
    EXPECT_EQ(back.getNumberOfRows(FIRST_SCAN_HALF), 0u);
    EXPECT_EQ(back.getFileVersion(), 2u);
}

TEST(RowAngleTable, RoundTripsBitForBitAndDecodesIndependently)
{
    std::mt19937_64 rng(17);
    RowAngleConverterStorage t;
    t.setNumberOfRows(SECOND_SCAN_HALF, 1000);
    // The mask clears the sign and the lowest exponent bit, so the exponent never reaches the
    // all-ones value of infinity and NaN; odd rows then get a minus sign.
    for (uint64_t r = 0; r < 1000; ++r)
        t.setTableEntryFromRow(SECOND_SCAN_HALF, r, {std::bit_cast<double>(rng() & 0x7fefffffffffffffull) * (r % 2 ? -1 : 1),
                                                     std::uniform_real_distribution<double>(-PI, PI)(rng)});
    t.setTableEntryFromRow(SECOND_SCAN_HALF, 0, {-0.0, std::numeric_limits<double>::infinity()});
    t.setTableEntryFromRow(SECOND_SCAN_HALF, 1, {std::numeric_limits<double>::denorm_min(), -1e-300});
    const std::string s = written(t, SECOND_SCAN_HALF);
    EXPECT_EQ(s.size(), 32u + 3u + 16000u);  // "1000" has three digits more than "0"

    RowAngleConverterStorage back;
    std::istringstream is(s);
    ASSERT_TRUE(back.readFromStream(SECOND_SCAN_HALF, is));
    ASSERT_EQ(back.getNumberOfRows(SECOND_SCAN_HALF), 1000u);
    EXPECT_EQ(back.getNumberOfRows(FIRST_SCAN_HALF), 0u);
    for (uint64_t r = 0; r < 1000; ++r) {
        const Entry a = t.getTableEntryFromRow(SECOND_SCAN_HALF, r), b = back.getTableEntryFromRow(SECOND_SCAN_HALF, r);
        ASSERT_TRUE(sameBits(a.encoderIndex, b.encoderIndex) && sameBits(a.theta, b.theta)) << r;
    }

    if (std::system("python3 -c 'import struct' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    const auto path = std::filesystem::temp_directory_path() / ("kelvo_rowtable_" + std::to_string(::getpid()));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(path, std::ios::binary) << s;
    const std::string cmd = "python3 " KELVO_SOURCE_DIR "/tests/support/row_table_decode.py " + path.string();
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char index[64], theta[64];
    uint64_t r = 0;
    // Stops at the first output that is not a pair of words, so r has to be compared with 1000
    // afterwards: a script that printed nothing would pass the loop.
    while (std::fscanf(pipe, "%63s %63s", index, theta) == 2) {
        const Entry e = t.getTableEntryFromRow(SECOND_SCAN_HALF, r++);
        EXPECT_TRUE(sameBits(std::strtod(index, nullptr), e.encoderIndex)) << r << " " << index;
        EXPECT_TRUE(sameBits(std::strtod(theta, nullptr), e.theta)) << r << " " << theta;
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::filesystem::remove(path);
    EXPECT_EQ(r, 1000u);
}

TEST(RowAngleTable, MalformedStreamsLeaveTheTableAlone)
{
    host::testkit::LogCapture log;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The damage sits in different places: the header words, the count, the entries and the
    // trailer. Ten rows need 160 bytes, and three entries bring 48. The case with another third
    // keyword shows that the trailer is checked even when no entries are read.
    const Case cases[] = {
        {"wrong trailer", stream("10", 10, "Table", "\n]")},
        {"short trailer", stream("10", 10, "Table", "\n")},
        {"cut after 3 of 10", stream("10", 3, "Table", "")},
        {"count beyond the stream", stream("10", 3)},
        {"count of 2^32 - 1", stream("4294967295", 2)},
        {"count above 2^32", stream("4294967296", 2)},
        {"no count", stream("x", 0)},
        {"wrong first keyword", "Versio 2\nTableSize 0\nTable { \n}"},
        {"wrong second keyword", "Version 2\nTableSiz 0\nTable { \n}"},
        {"no version number", "Version\nTableSize 0\nTable { \n}"},
        {"empty", ""},
        {"cut inside the lines", "Version 2\nTableSi"},
        {"no bytes after the third keyword", "Version 2\nTableSize 0\nTable"},
        {"other keyword, wrong trailer", stream("5", 0, "Tablx", "\nX")},
        {"long word", std::string(100000, 'V')},
    };
    for (const Case& k : cases) {
        RowAngleConverterStorage t = known(4);
        std::istringstream is(k.bytes);
        EXPECT_FALSE(t.readFromStream(FIRST_SCAN_HALF, is)) << k.what;
        EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 4u) << k.what;
        EXPECT_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 3), (Entry{30.0, 1.5})) << k.what;
        EXPECT_EQ(t.getFileVersion(), 2u) << k.what;
    }
    EXPECT_GE(log.count(1), std::size(cases));

    // A stream that cannot tell its size: the count limit, then the reads themselves.
    for (const auto& [bytes, ok] : {std::pair{stream("1048577", 0), false}, std::pair{stream("10", 3, "Table", ""), false},
                                    std::pair{stream("3", 3), true}}) {
        // Without a size the count cannot be compared with the bytes left. 1048577 is one above
        // 2^20; a count of 10 fails when the bytes run out after three entries, and 3 of 3 must be
        // read.
        RowAngleConverterStorage t = known(4);
        ForwardOnly buf(bytes);
        std::istream is(&buf);
        EXPECT_EQ(t.readFromStream(FIRST_SCAN_HALF, is), ok) << bytes.size();
        EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), ok ? 3u : 4u);
    }
}

TEST(RowAngleTable, AnotherThirdKeywordReadsNoEntries)
{
    RowAngleConverterStorage t = known(4);
    // The count of 5 has no effect under another keyword: the read succeeds and the four rows
    // stay, but the version number is taken over.
    std::istringstream is("Version 1\nTableSize 5\nRows { \n}");
    EXPECT_TRUE(t.readFromStream(FIRST_SCAN_HALF, is));
    EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 4u);
    EXPECT_EQ(t.getFileVersion(), 1u);
    // Version 2 is written whatever was read.
    EXPECT_EQ(written(t, SECOND_SCAN_HALF), std::string("Version 2\nTableSize 0\nTable { \n}"));
}

TEST(RowAngleTable, WritingStopsAtAFailedStream)
{
    // Ten rows take 32 + 1 + 160 = 193 bytes, the 1 for the second digit of the count. The rooms
    // run out at the start, in each of the three lines, in the entries and, with 192, just before
    // the closing brace.
    const RowAngleConverterStorage t = known(10);
    for (size_t room : {0, 5, 20, 30, 100, 192}) {
        Cramped buf(room);
        std::ostream os(&buf);
        EXPECT_FALSE(t.writeToStream(FIRST_SCAN_HALF, os)) << room;
    }
    Cramped roomy(32 + 1 + 160);
    std::ostream ok(&roomy);
    EXPECT_TRUE(t.writeToStream(FIRST_SCAN_HALF, ok));
    // A stream that failed before is no success either.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(t.writeToStream(FIRST_SCAN_HALF, failed));
}

TEST(RowAngleTable, RowsAndCopies)
{
    RowAngleConverterStorage t;
    // A row outside the table reads as (0, -pi/2), while rows made by setNumberOfRows start as (0,
    // 0), so the two can be told apart.
    EXPECT_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 0), (Entry{0.0, -PI / 2}));
    t.setNumberOfRows(SECOND_SCAN_HALF, 3);
    EXPECT_EQ(t.getTableEntryFromRow(SECOND_SCAN_HALF, 2), (Entry{0.0, 0.0}));
    EXPECT_EQ(t.getTableEntryFromRow(SECOND_SCAN_HALF, 3), (Entry{0.0, -1.5707963267948966}));
    t.setTableEntryFromRow(SECOND_SCAN_HALF, 3, {1.0, 1.0});  // ignored
    EXPECT_EQ(t.getNumberOfRows(SECOND_SCAN_HALF), 3u);
    t.setTableEntryFromRow(SECOND_SCAN_HALF, 1, {1.0, 2.0});

    RowAngleConverterStorage copy(t);
    EXPECT_EQ(copy.getTableEntryFromRow(SECOND_SCAN_HALF, 1), (Entry{1.0, 2.0}));
    EXPECT_EQ(written(copy, SECOND_SCAN_HALF), written(t, SECOND_SCAN_HALF));
    RowAngleConverterStorage assigned = known(2);
    assigned = t;
    EXPECT_EQ(assigned.getNumberOfRows(FIRST_SCAN_HALF), 0u);
    EXPECT_EQ(assigned.getNumberOfRows(SECOND_SCAN_HALF), 3u);
    EXPECT_EQ(RowAngleConverterStorage::Class()->getName(), Kr_1_1::String("RowAngleConverterStorage"));
}

TEST(RowAngleTable, FillFromTheConverter)
{
    const auto c = makeRowToTheta({.pulses = 40000, .subsample = 1, .first0 = 20000, .first1 = 20001,
                                   .triggerOffset = 0.01, .oversample = 2});
    const auto& m = *c->getEncoderAngleMapper();
    // Theta counts from the trigger offset plus a quarter turn. In the second half it is mirrored:
    // pi minus the value that the first half would have.
    const double ref = 0.01 + PI / 2;
    const auto theta = [&](double alpha, Tz::ScanHalf h) { return h == FIRST_SCAN_HALF ? alpha - ref : PI - (alpha - ref); };

    RowAngleConverterStorage plain;
    // 0xFFFFFFFF as the first row acts as row 0 here, and true takes the converter's rows one by
    // one, without its oversample of 2.
    plain.fillFrom(*c, 0xFFFFFFFF, 50, true);
    for (Tz::ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        ASSERT_EQ(plain.getNumberOfRows(h), 50u);
        for (uint32_t j = 0; j < 50; ++j) {
            // The first half runs down the encoder from its first row, 20000, 19999 and so on, and
            // the second runs up from 20001.
            const uint32_t e = h == FIRST_SCAN_HALF ? 20000 - j : 20001 + j;
            EXPECT_EQ(plain.getTableEntryFromRow(h, j), (Entry{double(e), theta(m.alphaFromEncoderIndex(e), h)}));
        }
    }

    // Oversample 2: the mean of rows 2j and 2j + 1 of the plain table, fractional indices.
    RowAngleConverterStorage wide;
    // 20 oversampled rows cover rows 0 to 39 of the plain table. Row 0 of the first half gets the
    // index (20000 + 19999) / 2 = 19999.5.
    wide.fillFrom(*c, 0, 20, false);
    RowAngleConverterStorage fromFirst;
    fromFirst.fillFrom(*c, 5, 1, true);
    EXPECT_EQ(fromFirst.getTableEntryFromRow(FIRST_SCAN_HALF, 0), plain.getTableEntryFromRow(FIRST_SCAN_HALF, 5));
    for (Tz::ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF})
        for (uint32_t j = 0; j < 20; ++j) {
            const Entry a = plain.getTableEntryFromRow(h, 2 * j), b = plain.getTableEntryFromRow(h, 2 * j + 1);
            const Entry w = wide.getTableEntryFromRow(h, j);
            EXPECT_EQ(w.encoderIndex, 0.5 * (a.encoderIndex + b.encoderIndex));
            EXPECT_EQ(w.theta, 0.5 * (a.theta + b.theta));
            EXPECT_NE(w.encoderIndex, std::round(w.encoderIndex));
        }

    // A new calibration: every theta from its index; a fractional index interpolates between
    // the neighbouring whole indices.
    RowSetup calibrated{40000, 1, 20000, 20001, 0.02, 2, Tz::CompressedEncoderCalibParams({{2e-4, 3.0, 0.5}})};
    const auto k = makeRowToTheta(calibrated);
    const auto& km = *k->getEncoderAngleMapper();
    const double kref = 0.02 + PI / 2;
    RowAngleConverterStorage adjusted = wide;
    adjusted.adjustToScanDataRowToThetaConverter(*k);
    for (Tz::ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF})
        for (uint32_t j = 0; j < 20; ++j) {
            // The expected angle is interpolated linearly between the whole indices on either
            // side; 19999.5 lies halfway between 19999 and 20000.
            const double e = wide.getTableEntryFromRow(h, j).encoderIndex;
            const double a = km.alphaFromEncoderIndex(uint32_t(std::floor(e)));
            const double b = km.alphaFromEncoderIndex(uint32_t(std::ceil(e)));
            const double alpha = a + (b - a) * (e - std::floor(e));
            const double want = h == FIRST_SCAN_HALF ? alpha - kref : PI - (alpha - kref);
            EXPECT_NEAR(adjusted.getTableEntryFromRow(h, j).theta, want, 1e-15);
            // The adjustment changes theta only; the index has to stay, since theta is derived
            // from it.
            EXPECT_EQ(adjusted.getTableEntryFromRow(h, j).encoderIndex, e);
        }
    // A filled table comes back from its stream as it was, half by half.
    RowAngleConverterStorage back;
    for (Tz::ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        std::istringstream is(written(adjusted, h));
        ASSERT_TRUE(back.readFromStream(h, is));
        for (uint32_t j = 0; j < 20; ++j)
            EXPECT_EQ(back.getTableEntryFromRow(h, j), adjusted.getTableEntryFromRow(h, j));
    }

    RowAngleConverterStorage whole = plain;
    whole.adjustToScanDataRowToThetaConverter(*k);
    const double e = plain.getTableEntryFromRow(SECOND_SCAN_HALF, 7).encoderIndex;
    EXPECT_EQ(whole.getTableEntryFromRow(SECOND_SCAN_HALF, 7).theta, PI - (km.alphaFromEncoderIndex(uint32_t(e)) - kref));
}

TEST(RowAngleTable, FillFromTheOldFormat)
{
    const auto c = makeRowToTheta({.pulses = 40000, .subsample = 2, .first0 = 20000, .first1 = 20002});
    RowAngleConverterStorage t;
    t.fillFromOldFormat(*c, 11, 1.0, -0.5, 100, SECOND_SCAN_HALF);
    ASSERT_EQ(t.getNumberOfRows(SECOND_SCAN_HALF), 11u);
    EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 0u);
    // The old grid of 100 rows has its angles at (2 r - 99) * pi / 200. 1.0 falls on row 81
    // (0.990) and -0.5 on row 34 (-0.487), and the 11 new rows are spread evenly between these
    // two.
    const double hi = (2 * 81 - 99) * PI / 200, lo = (2 * 34 - 99) * PI / 200;
    EXPECT_DOUBLE_EQ(t.getTableEntryFromRow(SECOND_SCAN_HALF, 0).theta, hi);
    EXPECT_DOUBLE_EQ(t.getTableEntryFromRow(SECOND_SCAN_HALF, 10).theta, lo);
    for (uint32_t i = 0; i < 11; ++i) {
        const Entry e = t.getTableEntryFromRow(SECOND_SCAN_HALF, i);
        EXPECT_NEAR(e.theta, hi + i * (lo - hi) / 10, 1e-15);
        // The index is that of the row nearest to the angle.
        const uint32_t row = c->nearestRowFromTheta(e.theta, SECOND_SCAN_HALF);
        EXPECT_EQ(e.encoderIndex, c->scanLineIndexFromRow(row, SECOND_SCAN_HALF) * 2.0);
        // The nearest row is at most half a step away, with 40000 / 2 = 20000 steps to a turn.
        EXPECT_LE(std::fabs(c->thetaFromRow(row, SECOND_SCAN_HALF) - e.theta), 2 * PI / 20000 * 0.5 + 1e-12);
    }

    // With an old grid of 0 rows there is nothing to snap to, so the single row keeps the start
    // angle exactly.
    t.fillFromOldFormat(*c, 1, 0.3, 0.1, 0, FIRST_SCAN_HALF);
    EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 1u);
    EXPECT_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 0).theta, 0.3);
    t.fillFromOldFormat(*c, 0, 0.3, 0.1, 7, FIRST_SCAN_HALF);
    EXPECT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 0u);
    // Angles off the old grid are clamped into it, NaN to its first row.
    t.fillFromOldFormat(*c, 2, 9.0, std::nan(""), 10, FIRST_SCAN_HALF);
    // 9.0 is held at the last of the 10 old rows: (2 * 9 - 9) * pi / 20.
    EXPECT_DOUBLE_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 0).theta, 9 * PI / 20);
}

TEST(RowAngleTable, ApplyOversample)
{
    RowAngleConverterStorage t = known(6);
    // An odd oversample takes the middle row of each group, here rows 1 and 4; an even one takes
    // the mean of the two middle rows.
    t.applyOversample(3, 2, FIRST_SCAN_HALF);
    ASSERT_EQ(t.getNumberOfRows(FIRST_SCAN_HALF), 2u);
    EXPECT_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 0), (Entry{10.0, 0.5}));
    EXPECT_EQ(t.getTableEntryFromRow(FIRST_SCAN_HALF, 1), (Entry{40.0, 2.0}));

    RowAngleConverterStorage even = known(8);
    even.applyOversample(2, 4, FIRST_SCAN_HALF);
    ASSERT_EQ(even.getNumberOfRows(FIRST_SCAN_HALF), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(even.getTableEntryFromRow(FIRST_SCAN_HALF, i), (Entry{(20.0 * i + 20.0 * i + 10.0) / 2, (2.0 * i + 0.5) / 2}));

    // More rows than the table has: the rows beyond read as the default entry.
    RowAngleConverterStorage grown = known(3);
    grown.applyOversample(2, 3, SECOND_SCAN_HALF);  // the second half is empty: rows 0..2 all default
    EXPECT_EQ(grown.getTableEntryFromRow(SECOND_SCAN_HALF, 2), (Entry{0.0, -PI / 2}));
    // New row 1 is the mean of row 2, (20, 1.0), and the missing row 3, (0, -pi/2); new row 4 lies
    // wholly beyond the table.
    grown.applyOversample(2, 5, FIRST_SCAN_HALF);
    ASSERT_EQ(grown.getNumberOfRows(FIRST_SCAN_HALF), 5u);
    EXPECT_EQ(grown.getTableEntryFromRow(FIRST_SCAN_HALF, 0), (Entry{5.0, 0.25}));
    EXPECT_EQ(grown.getTableEntryFromRow(FIRST_SCAN_HALF, 1), (Entry{10.0, (1.0 - PI / 2) / 2}));
    EXPECT_EQ(grown.getTableEntryFromRow(FIRST_SCAN_HALF, 4), (Entry{0.0, -PI / 2}));

    for (uint32_t o : {0u, 1u}) {
        RowAngleConverterStorage same = known(6);
        same.applyOversample(o, 2, FIRST_SCAN_HALF);
        EXPECT_EQ(same.getNumberOfRows(FIRST_SCAN_HALF), 6u);
    }
    // Asking for the 6 rows that the table already has changes nothing, although the oversample is
    // 3.
    RowAngleConverterStorage unchanged = known(6);
    unchanged.applyOversample(3, 6, FIRST_SCAN_HALF);
    EXPECT_EQ(unchanged.getTableEntryFromRow(FIRST_SCAN_HALF, 5), (Entry{50.0, 2.5}));
}
