/*
 * Builds a failure message from the system text for the last OS error and the caller's text, and
 * sends it to a message box, a test sink or updater.log depending on the mode.
 */
#include "ui/show_error.h"

#include "log/log.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "ui/texts.h"

const char16_t kMessageBoxTitle[] = u"Orvelane Vantric Updater";
void* progressWindowHandle = nullptr;
bool windowMode = true;
ShowErrorHooks showErrorHooks;

void ShowError(const std::u16string& text) {
  // Read first, before the calls below can change the thread's last error.
  int code = platform::LastErrorCode();
  std::u16string message = platform::ErrorText(code, languageId) + u"\n" + text;
  if (windowMode) {
    if (showErrorHooks.message_box != nullptr) {
      showErrorHooks.message_box(progressWindowHandle, kMessageBoxTitle, message);
    } else {
      platform::ShowMessageBox(progressWindowHandle, kMessageBoxTitle, message,
                               platform::MessageIcon::kError);
    }
  } else {
    UpdaterLogW(message);
  }
}
