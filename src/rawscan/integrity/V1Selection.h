#pragma once
// The bytes a version-1 signature covers: the whole root entry M0, the whole parameter
// entry M1\1\M37 (each when it opens) and the first 10,000 bytes of the scan data, one read
// of the scan data streams. Empty for any format but 1.
#include "core/RawScanPaths.h"

#include "host/base/String.h"

#include <cstddef>
#include <vector>

namespace Tz {

inline constexpr size_t V1_SCAN_DATA_BYTES = 10000;

class ScanEntries;

std::vector<char> collectV1Selection(const Kr_1_1::String& containerPath, const RawScanPaths& paths);
std::vector<char> collectV1Selection(const ScanEntries& scan, const RawScanPaths& paths);

} // namespace Tz
