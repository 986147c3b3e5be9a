#ifndef UPDATER_APP_INSTALLATION_ID_H_
#define UPDATER_APP_INSTALLATION_ID_H_

// The installation id: 32 lower-case hexadecimal characters, made once per installation and kept
// in the configuration file as the option "installation".

#include "core/string.h"

// A new id from the time of day and performance-counter jitter (takes about 0.2 s).
String MakeInstallationId();

// True when the option text holds an "installation" option with a value.
bool HasInstallationId(const String& text);

// Makes a configuration text hold a usable id. A text whose first "installation" option has a
// value stays as it is. Otherwise every "installation" option without a value (standing last, or
// followed by another option) is taken out, with its line when nothing else stood on it, and
// "\n-installation " with a new id is appended unless a later "installation" with a value is
// left. True when the text changed: the caller stores it, so that the next start finds the id.
bool EnsureInstallationId(String* config_text);

#endif  // UPDATER_APP_INSTALLATION_ID_H_
