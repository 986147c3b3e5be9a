#include "watchdog/watchdog_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "testing/protocol_child.h"

namespace watchdog {
namespace {

struct ExitReport {
  std::string executable;
  std::string arguments;
  int32_t code;
  std::string log_file;
};

// A server whose clients are protocol children of this test binary, recording its exit reports.
class WatchdogServerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer("--protocol-child"); }

  void StartServer(const char* command_line) {
    server_.Start(
        "server", command_line,
        [this](const String& executable, const String& arguments, int32_t code,
               const String& log_file) {
          reports_.push_back({std::string(executable.view()), std::string(arguments.view()), code,
                              std::string(log_file.view())});
        });
  }

  bool Run(const char* name, const std::string& steps) {
    return server_.Execute(name, exe_.c_str(), steps.c_str(), "game.log");
  }

  // Polls at a quick pace until no client runs; false after 30 s.
  bool PollUntilDone() {
    uint32_t start = platform::TickCount();
    while (server_.Poll()) {
      if (platform::TickCount() - start > 30000) return false;
      platform::SleepMs(5);
    }
    return true;
  }

  std::string Parameter(const char* name) { return std::string(server_.GetParameter(name).view()); }

  const std::string exe_ = testing_support::ProtocolChildExecutable();
  WinWatchdogServer server_;
  std::vector<ExitReport> reports_;
};

TEST_F(WatchdogServerTest, ExitCodesReachTheCallbackOnlyWhenNotZero) {
  struct Case {
    const char* steps;
    int reports;
  } cases[] = {{"exit=3", 1}, {"exit=0", 0}, {"exit=255", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    reports_.clear();
    ASSERT_TRUE(Run("game", c.steps));
    ASSERT_TRUE(PollUntilDone());
    ASSERT_EQ(reports_.size(), static_cast<size_t>(c.reports));
    EXPECT_EQ(server_.clients().back(), nullptr);  // the slot stays, empty
    if (c.reports == 1) {
      EXPECT_EQ(reports_[0].executable, exe_);
      EXPECT_EQ(reports_[0].arguments, std::string("--protocol-child ") + c.steps);
      EXPECT_EQ(reports_[0].code, std::atoi(c.steps + 5));
      EXPECT_EQ(reports_[0].log_file, "game.log");
    }
  }
  EXPECT_EQ(server_.clients().size(), 3u);
}

TEST_F(WatchdogServerTest, ClientCommandLineIsExecutableServerLineAndArguments) {
  StartServer("--protocol-child argv");  // a second start replaces the line
  ASSERT_TRUE(Run("game", "exit=0  tail"));
  ASSERT_EQ(server_.clients().size(), 1u);
  EXPECT_EQ(std::string(server_.clients()[0]->arguments.view()),
            "--protocol-child argv exit=0  tail");
  ASSERT_TRUE(PollUntilDone());
  EXPECT_EQ(Parameter("argv"), "--protocol-child argv exit=0 tail");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WatchdogServerTest, ProgramThatCannotStartIsReportedWithMinus1000) {
  EXPECT_FALSE(server_.Execute("game", "no-such-program-anywhere", "a b", "game.log"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].executable, "no-such-program-anywhere");
  EXPECT_EQ(reports_[0].arguments, "a b");  // as given, without the server's line
  EXPECT_EQ(reports_[0].code, kClientNotStarted);
  EXPECT_TRUE(server_.clients().empty());
  EXPECT_FALSE(server_.Poll());

  // Asked for by a client: the client hears "<ERROR;" and the failure is reported all the same.
  reports_.clear();
  ASSERT_TRUE(Run("game", "record=Execute;tool;no-such-program-anywhere;q;tool.log"));
  ASSERT_TRUE(PollUntilDone());
  EXPECT_EQ(Parameter("answer0"), "<ERROR;");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].arguments, "q");
  EXPECT_EQ(reports_[0].code, kClientNotStarted);
  EXPECT_EQ(reports_[0].log_file, "tool.log");
}

TEST_F(WatchdogServerTest, ScheduleSilencesExitsAndStartsOnceWhenNoClientRuns) {
  ASSERT_TRUE(Run("game", "exit=3"));
  server_.Schedule("later", exe_.c_str(), "record=SetParameter;runs;x exit=5", "later.log");
  EXPECT_TRUE(server_.Poll());
  ASSERT_TRUE(PollUntilDone());
  EXPECT_TRUE(reports_.empty());
  // Started once: a second start would have recorded a second answer under the same name, and
  // the scheduled client would be polled again.
  EXPECT_EQ(Parameter("answer0"), "<OK");
  EXPECT_EQ(server_.clients().size(), 2u);
  EXPECT_FALSE(server_.Poll());
}

TEST_F(WatchdogServerTest, ClientsAskForParametersAndGetProtocolAnswers) {
  server_.SetParameter("versionhash", "old");
  server_.SetParameter("versionhash", "ab;c");
  ASSERT_TRUE(Run("game",
                  "record=GetParameter;versionhash record=GetParameter;absent "
                  "record=SetParameter;p;one record=SetParameter;p;two record=SetParameter;only "
                  "record=Foo record=GetParameter;bad\\7"));
  ASSERT_TRUE(PollUntilDone());
  const char* expected[] = {"<OK;ab\\59c",
                            "<OK",
                            "<OK",
                            "<OK",
                            "<ERROR;;invalid number of arguments",
                            "<ERROR;;unknown command",
                            "<ERROR;;could not decode"};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    EXPECT_EQ(Parameter(("answer" + std::to_string(i)).c_str()), expected[i]) << i;
  }
  EXPECT_EQ(Parameter("p"), "two");
  EXPECT_EQ(Parameter("absent"), "");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WatchdogServerTest, RequestSplitAcrossPollsIsHandledOnce) {
  server_.SetParameter("versionhash", "V");
  ASSERT_TRUE(Run("game", "split=GetParameter;versionhash"));
  ASSERT_TRUE(PollUntilDone());
  EXPECT_EQ(Parameter("answer0"), "<OK;V");
  EXPECT_EQ(Parameter("answer1"), "");
  EXPECT_TRUE(reports_.empty());  // a doubled or garbled answer would end the child non-zero
}

TEST_F(WatchdogServerTest, ClientThatWritesMuchBeforeReadingIsServedWithoutDeadlock) {
  // The client writes every request before it reads a response, and the responses (about 1 MB)
  // are far more than its input pipe holds: they must wait in the server, neither forced through
  // (both sides would wait for each other) nor dropped (the client would wait for ever).
  server_.SetParameter("flood", std::string(200, 'x').c_str());
  ASSERT_TRUE(Run("game", "flood=5000"));
  ASSERT_TRUE(PollUntilDone());
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(Parameter("flooded"), "5000");
}

TEST_F(WatchdogServerTest, ServerRequestIsAnsweredAndCollected) {
  TArray<String> arguments;
  arguments.Append("a;b");
  EXPECT_EQ(server_.SendRequest("game", "Ping", arguments), -1);  // no such client yet

  ASSERT_TRUE(Run("game", "serve record=GetParameter;x"));
  int32_t id = server_.SendRequest("game", "Ping", arguments);
  EXPECT_EQ(id, 0);  // the failed send consumed no id
  bool failed = true;
  TArray<String> results;
  EXPECT_FALSE(server_.QueryRequest(id, &failed, &results));
  ASSERT_TRUE(PollUntilDone());
  ASSERT_TRUE(server_.QueryRequest(id, &failed, &results));
  EXPECT_FALSE(failed);
  ASSERT_EQ(results.count(), 2);
  EXPECT_EQ(std::string(results[0].view()), "Ping");
  EXPECT_EQ(std::string(results[1].view()), "a;b");
  EXPECT_FALSE(server_.QueryRequest(id, &failed, &results));  // collected once
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WatchdogServerTest, OneEndedClientBesideARunningOne) {
  ASSERT_TRUE(Run("game", "hold"));
  ASSERT_TRUE(Run("tool", "exit=3"));
  uint32_t start = platform::TickCount();
  while (reports_.empty() && platform::TickCount() - start < 30000) {
    EXPECT_TRUE(server_.Poll());
    platform::SleepMs(5);
  }
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, 3);
  EXPECT_NE(server_.clients()[0], nullptr);
  EXPECT_EQ(server_.clients()[1], nullptr);
  EXPECT_TRUE(server_.Poll());
}

TEST_F(WatchdogServerTest, StartCommandsRunAsTheServersOwnRequests) {
  server_.RunStartCommand("SetParameter;mode;quiet\\59fast");
  server_.RunStartCommand("SetParameter;broken");  // answered with an error, logged only
  EXPECT_EQ(Parameter("mode"), "quiet;fast");
  EXPECT_EQ(Parameter("broken"), "");
}

}  // namespace
}  // namespace watchdog
