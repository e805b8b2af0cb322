#pragma once
// Whether a raw point word stream holds lines of equal length, with the stream's line count,
// points per line, horizontal encoder range and reflectance range.
#include "bus/ScanPtHwInterfUSB.h"

#include <cstdint>

namespace Tz {

struct ScanGeometry {
    uint64_t numLines = 0;
    uint64_t pointsPerLine = 0;
};

struct ScanStats {
    uint64_t numPoints = 0;
    uint32_t lastHorEncoder = 0;
    uint32_t firstHorEncoder = 0;
    uint64_t minRefl = 0;
    uint64_t maxRefl = 0;
};

class CheckScanGeometry {
public:
    // Lines run from one sync point to the next. False at the first line whose point count
    // differs from the first complete line's (geometry and point count are then not written).
    // Data without a sync point has no line: true with 0 lines.
    static bool check(AbstractFileBufferReaderInterf* reader, ScanGeometry& geometry, ScanStats& stats);
};

} // namespace Tz
