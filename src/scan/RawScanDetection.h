#pragma once
// Which raw scan layout a storage holds.
#include "rawscan/RawScanPaths.h"

#include <memory>
#include <string>

namespace Tz {

// The raw scan layout of the storage at the path (format 1 tried first, then format 2); null
// when the storage holds no raw scan.
std::unique_ptr<RawScanPaths> detectRawScanPaths(const std::wstring& storagePath);

} // namespace Tz
