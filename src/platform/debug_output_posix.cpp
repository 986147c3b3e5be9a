/*
 * Reads the switch on every call, then converts the text to UTF-8 and flushes standard error so it
 * shows at once.
 */
#include <cstdio>
#include <cstdlib>

#include "core/text.h"
#include "platform/debug_output.h"

namespace platform {

void DebugOutput(const std::u16string& text) {
  const char* wanted = std::getenv("UPDATER_DEBUG_OUTPUT");
  if (wanted == nullptr || *wanted == '\0') return;
  std::string utf8;
  Utf16ToUtf8(text, &utf8);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
