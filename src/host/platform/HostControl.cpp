/*
 * Holds two process-wide atomic settings, a time-out scale and a watchdog limit in seconds, that
 * threads can read and change without a lock; a setter given zero or less stores 1 for the scale
 * and 0 for the watchdog.
 */
#include "host/platform/HostControl.h"

#include <atomic>
#include <cstdlib>

namespace host {
namespace {

double initialScale()
{
    if (const char* env = std::getenv("TZHOST_TIMEOUT_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(env, &end);
        // Trailing text is tolerated: "2x" gives 2, while "x" and "-1" fall through to 1.
        if (end != env && v > 0.0)
            return v;
    }
    return 1.0;
}

std::atomic<double>& scaleValue()
{
    static std::atomic<double> value{initialScale()};
    return value;
}

std::atomic<double> watchdogSeconds{0.0};

} // namespace

void setTimeoutScale(double scale) { scaleValue().store(scale > 0.0 ? scale : 1.0); }
double timeoutScale() { return scaleValue().load(); }

std::chrono::nanoseconds scaledTimeout(double seconds)
{
    double ns = seconds * timeoutScale() * 1e9;
    if (ns < 0.0)
        ns = 0.0;
    // Caps the value below the 64-bit limit of about 9.22e18, since a larger double can't be
    // converted.
    if (ns > 9.0e18)
        ns = 9.0e18;
    return std::chrono::nanoseconds(static_cast<long long>(ns));
}

void setDeadlockWatchdog(double seconds) { watchdogSeconds.store(seconds > 0.0 ? seconds : 0.0); }
double deadlockWatchdog() { return watchdogSeconds.load(); }

} // namespace host
