#ifndef UPDATER_UI_SHOW_ERROR_H_
#define UPDATER_UI_SHOW_ERROR_H_

#include <string>

// Whether the progress window is shown: failures then go to message boxes, otherwise to
// "updater.log". Set by the option reading of the run; main thread only.
extern bool windowMode;

// The title of every message box the updater shows.
extern const char16_t kMessageBoxTitle[];

// Tells the user about a failure: the system's message for the calling thread's last OS error
// (in the language of the texts, else the neutral one), a line feed, then `text`. In window mode
// this is a message box with an error icon, owned by the progress window when it exists;
// otherwise the message goes to "updater.log".
void ShowError(const std::u16string& text);

// The native handle of the progress window that owns message boxes, or null.
extern void* progressWindowHandle;

// Test seam: where window-mode messages go. Null is the platform's message box; a test sets its
// own sink (a modal box would wait for a user who is not there) and restores it with
// showErrorHooks = ShowErrorHooks().
using MessageBoxSink = void (*)(void* owner, const std::u16string& title,
                                const std::u16string& text);
struct ShowErrorHooks {
  MessageBoxSink message_box = nullptr;
};
extern ShowErrorHooks showErrorHooks;

#endif  // UPDATER_UI_SHOW_ERROR_H_
