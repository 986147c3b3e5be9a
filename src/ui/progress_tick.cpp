/*
 * Runs the progress window's periodic logic. Tick steps the engine while a busy counter is held.
 * When the engine has ended, Tick calls Finish; otherwise it passes the status to HandleStatus,
 * which sets the exit code, calls the run's actions and closes the window as the mode requires.
 * ShowProgress refreshes the labels and the bar at most once per elapsed second. Wake is an extra
 * tick, allowed only kEarlyTickGapMs after the last tick. Finish, Button and CloseWindow set
 * stopped_, and after that no tick or wake does anything.
 */
#include "ui/progress_tick.h"

#include <algorithm>

#include "core/text.h"
#include "log/log.h"
#include "ui/texts.h"

namespace ui {

namespace {

// The engine's statuses (update/updater.h), which this layer may not include.
enum : int32_t {
  // Status numbers as the engine reports them; 0, 7 and any other value have no case here and take
  // the default branch of HandleStatus.
  kStatusOffline = 1,
  kStatusVersion = 2,
  kStatusPacketsChosen = 3,
  kStatusNewUpdater = 4,
  kStatusUpdaterSaved = 5,
  kStatusPacketLoading = 6,
  kStatusDone = 8,
  kStatusFailed = 9,
};

std::u16string Text(TextSlot slot) { return std::u16string(texts[slot]); }

std::u16string Number(int64_t n) { return WidenBytes(std::to_string(n)); }

bool ShowsProgress(int32_t status) {
  // The phases in which ShowProgress runs; moving from one of them to another does not write the
  // packet line again.
  return status == kStatusVersion || status == kStatusNewUpdater || status == kStatusPacketLoading;
}

}  // namespace

int BarFill(int inner_width, int32_t done, int32_t total) {
  // A non-positive total or width gives an empty bar, which also keeps the division below from
  // dividing by zero.
  if (total < 1 || inner_width <= 0) return 0;
  done = std::max<int32_t>(0, std::min(done, total));
  // Scaling changes the result: width 3000 with 2000000 of 3000999 becomes 2000 of 3000 and fills
  // 2000, not 1999.
  if (done > 1000000 && total > 1000000) {
    done /= 1000;
    total /= 1000;
  }
  return static_cast<int>(static_cast<int64_t>(inner_width) * done / total);
}

std::u16string ProgressInfoText(int32_t done, int32_t total, uint32_t elapsed_ms) {
  int64_t second = elapsed_ms / 1000;
  int64_t all = std::max<int32_t>(total, 0);
  // Remaining seconds are the projected total time minus the elapsed time, plus one; with nothing
  // done, the elapsed time is shown. Example: 1 of 100 bytes after 3 s gives 300 - 3 + 1 = 298,
  // shown as 4:58.
  int64_t r = done > 0 ? second * all / done - second + 1 : second;
  if (r < 0) r = 0;
  // The divisor is at least one second, so during the first second the rate equals the bytes done.
  int64_t rate = done / std::max<int64_t>(1, second);
  std::u16string text = Text(TEXT_REMAIN) + u" " + Number(r / 60) + u":";
  if (r % 60 < 10) text += u"0";
  text += Number(r % 60) + u"\n" + Number(done / 1024) + u" KB, ";
  text += rate <= 2000 ? Number(rate) + u" B/s" : Number(rate / 1024) + u" KB/s";
  return text;
}

ProgressTick::ProgressTick(ProgressEngine* engine, ProgressActions* actions,
                           ProgressDisplay* display, bool window_mode)
    : engine_(engine), actions_(actions), display_(display), window_mode_(window_mode) {}

bool ProgressTick::Wake(uint32_t now_ms) {
  if (stopped_ || timerBusy_ > 0 || engine_ == nullptr) return false;
  // The gap runs from the start of the last tick of either kind and is computed in unsigned
  // arithmetic, so a wrapped tick count still gives the right difference; after a tick at 1000, a
  // wake at 1019 is refused and one at 1020 runs.
  if (ticked_ && now_ms - last_tick_ms_ < kEarlyTickGapMs) return false;
  Tick(now_ms);
  return true;
}

void ProgressTick::Tick(uint32_t now_ms) {
  // A positive timerBusy_ means this call came from the message loop of a box that the running
  // tick opened; it returns without stepping the engine.
  if (stopped_ || timerBusy_ > 0 || engine_ == nullptr) return;
  ticked_ = true;
  last_tick_ms_ = now_ms;
  ++timerBusy_;
  if (engine_->step()) {
    Finish();
    --timerBusy_;
    return;  // previousState stays: the window is gone
  }
  int32_t status = engine_->getStatus();
  bool changed = status != previousState_;
  if (changed) UpdaterLog(String(("state " + std::to_string(status)).c_str()));
  HandleStatus(status, changed);
  // Stored only after HandleStatus, because ShowProgress reads the old value to detect a newly
  // entered phase.
  previousState_ = status;
  --timerBusy_;
}

void ProgressTick::Finish() {
  display_->StopTickTimer();
  stopped_ = true;
  std::u16string message = engine_->getMessage();
  if (!message.empty()) ReportFailure(message);
  if (window_mode_) {
    actions_->ScheduleGame();
  } else {
    // Only check mode picks the code here: 3 when offline, else 2; window mode keeps the code that
    // earlier ticks set.
    exit_code_ = engine_->getStatus() == kStatusOffline ? 3 : 2;
  }
  display_->SetButtonText(Text(TEXT_PLAY));
  CloseWindow();
}

void ProgressTick::ReportFailure(const std::u16string& message) {
  std::u16string text = Text(TEXT_ERROR) + u"\n" + message;
  if (window_mode_) {
    actions_->ShowErrorBox(text);
  } else {
    UpdaterLogW(text);
  }
}

// Runs on every tick, and `changed` is true only on the first tick of a status; the done and
// failed cases act on that tick alone but set the exit code each time.
void ProgressTick::HandleStatus(int32_t status, bool changed) {
  switch (status) {
    case kStatusOffline:
      exit_code_ = 3;
      if (window_mode_) actions_->ScheduleGame();
      CloseWindow();
      return;
    case kStatusVersion:
      if (window_mode_) ShowProgress(status);
      return;
    case kStatusPacketsChosen:
      // Window mode waits for the loading phase. Check mode ends here with 1 when packets are
      // pending; otherwise it prints the version hash and ends with 0.
      if (window_mode_) return;
      if (engine_->getPacketCount() > 0) {
        exit_code_ = 1;
      } else {
        String hash = engine_->getVersionHash();
        // One line, as every line this program prints.
        actions_->PrintStdout(std::string(hash.view()) + "\n");
        actions_->SetVersionHash(hash);
        exit_code_ = 0;
      }
      CloseWindow();
      return;
    case kStatusNewUpdater:
      if (changed) display_->SetStatusText(Text(TEXT_NEW_UPDATER));
      if (window_mode_) {
        ShowProgress(status);
      } else {
        exit_code_ = 5;
        CloseWindow();
      }
      return;
    case kStatusUpdaterSaved:
      exit_code_ = 2;
      actions_->ScheduleRestart();
      CloseWindow();
      return;
    case kStatusPacketLoading:
      if (window_mode_) {
        ShowProgress(status);
      } else {
        exit_code_ = 2;
        CloseWindow();
      }
      return;
    case kStatusDone:
      exit_code_ = 2;
      if (!changed) return;
      {
        String hash = engine_->getVersionHash();
        actions_->PrintStdout("set versionhash " + std::string(hash.view()) + "\n");
        actions_->SetVersionHash(hash);
      }
      if (window_mode_) actions_->ScheduleGame();
      CloseWindow();
      return;
    case kStatusFailed:
      exit_code_ = 2;
      if (!changed) return;
      ReportFailure(engine_->getMessage());
      if (window_mode_) actions_->ScheduleGame();
      CloseWindow();
      return;
    // For status 0, status 7 and unknown ones, the window keeps waiting, while check mode closes
    // with code 2.
    default:  // start, a packet applied, anything unknown
      if (window_mode_) return;
      exit_code_ = 2;
      CloseWindow();
      return;
  }
}

void ProgressTick::ShowProgress(int32_t status) {
  // The packet line is written when a progress phase is entered from another status and the engine
  // has packets; the packet number is 1-based, so 0 packets done shows 1.
  if (!ShowsProgress(previousState_) && !engine_->hasNoPackets()) {
    std::u16string text = Text(TEXT_PACKETS) + u" " + Number(engine_->getPacketCount()) + u", " +
                          Number(engine_->getTotalBytes() / 1024) + u" KB\n" +
                          Number(int64_t{engine_->getPacketsDone()} + 1) + u", " +
                          WidenBytes(engine_->getFileName().view()) + u", " +
                          Number(engine_->getFirstPacketSize() / 1024) + u" KB";
    display_->SetStatusText(text);
  }
  if (status == kStatusVersion) {
    std::u16string text = Text(TEXT_CHECKING_VERSION) + u"\n";
    if (engine_->getUpdateNumber() > 0) text += Number(engine_->getUpdateNumber());
    display_->SetStatusText(text);
  }
  int32_t done = engine_->getDoneBytes();
  int32_t total = engine_->getTotalBytes();
  uint32_t elapsed = engine_->getElapsedTime();
  uint32_t second = elapsed / 1000;
  // The text and the bar change at most once per elapsed second.
  if (second == lastShownSecond_) return;
  // lastShownSecond_ starts at 0, so nothing is shown during the first elapsed second.
  lastShownSecond_ = second;
  display_->SetInfoText(ProgressInfoText(done, total, elapsed));
  display_->InvalidateBar();
}

void ProgressTick::Button() {
  display_->StopTickTimer();
  stopped_ = true;
  actions_->ScheduleGame();
  CloseWindow();
}

void ProgressTick::CloseWindow() {
  stopped_ = true;  // the timer dies with the window
  display_->Close();
}

int ProgressTick::BarFillWidth(int inner_width) {
  if (engine_ == nullptr) return -1;
  return BarFill(inner_width, engine_->getDoneBytes(), engine_->getTotalBytes());
}

}  // namespace ui
