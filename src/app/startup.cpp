#include "app/startup.h"

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/hash_mode.h"
#include "app/run_options.h"
#include "console/statistics_commands.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/own_process.h"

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

  int result = RunApplication();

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
  UpdaterLog("init");
  // Until the configuration file is read, the run takes its options from the command line.
  runCommandLine = std::make_unique<CommandLine>(own_line.c_str());
  bool complete = ReadRunOptions();
  if (complete && runOptions.hash) {
    // Hash mode: one line on standard output, no mutex, window or network.
    PrintFileHash();
    complete = false;
  }
  runCommandLine.reset();
  runOptions = RunOptions();
  return complete ? exitCode : 4;
}
