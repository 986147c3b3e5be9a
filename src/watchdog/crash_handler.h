#ifndef UPDATER_WATCHDOG_CRASH_HANDLER_H_
#define UPDATER_WATCHDOG_CRASH_HANDLER_H_

// The crash handler: a fault that no code handles is written to "watchdog.log" as one line (the
// exception code and address and a dump of the call stack) and ends the process with an exit code
// made from the fault address.
//
// Everything that runs after a fault allocates nothing and takes no lock: the crash text lives in
// a block reserved before any fault, and the log line is formatted here and written straight to
// the descriptor of "watchdog.log" (MainLogDescriptor). Without a logger the line goes to standard
// error as UTF-8 and to the debugger output, as other log lines do then. The line has the form
// and the character conversion of LogError.
//
// Addresses are printed in full: eight hexadecimal digits in 32-bit builds, sixteen in 64-bit
// ones. The process-wide state (the crash text, the dump flag, the crash address) takes no lock:
// two threads faulting at once may mix their texts.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/string.h"
#include "platform/crash_guard.h"

// The most frames a dump shows and the most bytes it shows of each frame.
constexpr int kCrashDumpFrames = 100;
constexpr int kCrashDumpFrameBytes = 20;

// The crash text list: texts appended in order into a fixed block, so that a dump needs no
// allocation. A text that no longer fits is cut (a full dump of 100 frames takes about 12 KB).
class CrashText {
 public:
  static constexpr size_t kCapacity = 32 * 1024;

  // printf rules for the conversions d i u x X o c s p and %, with the flags - 0 + blank #, a
  // width and precision (also *), and the sizes hh h l ll j z t L (an integer with L is 64-bit).
  void Append(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  void AppendV(const char* format, va_list args);

  const char* data() const { return text_; }
  size_t size() const { return size_; }
  // How many texts were appended.
  size_t count() const { return count_; }

 private:
  char text_[kCapacity + 1] = {};
  size_t size_ = 0;
  size_t count_ = 0;
};

// Formats like vsnprintf with the rules of CrashText::Append, without allocating or touching the
// locale, so that it is safe in a signal handler. Writes at most capacity - 1 characters and a
// terminating zero (when capacity > 0); returns the full length of the result.
size_t FormatCrashTextV(char* out, size_t capacity, const char* format, va_list args);

// Reads one byte of memory for the walk (platform::ReadCrashByte, or a test's fake memory).
using CrashByteReader = uint8_t (*)(uintptr_t address);

// The walk over a call chain: for each frame (at most kCrashDumpFrames, ending at the first frame
// address 0) "         with ", the frame's bytes from its arguments while below the caller's frame
// and at most kCrashDumpFrameBytes of them as "%02X ", "\n\n", the "Fault Occured Here" banner
// before depth 1 when no fault context was given, and "*** %2d called from $ADDRESS:..." with the
// return address; a return address of 0 ends the walk after its line.
void AppendFrameWalk(CrashText* out, const platform::CrashFrame* frames, size_t count,
                     bool fault_given, CrashByteReader read_byte);

// Appends to the process's crash text list (formatted as CrashText::Append) and joins it; joining
// does not clear it.
void AppendCrashText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
String JoinCrashText();

// Appends the stack dump to the crash text list: the banner, the fault address when a context is
// given (the walk then starts at the faulting function; without one at this function's own
// frame), the walk and the closing stars.
void DumpCallStack(uintptr_t address, const void* context);

// The filter of the crash guard. Logs the fault (or, entered again while a dump is being made,
// what was collected and "*** Recursive Stack Dump skipped ***"), then returns 0 when a debugger
// takes the fault and otherwise ends the process with CrashExitCode of the first fault's address.
int CrashFilter(const platform::CrashInfo& info);

// The exit code after a fault at `address`: its low 32 bits with 0x08000000 set. (A POSIX parent
// sees only the low 8 bits of it.)
int CrashExitCode(uintptr_t address);

// Runs `body` (the program's main work) under the crash guard with CrashFilter.
int RunCrashGuarded(int (*body)());

// Test seam: `during_dump` runs inside DumpCallStack after the walk, so that a test program can
// fault in the middle of a dump. A test assigns it and restores crashHooks = CrashHooks().
struct CrashHooks {
  void (*during_dump)() = nullptr;
};
extern CrashHooks crashHooks;

#endif  // UPDATER_WATCHDOG_CRASH_HANDLER_H_
