#include "platform/progress_window_posix.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/progress_window.h"

namespace platform {

ProgressDisplayHooks progressDisplayHooks;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTickPeriod(100);
constexpr int kBarCells = 20;

// The "window": what it shows and where. Main thread only.
struct Display {
  bool exists = false;
  ProgressWindowEvents* events = nullptr;
  bool visible = false;
  bool timer = false;
  bool terminal = false;
  int fd = 2;
  int redraw_interval_ms = 250;
  std::u16string status;
  std::u16string info;
  std::string shown;       // the last line written (terminal) or the texts it showed (plain)
  bool line_open = false;  // a terminal line without its line feed yet
  Clock::time_point last_draw;
  int32_t quit_code = 2;
};
Display display;

// Wake-ups come from other threads; only this part is shared.
std::mutex wake_mutex;
std::condition_variable wake_cv;
bool wake_enabled = false;
bool wake_pending = false;

void WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to show it: the update goes on regardless
    off += static_cast<size_t>(n);
  }
}

// The labels hold line feeds (the window shows two lines); a display line joins them.
std::string OneLine(const std::u16string& text) {
  std::u16string_view rest(text);
  // "checking version...\n" before the update number is known: no empty second line.
  while (!rest.empty() && (rest.back() == u'\n' || rest.back() == u'\r')) rest.remove_suffix(1);
  std::u16string joined;
  for (char16_t c : rest) {
    if (c == u'\n') {
      joined += u" | ";
    } else if (c != u'\r') {
      joined += c;
    }
  }
  std::string out;
  Utf16ToUtf8(joined, &out);
  return out;
}

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cuts a UTF-8 line to `columns` characters (counting code points, which is close enough for
// the texts shown here), so the in-place redraw never wraps.
std::string FitColumns(const std::string& line, int columns) {
  int count = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++count > columns) return line.substr(0, i);
  }
  return line;
}

std::string BarCells() {
  int fill = display.events != nullptr ? display.events->BarFillWidth(kBarCells) : -1;
  std::string bar = "[";
  for (int i = 0; i < kBarCells; ++i) bar += i < fill ? '#' : '-';
  return bar + "]";
}

// Shows the current texts. A terminal gets one line redrawn in place, at most once per
// redraw interval unless `force`; anything else gets a plain line whenever a text changed.
void Draw(bool force) {
  if (!display.visible) return;
  std::string status = OneLine(display.status);
  std::string info = OneLine(display.info);
  if (!display.terminal) {
    std::string texts = status + '\n' + info;
    if (texts == display.shown) return;
    display.shown = texts;
    std::string line = status;
    if (!info.empty()) line += " | " + info;
    int fill = display.events != nullptr ? display.events->BarFillWidth(100) : -1;
    if (fill >= 0) line += " (" + std::to_string(fill) + "%)";
    WriteAll(display.fd, line + "\n");
    return;
  }
  Clock::time_point now = Clock::now();
  if (!force && display.line_open &&
      now - display.last_draw < std::chrono::milliseconds(display.redraw_interval_ms)) {
    return;
  }
  std::string line = status + " " + BarCells();
  if (!info.empty()) line += " " + info;
  line = FitColumns(line, TerminalColumns(display.fd) - 1);
  if (line == display.shown && display.line_open) return;
  display.shown = line;
  display.last_draw = now;
  display.line_open = true;
  WriteAll(display.fd, "\r\x1b[K" + line);
}

}  // namespace

bool RegisterProgressWindowClass() { return true; }

bool CreateProgressWindow(const std::u16string& title, const std::u16string& status_text,
                          const std::u16string& button_text, bool visible,
                          ProgressWindowEvents* events) {
  (void)title;        // a terminal line has no title bar
  (void)button_text;  // nor a button
  display = Display();
  display.exists = true;
  display.events = events;
  display.visible = visible;
  display.timer = true;
  display.status = status_text;
  display.fd = progressDisplayHooks.fd;
  display.terminal = progressDisplayHooks.terminal < 0 ? ::isatty(display.fd) == 1
                                                       : progressDisplayHooks.terminal != 0;
  display.redraw_interval_ms = progressDisplayHooks.redraw_interval_ms;
  {
    std::lock_guard<std::mutex> lock(wake_mutex);
    wake_enabled = true;
    wake_pending = false;
  }
  Draw(true);
  return true;
}

void SetStatusText(const std::u16string& text) {
  if (display.exists) display.status = text;
}

void SetInfoText(const std::u16string& text) {
  if (display.exists) display.info = text;
}

void SetButtonText(const std::u16string& text) { (void)text; }

void InvalidateBar() {}  // the bar is drawn from the owner's fill at every redraw

void StopTickTimer() { display.timer = false; }

void CloseProgressWindow() {
  if (!display.exists) return;
  Draw(true);
  if (display.line_open) WriteAll(display.fd, "\n");
  display.line_open = false;
  display.exists = false;
  display.timer = false;
  {
    std::lock_guard<std::mutex> lock(wake_mutex);
    wake_enabled = false;
    wake_pending = false;
  }
  display.quit_code = display.events != nullptr ? display.events->ExitCode() : 2;
  display.events = nullptr;
}

int32_t RunProgressLoop() {
  if (!display.exists) return 2;
  Clock::time_point next = Clock::now() + kTickPeriod;
  while (display.exists) {
    bool woken = false;
    {
      std::unique_lock<std::mutex> lock(wake_mutex);
      wake_cv.wait_until(lock, next, [] { return wake_pending; });
      woken = wake_pending;
      wake_pending = false;
    }
    if (woken && display.exists) display.events->OnWake();
    Clock::time_point now = Clock::now();
    if (display.exists && now >= next) {
      // A late tick is not made up for: the cadence resumes from now.
      next = next + kTickPeriod > now ? next + kTickPeriod : now + kTickPeriod;
      if (display.timer) display.events->OnTick();
    }
    if (display.exists) Draw(false);
  }
  return display.quit_code;
}

void* ProgressWindowNativeHandle() { return nullptr; }

void WakeProgressWindow() {
  std::lock_guard<std::mutex> lock(wake_mutex);
  if (!wake_enabled) return;
  wake_pending = true;
  wake_cv.notify_one();
}

}  // namespace platform
