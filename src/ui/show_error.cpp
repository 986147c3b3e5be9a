#include "ui/show_error.h"

#include "log/log.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "ui/texts.h"

const char16_t kMessageBoxTitle[] = u"Orvelane Vantric Updater";
void* progressWindowHandle = nullptr;
bool windowMode = true;

namespace {

void PlatformBox(void* owner, const std::u16string& title, const std::u16string& text) {
  platform::ShowMessageBox(owner, title, text, platform::MessageIcon::kError);
}

MessageBoxSink messageBoxSink = PlatformBox;

}  // namespace

void SetMessageBoxSinkForTesting(MessageBoxSink sink) {
  messageBoxSink = sink != nullptr ? sink : PlatformBox;
}

void ShowError(const std::u16string& text) {
  int code = platform::LastErrorCode();
  std::u16string message = platform::ErrorText(code, languageId) + u"\n" + text;
  if (windowMode) {
    messageBoxSink(progressWindowHandle, kMessageBoxTitle, message);
  } else {
    UpdaterLogW(message);
  }
}
