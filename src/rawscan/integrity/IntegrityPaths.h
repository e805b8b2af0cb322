#pragma once
// The integrity entries of a raw scan layout that RawScanPaths has no getter for.
#include "host/base/String.h"

namespace Tz::integrity {

// The version-1 signature element: the format-1 scan data directory, '\', M52.
Kr_1_1::String v1SignaturePath();

} // namespace Tz::integrity
