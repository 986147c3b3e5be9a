#ifndef UPDATER_UI_PROGRESS_TICK_H_
#define UPDATER_UI_PROGRESS_TICK_H_

// Everything a tick of the progress window decides, free of any platform: it steps the update
// engine, reads its status and counters, says what the labels and the bar show, picks the exit
// code and records what is to be started when the run ends. The engine, the run's actions and
// the window are reached through the three interfaces below, so the app wires the real ones and
// tests fakes. Main thread only; the interfaces' objects must outlive the ProgressTick.

#include <cstdint>
#include <string>

#include "core/string.h"

namespace ui {

// The update engine as the tick sees it (the app adapts the Updater to it).
class ProgressEngine {
 public:
  virtual ~ProgressEngine() = default;
  // One step; true when the update has ended and the tick must finish the window now.
  virtual bool step() = 0;
  virtual int32_t getStatus() = 0;
  virtual std::u16string getMessage() = 0;
  virtual int32_t getTotalBytes() = 0;
  virtual int32_t getDoneBytes() = 0;
  // Milliseconds since the engine started.
  virtual uint32_t getElapsedTime() = 0;
  virtual int32_t getPacketsDone() = 0;
  virtual int32_t getPacketCount() = 0;
  virtual int32_t getUpdateNumber() = 0;
  virtual bool hasNoPackets() = 0;
  virtual String getFileName() = 0;
  virtual String getVersionHash() = 0;
  // Announced size in bytes of the packet being fetched (0 when none is known).
  virtual int32_t getFirstPacketSize() = 0;
};

// What the run does on the tick's behalf (the app: schedule, the watchdog server, stdout, the
// message box owned by the window).
class ProgressActions {
 public:
  virtual ~ProgressActions() = default;
  virtual void ScheduleGame() = 0;
  virtual void ScheduleRestart() = 0;
  // The "versionhash" parameter of the watchdog server, for a child that asks.
  virtual void SetVersionHash(const String& hash) = 0;
  virtual void PrintStdout(const std::string& text) = 0;
  // A modal error box owned by the window. On Windows it runs its own message loop, so further
  // ticks may arrive while it is open.
  virtual void ShowErrorBox(const std::u16string& text) = 0;
};

// The window as the tick drives it (the app forwards to platform/progress_window.h).
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void SetStatusText(const std::u16string& text) = 0;
  virtual void SetInfoText(const std::u16string& text) = 0;
  virtual void SetButtonText(const std::u16string& text) = 0;
  virtual void InvalidateBar() = 0;
  virtual void StopTickTimer() = 0;
  // Destroys the window; its destruction ends the loop with exit_code().
  virtual void Close() = 0;
};

// Width of the filled part of a bar `inner_width` pixels wide for `done` of `total` bytes: empty
// when total < 1, full (never more) when done > total; both above 1 000 000 are divided by 1000
// first so that the product stays small, and the result truncates like the window's integer
// arithmetic.
int BarFill(int inner_width, int32_t done, int32_t total);

// The info label's text for `done` of `total` bytes after `elapsed_ms`: remaining time as m:ss
// and the rate (bytes per second up to 2000, else KB/s).
std::u16string ProgressInfoText(int32_t done, int32_t total, uint32_t elapsed_ms);

class ProgressTick {
 public:
  // Early ticks (OnWake) run only when the previous tick began at least this long ago: at most
  // five a 100 ms period on top of the timer's, so a burst of transport changes cannot starve
  // the window.
  static constexpr uint32_t kEarlyTickGapMs = 20;

  // `engine` may be null (no Updater: ticks do nothing and the bar shows only its edge).
  // `window_mode` false is the hidden window of check mode.
  ProgressTick(ProgressEngine* engine, ProgressActions* actions, ProgressDisplay* display,
               bool window_mode);

  // Timer 2: one full tick. `now_ms` is a tick count, used only for the early-tick budget.
  void Tick(uint32_t now_ms);
  // The transport reported a change: a full tick at once when the budget allows. True when it
  // ticked.
  bool Wake(uint32_t now_ms);
  // The action button: the update is abandoned, the game scheduled, the window closed.
  void Button();
  // The bar's fill for the window's paint; negative without an engine (only the edge is drawn).
  int BarFillWidth(int inner_width);

  int32_t exit_code() const { return exit_code_; }

 private:
  void HandleStatus(int32_t status, bool changed);
  void ShowProgress(int32_t status);
  void Finish();  // the engine ended: step returned true
  void ReportFailure(const std::u16string& message);
  void CloseWindow();

  ProgressEngine* engine_;
  ProgressActions* actions_;
  ProgressDisplay* display_;
  bool window_mode_;
  // A tick is handled only when no earlier one is still running (a message box it opened).
  int32_t timerBusy_ = 0;
  int32_t previousState_ = 1;
  uint32_t lastShownSecond_ = 0;
  int32_t exit_code_ = 2;
  bool stopped_ = false;  // the timer was stopped: no further tick of any kind
  bool ticked_ = false;
  uint32_t last_tick_ms_ = 0;
};

}  // namespace ui

#endif  // UPDATER_UI_PROGRESS_TICK_H_
