#ifndef UPDATER_APP_CONFIG_FILE_H_
#define UPDATER_APP_CONFIG_FILE_H_

// The configuration file: the run's options in command-line syntax, stored scrambled with the
// configuration path text (runOptions.config, exactly as given) as the key. Main thread only.

#include <string>

#include "core/string.h"

// Reads and unscrambles the configuration file. False, with a detail line in the log, when it
// does not exist or cannot be read whole.
bool ReadConfig(String* text);
// Scrambles the text and stores it as the configuration file, written beside it and renamed over
// it in one step. True when every byte was written; on failure the old file is left as it was.
bool WriteConfig(const String& text);

namespace System {
// Reads a whole file. False, with a detail line in the log, when it does not exist or cannot be
// opened, and when fewer bytes than its size could be read.
bool Load(std::string* bytes, const String& path);
}  // namespace System

#endif  // UPDATER_APP_CONFIG_FILE_H_
