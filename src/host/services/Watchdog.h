#pragma once
// Waits without a time-out of their own. With the deadlock watchdog on they give up after
// its number of seconds and throw, so a deadlock fails a test run instead of hanging it.
#include "host/platform/HostControl.h"

#include <chrono>

namespace host {

// The watchdog's limit as a wait duration; zero when the watchdog is off.
std::chrono::duration<double> watchdogLimit();

// Throws Tz::InternalErrorException saying that `what` outlived the watchdog.
[[noreturn]] void throwWatchdogExpired(const char* what, const char* function, const char* file, int line);

// Waits on cv (std::condition_variable or _any) until pred holds; lock is held again on
// return and when it throws.
template <class CondVar, class Lock, class Pred>
void watchedWait(CondVar& cv, Lock& lock, Pred pred, const char* what, const char* function, const char* file,
                 int line)
{
    auto limit = watchdogLimit();
    if (limit.count() <= 0.0)
        cv.wait(lock, pred);
    else if (!cv.wait_for(lock, limit, pred))
        throwWatchdogExpired(what, function, file, line);
}

} // namespace host

#define HOST_WATCHED_WAIT(cv, lock, pred, what) \
    ::host::watchedWait((cv), (lock), (pred), (what), __func__, __FILE__, __LINE__)
