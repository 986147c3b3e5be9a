#include "app/renewal.h"

#include "app/instance_mutex.h"
#include "app/launch.h"
#include "app/run_options.h"
#include "core/text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "ui/show_error.h"
#include "ui/texts.h"

RenewalPacing renewalPacing;

namespace {

const char kUpdaterName[] = "updater.exe";

// True once no running process holds the file (or it does not exist). Opened for writing without
// truncation: the old program must stay whole until its replacement is complete.
bool Writable(const char* path) {
  if (!platform::FileExists(path)) return true;
  return platform::File::Open(path, "r+b").is_open();
}

}  // namespace

bool RenewUpdater(const String& base_name) {
  UpdaterLog("renew updater");
  bool renewed = false;
  for (int attempt = 0; attempt < renewalPacing.attempts; ++attempt) {
    if (Writable(kUpdaterName)) {
      // A copy beside it that then takes its place in one step: a copy that fails (disk full,
      // source gone) leaves the old updater.exe as it was.
      renewed = platform::CopyFileReplacing(base_name.text(), kUpdaterName);
      break;
    }
    platform::SleepMs(renewalPacing.pause_ms);
  }
  // The renewed updater must be free to take the lock.
  ReleaseInstanceMutex();
  if (renewed) {
    startProgramm(kUpdaterName, RenewalArguments(base_name, platform::OwnCommandLineWide()), false);
  } else if (windowMode) {
    ShowError(std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
  }
  return false;
}

bool DeleteLeftover(const String& name) {
  UpdaterLog(String("deletefile ") + name);
  for (int attempt = 0; attempt < renewalPacing.attempts; ++attempt) {
    if (!platform::FileExists(name.text()) && !platform::FolderExists(name.text())) return true;
    if (Writable(name.text())) {
      if (platform::RemoveFile(name.text())) return true;
      break;
    }
    platform::SleepMs(renewalPacing.pause_ms);
  }
  ShowError(std::u16string(texts[TEXT_FAILED_TEMP_FILE]) + WidenBytes(name.view()));
  return false;
}

String RenewalArguments(const String& base_name, const std::u16string& command_line) {
  String arguments = String(" -delete \"") + base_name + String("\"");
  AppendArgumentsFrom(command_line, &arguments);
  return arguments;
}
