/*
 * Writes the message as one UTF-8 line, "title: text", to standard error. The owner and icon have
 * no use here.
 */
#include <cstdio>

#include "core/text.h"
#include "platform/message_box.h"

namespace platform {

void ShowMessageBox(void* /*owner*/, const std::u16string& title, const std::u16string& text,
                    MessageIcon /*icon*/) {
  std::string line;
  Utf16ToUtf8(title + u": " + text + u"\n", &line);
  // The flush ensures the line is written out before the function returns.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
