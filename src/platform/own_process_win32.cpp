/*
 * Windows forms of the own-process functions: both command-line encodings come straight from the
 * system, and standard output is written through its handle.
 */
#include <windows.h>

#include "platform/own_process.h"

namespace platform {

std::string OwnCommandLine() {
  const char* line = GetCommandLineA();
  return line == nullptr ? std::string() : std::string(line);
}

std::u16string OwnCommandLineWide() {
  const wchar_t* line = GetCommandLineW();
  return line == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(line));
}

bool WriteStdout(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // Each WriteFile call takes at most 65536 bytes, which keeps the count within DWORD. For
    // example, 150000 bytes go as 65536, 65536 and 18928.
    DWORD chunk = static_cast<DWORD>(text.size() - done > 65536 ? 65536 : text.size() - done);
    if (!WriteFile(out, text.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace platform
