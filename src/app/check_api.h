#ifndef UPDATER_APP_CHECK_API_H_
#define UPDATER_APP_CHECK_API_H_

// The version check without a window: for a host program that loads this program (Windows: the
// executable itself, exporting both functions by name; POSIX: libupdater_check.so), and for
// "-check 1" on the command line.
//
// Result codes (kept in exitCode; the process exit code of "-check 1"):
//   0 up to date (the version hash is returned)    1 new packets are due
//   2 anything else (failure, cancelled early)     3 off line: the server could not be reached
//   4 the update run did not start the engine      5 a new updater is available
//
// The check runs on the caller's thread and uses the process-wide state of the run (options,
// engine, network layer, lock): one check at a time. CancelCheckVersion may come from any thread.

#include <atomic>
#include <cstdint>

#include "core/string.h"

// Set by CancelCheckVersion, cleared when a check starts. Constant-initialised, so it is usable
// before any start-up code of the module has run.
extern std::atomic<bool> cancelRequested;

// Steps the engine of a successful update run until its status decides the check, or until
// cancelled (checked before every step), waiting for the transport between steps (100 ms at
// most). Logs the decision ("offline", "up to date", "new Paket", "new Updater") or "cancel" when
// it stopped for a cancel, puts the engine's version hash into `version_hash` when up to date, and
// returns the code (above), which it also stores in exitCode.
int32_t RunCheckLoop(String* version_hash);

extern "C" {

// Runs the update run on `command_line` (a whole command line whose first token names
// "updater.exe"; with "-check 1" the options are taken from it, otherwise from the configuration
// file) without a window, then the check loop, then ends the run (network down, lock given up,
// options freed) so that the next check starts clean. `version_hash` receives the version hash
// (32 lower-case hex digits) when up to date and is emptied otherwise. True only for code 0. The
// host's String must be this project's (core/string.h): its block is replaced with one from the
// process's C run-time heap.
bool CheckVersion(String& version_hash, const char* command_line);

// Asks a running check to stop at its next look (within about 100 ms plus one engine step); it
// then logs "cancel" and ends with the code it had reached (2 when none). Any thread: it only sets
// the flag (the logs are the check thread's). A cancel before a check starts is dropped by it.
void CancelCheckVersion();

}  // extern "C"

#endif  // UPDATER_APP_CHECK_API_H_
