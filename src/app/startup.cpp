#include "app/startup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/check_api.h"
#include "app/command_line.h"
#include "app/error_reporting.h"
#include "app/instance_mutex.h"
#include "app/progress_run.h"
#include "app/run_options.h"
#include "app/schedule.h"
#include "app/update_run.h"
#include "build_settings.h"
#include "console/statistics_commands.h"
#include "core/bytes.h"
#include "formats/md5.h"
#include "log/log.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "ui/show_error.h"
#include "watchdog/crash_handler.h"
#include "watchdog/watchdog_server.h"

int32_t exitCode = 2;
WatchdogServer* watchdogServer = nullptr;

namespace {

// The start-up's view of the watchdog server. The server itself lives below app and knows
// nothing of the option parser, so the "command" options are picked out here.
class WatchdogServerAdapter : public WatchdogServer {
 public:
  bool IsServer() override { return server_.IsServer(); }

  void Start(const char* name, const String& command_text) override {
    // A client that fails is reported to the error-handler page.
    server_.Start(name, command_text,
                  [this](const String&, const String&, int32_t code, const String&) {
                    ReportClientExit(code, server_.GetParameter(String("versionhash")));
                  });
    CommandLine line(command_text.text());
    String command;
    // Each lookup consumes its option, so this walks them in order; one whose value begins with
    // '-' has no value and ends the walk.
    while (line.GetString("command", &command) != 0) server_.RunStartCommand(command);
  }

  bool Execute(const String& name, const String& executable, const String& arguments,
               const String& log_file) override {
    return server_.Execute(name, executable, arguments, log_file);
  }

  void SetParameter(const char* key, const String& value) override {
    server_.SetParameter(key, value);
  }

  bool Poll() override { return server_.Poll(); }

 private:
  watchdog::WinWatchdogServer server_;
};

std::unique_ptr<WatchdogServer> CreateWatchdogServer() {
  return std::make_unique<WatchdogServerAdapter>();
}

// "-check 1" without a window: the check loop decides the exit code; up to date, the version hash
// goes to standard output as one line and to the server for a child that asks.
int RunCheck(WatchdogServer* server) {
  cancelRequested.store(false);
  String version_hash;
  int32_t code = RunCheckLoop(&version_hash);
  if (code == 0) {
    platform::WriteStdout(std::string(version_hash.view()) + "\n");
    if (server != nullptr) server->SetParameter("versionhash", version_hash);
  }
  FinishRun();
  FreeRunOptions();
  UpdaterLog(String(("return " + std::to_string(code)).c_str()));
  return code;
}

}  // namespace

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
  std::unique_ptr<WatchdogServer> server = CreateWatchdogServer();
  // They register themselves and stay registered for the whole run.
  GetStatisticsCommand get_statistics;
  ListStatisticsCommand list_statistics;
  ResetStatisticsCommand reset_statistics;
  FreezeStatisticsCommand freeze_statistics;

  std::string own_line = platform::OwnCommandLine();
  String command_text = ScreenCallerOptions(String(own_line.c_str()));
  int result = RunProgram(command_text, server.get());
  watchdogServer = nullptr;
  return result;
}

int RunProgram(const String& command_text, WatchdogServer* server) {
  watchdogServer = server;
  if (server != nullptr && server->IsServer()) server->Start("server", command_text);
  windowMode = true;
  if (!UpdateRun(command_text)) {
    FreeRunOptions();
    return 4;
  }
  // A child may ask for the options the run works with.
  if (server != nullptr && runCommandLine && runCommandLine->text() != nullptr) {
    server->SetParameter("commandline", String(runCommandLine->text()));
  }
  CaptureErrorReportSource();
  if (!windowMode) return RunCheck(server);
  std::optional<int32_t> code = RunProgressWindow();
  if (!code) {
    ReleaseInstanceMutex();
    FreeRunOptions();
    return 4;
  }
  FinishRun();
  FreeRunOptions();
  UpdaterLog(String(("return " + std::to_string(*code)).c_str()));
  // The game started by FinishRun is supervised until it ends; its own exit code is reported
  // by the watchdog, the process returns the window's.
  if (server != nullptr && server->IsServer()) {
    while (server->Poll()) platform::SleepMs(100);
  }
  return *code;
}

void FinishRun() {
  StopNetworkLayer();
  ReleaseInstanceMutex();
  StartPendingProgram();
}

void FreeRunOptions() {
  updater.reset();
  runOptions = RunOptions();
  runCommandLine.reset();
}

std::string MagicProofText() {
  std::string bytes;
  PutLe32(&bytes, settings::kMagicNumber);
  uint8_t digest[16];
  versionHashBuffer(bytes.data(), bytes.size(), digest);
  return Md5ToHex(digest);
}

String ScreenCallerOptions(const String& command_text) {
  CommandLine line(command_text.text());
  String magic;
  if (line.GetString("magic", &magic) == 0) return command_text;
  if (std::string(magic.view()) == MagicProofText()) return command_text;
  String own_path;
  if (line.GetFileName(&own_path) == 0) return String("exe");
  // Quoted when it holds a blank: "C:\Program Files\...\updater.exe" must stay one path, or the
  // run would take its first part for a renamed updater.
  return QuoteArgument(own_path.text());
}
