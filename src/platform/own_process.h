#ifndef UPDATER_PLATFORM_OWN_PROCESS_H_
#define UPDATER_PLATFORM_OWN_PROCESS_H_

// The running process's own command line and standard output.

#include <string>
#include <string_view>

namespace platform {

// The command line as one text, program first. Windows returns the system's own text. POSIX
// rebuilds it from the argument vector: arguments separated by one blank, an argument that is
// empty or holds a blank or tab wrapped in double quotes.
std::string OwnCommandLine();
// The same as UTF-16. On POSIX, where arguments are bytes, each byte becomes the unit of the same
// value, so that keeping the low 8 bits of each unit gives the bytes back.
std::u16string OwnCommandLineWide();

// Writes the bytes to standard output unchanged and flushes; false when they could not all be
// written (for example a GUI program started without an output handle).
bool WriteStdout(std::string_view text);

}  // namespace platform

#endif  // UPDATER_PLATFORM_OWN_PROCESS_H_
