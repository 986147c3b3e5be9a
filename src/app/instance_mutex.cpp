/*
 * Holds this process's single-instance lock. AcquireInstanceMutex retries using the hooks' count,
 * pause and name. When it gives up, it logs the failure and, in window mode, also shows it in a
 * message box.
 */
#include "app/instance_mutex.h"

#include "log/log.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "ui/show_error.h"

platform::InstanceLock instanceMutex;
InstanceMutexHooks instanceMutexHooks;

bool AcquireInstanceMutex() {
  for (int attempt = 0; attempt < instanceMutexHooks.attempts; ++attempt) {
    if (instanceMutex.TryAcquire(instanceMutexHooks.name)) return true;
    // The pause follows every failed try, including the last one. With the defaults, 11 tries take
    // about 11 seconds before this gives up.
    platform::SleepMs(instanceMutexHooks.pause_ms);
  }
  const std::u16string text = u"Another Updater is still running. Exiting...";
  UpdaterLogW(text);
  if (windowMode) {
    if (showErrorHooks.message_box != nullptr) {
      showErrorHooks.message_box(nullptr, kMessageBoxTitle, text);
    } else {
      platform::ShowMessageBox(nullptr, kMessageBoxTitle, text, platform::MessageIcon::kNone);
    }
  }
  return false;
}

void ReleaseInstanceMutex() { instanceMutex.Release(); }
