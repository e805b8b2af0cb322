/*
 * Turns the configured watchdog seconds into a wait limit and builds the exception for a wait that
 * outlived it.
 */
#include "host/services/Watchdog.h"

#include "host/base/Exceptions.h"

#include <string>

namespace host {

std::chrono::duration<double> watchdogLimit()
{
    double s = deadlockWatchdog();
    // Written as a negation so that NaN, like zero and negative values, also turns the limit off.
    if (!(s > 0.0))
        return std::chrono::duration<double>(0.0);
    // Far beyond any run, and still representable on the steady clock.
    return std::chrono::duration<double>(s < 1e8 ? s : 1e8);
}

void throwWatchdogExpired(const char* what, const char* function, const char* file, int line)
{
    std::string msg = "deadlock watchdog: ";
    msg += what ? what : "wait";
    msg += " did not end within ";
    msg += Kr_1_1::String::doubleText(deadlockWatchdog());
    msg += " s";
    throw Tz::InternalErrorException(Kr_1_1::String(std::string_view(msg)), function, file, line);
}

} // namespace host
