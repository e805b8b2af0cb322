// The stream form of the row angle table through RowAngleConverterStorage::readFromStream.
//
// Input: one byte, then the stream. Bit 0 of the byte picks the scan half; with bit 1 set the
// stream cannot seek, so it cannot tell how many bytes remain.
//
// Checked: a refused stream leaves both halves and the file version as they were; the other
// half is never touched; a table read whole writes and reads back to the same bits.
#include "FuzzTarget.h"

#include "../tests/support/RowConverters.h"

#include "bus/RowAngleConverterStorage.h"

#include "host/model/Models.h"

#include <bit>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using Tz::RowAngleConverterStorage;
using Tz::ScanHalf;

namespace {

// A stream without seeking.
class ForwardOnly : public std::streambuf {
public:
    ForwardOnly(const char* data, size_t size)
    {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

std::vector<uint64_t> bitsOf(const RowAngleConverterStorage& t, ScanHalf half)
{
    std::vector<uint64_t> bits;
    for (uint64_t r = 0; r < t.getNumberOfRows(half); ++r) {
        const auto& e = t.getTableEntryFromRow(half, r);
        bits.push_back(std::bit_cast<uint64_t>(e.encoderIndex));
        bits.push_back(std::bit_cast<uint64_t>(e.theta));
    }
    return bits;
}

RowAngleConverterStorage prefilled()
{
    RowAngleConverterStorage t;
    for (ScanHalf h : {Tz::FIRST_SCAN_HALF, Tz::SECOND_SCAN_HALF}) {
        t.setNumberOfRows(h, 3);
        for (uint64_t r = 0; r < 3; ++r)
            t.setTableEntryFromRow(h, r, {double(r) + (h == Tz::FIRST_SCAN_HALF ? 0.25 : 0.5), -double(r)});
    }
    return t;
}

std::string written(const RowAngleConverterStorage& t, ScanHalf half)
{
    std::ostringstream os;
    KELVO_FUZZ_CHECK(t.writeToStream(half, os));
    return os.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const ScanHalf half = data[0] & 1 ? Tz::SECOND_SCAN_HALF : Tz::FIRST_SCAN_HALF;
    const ScanHalf other = half == Tz::FIRST_SCAN_HALF ? Tz::SECOND_SCAN_HALF : Tz::FIRST_SCAN_HALF;
    const char* stream = reinterpret_cast<const char*>(data + 1);

    RowAngleConverterStorage table = prefilled();
    const std::vector<uint64_t> before = bitsOf(table, half), otherBefore = bitsOf(table, other);
    const uint32_t versionBefore = table.getFileVersion();

    bool ok;
    if (data[0] & 2) {
        ForwardOnly buffer(stream, size - 1);
        std::istream is(&buffer);
        ok = table.readFromStream(half, is);
    } else {
        std::istringstream is(std::string(stream, size - 1));
        ok = table.readFromStream(half, is);
    }

    KELVO_FUZZ_CHECK(bitsOf(table, other) == otherBefore);
    if (!ok) {
        KELVO_FUZZ_CHECK(bitsOf(table, half) == before);
        KELVO_FUZZ_CHECK(table.getFileVersion() == versionBefore);
    } else {
        RowAngleConverterStorage again;
        std::istringstream is(written(table, half));
        KELVO_FUZZ_CHECK(again.readFromStream(half, is));
        KELVO_FUZZ_CHECK(bitsOf(again, half) == bitsOf(table, half));
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    const auto add = [&](const std::string& name, uint8_t mode, const std::string& stream) {
        seeds.add(name, std::string(1, char(mode)) + stream);
    };

    // The empty table (32 bytes) and random tables, both halves, seekable and not.
    RowAngleConverterStorage empty;
    add("empty", 0, written(empty, Tz::FIRST_SCAN_HALF));
    add("empty_forward", 3, written(empty, Tz::SECOND_SCAN_HALF));
    std::mt19937_64 rng(19);
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    for (uint64_t rows : {1u, 2u, 7u, 64u}) {
        RowAngleConverterStorage t;
        for (ScanHalf h : {Tz::FIRST_SCAN_HALF, Tz::SECOND_SCAN_HALF}) {
            t.setNumberOfRows(h, rows);
            for (uint64_t r = 0; r < rows; ++r)
                t.setTableEntryFromRow(h, r, {angle(rng) * 1000.0, angle(rng)});
        }
        add("random_" + std::to_string(rows), uint8_t(rows & 1), written(t, Tz::FIRST_SCAN_HALF));
        add("random_" + std::to_string(rows) + "_forward", uint8_t(2 | (rows & 1)), written(t, Tz::SECOND_SCAN_HALF));
    }

    // A table of a calibrated row-to-theta conversion, with and without oversampling.
    for (uint32_t oversample : {1u, 2u}) {
        kelvo::test::RowSetup setup;
        setup.oversample = oversample;
        RowAngleConverterStorage t;
        t.fillFrom(*kelvo::test::makeRowToTheta(setup), 0, 40, false);
        add("converter_" + std::to_string(oversample), 0, written(t, Tz::FIRST_SCAN_HALF));
    }

    // Near misses: a count the stream cannot hold, a wrong third keyword, no trailer.
    add("short", 0, "Version 2\nTableSize 3\nTable { " + std::string(16, 'x') + "\n}");
    add("untabled", 0, "Version 7\nTableSize 4000000000\nRows { \n}");
    add("no_trailer", 2, "Version 2\nTableSize 0\nTable { ");
}
