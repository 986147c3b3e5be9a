#ifndef UPDATER_PLATFORM_CRASH_GUARD_H_
#define UPDATER_PLATFORM_CRASH_GUARD_H_

// The crash guard: what catches a fault that no code handles, and the few primitives the crash
// handler may still use after such a fault (no allocation, no lock, nothing that a damaged heap or
// a signal handler forbids).
//
// Windows: the guard is the process's unhandled-exception filter, so a fault on any thread reaches
// it. POSIX: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run on an alternate
// signal stack of the guarding thread (a fault on another thread reaches them too, on that
// thread's own stack); everything below that a handler calls is async-signal-safe, except where a
// comment says otherwise.

#include <cstddef>
#include <cstdint>

namespace platform {

// What the filter learns of a fault.
struct CrashInfo {
  // Windows: the exception code (C0000005 for an access violation). POSIX: the signal number
  // (0000000B for SIGSEGV).
  uint32_t code;
  // The address of the faulting instruction (the exception address; on POSIX the instruction
  // pointer of the interrupted context, not the data address of the fault).
  uintptr_t address;
  // The faulting thread's registers (CONTEXT on Windows, ucontext_t on POSIX), for
  // CaptureCrashFrames.
  const void* context;
};

// Decides about a fault. Returns 0 to pass the fault on (to an attached debugger; on POSIX the
// signal's default action then ends the process); any other result is treated the same way, but
// a filter normally ends the process itself with ExitAfterCrash.
using CrashFilterFunction = int (*)(const CrashInfo& info);

// Runs `body` with `filter` guarding it and returns body's result; the previous filter (Windows)
// or signal handlers and alternate stack (POSIX) are back in place afterwards. The thread that
// will run the guarded code calls it; one guard at a time.
int RunCrashGuarded(int (*body)(), CrashFilterFunction filter);

// One frame of a call chain, as the stack dump shows it.
struct CrashFrame {
  uintptr_t frame;           // where the frame lies; never 0 in a captured chain
  uintptr_t arguments;       // the first byte after the frame's return address
  uintptr_t caller;          // the caller's frame
  uintptr_t return_address;  // where the frame's function returns to
};

// Fills `frames` (at most `capacity`) with the chain of frames from the faulting function of
// `context` outward; with a null context, from the frame of the function that called this one.
// Returns the count. x86-64 code keeps no frame pointers, so the chain comes from the unwind
// tables (Windows: RtlLookupFunctionEntry/RtlVirtualUnwind; POSIX: _Unwind_Backtrace, which
// RunCrashGuarded calls once in advance so that nothing is loaded lazily after a fault). A frame's
// address is then its canonical frame address, the caller's stack pointer before the call: its
// arguments start there and its caller's frame is the caller's canonical frame address. 32-bit
// Windows follows the saved frame pointers instead. A damaged stack may fault in here.
size_t CaptureCrashFrames(const void* context, CrashFrame* frames, size_t capacity);

// One byte of the process's memory, read without sanitizer checks. A bad address faults.
uint8_t ReadCrashByte(uintptr_t address);

// Windows: true when the system is Windows 2000 (4.10) or later by the version query and a
// debugger is attached, so that the fault goes on to it. POSIX: false (a debugger sees the signal
// before the handler does).
bool DebuggerTakesCrash();

// Ends the process with `code`. Windows: the run-time library's exit (exit handlers run, streams
// are flushed). POSIX: _exit, because exit is not async-signal-safe; every log line is written
// through the descriptor by then.
[[noreturn]] void ExitAfterCrash(int code);

// Writes all bytes to an open descriptor with the plain system call; errors are ignored.
void WriteCrashBytes(int descriptor, const void* data, size_t size);

// Passes a finished text to the debugger output without allocating. Windows: OutputDebugStringW.
// POSIX: standard error as UTF-8, while UPDATER_DEBUG_OUTPUT was set and not empty when the guard
// was installed.
void CrashDebugOutput(const char16_t* text, size_t length);

}  // namespace platform

#endif  // UPDATER_PLATFORM_CRASH_GUARD_H_
