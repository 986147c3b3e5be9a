#ifndef UPDATER_APP_STARTUP_H_
#define UPDATER_APP_STARTUP_H_

#include <cstdint>

// The process result; the window and the check API assign it.
extern int32_t exitCode;

// Everything from the entry point to the process exit code. Called once by the platform's entry
// point on the main thread.
int UpdaterMain();

// The run between start and end of logging: creates the statistics commands and runs the update.
int RunApplication();

// Frees every option text and the effective option parser, so that a later run in the same
// process starts clean.
void FreeRunOptions();

#endif  // UPDATER_APP_STARTUP_H_
