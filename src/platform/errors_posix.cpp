#include <errno.h>
#include <string.h>

#include "core/text.h"
#include "platform/errors.h"

namespace platform {

int LastErrorCode() { return errno; }

void SetLastErrorCode(int code) { errno = code; }

std::u16string ErrorText(int code, uint16_t /*language_id*/) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Utf8ToUtf16(text);
}

}  // namespace platform
