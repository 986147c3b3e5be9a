#ifndef UPDATER_APP_ERROR_REPORTING_H_
#define UPDATER_APP_ERROR_REPORTING_H_

// The watchdog's exit callback: a client that failed is reported to the error-handler page by
// opening the report's address in the user's browser. Main thread only.

#include <cstdint>
#include <string>

#include "core/string.h"

// What the report takes from the run: the page ("bugreport"), the game log ("gamelogfile") and the
// text the effective options were parsed from. RunProgram records it once the options are known,
// because the run's own option record is freed before the game it supervises ends. Until then the
// option defaults stand and the settings are empty.
struct ErrorReportSource {
  String page;
  String game_log;
  String settings_text;
};
extern ErrorReportSource errorReportSource;

// Records the report's inputs from runOptions and runCommandLine.
void CaptureErrorReportSource();
// Puts the defaults back (the build's page, "game.log", no settings).
void ResetErrorReportSource();

// Builds the report for a client that ended with `code` (-1000: it could not be started) and
// opens it; `version_hash` is the server's "versionhash" parameter (empty: "unknown"). Logs
// "exitcode %i"; a game log that cannot be opened is logged and its system text travels instead.
// Only an http or https address is opened; anything else is logged and dropped.
void ReportClientExit(int32_t code, const String& version_hash);

// The address the last report built (for tests and the log), and the test seam that receives it
// instead of the browser. A test sets it and restores it with errorReportHooks =
// ErrorReportHooks().
using ReportOpener = bool (*)(const std::string& url, std::string* error);
struct ErrorReportHooks {
  ReportOpener open = nullptr;  // null: the system's browser
};
extern ErrorReportHooks errorReportHooks;

#endif  // UPDATER_APP_ERROR_REPORTING_H_
