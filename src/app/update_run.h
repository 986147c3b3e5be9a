#ifndef UPDATER_APP_UPDATE_RUN_H_
#define UPDATER_APP_UPDATE_RUN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/string.h"

// Failure texts of the publishing tasks (hash mode, local installation, release build): empty
// when they succeeded. The update run shows a non-empty text when the task ends.
extern std::u16string releaseErrors;

// Server paths of the version file, filled from game, edition and endowment by the run.
constexpr int kVersionPathSize = 256;
extern char versionPath[kVersionPathSize];
extern char testVersionPath[kVersionPathSize];

// Decides what this start does. Renews the updater when the program runs under another name
// than "updater.exe", else builds the effective options (from the command text in check mode,
// from the configuration file otherwise) and runs hash mode, a local installation or a release
// build. True only when the online update is to be driven by the window; every other end is
// false (the process then exits with code 4) and leaves runOptions for FreeRunOptions.
bool UpdateRun(const String& command_text);

// Test seam: the public key text the run loads; empty means the built-in key (loadPublicKey).
// A test sets another text and restores it with updateRunHooks = UpdateRunHooks().
struct UpdateRunHooks {
  std::string_view public_key_text;
};
extern UpdateRunHooks updateRunHooks;

// The program's base name: the part after the last '\' or '/'.
String BaseName(const String& path);

#endif  // UPDATER_APP_UPDATE_RUN_H_
