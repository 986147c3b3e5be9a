#ifndef UPDATER_PLATFORM_CLOCK_H_
#define UPDATER_PLATFORM_CLOCK_H_

// Time sources and sleeping.

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start (system start on Windows); wraps around after 2^32 ms.
uint32_t TickCount();
// High-resolution monotonic counter and its ticks per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();
// Milliseconds since 1970-01-01 00:00 UTC.
int64_t WallClockMs();

struct CalendarTime {
  int year;
  int month;        // 1-12
  int day;          // 1-31
  int day_of_week;  // 0 = Sunday
  int hour;
  int minute;
  int second;
  int millisecond;
};
CalendarTime UtcTime();
CalendarTime LocalTime();

void SleepMs(uint32_t milliseconds);

}  // namespace platform

#endif  // UPDATER_PLATFORM_CLOCK_H_
