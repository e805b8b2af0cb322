/*
 * Checks Time in three roles: as calendar fields with their text forms, as a strict parser of its
 * own token text, and as a clock reading. Field and text tests use fixed values, while the last
 * two tests depend on the running clock and so allow for a second changing or a sleep overrunning.
 * A current time also carries a monotonic reading, which measures elapsed time and is not part of
 * the text.
 */
#include "host/base/Exceptions.h"
#include "host/base/Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using Tz::Time;

TEST(Time, CalendarFieldsAndTexts)
{
    const Time t(2023, 2, 28, 23, 59, 58, 7);
    EXPECT_EQ(t.getYear(), 2023);
    EXPECT_EQ(t.getMonth(), 2);
    EXPECT_EQ(t.getDay(), 28);
    EXPECT_EQ(t.getDayOfWeek(), 2);  // a Tuesday
    EXPECT_EQ(t.getHour(), 23);
    EXPECT_EQ(t.getMinute(), 59);
    EXPECT_EQ(t.getSecond(), 58);
    EXPECT_EQ(t.getMilliSecond(), 7);
    // Works out to 86398 seconds, or 86398007 ms. The unsigned literal matches the unsigned
    // result.
    EXPECT_EQ(t.msOfDay(), ((23u * 60 + 59) * 60 + 58) * 1000 + 7);
    EXPECT_EQ(t.getTimeStr6(), Kr_1_1::String(L"20230228_235958"));
    EXPECT_EQ(Time::getTimeStr3(t), Kr_1_1::String(L"2023-02-28 23:59:58"));
    EXPECT_EQ(t.tokenText(), "2023-02-28T23:59:58.007");
    EXPECT_EQ(Time().tokenText(), "1970-01-01T00:00:00.000");
    // A date before 1970 must still split into proper fields, although its distance from the epoch
    // is negative. Fields left out count as zero.
    EXPECT_EQ(Time(1969, 12, 31, 12).getTimeStr3(), Kr_1_1::String(L"1969-12-31 12:00:00"));
    EXPECT_EQ(Time(2024, 2, 29).getDay(), 29);
}

TEST(Time, ImpossibleFieldsAreRefused)
{
    // Each row has one field out of range, among them 29 February in a common year, hour 24,
    // second 60 and a five-digit year.
    const int bad[][7] = {{2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
                          {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0},
                          {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {10000, 1, 1, 0, 0, 0, 0},
                          {-1, 1, 1, 0, 0, 0, 0}, {2024, 1, 1, -1, 0, 0, 0}};
    for (const auto& f : bad) {
        // The same fields are refused in two ways: fromFields returns an empty result, while the
        // constructor throws.
        EXPECT_FALSE(Time::fromFields(f[0], f[1], f[2], f[3], f[4], f[5], f[6])) << f[0] << "-" << f[1] << "-" << f[2];
        EXPECT_THROW(Time(f[0], f[1], f[2], f[3], f[4], f[5], f[6]), Tz::InvalidParamsException);
    }
}

TEST(Time, TokenTextReadsBackStrictly)
{
    const Time t(2031, 12, 31, 0, 0, 1, 999);
    auto back = Time::fromTokenText(t.tokenText());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
    EXPECT_FALSE(back->hasMonotonic());
    // The millisecond part may be left out as a whole and then reads as 0; if present it needs a
    // dot and exactly three digits, as the rows below show.
    EXPECT_EQ(Time::fromTokenText("2031-12-31T00:00:01"), Time(2031, 12, 31, 0, 0, 1));
    for (const char* bad : {"", "2031-12-31", "2031-12-31 00:00:01.999", "2031-12-31T00:00:01.99",
                            "2031-12-31T00:00:01,999", "2031-02-30T00:00:01.000", "2031-12-31T24:00:00.000",
                            "20311231_000001", "2031-12-31T00:00:01.9999", "+031-12-31T00:00:01.999",
                            "2031-1a-31T00:00:01.999"})
        EXPECT_FALSE(Time::fromTokenText(bad)) << bad;
}

TEST(Time, CurrentTimeIsLocalTimeOfTheSystemClock)
{
    // Compare with the C library's local time taken around it; retry across a second change.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // std::time may lag the precise clock by a tick, so both sides use system_clock.
        using std::chrono::system_clock;
        std::time_t before = system_clock::to_time_t(system_clock::now());
        Time now = Time::calcCurrentTimeStatic();
        std::time_t after = system_clock::to_time_t(system_clock::now());
        // Equal seconds on both sides prove that now was taken within that second, so its fields
        // can be compared exactly. Otherwise the attempt says nothing and is repeated.
        if (before != after)
            continue;
        std::tm tm{};
        localtime_r(&before, &tm);
        // std::tm counts years from 1900 and months from 0, hence the two offsets; its weekday
        // starts at Sunday as 0, as getDayOfWeek does.
        EXPECT_EQ(now.getYear(), tm.tm_year + 1900);
        EXPECT_EQ(now.getMonth(), tm.tm_mon + 1);
        EXPECT_EQ(now.getDay(), tm.tm_mday);
        EXPECT_EQ(now.getHour(), tm.tm_hour);
        EXPECT_EQ(now.getMinute(), tm.tm_min);
        EXPECT_EQ(now.getSecond(), tm.tm_sec);
        EXPECT_EQ(now.getDayOfWeek(), tm.tm_wday);
        EXPECT_TRUE(now.hasMonotonic());
        return;
    }
    FAIL() << "the second kept changing";
}

TEST(Time, ElapsedSecondsFollowTheMonotonicClock)
{
    const Time start = Time::getCurrentTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A sleep lasts at least as long as asked; the bound sits 1 ms below 20 ms to leave room for
    // clock granularity.
    EXPECT_GE(start.elapsedSeconds(), 0.019);
    EXPECT_TRUE(start.isTimeOut(0.01));
    EXPECT_FALSE(start.isTimeOut(60.0));
}
