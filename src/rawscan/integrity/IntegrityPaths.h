#pragma once
// The integrity entries of a raw scan layout, as texts joined with '\'.
#include "rawscan/RawScanPaths.h"

#include "host/base/String.h"

namespace Tz::integrity {

// M57, at the container root in both formats.
Kr_1_1::String hashListPath(const RawScanPaths& paths);
// M57 followed by ".sig".
Kr_1_1::String signaturePath(const RawScanPaths& paths);
// Format 1: M0 and M1\1\M37; empty for other formats.
Kr_1_1::String v1Key0StreamPath(const RawScanPaths& paths);
Kr_1_1::String v1ParametersPath(const RawScanPaths& paths);
// The version-1 signature element: the format-1 scan data directory, '\', M52.
Kr_1_1::String v1SignaturePath();

} // namespace Tz::integrity
