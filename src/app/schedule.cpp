/*
 * Records the program to start when the run ends and starts it at most once. ScheduleGame and
 * ScheduleRestart set pendingProgram and append the process's arguments. StartPendingProgram takes
 * both and clears them, then starts the program only in window mode.
 */
#include "app/schedule.h"

#include "app/launch.h"
#include "app/run_options.h"
#include "app/update_run.h"
#include "log/log.h"
#include "platform/clock.h"
#include "ui/show_error.h"
#include "update/updater.h"

String pendingProgram;
String pendingArguments;

void ScheduleGame() {
  if (!runOptions.execute) return;
  pendingProgram = *runOptions.execute;
  AppendArguments(&pendingArguments);
}

void ScheduleRestart() {
  pendingProgram = updater ? updater->getFileName() : String();
  UpdaterLog(String("restart ") + pendingProgram);
  AppendArguments(&pendingArguments);
  StopNetworkLayer();
}

void StartPendingProgram() {
  String program = pendingProgram;
  String arguments = pendingArguments;
  // Cleared before the window check, so a run without a window drops the record too.
  pendingProgram = String();
  pendingArguments = String();
  if (!windowMode || program.empty()) return;
  // Gives the updater's own files and lock a moment to settle before the next process looks.
  platform::SleepMs(500);
  bool watched = runOptions.execute && program == *runOptions.execute;
  startProgramm(program, arguments, watched);
}
