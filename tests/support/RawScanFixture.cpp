/*
 * Writes a raw scan folder and derives from it the cell values that a load must reproduce. The
 * options become a scanner record and a synthetic stream, both are stored in the chosen layout,
 * and RawDecodeHarness then decodes the folder to fill the cells. The record has to be final
 * before anything is written, since the view size, the stored parameters and the decoding depend
 * on it. For format 2 a resized duplicate takes its place between writing and decoding.
 * makeFixtureScan gives a scan the same record, size and folder.
 */
#include "support/RawScanFixture.h"

#include "core/RawScanPaths.h"
#include "rawscan/RawScanParameters.h"
#include "support/RawFolderBuilder.h"
#include "scan/stores/Scan2DataR.h"

#include "host/scanner/RawScanRecords.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kelvo::test {

const char* const FIXTURE_PAYLOAD_INDEX =
    "{\"_version\": \"1.0\", \"files\": [{\"path\": \"Pictures/Cam 1.jpg\", \"format\": \"jpg\", "
    "\"context\": \"Camera\"}, {\"path\": \"Reports/report.txt\", \"format\": \"txt\", \"context\": "
    "\"Report\"}]}";

namespace {

SyntheticStreamConfig streamOf(const RawScanFixtureOptions& o)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = 2 * o.pointsPerHalfLine;
    c.lines = o.noLines ? 0 : o.lines;
    c.form = PointForm::CSD;
    c.seed = 11;
    // Integer division: 250 points per half line make 500 per line, so 500 / 16 = 31 reference
    // points at each end.
    c.referenceHead = c.pointsPerLine / 16;
    c.referenceTail = c.pointsPerLine / 16;
    c.referenceDistance = 4000;
    c.startHorizontalCount = 1000;
    // Half a revolution of the 524288-pulse encoder over the lines.
    const uint32_t step = 262144 / std::max<uint32_t>(o.lines, 1);
    c.horizontalCount = [step](uint32_t l) { return 1000 + (l + 1) * step; };
    c.distance = [](uint32_t l, uint32_t i) { return 2000 + (l * 37 + i * 53) % 120000; };
    c.reflectance = [](uint32_t l, uint32_t i) { return 200 + (l * 13 + i * 7) % 3800; };
    c.signatureRevision = o.revisionMessage ? 5 : 0;
    c.events = o.events;
    c.afterLine = o.betweenLines;
    for (const std::string& text : o.gpsTexts)
        c.events.emplace_back(StreamEvent::GPS, 0, 0, 0, text);
    return c;
}

} // namespace

RawScanFixture makeRawScanFolder(const Kr_1_1::String& dir, const RawScanFixtureOptions& o)
{
    RawScanFixture f;
    f.folder = dir;
    // Must agree with streamOf: 250 points per half give 1000 pulses, and subsample 2 leaves 500,
    // the points of one stream line.
    f.spec.pulses = 4 * o.pointsPerHalfLine;
    f.spec.subsample = 2;
    f.spec.columns = static_cast<int>(2 * o.lines);
    if (o.mode == 1)
        f.spec.colEndAngle = 0.5 * std::numbers::pi;
    else if (o.mode == 2) {
        f.spec.colStartAngle = std::numbers::pi;
        f.spec.colEndAngle = 1.5 * std::numbers::pi;
    }
    f.record = makeRawScanRecord(f.spec);
    // Runs before the view is built, so the edit shows in the rows and columns as well as in the
    // stored record.
    if (o.editRecord)
        o.editRecord(*f.record);
    const Tz::ScanViewDef view(f.record);
    f.rows = view.getNumRows();
    f.cols = view.getNumCols();

    const Tz::RawScanPaths paths = *Tz::RawScanPaths::fromFormatNumber(o.format == 2 ? 2 : 1);
    const SyntheticStream stream(streamOf(o));
    f.streams = stream.writeStreams(dir, paths, o.maxStreamBytes);
    if (o.format == 2) {
        RawFolderBuilder b{std::filesystem::path(dir.wstr())};
        b.version("2").writeParameters(*f.record, static_cast<int32_t>(o.lines));
        if (o.index)
            b.entry(L"Pictures\\Cam 1.jpg", "jpeg").entry(L"Reports\\report.txt", "text").writeIndex(FIXTURE_PAYLOAD_INDEX);
    } else {
        const Kr_1_1::String element = Tz::ModelStrings::key(1) + Kr_1_1::String(L"\\1\\") + Tz::ModelStrings::key(37);
        Tz::ZipExtOStream os(Tz::StgName(dir), Tz::StgName(element), 1);
        Tz::WriteContextBase ctx;
        f.record->writeTo(os, ctx);
    }
    if (!o.archive.empty()) {
        // Zipping from inside the folder keeps the entry names relative to it. A relative archive
        // path would therefore also be resolved inside the folder.
        const std::string cmd = "cd '" + dir.toUtf8() + "' && zip -q -r -X -6 '" + o.archive + "' .";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("RawScanFixture: " + cmd + " failed");
    }

    if (o.format == 2) {
        // The import sizes the grid from the records: the rows that hold the view's row
        // angles, counted from the encoder index of the first row it writes into the record.
        Kr_1_1::SmartPtr<Tz::ScannerParam> sized(static_cast<Tz::ScannerParam*>(f.record->duplicate()));
        // Uses the same line count as writeParameters above, so the end record matches the stored
        // one.
        const auto records = host::scanner::splitRawScanRecords(*f.record, static_cast<int32_t>(o.lines));
        const Kr_1_1::SVec2d<int> grid = Tz::computeRawScanSize(records.end, sized);
        Tz::ScanViewDef sizedView(sized);
        sizedView.setNumRows(grid.y);
        sizedView.setNumCols(grid.x);
        // Replaced only after writing: the folder keeps the first record, while the decoding below
        // and makeFixtureScan use the sized one.
        f.record = sized;
        f.rows = grid.y;
        f.cols = grid.x;
    }

    // The truth: the reader and the reference worker over the same folder.
    f.cells.assign(static_cast<size_t>(f.rows) * static_cast<size_t>(f.cols), FixtureCell{});
    RawDecodeHarness h(f.record);
    RawDecodeOptions options;
    options.threaded = false;
    h.run(dir, paths, options);
    for (const RecordedSection& s : h.sections) {
        const int col = static_cast<int>(s.section->getProposedColumn());
        // The stream carries both halves in every mode, so a section may propose a column outside
        // the view; it is left out.
        if (col < 0 || col >= f.cols)
            continue;
        // The point index is the row. Surplus points are dropped, and rows that a short section
        // does not reach keep written == false.
        for (size_t k = 0; k < s.points.size() && k < static_cast<size_t>(f.rows); ++k) {
            FixtureCell& c = f.cells[k * static_cast<size_t>(f.cols) + static_cast<size_t>(col)];
            c.written = true;
            c.distance = s.points[k].distance;
            c.reflectance = s.points[k].reflectance;
            c.rawReflectance = s.points[k].rawReflectance;
            c.xyz = s.points[k].xyz;
        }
    }
    return f;
}

Kr_1_1::SmartPtr<Tz::Scan2DataBase> makeFixtureScan(const RawScanFixture& f, Kr_1_1::SmartPtr<Tz::Scan2DataBase> store)
{
    Kr_1_1::SmartPtr<Tz::Scan2DataBase> scan = store ? store : Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataR());
    scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(f.record.get()));
    // The grid comes from the fixture, so the scan and RawScanFixture::cell index the same cells.
    scan->numRows = f.rows;
    scan->numCols = f.cols;
    scan->fileInfo.stringPath = f.folder;
    return scan;
}

} // namespace kelvo::test
