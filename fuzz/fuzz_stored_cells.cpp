// The payloads of stored streams through the cell readers themselves, without the keyword
// frame: the distance codings Compr1 and Compr2, the colour codings format 0 and format 1, and
// the normals.
//
// Input: four bytes, then the payload.
//   byte 0  the reader (modulo 5): Compr1, Compr2, grey format 0, colour format 1, normals
//   byte 1  the rectangle's width - 1 (modulo 32), byte 2 its height - 1 (modulo 32)
//   byte 3  bits 0-1 the row shift 0, 3, 4 or 0; bits 2-6 the last column of the first half
//
// Checked: every cell a reader gives lies in its rectangle and took at least one byte; a
// reader that ends without an error gave all of its cells.
#include "FuzzTarget.h"

#include "support/AnalyticCalib.h"
#include "support/TestStore.h"
#include "synthetic/SceneScan.h"

#include "scan/Scan2DataBase.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"

#include "host/model/Models.h"

#include <memory>
#include <sstream>
#include <string>

namespace {

void checkCell(const CRect& r, int row, int col)
{
    KELVO_FUZZ_CHECK(col >= r.left && col < r.right);
    KELVO_FUZZ_CHECK(row >= r.top && row < r.bottom);
}

template <class Reader, class Take>
void drain(Reader& reader, size_t inputBytes, Take take)
{
    const int64_t cells = reader.getCellCount();
    int64_t n = 0;
    for (; n < cells; ++n) {
        if (!take())
            break;
        checkCell(reader.getRect(), reader.getLastRow(), reader.getLastCol());
        KELVO_FUZZ_CHECK(static_cast<uint64_t>(n) < inputBytes);
    }
    KELVO_FUZZ_CHECK(n == cells || reader.getError() != 0);
    reader.log();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int kind = data[0] % 5;
    const CRect rect(0, 0, 1 + data[1] % 32, 1 + data[2] % 32);
    constexpr int SHIFTS[] = {0, 3, 4, 0};
    const int shift = SHIFTS[data[3] & 3];
    const int halfEnd = (data[3] >> 2) & 31;
    const size_t payload = size - 4;
    auto stream = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data + 4), payload));

    switch (kind) {
    case 0:
    case 1: {
        std::unique_ptr<Tz::DistanceReader> reader;
        if (kind == 0)
            reader = std::make_unique<Tz::DistanceCompr1Reader>(std::move(stream), rect, 100000.0, shift, halfEnd);
        else
            reader = std::make_unique<Tz::DistanceCompr2Reader>(std::move(stream), rect, 100000.0, shift, halfEnd);
        drain(*reader, payload, [&] {
            reader->next();
            return reader->getError() == 0;
        });
        break;
    }
    case 2:
    case 3: {
        std::unique_ptr<Tz::ColorReader> reader;
        if (kind == 2)
            reader = std::make_unique<Tz::GreyReflReader>(std::move(stream), rect);
        else
            reader = std::make_unique<Tz::RGBOrGreyReflReader>(std::move(stream), rect);
        drain(*reader, payload, [&] { return reader->next() && reader->getError() == 0; });
        break;
    }
    default: {
        Tz::NormalReader reader(std::move(stream), rect);
        drain(reader, payload, [&] { return reader.next() && reader.getError() == 0; });
        break;
    }
    }
    host::clearLog();
    return 0;
}

namespace {

// The payload of a stored stream: what follows the "{" of its block and one line end.
std::string payloadOf(const std::string& stream)
{
    const size_t block = stream.find("{\n");
    KELVO_FUZZ_CHECK(block != std::string::npos);
    return stream.substr(block + 2);
}

} // namespace

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    constexpr int ROWS = 12, COLS = 16;
    const auto add = [&](const std::string& name, int kind, int width, int height, int settings,
                         const std::string& payload) {
        std::string s{char(kind), char(width - 1), char(height - 1), char(settings)};
        seeds.add(name, s + payload);
    };
    Tz::Scan2DataBase::initStatics();
    // Streams of the read-only codings from the independent codec script (see CMakeLists.txt).
    for (const auto& file : seeds.inputs()) {
        const std::string stem = file.stem().string();
        const std::string payload = payloadOf(kelvo::fuzz::SeedWriter::read(file));
        if (stem.starts_with("dist_")) {
            add(stem, 0, 3, 4, 0, payload);
            add(stem + "_shift4", 0, 3, 4, 2 | (1 << 2), payload);
        } else {
            add(stem, 2, 2, 3, 0, payload);
        }
    }

    // The writers' codings of one half of a scene.
    auto scene = Tz::testsupport::TestStore::make(Tz::testsupport::sceneRecord(ROWS, COLS));
    Kr_1_1::SmartPtr<Tz::testsupport::AnalyticCalib> calib(new Tz::testsupport::AnalyticCalib(ROWS, COLS));
    scene->setCalib(Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(calib.get()));
    Tz::testsupport::fillScene(*scene);
    scene->storageDistFactor = 100000.0;
    const CRect half(0, 0, COLS / 2, ROWS);
    Tz::ChunkWriterThread writer;
    writer.start();
    const auto written = [&](auto write) {
        std::ostringstream os;
        KELVO_FUZZ_CHECK(write(os) == 0);
        writer.flush();
        return payloadOf(os.str());
    };
    const std::string dist = written([&](std::ostream& os) { return scene->writeDistances(os, half, writer, nullptr); });
    const std::string refl = written([&](std::ostream& os) { return scene->writeReflections(os, half, writer, nullptr); });
    const std::string normal = written([&](std::ostream& os) { return scene->writeNormals(os, half, writer, nullptr); });
    add("compr2", 1, COLS / 2, ROWS, 0, dist);
    add("compr2_shift3", 1, COLS / 2, ROWS, 1 | (3 << 2), dist);
    add("compr2_cut", 1, COLS / 2, ROWS, 0, dist.substr(0, dist.size() / 2));
    add("format1", 3, COLS / 2, ROWS, 0, refl);
    add("format1_cut", 3, COLS / 2, ROWS, 0, refl.substr(0, refl.size() / 3));
    add("normals", 4, COLS / 2, ROWS, 0, normal);
    add("normals_cut", 4, COLS / 2, ROWS, 0, normal.substr(0, normal.size() / 2));
}
