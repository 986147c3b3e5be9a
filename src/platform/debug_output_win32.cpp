/*
 * Widens each char16_t unit to wchar_t, giving OutputDebugStringW a terminated text.
 */
#include <windows.h>

#include "platform/debug_output.h"

namespace platform {

void DebugOutput(const std::u16string& text) {
  std::wstring wide(text.begin(), text.end());
  OutputDebugStringW(wide.c_str());
}

}  // namespace platform
