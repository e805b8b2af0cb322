#include "scan/RawScanDetection.h"

namespace Tz {

// Until the raw scan folder readers exist no storage counts as raw; their definition (or a
// test's) takes the place of this one.
[[gnu::weak]] std::unique_ptr<RawScanPaths> detectRawScanPaths(const std::wstring&) { return nullptr; }

} // namespace Tz
