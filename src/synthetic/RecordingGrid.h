#pragma once
// The geometry of a synthetic raw recording of R rows: every scan line is a whole mirror
// revolution of 2R measuring positions, the first half's rows running backwards from position
// R - 1, the second half's forwards from R. In modes 1 and 2 the half that is not recorded
// still passes the mirror, so its positions are sent (without a distance) and the line keeps
// its length. raw-record and the seam room's recording share it.
#include "synthetic/ScanLineGenerator.h"
#include "synthetic/synthetic_stream.h"

#include <cstdint>
#include <functional>

namespace kelvo::test {

struct RecordingGrid {
    int rows = 0;
    int lines = 0;
    int mode = 0;
    // The head's turn over the lines (rad): half a revolution, or more for halves that overlap.
    double turn = 3.141592653589793;
    int columns() const { return mode == 0 ? 2 * lines : lines; }
    uint32_t pointsPerLine() const { return 2u * static_cast<uint32_t>(rows); }
};

// Gives the record the recording's geometry and its view, the generator's lines the view's row
// angles, and rebuilds the angular calibration on the record, so that the row table the
// writer stores follows the rows.
void applyRecordingGrid(RecordingScan& rs, const RecordingGrid& grid, ScanLineGenerator& gen);

// The grid cell (row, col) of point i of a line; false for a point of the half not recorded.
using RecordingCell = std::function<bool(uint32_t line, uint32_t i, int& row, int& col)>;
RecordingCell recordingCells(const RecordingGrid& grid);

// The raw stream of the recording: SCN points with stamps, ENC words every R points, the
// horizontal counts of the generator's lines. Distances (mm) and reflectances (12 bit) by
// (line, point) are the caller's.
SyntheticStreamConfig recordingStream(const RecordingGrid& grid, uint32_t signatureRevision,
                                      std::function<uint32_t(uint32_t, uint32_t)> distance,
                                      std::function<uint32_t(uint32_t, uint32_t)> reflectance);

} // namespace kelvo::test
