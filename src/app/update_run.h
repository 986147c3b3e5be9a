#ifndef UPDATER_APP_UPDATE_RUN_H_
#define UPDATER_APP_UPDATE_RUN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/string.h"
#include "update/updater.h"

// Failure texts of the publishing tasks (hash mode, local installation, release build): empty
// when they succeeded. The update run shows a non-empty text when the task ends.
extern std::u16string releaseErrors;

// Server paths of the version file, filled from game, edition and endowment by the run.
constexpr int kVersionPathSize = 256;
extern char versionPath[kVersionPathSize];
extern char testVersionPath[kVersionPathSize];

// The engine of the run: made by a successful UpdateRun, stepped by the window or the check loop,
// destroyed by FreeRunOptions.
extern std::unique_ptr<Updater> updater;

// Decides what this start does. Renews the updater when the program runs under another name
// than "updater.exe", else builds the effective options (from the command text in check mode,
// from the configuration file otherwise) and runs hash mode, a local installation or a release
// build. Otherwise it prepares the online update: takes the single-instance lock, deletes the
// leftover named by "delete" (window mode only), starts the network layer and makes the engine.
// True only then, with the lock held, the network started and `updater` set; every other end is
// false (the process then exits with code 4), gives back the lock and the network it took, and
// leaves runOptions for FreeRunOptions.
bool UpdateRun(const String& command_text);

// What the engine is told, from the options: "-server" (else the built-in server), the test or
// the normal version path, "local", "nohash", check mode when no window is shown, the program's
// own path. False when "-server" holds no usable address.
bool MakeUpdaterSettings(UpdaterSettings* settings);

// Takes the network layer down if it runs: the engine's connections go with it.
void StopNetworkLayer();

// Test seams: the public key text the run loads (empty means the built-in key, loadPublicKey),
// and the maker of the engine (null: the real Updater), so that a test drives the run with an
// engine of its own. A test sets them and restores them with updateRunHooks = UpdateRunHooks().
using UpdaterFactory = std::unique_ptr<Updater> (*)(const UpdaterSettings& settings);
struct UpdateRunHooks {
  std::string_view public_key_text;
  UpdaterFactory make_updater = nullptr;
};
extern UpdateRunHooks updateRunHooks;

// The program's base name: the part after the last '\' or '/'.
String BaseName(const String& path);

#endif  // UPDATER_APP_UPDATE_RUN_H_
