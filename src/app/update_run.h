#ifndef UPDATER_APP_UPDATE_RUN_H_
#define UPDATER_APP_UPDATE_RUN_H_

#include <cstdint>
#include <string>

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

// The configuration file named by runOptions.config, scrambled with its path text as the key.
bool ReadConfig(String* text);
bool WriteConfig(const String& text);

namespace System {
// Reads a whole file. False, with a detail line in the log, when it does not exist or cannot be
// opened, and when fewer bytes than its size could be read.
bool Load(std::string* bytes, const String& path);
}  // namespace System

// 32 lower-case hexadecimal characters from the time of day and performance-counter jitter
// (takes about 0.2 s).
String MakeInstallationId();

// The program's base name: the part after the last '\' or '/'.
String BaseName(const String& path);

// What the renewed "updater.exe" is started with: "-delete" naming this copy, then the arguments
// of this process's command line, re-quoted where they hold blanks.
String RenewalArguments(const String& base_name, const std::u16string& command_line);

// Pacing of the renewal's wait for "updater.exe" to be released (tests shorten it).
struct RenewalPacing {
  int attempts = 180;
  uint32_t pause_ms = 300;
};
extern RenewalPacing renewalPacing;

#endif  // UPDATER_APP_UPDATE_RUN_H_
