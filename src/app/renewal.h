#ifndef UPDATER_APP_RENEWAL_H_
#define UPDATER_APP_RENEWAL_H_

// The renewal of the updater: a freshly downloaded updater, started under another name than
// "updater.exe", waits until no running process holds "updater.exe", replaces it with itself and
// starts it, telling it to delete this copy. The replacement is a copy beside "updater.exe" that
// is renamed over it, so a failed renewal leaves the old "updater.exe" byte for byte. Main thread
// only.

#include <cstdint>
#include <string>

#include "core/string.h"

// Performs the renewal for the program file `base_name` (in the working folder). Always false:
// the run ends here. A failure is shown in window mode ("failed updater" + "updater.exe").
bool RenewUpdater(const String& base_name);

// What the renewed "updater.exe" is started with: "-delete" naming this copy (always quoted), then
// the arguments of this process's command line as AppendArgumentsFrom forwards them.
String RenewalArguments(const String& base_name, const std::u16string& command_line);

// The renewed updater's end of the renewal: deletes the copy it was started from (the "delete"
// option), waiting as the renewal does for the copy's process to let the file go. A file that is
// not there counts as deleted. The file is opened for writing without truncating it, so a copy
// that then cannot be deleted stays whole. False, after the user saw "failed temp file" + name,
// when it could not be deleted.
bool DeleteLeftover(const String& name);

// Test seam: pacing of the wait for "updater.exe" (and for the leftover copy) to be released.
// Tests shorten it and restore it with renewalPacing = RenewalPacing().
struct RenewalPacing {
  int attempts = 180;
  uint32_t pause_ms = 300;
};
extern RenewalPacing renewalPacing;

#endif  // UPDATER_APP_RENEWAL_H_
