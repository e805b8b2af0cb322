#pragma once
// A clock that moves only when the test says so. It installs itself as the host clock for
// its lifetime and puts the previous clock back when it ends.
#include "host/base/Clock.h"
#include "host/base/Time.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host::testkit {

class FakeClock : public host::Clock {
public:
    // Starts at the given local time (default 2024-01-01 00:00:00.000).
    FakeClock();
    explicit FakeClock(const Tz::Time& start);
    FakeClock(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);
    ~FakeClock() override;

    WallTime wall() const override;
    MonotonicTime monotonic() const override;

    // Moves the wall clock only, as when someone sets the system time.
    void set(const Tz::Time& wall);
    void set(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);
    // Moves both clocks forward.
    void advance(std::chrono::milliseconds by);
    void advanceSeconds(double seconds);

private:
    std::atomic<int64_t> wallMs_;
    std::atomic<int64_t> monoMs_{1'000'000};
    Clock* previous_;
};

} // namespace host::testkit
