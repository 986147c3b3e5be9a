#include "app/check_api.h"

#include <string>

#include "app/startup.h"
#include "app/update_run.h"
#include "log/log.h"
#include "net/transfer.h"
#include "platform/module_runtime.h"
#include "ui/show_error.h"
#include "update/updater.h"

std::atomic<bool> cancelRequested{false};

int32_t RunCheckLoop(String* version_hash) {
  int32_t code = 2;
  bool decided = false;
  // Between steps the loop waits for the transport to report a change, 100 ms at most, instead
  // of sleeping a fixed time: a check ends as soon as its answer has arrived.
  net::TransferWatch watch;
  while (!cancelRequested.load(std::memory_order_relaxed) && updater) {
    decided = true;
    if (updater->step()) {
      code = updater->getStatus() == STATUS_OFFLINE ? 3 : 2;
      break;
    }
    switch (updater->getStatus()) {
      case STATUS_START:
      case STATUS_VERSION:
        decided = false;
        break;
      case STATUS_OFFLINE:
        UpdaterLog("offline");
        code = 3;
        break;
      case STATUS_PACKETS_CHOSEN:
        if (updater->hasNoPackets()) {
          UpdaterLog("up to date");
          *version_hash = updater->getVersionHash();
          code = 0;
        } else {
          UpdaterLog("new Paket");
          code = 1;
        }
        break;
      case STATUS_NEW_UPDATER:
        UpdaterLog("new Updater");
        code = 5;
        break;
      default:
        code = 2;
        break;
    }
    if (decided) break;
    if (!cancelRequested.load(std::memory_order_relaxed)) watch.wait(100);
  }
  // Written here, on the check's thread: the logs belong to one thread, and the canceller only
  // sets the flag.
  if (!decided && updater) UpdaterLog("cancel");
  exitCode = code;
  return code;
}

extern "C" bool CheckVersion(String& version_hash, const char* command_line) {
  // First of all: everything below may rely on the module's imports and constructors.
  if (!platform::EnsureModuleRuntime()) {
    exitCode = 4;
    return false;
  }
  cancelRequested.store(false, std::memory_order_relaxed);
  version_hash = String();
  exitCode = 2;
  windowMode = false;  // no window, no message box, nothing started at the end
  if (UpdateRun(String(command_line))) {
    RunCheckLoop(&version_hash);
  } else {
    exitCode = 4;
  }
  FinishRun();
  FreeRunOptions();
  UpdaterLog(String(("check " + std::to_string(exitCode)).c_str()));
  return exitCode == 0;
}

extern "C" void CancelCheckVersion() {
  // Nothing else: the flag is constant-initialised, so this needs no start-up of the module, and
  // the check itself logs "cancel" when it stops for it.
  cancelRequested.store(true, std::memory_order_relaxed);
}
