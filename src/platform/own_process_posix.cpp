/*
 * Supplies the running process's command line and a standard-output writer on POSIX. The line is
 * rebuilt from /proc/self/cmdline, and the wide form widens those same bytes one per unit.
 */
#include <unistd.h>

#include "core/text.h"
#include "platform/files.h"
#include "platform/own_process.h"

namespace platform {

std::string OwnCommandLine() {
  std::string raw;
  // /proc files report size 0, so they are read in pieces.
  File file = File::Open("/proc/self/cmdline", "rb");
  if (file.is_open()) {
    char buffer[4096];
    size_t n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0) raw.append(buffer, n);
  }
  std::string line;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // A final argument without its terminating zero runs to the end of the data.
    if (end == std::string::npos) end = raw.size();
    std::string argument = raw.substr(start, end - start);
    if (!line.empty()) line += ' ';
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos) {
      line += '"' + argument + '"';
    } else {
      line += argument;
    }
    start = end + 1;
  }
  return line;
}

std::u16string OwnCommandLineWide() { return WidenBytes(OwnCommandLine()); }

bool WriteStdout(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    // A zero or negative result, including an interrupted write, ends with false; a short write
    // just loops on.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
