#include "app/renewal.h"

#include "app/launch.h"
#include "app/run_options.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "ui/show_error.h"
#include "ui/texts.h"

RenewalPacing renewalPacing;

namespace {

const char kUpdaterName[] = "updater.exe";

}  // namespace

bool RenewUpdater(const String& base_name) {
  UpdaterLog("renew updater");
  bool renewed = false;
  for (int attempt = 0; attempt < renewalPacing.attempts; ++attempt) {
    platform::File target = platform::File::Open(kUpdaterName, "wb");
    if (target.is_open()) {
      target.Close();
      platform::RemoveFile(kUpdaterName);
      renewed = platform::CopyFileTo(base_name.text(), kUpdaterName);
      break;
    }
    platform::SleepMs(renewalPacing.pause_ms);
  }
  if (renewed) {
    startProgramm(kUpdaterName, RenewalArguments(base_name, platform::OwnCommandLineWide()), false);
  } else if (windowMode) {
    ShowError(std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
  }
  return false;
}

String RenewalArguments(const String& base_name, const std::u16string& command_line) {
  String arguments = String(" -delete \"") + base_name + String("\"");
  AppendArgumentsFrom(command_line, &arguments);
  return arguments;
}
