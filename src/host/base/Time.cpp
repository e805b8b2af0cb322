/*
 * Converts between a wall-clock stamp, its calendar fields and its fixed text forms, and measures
 * elapsed time. The getters and text forms derive their values from the wall stamp on each call,
 * so no fields are stored. In the other direction, the field constructor and fromTokenText both
 * pass through fromFields, which decides what a valid date and time is. The monotonic stamp serves
 * elapsedSeconds alone.
 */
#include "host/base/Time.h"

#include "host/base/Exceptions.h"

#include <charconv>
#include <cstdio>
#include <ostream>

namespace Tz {
namespace {

using namespace std::chrono;

struct Fields {
    year_month_day date;
    hh_mm_ss<milliseconds> time;
};

Fields split(host::WallTime wall)
{
    // floor rounds towards the past, which keeps the time of day from being negative before 1970.
    // One millisecond before the epoch becomes 1969-12-31 23:59:59.999.
    const local_days day = floor<days>(wall);
    return {year_month_day(day), hh_mm_ss<milliseconds>(wall - day)};
}

// fmt must take an int year, unsigned month and day, then int hour, minute and second, plus int
// milliseconds if withMs is set. snprintf returns the length it wanted, not what fitted, so a
// longer format needs a larger buf.
std::string format(host::WallTime wall, const char* fmt, bool withMs)
{
    const Fields f = split(wall);
    char buf[64];
    int n;
    if (withMs)
        n = std::snprintf(buf, sizeof buf, fmt, int(f.date.year()), unsigned(f.date.month()),
                          unsigned(f.date.day()), int(f.time.hours().count()), int(f.time.minutes().count()),
                          int(f.time.seconds().count()), int(f.time.subseconds().count()));
    else
        n = std::snprintf(buf, sizeof buf, fmt, int(f.date.year()), unsigned(f.date.month()),
                          unsigned(f.date.day()), int(f.time.hours().count()), int(f.time.minutes().count()),
                          int(f.time.seconds().count()));
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Reads exactly `width` decimal digits.
bool digits(std::string_view text, size_t pos, size_t width, int& out)
{
    // Signs and blanks are refused as well, and out is written only on success.
    if (pos + width > text.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<Time> Time::fromFields(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // Four-digit years only, so that every Time made here reads back from its texts.
    if (y < 0 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 59 || ms < 0 || ms > 999)
        return std::nullopt;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // The range tests above let days up to 31 pass in any month; this refuses dates such as 30
    // February, or 29 February outside a leap year.
    if (!date.ok())
        return std::nullopt;
    return Time(host::WallTime(local_days(date).time_since_epoch()) + hours(h) + minutes(mi) + seconds(s) +
                milliseconds(ms));
}

Time::Time(int y, int mo, int d, int h, int mi, int s, int ms)
{
    auto t = fromFields(y, mo, d, h, mi, s, ms);
    if (!t)
        throw InvalidParamsException(Kr_1_1::String(L"invalid date or time"), __func__, __FILE__, __LINE__);
    *this = *t;
}

Time Time::getCurrentTime()
{
    // Both stamps are taken together, so the result can serve for calendar texts and for elapsed
    // time.
    const host::Clock& c = host::clock();
    return Time(c.wall(), c.monotonic());
}

Time Time::calcCurrentTimeStatic() { return getCurrentTime(); }

int Time::getYear() const { return int(split(wall_).date.year()); }
int Time::getMonth() const { return int(unsigned(split(wall_).date.month())); }
int Time::getDay() const { return int(unsigned(split(wall_).date.day())); }
// Counted from Sunday as 0; 1970-01-01, a Thursday, gives 4.
int Time::getDayOfWeek() const { return int(weekday(floor<days>(wall_)).c_encoding()); }
int Time::getHour() const { return int(split(wall_).time.hours().count()); }
int Time::getMinute() const { return int(split(wall_).time.minutes().count()); }
int Time::getSecond() const { return int(split(wall_).time.seconds().count()); }
int Time::getMilliSecond() const { return int(split(wall_).time.subseconds().count()); }

uint32_t Time::msOfDay() const
{
    // Ranges from 0 to 86399999; 01:02:03.004 gives 3723004.
    return static_cast<uint32_t>((wall_ - floor<days>(wall_)).count());
}

Kr_1_1::String Time::getTimeStr6() const
{
    // Milliseconds are dropped, not rounded, so times within the same second give the same text.
    return Kr_1_1::String(format(wall_, "%04d%02u%02u_%02d%02d%02d", false));
}

Kr_1_1::String Time::getTimeStr3() const
{
    return Kr_1_1::String(format(wall_, "%04d-%02u-%02u %02d:%02d:%02d", false));
}

double Time::elapsedSeconds() const
{
    const host::Clock& c = host::clock();
    // The monotonic clock does not follow changes to the system time. The wall-clock fallback
    // does, and gives a negative result if the clock was set back behind this time.
    if (hasMono_)
        return duration<double>(c.monotonic() - mono_).count();
    return duration<double>(c.wall() - wall_).count();
}

std::string Time::tokenText() const
{
    return format(wall_, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", true);
}

std::optional<Time> Time::fromTokenText(std::string_view t)
{
    // 19 characters is the form without milliseconds, 23 the form with them. Checking the length
    // first keeps the fixed positions below inside the text.
    if (t.size() != 19 && t.size() != 23)
        return std::nullopt;
    int y, mo, d, h, mi, s, ms = 0;
    if (!digits(t, 0, 4, y) || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' || !digits(t, 8, 2, d) ||
        t[10] != 'T' || !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) || t[16] != ':' ||
        !digits(t, 17, 2, s))
        return std::nullopt;
    // In the short form ms keeps its initial 0.
    if (t.size() == 23 && (t[19] != '.' || !digits(t, 20, 3, ms)))
        return std::nullopt;
    // The checks so far cover only the layout; a month 13 or an hour 24 is refused here.
    return fromFields(y, mo, d, h, mi, s, ms);
}

std::ostream& operator<<(std::ostream& os, const Time& t) { return os << t.tokenText(); }

} // namespace Tz
