/*
 * Shows a modal OK box through MessageBoxW and adds the error icon only for MessageIcon::kError.
 */
#include <windows.h>

#include "platform/message_box.h"

namespace platform {

void ShowMessageBox(void* owner, const std::u16string& title, const std::u16string& text,
                    MessageIcon icon) {
  UINT type = MB_OK | (icon == MessageIcon::kError ? MB_ICONERROR : 0);
  // The UTF-16 strings are passed as wchar_t, which is 16 bits on Windows. MessageBoxW takes the
  // text before the caption.
  MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(title.c_str()), type);
}

}  // namespace platform
