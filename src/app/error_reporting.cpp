#include "app/error_reporting.h"

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/run_options.h"
#include "build_settings.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/browser.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "ui/texts.h"
#include "watchdog/error_report.h"

ErrorReportSource errorReportSource{String(settings::kErrorHandlerPage), String("game.log"),
                                    String()};
ErrorReportHooks errorReportHooks;

void CaptureErrorReportSource() {
  ResetErrorReportSource();
  if (runOptions.bugreport) errorReportSource.page = *runOptions.bugreport;
  if (runOptions.gamelogfile) errorReportSource.game_log = *runOptions.gamelogfile;
  if (runCommandLine && runCommandLine->text() != nullptr) {
    errorReportSource.settings_text = String(runCommandLine->text());
  }
}

void ResetErrorReportSource() {
  errorReportSource =
      ErrorReportSource{String(settings::kErrorHandlerPage), String("game.log"), String()};
}

namespace {

// The last bytes of the game log, read without creating it. The file stays open only for the
// read, and fopen does not lock it against the game that may still write to it.
watchdog::GameLogTail ReadGameLogTail(const std::string& path) {
  watchdog::GameLogTail tail;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    std::string text;
    Utf16ToUtf8(platform::ErrorText(platform::LastErrorCode(), languageId), &text);
    // The system's texts end with a line break that means nothing in an address.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (text.size() > 1024) text.resize(1024);
    tail.error_text = text;
    return tail;
  }
  tail.opened = true;
  long limit = static_cast<long>(watchdog::kLogTailBytes);
  // A file shorter than the tail cannot seek that far back: then all of it is read.
  if (std::fseek(file, -limit, SEEK_END) != 0) std::fseek(file, 0, SEEK_SET);
  tail.from_start = std::ftell(file) == 0;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    tail.bytes.append(buffer, got);
    if (tail.bytes.size() >= watchdog::kLogTailBytes) break;
  }
  if (tail.bytes.size() > watchdog::kLogTailBytes) tail.bytes.resize(watchdog::kLogTailBytes);
  std::fclose(file);
  return tail;
}

}  // namespace

void ReportClientExit(int32_t code, const String& version_hash) {
  LogError("exitcode %i", code);
  watchdog::ReportInput input;
  input.page = errorReportSource.page;
  input.exit_code = code;
  input.version_hash = version_hash;
  input.settings_text = errorReportSource.settings_text;
  if (!errorReportSource.settings_text.empty()) {
    CommandLine line(errorReportSource.settings_text.text());
    String installation;
    if (line.GetString("installation", &installation) != 0) input.installation_id = installation;
  }
  input.salt = settings::kErrorReportSalt;
  std::string log_path(errorReportSource.game_log.view());
  input.log = ReadGameLogTail(log_path);
  if (!input.log.opened) {
    LogError("gamelogfile '%s': %s", log_path.c_str(), input.log.error_text.c_str());
  }
  String url = watchdog::ReportUrl(input);
  std::string address(url.view());
  std::string error;
  ReportOpener open = errorReportHooks.open ? errorReportHooks.open : platform::OpenInBrowser;
  if (!open(address, &error)) LogError("error report not opened: %s", error.c_str());
}
