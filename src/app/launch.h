#ifndef UPDATER_APP_LAUNCH_H_
#define UPDATER_APP_LAUNCH_H_

#include "core/string.h"

// Results of startProgramm.
enum StartResult { START_OK = 0, START_FAILED = 1, START_NO_PROGRAM = 3 };

// Starts `program` with `arguments` (which begin with a blank when not empty). A plain start
// creates an independent process from the command line program + arguments, widened byte by
// byte; when that fails the user sees the system's message and the program's text up to its
// first blank (ShowError). A watched start hands the program to the watchdog server, which does
// not exist yet in this build: it is refused and logged.
int startProgramm(const String& program, const String& arguments, bool watched);

#endif  // UPDATER_APP_LAUNCH_H_
