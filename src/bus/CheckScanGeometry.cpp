/*
 * Walks the point words once, taking each sync point as a line boundary and comparing the count of
 * each further line with that of the first. Line results build up in locals and reach geometry
 * only after the whole stream agrees; n sync points give n - 1 lines.
 */
#include "bus/CheckScanGeometry.h"

#include <algorithm>

namespace Tz {

bool CheckScanGeometry::check(AbstractFileBufferReaderInterf* reader, ScanGeometry& geometry, ScanStats& stats)
{
    stats.minRefl = 0x0FFFFFFF;
    stats.maxRefl = 0;
    uint64_t points = 0;
    uint64_t lines = 0;
    uint64_t pointsPerLine = 0;
    uint64_t syncPoints = 0;
    ScanPtHwInterfUSB source(reader);
    while (const ScanPtHwStage0* p = source.next()) {
        ++points;
        if (p->isSync())
            ++syncPoints;
        // Points before the first sync count towards numPoints but not towards the reflectance
        // range, so without a sync point minRefl keeps its start value.
        if (syncPoints == 0)
            continue;
        const uint64_t r = p->getReflection();
        stats.minRefl = std::min(stats.minRefl, r);
        stats.maxRefl = std::max(stats.maxRefl, r);
        if (!p->isSync() || syncPoints == 1)
            continue;
        const auto count = static_cast<uint64_t>(static_cast<uint32_t>(source.getLastMeasurementCount()));
        const auto horizontal = static_cast<uint32_t>(source.getLastHorEncCount());
        if (syncPoints == 2) {
            pointsPerLine = count;
            stats.firstHorEncoder = stats.lastHorEncoder = horizontal;
            lines = 1;
        } else {
            if (count != pointsPerLine)
                return false;
            stats.lastHorEncoder = horizontal;
            ++lines;
        }
    }
    geometry.numLines = lines;
    geometry.pointsPerLine = pointsPerLine;
    stats.numPoints = points;
    return true;
}

} // namespace Tz
