#pragma once
// A raw scan folder of known content for the load tests, and the values every cell must end
// up with.
//
//   kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), {});
//   auto scan = kelvo::test::makeFixtureScan(f);       // a Scan2DataR over the folder
//   scan->loadData(0);
//   f.cell(row, col).xyz ...
//
// The folder is format 1 by default: the SyntheticStream frames of `lines` scan lines of
// 2 x `pointsPerHalfLine` points (distances smooth along a line, reflectances below
// saturation) in numbered data streams, and the scanner record (element M1\1\M37) of the
// stand-in hardware (1000 mirror pulses, subsample 2, calibration version 5). The truth is
// what the stream reader and a reference line worker (RawDecodeHarness) give for the folder:
// per cell the Cartesian point, the distance and both reflectances.
//
// Format 2 (`format = 2`) holds the same frames under ScanData, the Version entry "2" and the
// record split into the four Parameters records (R 33 = lines); with `index` also two payload
// files and the Index that lists them. Name the folder as a scanner does ("Scan001.qsx");
// `archive` makes a zip of the folder's content there too.
#include "support/RawDecodeHarness.h"
#include "synthetic/synthetic_stream.h"

#include "host/base/String.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"
#include "scan/Scan2DataBase.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

struct RawScanFixtureOptions {
    // Column window of the view: 0 both halves, 1 the first, 2 the second.
    int mode = 0;
    uint32_t lines = 200;
    uint32_t pointsPerHalfLine = 250;
    // The signature revision each line's MIF announces (0: none).
    bool revisionMessage = false;
    // GPS texts sent on line 0.
    std::vector<std::string> gpsTexts;
    // Further events (ERR messages and the like).
    std::vector<StreamEvent> events;
    uint64_t maxStreamBytes = 1u << 20;
    // Without any line: only the first SCN message.
    bool noLines = false;
    // Messages after line k's end of line message (camera pictures, say).
    std::function<std::vector<Tz::VarnelBusLiteMessage>(uint32_t line)> betweenLines;
    // Changes the scanner record before it is written (and before the truth is taken).
    std::function<void(Tz::ScannerParam&)> editRecord;
    // The folder layout: 1 or 2.
    unsigned format = 1;
    // Format 2: the payload files "Pictures/Cam 1.jpg" and "Reports/report.txt" and the Index.
    bool index = false;
    // Format 2: a zip archive of the folder's content at this path; empty: none.
    std::string archive;
};

// The Index of the two payload files.
extern const char* const FIXTURE_PAYLOAD_INDEX;

struct FixtureCell {
    bool written = false;
    double distance = 0.0;
    int reflectance = 0;     // calibrated
    int rawReflectance = 0;  // measured
    Kr_1_1::Vec3d<float> xyz;
};

struct RawScanFixture {
    Kr_1_1::String folder;
    RawScanSpec spec;
    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    int rows = 0;
    int cols = 0;
    std::vector<FixtureCell> cells;  // row by row
    uint32_t streams = 0;

    const FixtureCell& cell(int row, int col) const { return cells[static_cast<size_t>(row) * cols + col]; }
};

RawScanFixture makeRawScanFolder(const Kr_1_1::String& dir, const RawScanFixtureOptions& options = {});

// A Scan2DataR (or the given store) with the fixture's record, sized to its view and stored at
// the folder.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> makeFixtureScan(const RawScanFixture& fixture,
                                                    Kr_1_1::SmartPtr<Tz::Scan2DataBase> store = {});

} // namespace kelvo::test
