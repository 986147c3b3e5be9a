#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockTest, CountersAdvanceAcrossASleep) {
  uint32_t tick = platform::TickCount();
  int64_t counter = platform::PerformanceCounter();
  int64_t wall = platform::WallClockMs();
  platform::SleepMs(30);
  // Lower bounds only: a loaded machine may sleep longer, never shorter by more than a tick.
  EXPECT_GE(static_cast<uint32_t>(platform::TickCount() - tick), 15u);
  int64_t elapsed = platform::PerformanceCounter() - counter;
  EXPECT_GE(elapsed * 1000 / platform::PerformanceFrequency(), 25);
  EXPECT_GE(platform::WallClockMs() - wall, 15);
}

TEST(ClockTest, CalendarTimesAreSaneAndAgreeWithTheWallClock) {
  platform::CalendarTime utc = platform::UtcTime();
  EXPECT_GE(utc.year, 2024);
  EXPECT_GE(utc.month, 1);
  EXPECT_LE(utc.month, 12);
  EXPECT_GE(utc.day, 1);
  EXPECT_LE(utc.day, 31);
  EXPECT_LE(utc.hour, 23);
  EXPECT_LE(utc.minute, 59);
  EXPECT_LE(utc.second, 60);
  EXPECT_LE(utc.millisecond, 999);
  EXPECT_LE(utc.day_of_week, 6);
  // Milliseconds since midnight from the wall clock match the UTC calendar time.
  int64_t day_ms = platform::WallClockMs() % 86400000;
  int64_t calendar_ms =
      ((utc.hour * 60 + utc.minute) * 60 + utc.second) * 1000LL + utc.millisecond;
  int64_t diff = (day_ms - calendar_ms + 86400000) % 86400000;
  EXPECT_LT(diff, 5000);

  platform::CalendarTime local = platform::LocalTime();
  EXPECT_GE(local.year, 2024);
  EXPECT_EQ(local.minute % 15, utc.minute % 15);  // time zones differ by quarter hours
}

}  // namespace
