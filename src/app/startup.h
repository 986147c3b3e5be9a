#ifndef UPDATER_APP_STARTUP_H_
#define UPDATER_APP_STARTUP_H_

// The spine of the process, from the entry point to the exit code. Everything here runs on the
// main thread.
//
// Exit codes: 4 for every start that ends before the window (hash mode, release build, local
// installation, renewal, unreadable configuration, incomplete options, another instance, no
// network, no engine, no window); otherwise the code the window posts (`exitCode`).

#include <cstdint>
#include <string>

#include "core/string.h"

// The process result; the window and the check API assign it.
extern int32_t exitCode;

// The watchdog server as the start-up drives it (a null server: none, as in tests that need
// none).
class WatchdogServer {
 public:
  virtual ~WatchdogServer() = default;
  // Whether this process is the active server (the Windows server always is).
  virtual bool IsServer() = 0;
  // Starts serving under `name`; also carries out the "command" options of `command_text`.
  virtual void Start(const char* name, const String& command_text) = 0;
  // Starts a supervised client (see watchdog::WinWatchdogServer::Execute); false when it could
  // not be started, which the server reports itself.
  virtual bool Execute(const String& name, const String& executable, const String& arguments,
                       const String& log_file) = 0;
  // A value a child may ask for.
  virtual void SetParameter(const char* key, const String& value) = 0;
  // One round of supervision; true while a supervised child still runs.
  virtual bool Poll() = 0;
};

// The process's server while RunProgram runs; null outside it or when there is none.
extern WatchdogServer* watchdogServer;

// Everything from the entry point to the process exit code. Called once by the platform's entry
// point.
int UpdaterMain();

// The run between start and end of logging: the watchdog server, the statistics commands, the
// screening of the caller's options, then RunProgram.
int RunApplication();

// One run with the given command text and server (null: none): the update run, then the window
// and the supervision of the game. Returns the exit code. Without a window ("-check 1") the check
// loop steps the engine and its result is the exit code (see app/check_api.h); up to date, the
// version hash is printed as one line. In window mode the progress window steps the engine and
// posts the code; after the end of the run the game it scheduled is supervised until it ends.
int RunProgram(const String& command_text, WatchdogServer* server);

// The end of a run: the network layer down, the single-instance lock given up, then, in window
// mode, the program recorded for the end of the run started (see app/schedule.h).
void FinishRun();

// Destroys the engine and frees every option text and the effective option parser, so that a later
// run in the same process starts clean.
void FreeRunOptions();

// The proof a caller passes with "-magic" to keep its options: the version hash of the build
// setting's number as 4 little-endian bytes, 32 lower-case hex digits.
std::string MagicProofText();

// The command text the run works with. A "magic" value other than the proof drops every option
// of the caller: what remains is the program's own path (quoted when it holds a blank), or "exe"
// when there is none, so the options come from the configuration file. Without "magic", or with
// the right value, the text stays as it is.
String ScreenCallerOptions(const String& command_text);

#endif  // UPDATER_APP_STARTUP_H_
