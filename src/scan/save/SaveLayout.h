#pragma once
// Elements of a save that come from the raw scan layout and the angular calibration.
#include "host/base/String.h"
#include "core/RawScanPaths.h"

#include <vector>

namespace Tz::savelayout {

// The layout's reference picture elements (format 1: M51 and M42 in its data folder).
std::vector<Kr_1_1::String> referencePicturePaths(const RawScanPaths& layout);
// The layout's model-string-50 element (in its data folder).
Kr_1_1::String key50StreamPath(const RawScanPaths& layout);
// The per-half row-angle tables and their old header names, in the scan folder.
std::vector<Kr_1_1::String> rowAngleElements();
// Removes the numbered raw data streams of the storage's layout, and a format-1 layout's
// parameter element: 0, or 18 when one of them stays.
int removeRawScanData(const Kr_1_1::String& storage);

} // namespace Tz::savelayout
