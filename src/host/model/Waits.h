#pragma once
// Blocking waits of the model that have no time-out of their own: with the deadlock watchdog
// on (host::setDeadlockWatchdog) they give up after the watchdog's time and throw
// Tz::InternalErrorException instead of hanging.
#include "host/base/Exceptions.h"
#include "host/platform/HostControl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace host {

template <class Pred>
void waitWithWatchdog(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred,
                      const char* function)
{
    const double watchdog = deadlockWatchdog();
    if (watchdog <= 0.0) {
        cv.wait(lock, pred);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(watchdog));
    if (!cv.wait_until(lock, deadline, pred))
        throw Tz::InternalErrorException(Kr_1_1::String(L"deadlock watchdog: wait did not end"), function,
                                         __FILE__, __LINE__);
}

} // namespace host
