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

// When the window's ticks began: written by the loop's thread, read by the waker's. Ticks and
// transport changes draw stamps from one sequence, so the waker can tell whether a tick began
// after a change it saw.
struct TickRecord {
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint64_t> last_begin{0};  // the stamp of the last tick that ran; 0 before any
  std::atomic<uint32_t> last_start_ms{0};
  uint64_t Stamp() { return sequence.fetch_add(1) + 1; }
  void Began(uint64_t stamp, uint32_t now_ms) {
    last_start_ms.store(now_ms);
    last_begin.store(stamp);
  }
};

class WindowEvents : public platform::ProgressWindowEvents {
 public:
  WindowEvents(ui::ProgressTick* tick, TickRecord* record) : tick_(tick), record_(record) {}
  // Stamped before the tick runs, so that a change made during it asks for another one.
  void OnTick() override {
    const uint64_t stamp = record_->Stamp();
    const uint32_t now = platform::TickCount();
    record_->Began(stamp, now);
    tick_->Tick(now);
  }
  void OnWake() override {
    const uint64_t stamp = record_->Stamp();
    const uint32_t now = platform::TickCount();
    if (tick_->Wake(now)) record_->Began(stamp, now);
  }
  void OnButton() override { tick_->Button(); }
  int BarFillWidth(int inner_width) override { return tick_->BarFillWidth(inner_width); }
  int32_t ExitCode() override {
    exitCode = tick_->exit_code();
    return exitCode;
  }

 private:
  ui::ProgressTick* tick_;
  TickRecord* record_;
};

// Wakes the window's loop after every change the transport reports, until told to stop, so
// that the engine takes a finished exchange without waiting for the timer. The wait is bounded
// so that the stop is seen within one period.
//
// The tick refuses a wake that comes too soon after the previous tick began (its early-tick
// gap), and on a fast network a whole exchange ends within that gap of the tick that started
// it. So a change stays pending until a tick has begun after it: while none has, the loop is
// woken again as soon as the gap allows. The first tick is asked for at once, instead of one
// period after the window opened.
class TransportWaker {
 public:
  explicit TransportWaker(TickRecord* record) : record_(record), thread_([this] { Run(); }) {}
  ~TransportWaker() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void Run() {
    constexpr uint32_t kGap = ui::ProgressTick::kEarlyTickGapMs;
    net::TransferWatch watch;
    bool pending = true;
    uint64_t change = record_->Stamp();
    while (!stop_.load()) {
      uint32_t timeout = 100;
      if (pending && record_->last_begin.load() > change) pending = false;
      if (pending) {
        const uint32_t since = platform::TickCount() - record_->last_start_ms.load();
        if (record_->last_begin.load() == 0 || since >= kGap) {
          platform::WakeProgressWindow();
          timeout = kGap;  // looked at again if no tick follows (a wake the tick refused)
        } else {
          timeout = kGap - since;
        }
      }
      if (watch.wait(timeout)) {
        pending = true;
        change = record_->Stamp();
      }
    }
  }

  TickRecord* record_;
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
  TickRecord tick_record;
  WindowEvents events(&tick, &tick_record);
  exitCode = 2;
  if (!platform::CreateProgressWindow(kMessageBoxTitle, texts[TEXT_CHECKING_VERSION],
                                      texts[TEXT_SKIP], windowMode, &events)) {
    return std::nullopt;
  }
  progressWindowHandle = platform::ProgressWindowNativeHandle();
  int32_t code;
  {
    TransportWaker waker(&tick_record);
    code = platform::RunProgressLoop();
  }
  platform::CloseProgressWindow();
  progressWindowHandle = nullptr;
  return code;
}
