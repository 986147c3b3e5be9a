#include "app/update_run.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/hash_mode.h"
#include "app/launch.h"
#include "app/publishing.h"
#include "app/run_options.h"
#include "ui/show_error.h"
#include "core/text.h"
#include "formats/scramble.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "ui/texts.h"

std::u16string releaseErrors;
char versionPath[kVersionPathSize];
char testVersionPath[kVersionPathSize];
RenewalPacing renewalPacing;

namespace {

const char kUpdaterName[] = "updater.exe";

bool EqualsIgnoringCase(const String& a, const char* b) { return a.ToLower() == String(b); }

// Waits until no running process holds "updater.exe", then replaces it with this program's own
// file and starts it, telling it to delete this copy.
bool Renew(const String& base_name) {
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
    startProgramm(kUpdaterName, RenewalArguments(base_name, platform::OwnCommandLineWide()),
                  false);
  } else if (windowMode) {
    ShowError(std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
  }
  return false;
}

// Shows what a publishing task left in releaseErrors.
void ShowReleaseErrors() {
  if (!releaseErrors.empty()) ShowError(releaseErrors);
}

bool FillVersionPaths() {
  const RunOptions& o = runOptions;
  int a = std::snprintf(versionPath, sizeof versionPath, "/%s/versions/version.%s.%s.txt.bin",
                        o.game->text(), o.edition->text(), o.endowment->text());
  int b = std::snprintf(testVersionPath, sizeof testVersionPath, "/%s/test/version.%s.%s.txt.bin",
                        o.game->text(), o.edition->text(), o.endowment->text());
  return a >= 0 && a < kVersionPathSize && b >= 0 && b < kVersionPathSize;
}

// True when the text holds an "installation" option; looks on a parser of its own so that the
// effective parser keeps all of its entries unconsumed.
bool HasInstallation(const String& text) {
  CommandLine probe(text.text());
  String ignored;
  return probe.GetString("installation", &ignored) != 0;
}

}  // namespace

String RenewalArguments(const String& base_name, const std::u16string& command_line) {
  String arguments = String(" -delete \"") + base_name + String("\"");
  AppendArgumentsFrom(command_line, &arguments);
  return arguments;
}

String BaseName(const String& path) {
  std::string_view name = LastPathComponent(path.view());
  return String(static_cast<int32_t>(name.size()), name.data());
}

namespace System {

bool Load(std::string* bytes, const String& path) {
  bytes->clear();
  if (!platform::FileExists(path.text())) {
    LogDebug("System::Load(%s) file does not exist", path.text());
    return false;
  }
  int64_t size = 0;
  platform::File file = platform::File::Open(path.text(), "rb");
  if (!file.is_open() || !platform::FileSize(path.text(), &size)) {
    LogDebug("System::Load(%s) Fopen() failed", path.text());
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  size_t read = size > 0 ? file.Read(&(*bytes)[0], bytes->size()) : 0;
  bool closed = file.Close();
  return closed && read == static_cast<size_t>(size);
}

}  // namespace System

bool ReadConfig(String* text) {
  const String& path = *runOptions.config;
  std::string bytes;
  if (!System::Load(&bytes, path)) return false;
  scrambleBuffer(path.view(), bytes.empty() ? nullptr : &bytes[0], bytes.size());
  *text = String(static_cast<int32_t>(bytes.size()), bytes.data());
  return true;
}

bool WriteConfig(const String& text) {
  const String& path = *runOptions.config;
  std::string bytes(text.view());
  scrambleBuffer(path.view(), bytes.empty() ? nullptr : &bytes[0], bytes.size());
  return platform::WriteWholeFile(path.text(), bytes);
}

String MakeInstallationId() {
  platform::CalendarTime now = platform::UtcTime();
  uint32_t t = static_cast<uint32_t>(((now.hour * 60 + now.minute) * 60 + now.second) * 1000 +
                                     now.millisecond);
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(t >> (i % 4));
  int64_t previous = platform::PerformanceCounter();
  for (int i = 0; i < 16; ++i) {
    platform::SleepMs(13);
    int64_t reading = platform::PerformanceCounter();
    bytes[i] ^= static_cast<uint8_t>((reading & 0xFF) - (previous & 0xFF));
    previous = reading;
  }
  return HexEncode(bytes, sizeof bytes);
}

bool UpdateRun(const String& command_text) {
  UpdaterLog("init");
  CommandLine local(command_text.text());
  String own_path;
  local.GetFileName(&own_path);
  String base_name = BaseName(own_path);
  if (!EqualsIgnoringCase(base_name, kUpdaterName)) return Renew(base_name);

  bool check = false;
  local.GetFlag("check", &check);
  if (check) {
    runCommandLine = std::make_unique<CommandLine>(command_text.text());
  } else {
    local.GetString("config", &*runOptions.config);
    String config_text;
    if (!ReadConfig(&config_text)) {
      UpdaterLog("bad config file");
      platform::WriteStdout("bad config file");
      return false;
    }
    String text = String("\"") + own_path + String("\"\n") + config_text;
    if (!HasInstallation(text)) {
      String line = String("\n-installation ") + MakeInstallationId();
      WriteConfig(config_text + line);
      text += line;
    }
    runCommandLine = std::make_unique<CommandLine>(text.text());
  }

  String leftover;
  if (local.GetString("delete", &leftover) != 0) runOptions.delete_ = leftover;
  if (!ReadRunOptions()) return false;

  releaseErrors.clear();
  if (runOptions.hash) {
    PrintFileHash();
    ShowReleaseErrors();
    return false;
  }
  if (!FillVersionPaths()) {
    UpdaterLog("game, edition and endowment make a version path longer than 255 characters");
    return false;
  }
  if (runOptions.install) {
    installLocalArchive();
    ShowReleaseErrors();
    return false;
  }
  if (runOptions.release) {
    buildRelease();
    ShowReleaseErrors();
    return false;
  }
  // The online update (single instance, leftover deletion, network, engine) is not part of this
  // build yet.
  UpdaterLog("online update not available in this build");
  return false;
}
