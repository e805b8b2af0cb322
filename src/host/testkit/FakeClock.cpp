/*
 * Serves two atomic millisecond counters, wall and monotonic, as the host clock. The constructors
 * all end in the one taking a Time, which installs the object and remembers the clock it replaced.
 * Nested clocks must therefore end in reverse order of creation.
 */
#include "host/testkit/FakeClock.h"

#include <cmath>

namespace host::testkit {

FakeClock::FakeClock() : FakeClock(Tz::Time(2024, 1, 1)) {}

// Members are initialised in declaration order, so both counters hold their values before setClock
// makes this object visible.
FakeClock::FakeClock(const Tz::Time& start)
    : wallMs_(start.wall().time_since_epoch().count()), previous_(host::setClock(this))
{
}

FakeClock::FakeClock(int year, int month, int day, int hour, int minute, int second, int millisecond)
    : FakeClock(Tz::Time(year, month, day, hour, minute, second, millisecond))
{
}

FakeClock::~FakeClock() { host::setClock(previous_); }

WallTime FakeClock::wall() const { return WallTime(std::chrono::milliseconds(wallMs_.load())); }

MonotonicTime FakeClock::monotonic() const
{
    return MonotonicTime(std::chrono::milliseconds(monoMs_.load()));
}

void FakeClock::set(const Tz::Time& wall) { wallMs_.store(wall.wall().time_since_epoch().count()); }

void FakeClock::set(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    set(Tz::Time(year, month, day, hour, minute, second, millisecond));
}

void FakeClock::advance(std::chrono::milliseconds by)
{
    wallMs_.fetch_add(by.count());
    monoMs_.fetch_add(by.count());
}

void FakeClock::advanceSeconds(double seconds)
{
    // Rounds to the nearest millisecond instead of truncating: 1.2346 s advances by 1235 ms.
    advance(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
}

} // namespace host::testkit
