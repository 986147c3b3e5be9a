/*
 * Maps the error helpers onto GetLastError, SetLastError and FormatMessageW, whose
 * system-allocated message buffer is freed after copying.
 */
#include <windows.h>

#include "platform/errors.h"

namespace platform {

int LastErrorCode() { return static_cast<int>(GetLastError()); }

void SetLastErrorCode(int code) { SetLastError(static_cast<DWORD>(code)); }

std::u16string ErrorText(int code, uint16_t language_id) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), language_id,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When the requested language has no message, the first call returns 0, so the neutral language
  // is tried.
  if (length == 0 && language_id != 0) {
    length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::u16string text;
  if (length != 0 && buffer != nullptr) {
    // The text is copied before LocalFree, and the line break that system messages end with is
    // stripped.
    text.assign(reinterpret_cast<const char16_t*>(buffer), length);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

}  // namespace platform
