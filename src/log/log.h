#ifndef UPDATER_LOG_LOG_H_
#define UPDATER_LOG_LOG_H_

// The two logs of the process, both in the working folder.
//
// "watchdog.log": UTF-16LE with a byte-order mark, one line per message,
// "YYYYMMDDhhmmss||message\r\n" with the time in UTC. A message is written when its level
// (0 error, 2 information, 3 detail) is not above the threshold of the "default" category (2).
// StartLogging rotates the previous content at start-up; ShutdownLogging ends it.
//
// "updater.log": 8-bit, "MM/DD/YY hh:mm:ss message\r\n" in local time, emptied by the first line
// of each process and opened and closed for every line.
//
// Main thread only; nothing here takes a lock. Write errors are not reported.

#include <cstdarg>
#include <cstdint>
#include <string>

#include "core/string.h"
#include "core/tarray.h"
#include "platform/clock.h"

// A named severity threshold. The process has exactly one, "default", created before main runs.
struct LogCategory {
  String name;
  int32_t threshold;
  int32_t index;  // position in logCategories
};
extern TArray<LogCategory*> logCategories;
extern LogCategory defaultLogCategory;

// Where finished lines go. Deliberately no virtual destructor: the one logger is deleted through
// its own type.
class Logger {
 public:
  virtual void Write(const std::u16string& line) = 0;

 protected:
  ~Logger() = default;
};

// The logger of every platform (the name is historical). Writes each line as UTF-16LE units with
// no newline translation, flushes at once (so the log is complete when the process dies), then
// passes the line to the debugger output (platform/debug_output.h). Owns the stream.
class WinLogger final : public Logger {
 public:
  explicit WinLogger(std::FILE* stream) : stream_(stream) {}
  ~WinLogger();
  WinLogger(const WinLogger&) = delete;
  WinLogger& operator=(const WinLogger&) = delete;

  void Write(const std::u16string& line) override;

 private:
  std::FILE* stream_;
};

// Rotates "watchdog.log" (the two newest sections stay, older ones are appended to the archive
// "YYYYMMDD.log" of the current UTC date, text before the first section is dropped) and opens it
// for the logger. False when "watchdog.log" cannot be created or rewritten or the archive cannot
// be opened; no logger exists then (see WriteLogLine). Calling it again replaces the logger.
bool StartLogging();
// Releases the logger and closes "watchdog.log". Later lines take the fallback of WriteLogLine.
void ShutdownLogging();

// The descriptor of the open "watchdog.log" (the logger's stream), or -1 while no logger exists.
// For the crash handler alone: after a fault it may neither allocate nor take the stream's lock,
// so it writes its line straight to the descriptor. The logger flushes every line, so the
// descriptor stands at the end of what was logged.
int MainLogDescriptor();

// Level 0, 2 and 3 messages with an 8-bit printf format. Bytes of the formatted text outside
// AnsiToWide's table become '?'.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogFormatV(int32_t level, const char* format, va_list args);

// Level 0 with a wide format. Conversions follow printf, except that %s takes a wide text
// (const char16_t*) and %hs an 8-bit one (const char*); %c takes a wide unit.
void LogErrorW(const char16_t* format, ...);
// Formats a wide printf-style text by the rules of LogErrorW.
std::u16string FormatWideV(const char16_t* format, va_list args);

// Stamps the message with the current UTC time and writes the line through the logger. Without a
// logger (before StartLogging, after it failed, after ShutdownLogging) the line is not lost: it
// goes to standard error as UTF-8 and to the debugger output.
void WriteLogLine(const std::u16string& message);

// Appends one line to "updater.log"; the first call of the process empties the file. A line that
// cannot be written is dropped.
void UpdaterLog(const String& text);
// The same for a wide text: units below 256 become the byte of that value, others '?'.
void UpdaterLogW(const std::u16string& text);

// Test seam of both logs; a test assigns fields and restores them with logHooks = LogHooks().
// `clock` gives UTC for "watchdog.log" and local time for "updater.log"; null is the system
// clock. `updater_log_first_line` is the process-wide state "the next line of updater.log is the
// process's first" (that line empties the file); a test sets it to start the log over.
using LogClock = platform::CalendarTime (*)(bool utc);
struct LogHooks {
  LogClock clock = nullptr;
  bool updater_log_first_line = true;
};
extern LogHooks logHooks;

#endif  // UPDATER_LOG_LOG_H_
