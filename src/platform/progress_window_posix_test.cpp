#include "platform/progress_window_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/progress_window.h"

namespace platform {
namespace {

struct ScriptedEvents : ProgressWindowEvents {
  std::function<void(int)> on_tick;
  int ticks = 0;
  int wakes = 0;
  void OnTick() override {
    ++ticks;
    if (on_tick) on_tick(ticks);
  }
  void OnWake() override {
    ++wakes;
    CloseProgressWindow();
  }
  void OnButton() override {}
  int BarFillWidth(int inner_width) override { return inner_width / 2; }
  int32_t ExitCode() override { return 7; }
};

class ProgressDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open("display.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    progressDisplayHooks = ProgressDisplayHooks();
    ::close(fd_);
  }
  std::string Shown() {
    std::string text;
    ReadWholeFile("display.txt", &text);
    return text;
  }
  // Three texts, then a tick that changes nothing, then the window closes.
  void Script(ScriptedEvents* events) {
    events->on_tick = [](int n) {
      if (n == 1) SetStatusText(u"packets 2, 10 KB\n1, r2_patch.oxa, 5 KB");
      if (n == 2) SetInfoText(u"remain 0:04\n5 KB, 5 KB/s");
      if (n == 4) CloseProgressWindow();
    };
  }
  int fd_ = -1;
};

TEST_F(ProgressDisplayTest, PlainLinesOnlyWhenATextChanges) {
  progressDisplayHooks.fd = fd_;
  progressDisplayHooks.terminal = 0;
  ScriptedEvents events;
  Script(&events);
  ASSERT_TRUE(CreateProgressWindow(u"title", u"checking version...", u"skip", true, &events));
  EXPECT_EQ(RunProgressLoop(), 7);
  EXPECT_EQ(events.ticks, 4);
  EXPECT_EQ(Shown(),
            "checking version... (50%)\n"
            "packets 2, 10 KB | 1, r2_patch.oxa, 5 KB (50%)\n"
            "packets 2, 10 KB | 1, r2_patch.oxa, 5 KB | remain 0:04 | 5 KB, 5 KB/s (50%)\n");
  EXPECT_EQ(RunProgressLoop(), 2);  // no window any more
}

TEST_F(ProgressDisplayTest, TerminalRedrawsOneLineInPlace) {
  progressDisplayHooks.fd = fd_;
  progressDisplayHooks.terminal = 1;
  progressDisplayHooks.redraw_interval_ms = 0;
  ScriptedEvents events;
  Script(&events);
  ASSERT_TRUE(CreateProgressWindow(u"title", u"checking version...", u"skip", true, &events));
  EXPECT_EQ(RunProgressLoop(), 7);
  std::string shown = Shown();
  EXPECT_EQ(shown.rfind("\r\x1b[Kchecking version... [##########----------]", 0), 0u) << shown;
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;  // one line, ended at the close
  // The last state, cut to the width of a terminal (80 columns when it cannot be asked) less
  // one, so that the line never wraps.
  std::string full =
      "packets 2, 10 KB | 1, r2_patch.oxa, 5 KB [##########----------] remain 0:04 | 5 KB, 5 KB/s";
  EXPECT_EQ(shown.substr(shown.rfind("\r\x1b[K") + 4), full.substr(0, 79) + "\n");
}

TEST_F(ProgressDisplayTest, HiddenShowsNothingAndAWakeReachesTheLoop) {
  progressDisplayHooks.fd = fd_;
  progressDisplayHooks.terminal = 0;
  ScriptedEvents events;
  events.on_tick = [](int n) {
    if (n == 50) CloseProgressWindow();  // only if the wake-up never arrives
  };
  ASSERT_TRUE(CreateProgressWindow(u"title", u"checking version...", u"skip", false, &events));
  std::thread waker([] { WakeProgressWindow(); });
  EXPECT_EQ(RunProgressLoop(), 7);
  waker.join();
  EXPECT_EQ(events.wakes, 1);
  EXPECT_LT(events.ticks, 50);
  EXPECT_EQ(Shown(), "");
  WakeProgressWindow();  // no window: nothing happens
}

}  // namespace
}  // namespace platform
