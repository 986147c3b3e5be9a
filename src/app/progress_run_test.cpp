#include "app/progress_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "app/update_run_fixture.h"

namespace {

using app_testing::fakeEngine;
using app_testing::FakeStep;
using app_testing::UpdateRunTest;

class ParameterServer : public WatchdogServer {
 public:
  bool IsServer() override { return true; }
  void Start(const char*, const String&) override {}
  void SetParameter(const char* key, const String& value) override {
    parameters.push_back(std::string(key) + "=" + std::string(value.view()));
  }
  bool Execute(const String& name, const String& executable, const String&,
               const String&) override {
    executed.push_back(std::string(name.view()) + " " + std::string(executable.view()));
    return true;
  }
  bool Poll() override { return polls-- > 0; }
  std::vector<std::string> parameters;
  std::vector<std::string> executed;
  int polls = 2;  // a supervised child that runs for two more rounds
};

// A window-mode start runs the window, which steps the engine to its end; the process returns the
// window's code after the run has ended and the watchdog has nothing left to supervise.
TEST_F(UpdateRunTest, WindowModeStartEndsWithTheWindowsCode) {
  struct Case {
    std::vector<FakeStep> steps;
    int32_t code;
    bool version_hash_set;
  } cases[] = {
      {{{STATUS_VERSION}, {STATUS_PACKET_LOADING}, {STATUS_DONE}}, 2, true},
      {{{STATUS_VERSION}, {STATUS_OFFLINE}}, 3, false},
      {{{STATUS_VERSION}, {STATUS_FAILED, true}}, 2, false},
  };
  for (const Case& c : cases) {
    WritePlainConfig("config.bin", "-language en -edition e -endowment f -game g -execute x.exe");
    fakeEngine().steps = c.steps;
    fakeEngine().stepped = 0;
    ParameterServer server;
    EXPECT_EQ(RunProgram(String("updater.exe"), &server), c.code);
    EXPECT_EQ(exitCode, c.code);
    EXPECT_EQ(fakeEngine().stepped.load(), static_cast<int>(c.steps.size()));
    bool hash_set = false;
    for (const std::string& p : server.parameters) {
      if (p == "versionhash=00112233445566778899aabbccddeeff") hash_set = true;
    }
    EXPECT_EQ(hash_set, c.version_hash_set) << c.code;
    EXPECT_EQ(server.polls, -1);  // polled until the child was gone
    // The window schedules the game in every row; it starts as the watchdog's client.
    EXPECT_EQ(server.executed, std::vector<std::string>{"game x.exe"});
    std::string log = Read("updater.log");
    EXPECT_NE(log.find("return " + std::to_string(c.code)), std::string::npos) << log;
    EXPECT_FALSE(updater);  // the run's options are freed
    EXPECT_EQ(progressWindowHandle, nullptr);
  }
}

}  // namespace
