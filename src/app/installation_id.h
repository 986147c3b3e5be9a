#ifndef UPDATER_APP_INSTALLATION_ID_H_
#define UPDATER_APP_INSTALLATION_ID_H_

// The installation id: 32 lower-case hexadecimal characters, made once per installation and kept
// in the configuration file as the option "installation".

#include "core/string.h"

// A new id from the time of day and performance-counter jitter (takes about 0.2 s).
String MakeInstallationId();

// True when the option text holds an "installation" option with a value.
bool HasInstallationId(const String& text);

#endif  // UPDATER_APP_INSTALLATION_ID_H_
