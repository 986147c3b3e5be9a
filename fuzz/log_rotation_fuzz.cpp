// A damaged "watchdog.log" left by an earlier run (cut off, odd length, stray byte-order marks,
// section markers anywhere, lines longer than a piece): the rotation at start-up, which keeps the
// two newest sections and appends older ones to the day's archive, then a line and a second start.
//
// The first byte chooses: bit 0 set, the rest is the log's bytes as they lie; clear, each byte
// of the rest is one UTF-16 unit, so that mutations work on the text the log holds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

platform::CalendarTime FixedClock(bool) {
  return platform::CalendarTime{2026, 12, 15, 2, 17, 30, 0, 0};
}

int64_t SizeOf(const char* path) {
  int64_t size = 0;
  return platform::FileSize(path, &size) ? size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PrivateFolder();
  std::string log;
  if (data[0] & 1) {
    log.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  } else {
    for (size_t i = 1; i < size; ++i) {
      log.push_back(static_cast<char>(data[i]));
      log.push_back('\0');
    }
  }
  fuzz::Check(platform::WriteWholeFile("watchdog.log", log), "old log written");

  logHooks.clock = FixedClock;
  fuzz::Check(StartLogging(), "a damaged log is rotated");
  const int64_t kept = SizeOf("watchdog.log");
  std::string head;
  fuzz::Check(platform::ReadWholeFile("watchdog.log", &head) && head.rfind("\xFF\xFE", 0) == 0,
              "the rotated log begins with its byte-order mark");
  fuzz::Check(kept <= static_cast<int64_t>(log.size()) + 2, "rotation adds nothing but a mark");
  LogError("Starting System %d", 1);
  ShutdownLogging();
  fuzz::Check(StartLogging(), "a rotated log is rotated again");
  ShutdownLogging();
  logHooks = LogHooks();
  fuzz::ClearPrivateFolder();
  return 0;
}
