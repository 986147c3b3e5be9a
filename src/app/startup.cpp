#include "app/startup.h"

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/run_options.h"
#include "app/update_run.h"
#include "console/statistics_commands.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "watchdog/crash_handler.h"

int32_t exitCode = 2;

int UpdaterMain() {
  std::string own_line = platform::OwnCommandLine();
  CommandLine line(own_line.c_str());
  bool multistart = false;
  line.GetFlag("multistart", &multistart);  // accepted for callers; it changes nothing
  String wdir;
  // Before any file is opened, so every relative path of the process lives there. A folder that
  // does not exist leaves the working folder as it was.
  if (line.GetString("wdir", &wdir) != 0) platform::SetWorkingFolder(wdir.text());
  StartLogging();  // a failure leaves the log lines to the fallback of WriteLogLine

  int result = RunCrashGuarded(RunApplication);  // a fault in the run is logged and ends it

  ShutdownLogging();
  return result;
}

int RunApplication() {
  // They register themselves and stay registered for the whole run.
  GetStatisticsCommand get_statistics;
  ListStatisticsCommand list_statistics;
  ResetStatisticsCommand reset_statistics;
  FreezeStatisticsCommand freeze_statistics;

  std::string own_line = platform::OwnCommandLine();
  String command_text(own_line.c_str());
  bool engine_ready = UpdateRun(command_text);
  FreeRunOptions();
  return engine_ready ? exitCode : 4;
}

void FreeRunOptions() {
  runOptions = RunOptions();
  runCommandLine.reset();
}
