// The scan's keyword texts: readInfo of a fresh scan, and the stored streams' keyword frames,
// headers and payloads through the readers, from memory.
//
// Input: one byte, then the text. The byte modulo 5 picks what reads it:
//   0  readInfo of a fresh scan (no data yet, so its sizes are updated at the end)
//   1  the distance reader of extractDistanceReader, every cell
//   2  the colour reader of extractColorReader, every cell
//   3  the normal reader of extractNormalReader, every cell
//   4  readRectangleFromStream (a stream header)
// Bit 3 hands the frame readers no rectangle of their own.
//
// Checked: every cell a reader gives lies in its rectangle; a reader that ends without an
// error gave all of its cells; each cell took at least one byte of the input; a header that
// reads leaves a rectangle and one that does not is refused with 22.
#include "FuzzTarget.h"

#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include "scan/Scan2DataBase.h"
#include "scan/keywords/LegacyDistCalib.h"
#include "scan/streams/ChunkWriterThread.h"
#include "scan/streams/ColorReader.h"
#include "scan/streams/DistanceReader.h"
#include "scan/streams/NormalReader.h"

#include "host/model/Models.h"
#include "host/model/PointSet.h"

#include <memory>
#include <sstream>
#include <string>

using Tz::Scan2DataBase;
using Tz::testsupport::TestStore;

namespace {

constexpr int ROWS = 12, COLS = 16;

// The older scans' distance calibration comes from a file of the project; here none loads.
struct NoLegacyCalib : Tz::LegacyDistCalibReader {
    int load(const Tz::FileInfo&) override { return 18; }
    void copyParamTo(const Kr_1_1::SmartPtr<Tz::ScannerParam>&) override {}
};

// Built once: making a record costs more than most inputs.
Kr_1_1::SmartPtr<Tz::ScannerParam> sceneRecord()
{
    static const Kr_1_1::SmartPtr<Tz::ScannerParam> record = Tz::testsupport::sceneRecord(ROWS, COLS);
    return record;
}

Kr_1_1::SmartPtr<TestStore> sceneScan()
{
    Kr_1_1::SmartPtr<TestStore> s(new TestStore);
    s->setScannerParam(sceneRecord());
    return s;
}

// The scan of the stream readers, made once: making one costs several times what a reader
// does with an input. A frame changes nothing of the scan but its data mode, which each input
// starts from again.
TestStore& readerScan()
{
    static const Kr_1_1::SmartPtr<TestStore> scan = sceneScan();
    return *scan;
}

void checkCell(const CRect& r, int row, int col)
{
    KELVO_FUZZ_CHECK(col >= r.left && col < r.right);
    KELVO_FUZZ_CHECK(row >= r.top && row < r.bottom);
}

// Drains a reader; `take` returns false once the reader reports an error.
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Scan2DataBase::initStatics();
    Tz::setLegacyDistCalibFactory([] { return std::unique_ptr<Tz::LegacyDistCalibReader>(new NoLegacyCalib); });
    // The size update at the end of readInfo subsamples to this many points.
    Tz::PointSet::setDefaultNumLoadPoints(int64_t(1) << 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int mode = data[0] % 5;
    const bool noRect = data[0] & 8;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // readInfo fills the scan, so it reads into a fresh one, with its own default record: the
    // texts bring their record, and merging the scene's into each fresh scan cost a third of
    // the input.
    Kr_1_1::SmartPtr<TestStore> scan =
        mode == 0 ? Kr_1_1::SmartPtr<TestStore>(new TestStore) : Kr_1_1::SmartPtr<TestStore>(&readerScan());
    const int dataMode = scan->dataMode;
    CRect rect(0, 0, COLS / 2, ROWS);
    CRect* rectArg = noRect ? nullptr : &rect;

    switch (mode) {
    case 0: {
        std::istringstream is(text);
        scan->readInfo(is, nullptr);
        break;
    }
    case 1: {
        std::unique_ptr<std::istream> is = std::make_unique<std::istringstream>(text);
        if (auto reader = scan->extractDistanceReader(is, rectArg)) {
            drain(*reader, text.size(), [&] {
                reader->next();
                return reader->getError() == 0;
            });
        } else {
            KELVO_FUZZ_CHECK(is != nullptr);
        }
        break;
    }
    case 2: {
        std::unique_ptr<std::istream> is = std::make_unique<std::istringstream>(text);
        if (auto reader = scan->extractColorReader(is, rectArg)) {
            drain(*reader, text.size(), [&] { return reader->next() && reader->getError() == 0; });
        } else {
            KELVO_FUZZ_CHECK(is != nullptr);
        }
        break;
    }
    case 3: {
        std::unique_ptr<std::istream> is = std::make_unique<std::istringstream>(text);
        if (auto reader = scan->extractNormalReader(is, rectArg)) {
            drain(*reader, text.size(), [&] { return reader->next() && reader->getError() == 0; });
        } else {
            KELVO_FUZZ_CHECK(is != nullptr);
        }
        break;
    }
    default: {
        std::istringstream is(text);
        CRect header(1, 2, 3, 4);
        const int r = scan->readRectangleFromStream(is, &header);
        KELVO_FUZZ_CHECK(r == 0 || r == 22);
        break;
    }
    }
    scan->dataMode = dataMode;
    scan->clearSkippedKeywords();
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    LLVMFuzzerInitialize(nullptr, nullptr);
    const auto add = [&](const std::string& name, int mode, const std::string& text) {
        seeds.add(name, std::string(1, char(mode)) + text);
    };

    // Keyword blocks as the scan writes them, and the older texts of the keyword tests.
    auto scene = TestStore::make(sceneRecord());
    Kr_1_1::SmartPtr<Tz::testsupport::AnalyticCalib> calib(new Tz::testsupport::AnalyticCalib(ROWS, COLS));
    scene->setCalib(Kr_1_1::SmartPtr<Tz::Scan2DataCalib>(calib.get()));
    Tz::testsupport::fillScene(*scene);
    scene->storageDistFactor = 100000.0;
    scene->scanInfo = Kr_1_1::String(L"Nordfassade, 3. OG");
    for (bool flag : {false, true}) {
        std::ostringstream os;
        KELVO_FUZZ_CHECK(scene->writeInfo(os, nullptr, flag) == 0);
        add(std::string("info_written") + (flag ? "_flag" : ""), 0, os.str());
    }
    // Files of other generators: dist_* and color_* are streams, the rest keyword texts.
    for (const auto& file : seeds.inputs()) {
        const std::string stem = file.stem().string();
        const int mode = stem.starts_with("dist_") ? 1 : stem.starts_with("color_") ? 2 : 0;
        add((mode == 0 ? "info_" : "") + stem, mode, kelvo::fuzz::SeedWriter::read(file));
    }

    // The three streams of one scan half as the writers make them, with and without their own
    // rectangle, and their header.
    const CRect half(0, 0, COLS / 2, ROWS);
    Tz::ChunkWriterThread writer;
    writer.start();
    const auto written = [&](auto write) {
        std::ostringstream os;
        KELVO_FUZZ_CHECK(write(os) == 0);
        writer.flush();
        return os.str();
    };
    const std::string dist = written([&](std::ostream& os) { return scene->writeDistances(os, half, writer, nullptr); });
    const std::string refl = written([&](std::ostream& os) { return scene->writeReflections(os, half, writer, nullptr); });
    const std::string normal = written([&](std::ostream& os) { return scene->writeNormals(os, half, writer, nullptr); });
    add("distances", 1, dist);
    add("distances_norect", 1 | 8, dist);
    add("reflections", 2, refl);
    add("reflections_norect", 2 | 8, refl);
    add("normals", 3, normal);
    const std::string header = written([&](std::ostream& os) { return scene->writeRectangleToStream(os, half, nullptr); });
    add("header", 4, header);
    add("header_empty", 4, "");
    // The streams cut short inside the payload.
    add("distances_cut", 1, dist.substr(0, dist.size() * 3 / 4));
    add("reflections_cut", 2, refl.substr(0, refl.size() / 2));
}
