#include "app/progress_run.h"

#include <atomic>
#include <thread>

#include "app/run_options.h"
#include "app/schedule.h"
#include "app/startup.h"
#include "app/update_run.h"
#include "net/transfer.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/own_process.h"
#include "platform/progress_window.h"
#include "ui/progress_tick.h"
#include "ui/show_error.h"
#include "ui/texts.h"
#include "update/updater.h"

namespace {

class EngineAdapter : public ui::ProgressEngine {
 public:
  explicit EngineAdapter(Updater* engine) : engine_(engine) {}
  bool step() override { return engine_->step(); }
  int32_t getStatus() override { return engine_->getStatus(); }
  std::u16string getMessage() override { return engine_->getMessage(); }
  int32_t getTotalBytes() override { return engine_->getTotalBytes(); }
  int32_t getDoneBytes() override { return engine_->getDoneBytes(); }
  uint32_t getElapsedTime() override { return engine_->getElapsedTime(); }
  int32_t getPacketsDone() override { return engine_->getPacketsDone(); }
  int32_t getPacketCount() override { return engine_->getPacketCount(); }
  int32_t getUpdateNumber() override { return engine_->getUpdateNumber(); }
  bool hasNoPackets() override { return engine_->hasNoPackets(); }
  String getFileName() override { return engine_->getFileName(); }
  String getVersionHash() override { return engine_->getVersionHash(); }
  int32_t getFirstPacketSize() override { return engine_->getFirstPacketSize(); }

 private:
  Updater* engine_;
};

class RunActions : public ui::ProgressActions {
 public:
  void ScheduleGame() override { ::ScheduleGame(); }
  void ScheduleRestart() override { ::ScheduleRestart(); }
  void SetVersionHash(const String& hash) override {
    if (watchdogServer != nullptr) watchdogServer->SetParameter("versionhash", hash);
  }
  void PrintStdout(const std::string& text) override { platform::WriteStdout(text); }
  void ShowErrorBox(const std::u16string& text) override {
    if (showErrorHooks.message_box != nullptr) {
      showErrorHooks.message_box(progressWindowHandle, kMessageBoxTitle, text);
    } else {
      platform::ShowMessageBox(progressWindowHandle, kMessageBoxTitle, text,
                               platform::MessageIcon::kError);
    }
  }
};

class WindowDisplay : public ui::ProgressDisplay {
 public:
  void SetStatusText(const std::u16string& text) override { platform::SetStatusText(text); }
  void SetInfoText(const std::u16string& text) override { platform::SetInfoText(text); }
  void SetButtonText(const std::u16string& text) override { platform::SetButtonText(text); }
  void InvalidateBar() override { platform::InvalidateBar(); }
  void StopTickTimer() override { platform::StopTickTimer(); }
  void Close() override { platform::CloseProgressWindow(); }
};

class WindowEvents : public platform::ProgressWindowEvents {
 public:
  explicit WindowEvents(ui::ProgressTick* tick) : tick_(tick) {}
  void OnTick() override { tick_->Tick(platform::TickCount()); }
  void OnWake() override { tick_->Wake(platform::TickCount()); }
  void OnButton() override { tick_->Button(); }
  int BarFillWidth(int inner_width) override { return tick_->BarFillWidth(inner_width); }
  int32_t ExitCode() override {
    exitCode = tick_->exit_code();
    return exitCode;
  }

 private:
  ui::ProgressTick* tick_;
};

// Wakes the window's loop at every change the transport reports, until told to stop. The wait
// is bounded so that the stop is seen within one period.
class TransportWaker {
 public:
  TransportWaker()
      : thread_([this] {
          net::TransferWatch watch;
          while (!stop_.load()) {
            if (watch.wait(100) && !stop_.load()) platform::WakeProgressWindow();
          }
        }) {}
  ~TransportWaker() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::optional<int32_t> RunProgressWindow() {
  if (!platform::RegisterProgressWindowClass() || !LoadTexts()) return std::nullopt;
  std::optional<EngineAdapter> engine;
  if (updater) engine.emplace(updater.get());
  RunActions actions;
  WindowDisplay display;
  ui::ProgressTick tick(engine ? &*engine : nullptr, &actions, &display, windowMode);
  WindowEvents events(&tick);
  exitCode = 2;
  if (!platform::CreateProgressWindow(kMessageBoxTitle, texts[TEXT_CHECKING_VERSION],
                                      texts[TEXT_SKIP], windowMode, &events)) {
    return std::nullopt;
  }
  progressWindowHandle = platform::ProgressWindowNativeHandle();
  int32_t code;
  {
    TransportWaker waker;
    code = platform::RunProgressLoop();
  }
  platform::CloseProgressWindow();
  progressWindowHandle = nullptr;
  return code;
}
