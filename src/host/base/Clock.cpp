/*
 * Reads local and monotonic time through a replaceable clock. An atomic pointer holds the
 * installed clock, and null there means the system clock.
 */
#include "host/base/Clock.h"

#include <atomic>
#include <ctime>

namespace host {
namespace {

std::atomic<Clock*> current{nullptr};

} // namespace

WallTime Clock::wall() const
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The remainder is negative before 1970 while floor rounds down, hence the added second below:
    // -250 ms becomes second -1 plus 750 ms.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
    const std::time_t t = system_clock::to_time_t(floor<seconds>(now));
    std::tm tm{};
    localtime_r(&t, &tm);
    const local_days day{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday};
    return WallTime(day.time_since_epoch()) + hours(tm.tm_hour) + minutes(tm.tm_min) +
           seconds(tm.tm_sec) + milliseconds(ms < milliseconds(0) ? ms + seconds(1) : ms);
}

MonotonicTime Clock::monotonic() const { return std::chrono::steady_clock::now(); }

Clock& systemClock()
{
    static Clock* system = new Clock;  // usable during exit
    return *system;
}

Clock& clock()
{
    // Acquire pairs with the exchange in setClock, so a newly installed clock is seen fully built.
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

Clock* setClock(Clock* clock)
{
    Clock* previous = current.exchange(clock, std::memory_order_acq_rel);
    return previous ? previous : &systemClock();
}

} // namespace host
