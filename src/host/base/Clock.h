#pragma once
// The host's source of time. Everything that reads the current time goes through clock(),
// so tests can put a fake in its place (testkit::FakeClock). Lock waits do not: they use
// the real steady clock, scaled only by the time-out scale.
#include <chrono>

namespace host {

// Local calendar time in milliseconds; its epoch is 1970-01-01 00:00:00.000 local time.
using WallTime = std::chrono::local_time<std::chrono::milliseconds>;
using MonotonicTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Local time of day and date, with milliseconds.
    virtual WallTime wall() const;
    virtual MonotonicTime monotonic() const;
};

// The clock in use; the system clock unless a test set another.
Clock& clock();
// Installs a clock (not owned); nullptr restores the system clock. Returns the previous one.
Clock* setClock(Clock* clock);
Clock& systemClock();

} // namespace host
