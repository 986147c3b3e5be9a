#include "app/check_api.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/instance_mutex.h"
#include "app/run_options.h"
#include "app/startup.h"
#include "app/update_run.h"
#include "app/update_run_fixture.h"
#include "build_settings.h"
#include "log/log.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"

namespace {

using app_testing::fakeEngine;
using app_testing::FakeStep;
using app_testing::UpdateRunTest;

const char kCheck[] = "updater.exe -check 1 -language de -edition e -endowment f -game g";

struct Classification {
  const char* name;
  std::vector<FakeStep> steps;
  bool no_packets;
  int32_t code;
  const char* log_line;  // the decision's line, or null for none
};

// Every way the engine's first results end a check, through both ways a check is made: the
// exported function and "-check 1" on the command line (whose exit code is the result, and which
// prints the version hash when up to date).
TEST_F(UpdateRunTest, TheCheckClassifiesTheEnginesFirstResults) {
  const Classification cases[] = {
      {"up to date",
       {{STATUS_START}, {STATUS_VERSION}, {STATUS_PACKETS_CHOSEN}},
       true,
       0,
       "up to date"},
      {"packets due", {{STATUS_VERSION}, {STATUS_PACKETS_CHOSEN}}, false, 1, "new Paket"},
      {"offline", {{STATUS_VERSION}, {STATUS_OFFLINE}}, true, 3, "offline"},
      {"ended off line", {{STATUS_VERSION}, {STATUS_OFFLINE, true}}, true, 3, nullptr},
      {"ended failed", {{STATUS_FAILED, true}}, true, 2, nullptr},
      {"new updater", {{STATUS_NEW_UPDATER}}, true, 5, "new Updater"},
      {"another status", {{STATUS_VERSION}, {STATUS_PACKET_LOADING}}, true, 2, nullptr},
  };
  const char* decisions[] = {"up to date", "new Paket", "offline", "new Updater"};
  for (const Classification& c : cases) {
    for (bool exported : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (exported ? " (CheckVersion)" : " (-check 1)"));
      logHooks.updater_log_first_line = true;
      fakeEngine().steps = c.steps;
      fakeEngine().no_packets = c.no_packets;
      fakeEngine().stepped = 0;
      String hash = "left over";
      if (exported) {
        EXPECT_EQ(CheckVersion(hash, kCheck), c.code == 0);
        EXPECT_NE(Read("updater.log").find("check " + std::to_string(c.code) + "\r\n"),
                  std::string::npos);
      } else {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunProgram(kCheck, nullptr), c.code);
        hash = String(testing::internal::GetCapturedStdout().c_str());
        EXPECT_NE(Read("updater.log").find("return " + std::to_string(c.code) + "\r\n"),
                  std::string::npos);
      }
      EXPECT_EQ(exitCode, c.code);
      if (c.code == 0) {
        EXPECT_EQ(hash, String(exported ? "00112233445566778899aabbccddeeff"
                                        : "00112233445566778899aabbccddeeff\n"));
      } else {
        EXPECT_TRUE(hash.empty()) << hash.text();
      }
      // The engine is not stepped beyond the decision.
      EXPECT_EQ(fakeEngine().stepped, static_cast<int>(c.steps.size()));
      std::string log = Read("updater.log");
      for (const char* line : decisions) {
        bool expected = c.log_line != nullptr && std::string(line) == c.log_line;
        EXPECT_EQ(log.find(std::string(line) + "\r\n") != std::string::npos, expected) << line;
      }
      // The run is over: no engine, no options, no network, the lock free.
      EXPECT_FALSE(updater);
      EXPECT_FALSE(runOptions.game.has_value());
      EXPECT_FALSE(net::HTTPConnection::isStartedUp());
      EXPECT_FALSE(instanceMutex.held());
      EXPECT_FALSE(windowMode);
      windowMode = true;
    }
  }
}

TEST_F(UpdateRunTest, CancelFromAnotherThreadEndsTheCheckWithTwo) {
  fakeEngine().steps = {{STATUS_VERSION}};  // waits for a version file that never comes
  std::thread canceller([] {
    while (fakeEngine().stepped < 3) platform::SleepMs(5);
    CancelCheckVersion();
  });
  String hash;
  EXPECT_FALSE(CheckVersion(hash, kCheck));
  canceller.join();
  EXPECT_EQ(exitCode, 2);
  std::string log = Read("updater.log");
  EXPECT_NE(log.find("cancel\r\n"), std::string::npos);
  EXPECT_NE(log.find("check 2\r\n"), std::string::npos);
  EXPECT_FALSE(instanceMutex.held());

  // A cancel belongs to the check it was meant for: the next one starts afresh.
  fakeEngine().steps = {{STATUS_PACKETS_CHOSEN}};
  EXPECT_TRUE(CheckVersion(hash, kCheck));
  EXPECT_EQ(hash, String("00112233445566778899aabbccddeeff"));
}

// Each check builds its options from nothing: what one command text said does not leak into the
// next, and a check whose run does not start the engine ends with 4.
TEST_F(UpdateRunTest, ChecksInARowStartClean) {
  fakeEngine().steps = {{STATUS_PACKETS_CHOSEN}};
  String hash;
  EXPECT_TRUE(CheckVersion(hash, (std::string(kCheck) + " -test 1 -local v.txt -nohash 1 "
                                                        "-server updates.example:8081")
                                     .c_str()));
  EXPECT_EQ(fakeEngine().settings.version_path, "/g/test/version.e.f.txt.bin");

  EXPECT_TRUE(CheckVersion(hash, kCheck));
  const UpdaterSettings& s = fakeEngine().settings;
  EXPECT_EQ(s.version_path, "/g/versions/version.e.f.txt.bin");
  EXPECT_FALSE(s.local_path.has_value());
  EXPECT_FALSE(s.nohash);
  EXPECT_EQ(s.server_port, settings::kUpdateServerPort);
  EXPECT_EQ(fakeEngine().created, 2);

  // Without "check" the options come from the configuration file, and there is none.
  EXPECT_FALSE(CheckVersion(hash, "updater.exe -language de -edition e -endowment f -game g"));
  EXPECT_EQ(exitCode, 4);
  EXPECT_TRUE(hash.empty());
  EXPECT_NE(Read("updater.log").find("bad config file\r\n"), std::string::npos);
  EXPECT_NE(Read("updater.log").find("check 4\r\n"), std::string::npos);
  EXPECT_EQ(fakeEngine().created, 2);

  // Another holder of the lock: no engine, 4.
  platform::InstanceLock other;
  ASSERT_TRUE(other.TryAcquire(instanceMutexHooks.name));
  EXPECT_FALSE(CheckVersion(hash, kCheck));
  EXPECT_EQ(exitCode, 4);
}

}  // namespace
