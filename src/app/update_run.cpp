#include "app/update_run.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/hash_mode.h"
#include "app/installation_id.h"
#include "app/instance_mutex.h"
#include "app/publishing.h"
#include "app/renewal.h"
#include "app/run_options.h"
#include "core/text.h"
#include "formats/rsa.h"
#include "log/log.h"
#include "platform/own_process.h"
#include "ui/show_error.h"

std::u16string releaseErrors;
char versionPath[kVersionPathSize];
char testVersionPath[kVersionPathSize];
UpdateRunHooks updateRunHooks;

namespace {

const char kUpdaterName[] = "updater.exe";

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

}  // namespace

String BaseName(const String& path) {
  std::string_view name = LastPathComponent(path.view());
  return String(static_cast<int32_t>(name.size()), name.data());
}

bool UpdateRun(const String& command_text) {
  UpdaterLog("init");
  CommandLine local(command_text.text());
  String own_path;
  local.GetFileName(&own_path);
  String base_name = BaseName(own_path);
  if (!EqualsIgnoringAsciiCase(base_name.text(), kUpdaterName)) return RenewUpdater(base_name);

  // The key that opens protected version files, before anything protected is fetched. A key that
  // does not decode is not acted on here: the run goes on, every transform then gives nothing and
  // the update engine reports the bad key when it needs it.
  if (updateRunHooks.public_key_text.empty()) {
    loadPublicKey();
  } else {
    loadPublicKeyText(updateRunHooks.public_key_text);
  }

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
    // A first run adds the id; a configuration whose "installation" lost its value gets a new
    // one in its place, so that every later start finds it.
    if (EnsureInstallationId(&config_text)) WriteConfig(config_text);
    String text = String("\"") + own_path + String("\"\n") + config_text;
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
  // One updater at a time from here on: it is about to write the installation.
  if (!AcquireInstanceMutex()) return false;
  // The online update (leftover deletion, network, engine) is not part of this build yet: the run
  // ends here as when the network layer does not start, and gives the lock back.
  UpdaterLog("online update not available in this build");
  ReleaseInstanceMutex();
  return false;
}
