#pragma once
// Reading a raw scan container: which layout it holds, its format version entry and its
// entries as streams.
#include "core/RawScanPaths.h"

#include "host/base/VersionNum.h"

#include <filesystem>
#include <istream>
#include <memory>
#include <string>

namespace Tz {

// The raw scan layout of the storage at the path: format 1 when its stream 0 exists and holds
// a byte, else format 2 when ScanData's stream 0 holds a byte and the version entry reads as
// format 2. The bare version (n, 0, 0, 0, 0, "RawScanDataFormat") either way; null when the
// storage holds no raw scan.
std::unique_ptr<RawScanPaths> detectRawScanPaths(const std::wstring& containerPath);

// Reads the version entry of the layout `version` selects into `version`: one token of at
// most 64 bytes, padded with ".0" to five numbers ("2" reads as 2.0.0.0.0). False without a
// version entry in that layout, when it cannot be opened or the token does not parse; the
// version is then unchanged.
bool readVersionEntry(const std::wstring& containerPath, VersionNum& version);

// The entry opened for reading; null for an empty entry path or when it cannot be opened.
std::unique_ptr<std::istream> openRawScanStream(const std::wstring& containerPath,
                                                const std::filesystem::path& entry);

} // namespace Tz
