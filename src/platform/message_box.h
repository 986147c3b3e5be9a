#ifndef UPDATER_PLATFORM_MESSAGE_BOX_H_
#define UPDATER_PLATFORM_MESSAGE_BOX_H_

// Telling the user something that needs an answer. Windows shows a modal message box with an OK
// button (it blocks until the user closes it); POSIX, which has no such box, writes
// "title: text" to standard error as UTF-8.

#include <string>

namespace platform {

enum class MessageIcon { kNone, kError };

// `owner` is the window that owns the box (a native window handle), or null.
void ShowMessageBox(void* owner, const std::u16string& title, const std::u16string& text,
                    MessageIcon icon);

}  // namespace platform

#endif  // UPDATER_PLATFORM_MESSAGE_BOX_H_
