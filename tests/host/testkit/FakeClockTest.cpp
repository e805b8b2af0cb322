#include "host/base/Time.h"
#include "host/testkit/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>

using Tz::Time;

TEST(FakeClock, DrivesTimeTextsAndTimeOuts)
{
    host::testkit::FakeClock fake(2024, 6, 30, 12, 0, 0, 0);
    Time noon = Time::getCurrentTime();
    EXPECT_EQ(noon.msOfDay(), 43'200'000u);
    EXPECT_EQ(Time::calcCurrentTimeStatic().getTimeStr6(), Kr_1_1::String(L"20240630_120000"));

    EXPECT_FALSE(noon.isTimeOut(0.5));
    fake.advance(std::chrono::milliseconds(500));
    EXPECT_DOUBLE_EQ(noon.elapsedSeconds(), 0.5);
    EXPECT_FALSE(noon.isTimeOut(0.5));
    fake.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(noon.isTimeOut(0.5));

    // Setting the wall clock back does not disturb elapsed time.
    fake.set(2024, 6, 30, 11, 0, 0);
    EXPECT_DOUBLE_EQ(noon.elapsedSeconds(), 0.501);
    EXPECT_EQ(Time::getCurrentTime().msOfDay(), 39'600'000u);

    // Across midnight the date moves on and the ms of the day start again.
    fake.set(2024, 12, 31, 23, 59, 59, 999);
    fake.advance(std::chrono::milliseconds(2));
    Time next = Time::getCurrentTime();
    EXPECT_EQ(next.getTimeStr6(), Kr_1_1::String(L"20250101_000000"));
    EXPECT_EQ(next.msOfDay(), 1u);

    // A time read back from text measures against the wall clock.
    Time read = *Time::fromTokenText("2025-01-01T00:00:00.000");
    EXPECT_DOUBLE_EQ(read.elapsedSeconds(), 0.001);
}

TEST(FakeClock, PutsThePreviousClockBack)
{
    host::Clock* before = &host::clock();
    {
        host::testkit::FakeClock outer(2000, 1, 1);
        {
            host::testkit::FakeClock inner(2010, 1, 1);
            EXPECT_EQ(Time::getCurrentTime().getYear(), 2010);
        }
        EXPECT_EQ(Time::getCurrentTime().getYear(), 2000);
    }
    EXPECT_EQ(&host::clock(), before);
    EXPECT_GE(Time::getCurrentTime().getYear(), 2024);
}
