#include "targets/ScanConsistencyTestResult.h"

namespace Tz {

KELVO_CLASS_DEFINE(ScanConsistencyTestResult, AttrContainer, "ScanConsistencyTestResult")

} // namespace Tz
