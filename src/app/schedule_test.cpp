#include "app/schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_options.h"
#include "app/update_run_fixture.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/show_error.h"

namespace {

using app_testing::UpdateRunTest;

// The updater is the recorded program: started with a working folder of its own and incomplete
// options it writes "updater.log" there and ends.
TEST_F(UpdateRunTest, FinishRunStartsTheRecordedProgramOnce) {
  ASSERT_EQ(platform::MakeFolder("child"), platform::MakeFolderResult::kCreated);
  std::string folder = platform::GetWorkingFolder() + "/child";
  pendingProgram = app_testing::UpdaterProgram();
  pendingArguments = String((" -wdir \"" + folder + "\" -check 1").c_str());
  runOptions.execute = String("game.exe");  // not the recorded program: a plain start
  FinishRun();
  EXPECT_TRUE(pendingProgram.empty());
  EXPECT_TRUE(pendingArguments.empty());
  bool written = false;
  for (int i = 0; i < 300 && !written; ++i) {
    std::string log;
    written = platform::ReadWholeFile(folder + "/updater.log", &log) &&
              log.find("init") != std::string::npos;
    if (!written) platform::SleepMs(50);
  }
  EXPECT_TRUE(written) << "the recorded program did not run in " << folder;
  platform::SleepMs(500);  // let the child finish with its files before the folder goes

  // Without a window nothing is started, and the record is gone all the same.
  pendingProgram = "no-such-program-4711.exe";
  windowMode = false;
  FinishRun();
  EXPECT_TRUE(pendingProgram.empty());
  EXPECT_EQ(Read("updater.log").find("no-such-program"), std::string::npos);
}

TEST_F(UpdateRunTest, SchedulingRecordsTheGameOrTheNewUpdater) {
  ScheduleGame();  // no "execute": nothing
  EXPECT_TRUE(pendingProgram.empty());

  runOptions.execute = String("game.exe");
  ScheduleGame();
  EXPECT_EQ(pendingProgram, String("game.exe"));

  pendingProgram = String();
  pendingArguments = String();
  ASSERT_TRUE(UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g"));
  ScheduleRestart();
  EXPECT_EQ(pendingProgram, String("updater-new.exe"));  // the engine's saved file
  EXPECT_NE(Read("updater.log").find("restart updater-new.exe"), std::string::npos);
  EXPECT_FALSE(net::HTTPConnection::isStartedUp());
  FinishRun();
}

}  // namespace
