#pragma once
// A point in time as the host keeps it: a local wall-clock stamp (for calendar fields and
// texts) and a monotonic stamp (for elapsed time and time-outs). Both come from host::clock().
#include "host/base/Clock.h"
#include "host/base/String.h"

#include <compare>
#include <iosfwd>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tz {

class Time {
public:
    // 1970-01-01 00:00:00.000 without a monotonic stamp.
    Time() noexcept = default;
    // Local calendar time, years 0..9999; throws Tz::InvalidParamsException for an impossible
    // date or time.
    Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);
    explicit Time(host::WallTime wall) noexcept : wall_(wall) {}
    Time(host::WallTime wall, host::MonotonicTime monotonic) noexcept
        : wall_(wall), mono_(monotonic), hasMono_(true) {}

    // The current time; both names give the same.
    static Time getCurrentTime();
    static Time calcCurrentTimeStatic();
    // Sets this to the current time (restarts elapsedSeconds).
    void setToCurrentTime() { *this = getCurrentTime(); }

    static std::optional<Time> fromFields(int year, int month, int day, int hour, int minute, int second,
                                          int millisecond);

    int getYear() const;
    int getMonth() const;        // 1..12
    int getDay() const;          // 1..31
    int getDayOfWeek() const;    // 0 Sunday .. 6 Saturday
    int getHour() const;         // 0..23
    int getMinute() const;       // 0..59
    int getSecond() const;       // 0..59
    int getMilliSecond() const;  // 0..999
    // ((hour * 60 + minute) * 60 + second) * 1000 + millisecond
    uint32_t msOfDay() const;

    // "YYYYMMDD_HHMMSS": no character that a file name forbids.
    Kr_1_1::String getTimeStr6() const;
    // "YYYY-MM-DD HH:MM:SS"
    Kr_1_1::String getTimeStr3() const;
    static Kr_1_1::String getTimeStr3(const Time& t) { return t.getTimeStr3(); }

    // Seconds since this time: by the monotonic stamp when it has one, otherwise by the wall
    // stamps (a time read back from text has no monotonic stamp).
    double elapsedSeconds() const;
    bool isTimeOut(double seconds) const { return elapsedSeconds() > seconds; }

    // One keyword-format token, "YYYY-MM-DDTHH:MM:SS.mmm", and its strict reading (the
    // milliseconds may be left out). A time read back has no monotonic stamp.
    std::string tokenText() const;
    static std::optional<Time> fromTokenText(std::string_view text);

    host::WallTime wall() const noexcept { return wall_; }
    bool hasMonotonic() const noexcept { return hasMono_; }
    host::MonotonicTime monotonic() const noexcept { return mono_; }

    // Ordered and compared by the wall stamp.
    friend bool operator==(const Time& a, const Time& b) noexcept { return a.wall_ == b.wall_; }
    friend auto operator<=>(const Time& a, const Time& b) noexcept { return a.wall_ <=> b.wall_; }

private:
    host::WallTime wall_{};
    host::MonotonicTime mono_{};
    bool hasMono_ = false;
};

// The token text.
std::ostream& operator<<(std::ostream& os, const Time& t);

} // namespace Tz
