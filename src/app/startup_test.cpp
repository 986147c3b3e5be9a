#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/instance_mutex.h"
#include "app/launch.h"
#include "app/run_options.h"
#include "app/update_run_fixture.h"
#include "formats/scramble.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "testing/child_mode.h"
#include "ui/show_error.h"

namespace {

using app_testing::ShownText;
using app_testing::UpdateRunTest;

// Child mode for the executable-level tests: prints the "magic" proof text, then writes each
// FOLDER/config.bin from TEXT, scrambled as the updater reads its default "config.bin".
//   updater_tests --startup-fixtures [FOLDER TEXT]...
int StartupFixtures(int argc, char** argv) {
  if (argc % 2 != 0) return 2;
  std::printf("%s\n", MagicProofText().c_str());
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string bytes = argv[i + 1];
    scrambleBuffer("config.bin", bytes.empty() ? nullptr : &bytes[0], bytes.size());
    if (!platform::WriteWholeFile(std::string(argv[i]) + "/config.bin", bytes)) return 1;
  }
  return 0;
}
testing_support::ChildModeRegistration startupFixtures("--startup-fixtures", StartupFixtures);

TEST(MagicTest, ProofIsThirtyTwoLowerCaseHexDigits) {
  std::string proof = MagicProofText();
  ASSERT_EQ(proof.size(), 32u);
  EXPECT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos) << proof;
}

TEST(MagicTest, AWrongValueDropsEveryCallerOption) {
  const std::string proof = MagicProofText();
  std::string upper = proof;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      // No "magic": the caller's options hold.
      {"updater.exe -check 1 -hash a.bin", "updater.exe -check 1 -hash a.bin"},
      {"updater.exe -magic " + proof + " -check 1", "updater.exe -magic " + proof + " -check 1"},
      {"updater.exe -check 1 -magic 0123 -hash a.bin", "updater.exe"},
      // The comparison is exact.
      {"updater.exe -magic " + upper + " -check 1", "updater.exe"},
      {"\"C:\\Program Files\\Vantric\\updater.exe\" -magic x -check 1",
       "\"C:\\Program Files\\Vantric\\updater.exe\""},
      {"-magic x", "exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenCallerOptions(String(c.text.c_str())), String(c.expected.c_str())) << c.text;
  }
}

// A wrong "magic" with "check": the caller's options vanish and the configuration file is read.
TEST_F(UpdateRunTest, AWrongMagicValueMakesTheRunReadTheConfigurationFile) {
  WritePlainConfig("config.bin", "-hash from-config.bin");
  String text = ScreenCallerOptions("updater.exe -magic wrong -check 1 -hash from-caller.bin");
  EXPECT_EQ(RunProgram(text, nullptr), 4);
  EXPECT_FALSE(runOptions.hash.has_value());  // freed by the run
  EXPECT_EQ(Read("updater.log").find("bad config file"), std::string::npos);
  EXPECT_TRUE(windowMode);  // not check mode: the window would be shown
}

class FakeServer : public WatchdogServer {
 public:
  bool IsServer() override { return true; }
  void Start(const char* name, const String& command_text) override {
    started = std::string(name) + "|" + std::string(command_text.view());
  }
  bool Execute(const String& name, const String& executable, const String& arguments,
               const String& log_file) override {
    executed = std::string(name.view()) + "|" + std::string(executable.view()) + "|" +
               std::string(arguments.view()) + "|" + std::string(log_file.view());
    return true;
  }
  void SetParameter(const char*, const String&) override { ++parameters; }
  bool Poll() override { return false; }
  std::string started;
  std::string executed;
  int parameters = 0;
};

TEST_F(UpdateRunTest, RunProgramStartsTheServerAndEndsEarlyRunsWithFour) {
  FakeServer server;
  windowMode = false;
  EXPECT_EQ(RunProgram("updater.exe -check 1 -language de", &server), 4);
  EXPECT_EQ(server.started, "server|updater.exe -check 1 -language de");
  EXPECT_EQ(server.parameters, 0);
  EXPECT_EQ(watchdogServer, &server);
  EXPECT_FALSE(runCommandLine);
  EXPECT_FALSE(runOptions.language.has_value());
}

TEST_F(UpdateRunTest, ASecondHolderWaitsThenGivesUpWithTheText) {
  platform::InstanceLock other;
  ASSERT_TRUE(other.TryAcquire(instanceMutexHooks.name));
  instanceMutexHooks.attempts = 3;
  instanceMutexHooks.pause_ms = 50;
  uint32_t start = platform::TickCount();
  EXPECT_FALSE(AcquireInstanceMutex());
  // The pause follows every failed attempt, the last one included.
  EXPECT_GE(platform::TickCount() - start, 140u);
  EXPECT_NE(Read("updater.log").find("Another Updater is still running. Exiting...\r\n"),
            std::string::npos);
  EXPECT_EQ(ShownText(), u"Another Updater is still running. Exiting...");

  ShownText().clear();
  windowMode = false;
  EXPECT_FALSE(AcquireInstanceMutex());
  EXPECT_TRUE(ShownText().empty());

  // Once the other holder lets go, the lock is ours; a release frees it for the next one.
  other.Release();
  EXPECT_TRUE(AcquireInstanceMutex());
  EXPECT_FALSE(other.TryAcquire(instanceMutexHooks.name));
  ReleaseInstanceMutex();
  EXPECT_TRUE(other.TryAcquire(instanceMutexHooks.name));
  other.Release();
  // Released and taken again in one process, as a second version check does.
  EXPECT_TRUE(AcquireInstanceMutex());
  ReleaseInstanceMutex();
}

// The online part takes the lock before anything else and gives it back when the run ends; a run
// that finds it held ends.
TEST_F(UpdateRunTest, TheOnlineRunTakesTheLockAndGivesItBack) {
  const char* online = "updater.exe -check 1 -language de -edition e -endowment f -game g";
  EXPECT_EQ(RunProgram(online, nullptr), 2);  // the engine failed at its first step
  EXPECT_NE(Read("updater.log").find("connect"), std::string::npos);
  EXPECT_FALSE(instanceMutex.held());

  platform::InstanceLock other;
  ASSERT_TRUE(other.TryAcquire(instanceMutexHooks.name));
  logHooks.updater_log_first_line = true;  // the next run starts the log over
  EXPECT_EQ(RunProgram(online, nullptr), 4);
  std::string log = Read("updater.log");
  EXPECT_NE(log.find("Another Updater is still running. Exiting..."), std::string::npos);
  EXPECT_EQ(log.find("connect"), std::string::npos);
  // Hash mode never asks for the lock.
  logHooks.updater_log_first_line = true;
  EXPECT_EQ(RunProgram("updater.exe -check 1 -hash none.bin", nullptr), 4);
  EXPECT_EQ(Read("updater.log").find("Another Updater"), std::string::npos);
}

TEST_F(UpdateRunTest, FinishRunReleasesTheLock) {
  ASSERT_TRUE(AcquireInstanceMutex());
  FinishRun();
  EXPECT_FALSE(instanceMutex.held());
  platform::InstanceLock other;
  EXPECT_TRUE(other.TryAcquire(instanceMutexHooks.name));
}

TEST_F(UpdateRunTest, TheGameStartsAsTheWatchdogsClientGame) {
  FakeServer server;
  watchdogServer = &server;
  EXPECT_EQ(startProgramm(String("game.exe"), String(" -a 1"), true), START_OK);
  watchdogServer = nullptr;
  // The log name is fixed: "gamelogfile" only tells the error report where to read.
  EXPECT_EQ(server.executed, "game|game.exe| -a 1|game.log");
  EXPECT_EQ(startProgramm(String("game.exe"), String(), true), START_FAILED);  // no server
}

}  // namespace
