#ifndef UPDATER_WATCHDOG_CRASH_PROBE_RUNNER_H_
#define UPDATER_WATCHDOG_CRASH_PROBE_RUNNER_H_

// For the crash handler's tests: starting the crash probe (tests/crash_probe) and what its fault
// looks like on this platform.

#include <cstdint>
#include <string>
#include <vector>

namespace crash_probe {

// Starts the probe with `arguments`, waits for it and stores its exit code as the platform gives
// it to a parent. False when it could not be started or did not exit by itself (POSIX: ended by
// a signal). POSIX: the child runs with ASAN_OPTIONS and TSAN_OPTIONS that leave the fatal
// signals to the crash guard instead of the sanitizers' own handlers.
bool Run(const std::vector<std::string>& arguments, uint32_t* exit_code);

// The bits of an exit code a parent sees: all 32 on Windows, the low 8 on POSIX.
extern const uint32_t kExitCodeMask;
// The exception code of a write to an unmapped address: C0000005 on Windows, the signal number
// of SIGSEGV on POSIX.
extern const uint32_t kAccessViolation;
// The code of abort(): SIGABRT on POSIX; 0 on Windows, where abort() ends the process without an
// exception.
extern const uint32_t kAbortCode;

}  // namespace crash_probe

#endif  // UPDATER_WATCHDOG_CRASH_PROBE_RUNNER_H_
