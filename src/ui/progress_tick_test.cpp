/*
 * Checks ProgressTick against a FakeEngine, whose getters return public fields, and a Recorder,
 * which serves as both actions and display and logs each call as a short event string. Each test
 * sets engine fields, ticks at chosen times and compares the joined events, the exit code or the
 * engine's step count. The fixture resets the texts, so expected strings use the English key
 * texts. BarFill and ProgressInfoText are checked as plain functions against tables of worked
 * cases.
 */
#include "ui/progress_tick.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "ui/texts.h"

namespace ui {
namespace {

struct FakeEngine : ProgressEngine {
  // True makes step report the end, which sends the tick into Finish.
  bool ended = false;
  int32_t status = 0;
  std::u16string message;
  int32_t total = 1;
  int32_t done = 0;
  uint32_t elapsed = 0;
  int32_t packets_done = 0;
  int32_t packet_count = 0;
  int32_t update_number = 0;
  // True keeps the packet line out of ShowProgress unless a test clears it.
  bool no_packets = true;
  String file_name;
  // The hash that the print= and hash= events expect.
  String version_hash{"abc"};
  int32_t first_size = 0;
  // Counts calls to step, so a test can prove that a tick was skipped.
  int steps = 0;

  bool step() override {
    ++steps;
    return ended;
  }
  int32_t getStatus() override { return status; }
  std::u16string getMessage() override { return message; }
  int32_t getTotalBytes() override { return total; }
  int32_t getDoneBytes() override { return done; }
  uint32_t getElapsedTime() override { return elapsed; }
  int32_t getPacketsDone() override { return packets_done; }
  int32_t getPacketCount() override { return packet_count; }
  int32_t getUpdateNumber() override { return update_number; }
  bool hasNoPackets() override { return no_packets; }
  String getFileName() override { return file_name; }
  String getVersionHash() override { return version_hash; }
  int32_t getFirstPacketSize() override { return first_size; }
};

// Records what the tick asked of the run and of the window, in order, as one text.
struct Recorder : ProgressActions, ProgressDisplay {
  std::vector<std::string> events;
  // Called from inside ShowErrorBox, standing in for the ticks that a modal box's own message loop
  // delivers.
  std::function<void()> during_box;

  void Add(const std::string& e) { events.push_back(e); }
  void ScheduleGame() override { Add("game"); }
  void ScheduleRestart() override { Add("restart"); }
  void SetVersionHash(const String& hash) override { Add("hash=" + std::string(hash.view())); }
  void PrintStdout(const std::string& text) override { Add("print=" + text); }
  void ShowErrorBox(const std::u16string& text) override {
    Add("box=" + NarrowUnits(text));
    if (during_box) during_box();
  }
  void SetStatusText(const std::u16string& text) override { Add("status=" + NarrowUnits(text)); }
  void SetInfoText(const std::u16string& text) override { Add("info=" + NarrowUnits(text)); }
  void SetButtonText(const std::u16string& text) override { Add("button=" + NarrowUnits(text)); }
  void InvalidateBar() override { Add("bar"); }
  void StopTickTimer() override { Add("stop"); }
  void Close() override { Add("close"); }

  std::string Joined() const {
    std::string all;
    // Events are joined by single spaces; no events give the empty string.
    for (const std::string& e : events) all += (all.empty() ? "" : " ") + e;
    return all;
  }
};

class ProgressTickTest : public ::testing::Test {
 protected:
  // Restores the English key texts, which every expected event text uses.
  void SetUp() override { ResetTexts(); }
  void TearDown() override { ResetTexts(); }
  FakeEngine engine;
  Recorder rec;
};

// One tick after the initial state (previousState 1) for every status, in both modes.
TEST_F(ProgressTickTest, StatusTableInBothModes) {
  struct Case {
    bool window;
    int32_t status;
    int32_t packet_count;
    int32_t code;
    // Events joined by spaces; an empty string means the tick called nothing.
    const char* events;
  } cases[] = {
      {true, 1, 0, 3, "game close"},
      {true, 2, 0, 2, "status=checking version...\n"},
      {true, 3, 2, 2, ""},
      {true, 4, 0, 2, "status=new updater"},
      {true, 5, 0, 2, "restart close"},
      {true, 6, 0, 2, ""},
      {true, 7, 0, 2, ""},
      {true, 0, 0, 2, ""},
      {true, 8, 0, 2, "print=set versionhash abc\n hash=abc game close"},
      {true, 9, 0, 2, "box=error\nbroken game close"},
      {false, 1, 0, 3, "close"},
      {false, 2, 0, 2, ""},
      {false, 3, 2, 1, "close"},
      {false, 3, 0, 0, "print=abc\n hash=abc close"},
      {false, 4, 0, 5, "status=new updater close"},
      {false, 5, 0, 2, "restart close"},
      {false, 6, 0, 2, "close"},
      {false, 7, 0, 2, "close"},
      {false, 0, 0, 2, "close"},
      {false, 42, 0, 2, "close"},
      {false, 8, 0, 2, "print=set versionhash abc\n hash=abc close"},
      {false, 9, 0, 2, "close"},  // the message goes to updater.log
  };
  // Each case gets a fresh engine and tick, so previousState_ is 1 and every status other than 1
  // counts as changed.
  for (const Case& c : cases) {
    FakeEngine e;
    e.status = c.status;
    e.packet_count = c.packet_count;
    e.message = u"broken";
    Recorder r;
    ProgressTick tick(&e, &r, &r, c.window);
    tick.Tick(0);
    EXPECT_EQ(r.Joined(), c.events) << "status " << c.status << " window " << c.window;
    EXPECT_EQ(tick.exit_code(), c.code) << "status " << c.status << " window " << c.window;
  }
}

// Statuses 4, 8 and 9 act on the change only; the exit code is set on every tick.
TEST_F(ProgressTickTest, RepeatedStatusActsOnceOnly) {
  engine.status = 2;
  ProgressTick tick(&engine, &rec, &rec, true);
  tick.Tick(0);
  engine.status = 4;
  tick.Tick(100);
  rec.events.clear();
  // The third tick repeats status 4, so the text is not set again, and ShowProgress adds nothing
  // because elapsed stays 0.
  tick.Tick(200);
  EXPECT_EQ(rec.Joined(), "");  // no second "new updater" text
}

TEST_F(ProgressTickTest, EngineEndingFinishesTheWindow) {
  struct Case {
    bool window;
    int32_t status;
    const char* message;
    int32_t code;
    const char* events;
  } cases[] = {
      {true, 9, "no data", 2, "stop box=error\nno data game button=play close"},
      {true, 1, "", 2, "stop game button=play close"},
      {false, 1, "", 3, "stop button=play close"},
      {false, 9, "no data", 2, "stop button=play close"},
  };
  for (const Case& c : cases) {
    FakeEngine e;
    e.ended = true;
    e.status = c.status;
    e.message = WidenBytes(c.message);
    Recorder r;
    ProgressTick tick(&e, &r, &r, c.window);
    tick.Tick(0);
    EXPECT_EQ(r.Joined(), c.events) << c.status << " " << c.window;
    EXPECT_EQ(tick.exit_code(), c.code) << c.status << " " << c.window;
    // Finish set stopped_, so this tick returns before stepping.
    tick.Tick(100);  // the timer is gone
    EXPECT_EQ(e.steps, 1);
  }
}

TEST_F(ProgressTickTest, ProgressTextsOncePerElapsedSecond) {
  engine.status = 6;
  engine.no_packets = false;
  engine.packet_count = 3;
  engine.total = 200 * 1024;
  engine.file_name = String("r2_patch.oxa");
  engine.first_size = 100 * 1024;
  engine.elapsed = 999;  // the first second shows no time and no rate
  ProgressTick tick(&engine, &rec, &rec, true);
  tick.Tick(0);
  // The previous status 1 is no progress phase, so the packet line is written with packet 0 + 1 =
  // 1; elapsed 999 ms is second 0, equal to the initial lastShownSecond_, so no info text appears.
  EXPECT_EQ(rec.Joined(), "status=packets 3, 200 KB\n1, r2_patch.oxa, 100 KB");

  rec.events.clear();
  engine.elapsed = 1500;
  engine.done = 50 * 1024;
  tick.Tick(100);  // same phase: no packet line again
  // In second 1, 1 * 204800 / 51200 - 1 + 1 gives 4 s remaining, and 51200 B/s is shown as 50
  // KB/s.
  EXPECT_EQ(rec.Joined(), "info=remain 0:04\n50 KB, 50 KB/s bar");

  rec.events.clear();
  engine.elapsed = 1900;
  engine.done = 60 * 1024;
  tick.Tick(200);
  EXPECT_EQ(rec.Joined(), "");  // still second 1

  rec.events.clear();
  engine.status = 2;  // the version phase names the update number
  engine.update_number = 7;
  // Status 6 was a progress phase, so no packet line is written; elapsed 1900 ms is still second
  // 1, so only the status text changes.
  tick.Tick(300);
  EXPECT_EQ(rec.Joined(), "status=checking version...\n7");
}

TEST_F(ProgressTickTest, InfoText) {
  // In the last case, 3000 s times 2000000000 bytes needs the 64-bit product in ProgressInfoText.
  struct Case {
    int32_t done, total;
    uint32_t elapsed;
    const char* text;
  } cases[] = {
      {0, 100, 65000, "remain 1:05\n0 KB, 0 B/s"},
      {0, 100, 600000, "remain 10:00\n0 KB, 0 B/s"},
      {2000, 2000, 1000, "remain 0:01\n1 KB, 2000 B/s"},
      {2001, 2001, 1000, "remain 0:01\n1 KB, 1 KB/s"},
      {1000, 100, 10000, "remain 0:00\n0 KB, 100 B/s"},  // done > total: never negative
      {1, 100, 3000, "remain 4:58\n0 KB, 0 B/s"},        // 3*100/1 - 3 + 1
      {1, 2000000000, 3000000, "remain 99999999950:01\n0 KB, 0 B/s"},  // 64-bit product
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NarrowUnits(ProgressInfoText(c.done, c.total, c.elapsed)), c.text)
        << c.done << "/" << c.total << " after " << c.elapsed;
  }
}

TEST_F(ProgressTickTest, BarFill) {
  // {300, 1000000, 3000000} is not scaled, since scaling needs both values above 1000000; the last
  // case scales to 2000000 of 2100000, giving 952.
  struct Case {
    int width;
    int32_t done, total;
    int fill;
  } cases[] = {
      {200, 0, 0, 0},
      {200, 50, 100, 100},
      {200, 150, 100, 200},
      {200, 5, -1, 0},
      {200, 1, 3, 66},
      {300, 1000000, 3000000, 100},
      // Above 1 000 000 both are divided by 1000 first: 2000 * 3000 / 3000, where the unscaled
      // 3000 * 2000000 / 3000999 would give 1999.
      {3000, 2000000, 3000999, 2000},
      // Unscaled, width * done would overflow 32 bits.
      {1000, 2000000000, 2100000000, 952},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BarFill(c.width, c.done, c.total), c.fill) << c.done << "/" << c.total;
  }
  // Without an engine the fill is negative; with one it is BarFill of the engine's counters, so 30
  // of 60 on width 100 fills 50.
  ProgressTick without(nullptr, &rec, &rec, true);
  EXPECT_LT(without.BarFillWidth(100), 0);
  engine.done = 30;
  engine.total = 60;
  ProgressTick with(&engine, &rec, &rec, true);
  EXPECT_EQ(with.BarFillWidth(100), 50);
}

// A message box runs its own message loop on Windows: the ticks it delivers must not step the
// engine again, and the window closes once the box is gone.
TEST_F(ProgressTickTest, TicksDuringAMessageBoxDoNothing) {
  engine.status = 9;
  engine.message = u"broken";
  ProgressTick tick(&engine, &rec, &rec, true);
  // Tick and Wake find the busy counter held and return without stepping the engine.
  rec.during_box = [&] {
    tick.Tick(100);
    tick.Wake(200);
    tick.Button();  // cannot happen (the box disables its owner), but must not re-enter
  };
  tick.Tick(0);
  EXPECT_EQ(engine.steps, 1);
  // The failed-status branch still schedules the game and closes the window after the box returns.
  EXPECT_EQ(rec.events.back(), "close");
}

TEST_F(ProgressTickTest, ButtonAbandonsTheUpdate) {
  engine.status = 6;
  ProgressTick tick(&engine, &rec, &rec, true);
  tick.Tick(0);
  rec.events.clear();
  tick.Button();
  EXPECT_EQ(rec.Joined(), "stop game close");
  // Button does not touch the exit code, which stays at the default 2.
  EXPECT_EQ(tick.exit_code(), 2);
  tick.Tick(100);
  EXPECT_FALSE(tick.Wake(200));
  EXPECT_EQ(engine.steps, 1);  // nothing further is fetched
}

TEST_F(ProgressTickTest, EarlyTicksKeepABudget) {
  engine.status = 2;
  ProgressTick tick(&engine, &rec, &rec, true);
  EXPECT_TRUE(tick.Wake(1000));  // nothing ticked yet
  // Wake at 1000 ticks because nothing has ticked yet, 1019 is refused and 1020 runs; the Tick at
  // 1100 restarts the gap, so 1105 is refused, for three steps in all.
  EXPECT_FALSE(tick.Wake(1000 + ProgressTick::kEarlyTickGapMs - 1));
  EXPECT_TRUE(tick.Wake(1000 + ProgressTick::kEarlyTickGapMs));
  tick.Tick(1100);
  EXPECT_FALSE(tick.Wake(1105));
  EXPECT_EQ(engine.steps, 3);
}

}  // namespace
}  // namespace ui
