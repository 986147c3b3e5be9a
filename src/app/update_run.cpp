#include "app/update_run.h"

#include <cstdio>
#include <exception>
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
#include "build_settings.h"
#include "core/text.h"
#include "formats/rsa.h"
#include "log/log.h"
#include "net/connection.h"
#include "platform/message_box.h"
#include "platform/own_process.h"
#include "ui/show_error.h"

std::unique_ptr<Updater> updater;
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

// Makes the engine; a standard exception from its construction ends the run (the user sees its
// text in window mode). Anything else that escapes is a fault for the crash handler.
bool CreateUpdater(const UpdaterSettings& settings) {
  try {
    updater = updateRunHooks.make_updater != nullptr ? updateRunHooks.make_updater(settings)
                                                     : std::make_unique<Updater>(settings);
    return updater != nullptr;
  } catch (const std::exception& e) {
    if (windowMode) {
      std::u16string text = WidenBytes(e.what());
      if (showErrorHooks.message_box != nullptr) {
        showErrorHooks.message_box(nullptr, kMessageBoxTitle, text);
      } else {
        platform::ShowMessageBox(nullptr, kMessageBoxTitle, text, platform::MessageIcon::kError);
      }
    }
    return false;
  }
}

}  // namespace

bool MakeUpdaterSettings(UpdaterSettings* settings) {
  const RunOptions& o = runOptions;
  String host = settings::kUpdateServerHost;
  uint16_t port = settings::kUpdateServerPort;
  if (o.server && !ParseServerAddress(*o.server, settings::kUpdateServerPort, &host, &port)) {
    return false;
  }
  settings->server_host = std::string(host.view());
  settings->server_port = port;
  settings->version_path = o.test ? testVersionPath : versionPath;
  if (o.local) {
    settings->local_path = std::string(o.local->view());
  } else {
    settings->local_path.reset();
  }
  settings->nohash = o.nohash;
  settings->check_mode = !windowMode;
  settings->own_path = o.ownPath ? std::string(o.ownPath->view()) : std::string();
  return true;
}

void StopNetworkLayer() {
  if (!net::HTTPConnection::isStartedUp()) return;
  // No pause before it: the shut-down destroys every connection itself and is woken by each
  // worker as it leaves, so waiting first would only lengthen every run's end.
  net::HTTPConnection::shutdown();
}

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
  UpdaterSettings engine_settings;
  if (!MakeUpdaterSettings(&engine_settings)) {
    UpdaterLog(String("bad server address ") + *runOptions.server);
    return false;
  }
  // One updater at a time from here on: it is about to write the installation.
  if (!AcquireInstanceMutex()) return false;
  // The copy this updater was renewed from; a check leaves files alone.
  if (windowMode && runOptions.delete_ && !runOptions.delete_->empty()) {
    DeleteLeftover(*runOptions.delete_);  // a copy that stays is shown, and the run goes on
  }
  UpdaterLog("connect");
  net::HTTPConnection::startup();
  if (!net::HTTPConnection::isStartedUp()) {
    ReleaseInstanceMutex();
    return false;
  }
  if (!CreateUpdater(engine_settings)) {
    // Nothing else would take the layer down on this path before the process ends.
    StopNetworkLayer();
    ReleaseInstanceMutex();
    return false;
  }
  return true;
}
