#pragma once
// Process-wide switches of the stand-in that tests turn: the time-out scale applied to every
// host wait, and the deadlock watchdog that turns an unbounded wait into an error.
#include <chrono>

namespace host {

// Every host wait is multiplied by this factor (default 1, or env TZHOST_TIMEOUT_SCALE).
void setTimeoutScale(double scale);
double timeoutScale();
std::chrono::nanoseconds scaledTimeout(double seconds);

// 0 (the default) turns the watchdog off. With it on, a wait without a time-out gives up
// after this many seconds and the caller throws instead of hanging.
void setDeadlockWatchdog(double seconds);
double deadlockWatchdog();

} // namespace host
