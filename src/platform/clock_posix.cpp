/*
 * Serves the POSIX clocks from clock_gettime: tick count and performance counter read
 * CLOCK_MONOTONIC in nanoseconds, while wall and calendar time read CLOCK_REALTIME.
 */
#include <time.h>

#include "platform/clock.h"

namespace platform {
namespace {

int64_t Nanoseconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  // For example, 2 s and 500000000 ns give 2500000000.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

CalendarTime Calendar(bool utc) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm parts;
  if (utc) {
    gmtime_r(&ts.tv_sec, &parts);
  } else {
    localtime_r(&ts.tv_sec, &parts);
  }
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return CalendarTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
                      parts.tm_hour,        parts.tm_min,     parts.tm_sec,
                      static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace

// The cast to 32 bits makes the count wrap after 2^32 ms.
uint32_t TickCount() { return static_cast<uint32_t>(Nanoseconds(CLOCK_MONOTONIC) / 1000000); }

int64_t PerformanceCounter() { return Nanoseconds(CLOCK_MONOTONIC); }

int64_t PerformanceFrequency() { return 1000000000; }

int64_t WallClockMs() { return Nanoseconds(CLOCK_REALTIME) / 1000000; }

CalendarTime UtcTime() { return Calendar(true); }

CalendarTime LocalTime() { return Calendar(false); }

void SleepMs(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  // A signal-interrupted nanosleep leaves the unslept rest in ts, so the loop sleeps only that
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
