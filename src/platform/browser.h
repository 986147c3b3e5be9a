#ifndef UPDATER_PLATFORM_BROWSER_H_
#define UPDATER_PLATFORM_BROWSER_H_

// Opening an address in the user's browser: Windows hands it to the shell (ShellExecuteA, "open");
// POSIX starts the program named by BROWSER when it is set, else xdg-open, with the address as its
// one argument (never through a shell), and does not wait for it.

#include <string>
#include <string_view>

namespace platform {

// Whether an address may be handed to the system at all: it begins with "http:" or "https:" in any
// case and holds no NUL byte (which would cut it short on its way to the browser).
bool IsWebAddress(std::string_view url);

// Only an address whose scheme is http or https (any case) is handed to the system: anything else
// could name a local program or file. False with `error` set when the address is refused or the
// system could not start the browser.
bool OpenInBrowser(const std::string& url, std::string* error);

}  // namespace platform

#endif  // UPDATER_PLATFORM_BROWSER_H_
