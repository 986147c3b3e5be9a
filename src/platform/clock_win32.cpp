/*
 * Serves the clock from the Windows time functions, turning SYSTEMTIME and FILETIME into the
 * shared CalendarTime and Unix-millisecond forms.
 */
#include <windows.h>

#include "platform/clock.h"

namespace platform {
namespace {

CalendarTime Calendar(const SYSTEMTIME& t) {
  return CalendarTime{t.wYear, t.wMonth,  t.wDay,    t.wDayOfWeek,
                      t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

// GetTickCount itself wraps after 2^32 ms, as the header promises.
uint32_t TickCount() { return GetTickCount(); }

int64_t PerformanceCounter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

int64_t WallClockMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // Dividing by 10000 gives milliseconds, and 11644473600000 ms lie between 1601 and 1970.
  int64_t hundreds = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601-01-01.
  return hundreds / 10000 - 11644473600000LL;
}

CalendarTime UtcTime() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return Calendar(t);
}

CalendarTime LocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return Calendar(t);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
