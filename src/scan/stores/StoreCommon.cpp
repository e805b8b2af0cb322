#include "scan/stores/StoreCommon.h"

#include "host/base/String.h"

namespace Tz::stores {

void DistanceEncoder::report(double d, const char* source, const char* function) noexcept
{
    if (reported_.exchange(true, std::memory_order_relaxed))
        return;
    try {
        Models::appendLogMsgExt(
            Kr_1_1::String::format("Distance %g does not fit the point store; stored as %s.", d,
                                   std::isfinite(d) ? "the nearest storable distance" : "0"),
            host::log::Warning, source, __LINE__, function);
    } catch (...) {
        // Reporting must not turn a stored point into a failure.
    }
}

} // namespace Tz::stores
