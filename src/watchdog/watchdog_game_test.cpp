// The watchdog server with the test game (tests/test_game), a separate program that talks the
// line protocol as a game does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "watchdog/watchdog_server.h"

namespace watchdog {
namespace {

// The test game's path in double quotes; under Wine the build path is a Unix path, which the
// Windows side reaches through drive Z:.
std::string TestGameExecutable() {
  std::string program = TEST_GAME_PATH;
#ifdef _WIN32
  if (platform::FolderExists("Z:\\") && !program.empty() && program[0] == '/') {
    for (char& c : program) {
      if (c == '/') c = '\\';
    }
    program = "Z:" + program;
  }
#endif
  return "\"" + program + "\"";
}

// game.log decoded from UTF-16LE (the test game writes ASCII here); "<odd length>" when it is no
// whole number of units.
std::string ReadGameLog() {
  std::string bytes;
  if (!platform::ReadWholeFile("game.log", &bytes)) return "<missing>";
  if (bytes.size() % 2 != 0) return "<odd length>";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned unit = static_cast<unsigned char>(bytes[i]) |
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

struct ExitReport {
  std::string executable;
  int32_t code;
};

// Each case a fresh server: the command text the game receives first, then its arguments; the
// game's options may sit in either.
TEST(WatchdogGameTest, GameGetsParametersLogsThemAndItsCodeReachesTheCallback) {
  struct Case {
    const char* server_line;
    const char* arguments;
    const char* version_hash;  // nullptr: not set
    const char* expected_log;
    int reports;
  } cases[] = {
      {"updater.exe -gamelog first -x", "-gameexit 3 -gamelog \"second line\"", "ab;c=\\d&",
       "versionhash ab;c=\\d&\ncommandline updater.exe -a 1;2\nfirst\nsecond line\n", 1},
      {"updater.exe -gameexit 3", "-gameexit 0 -y", nullptr,
       "versionhash \ncommandline updater.exe -a 1;2\n", 0},
  };
  const std::string game = TestGameExecutable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    platform::RemoveFile("game.log");
    std::vector<ExitReport> reports;
    {
      WinWatchdogServer server;
      server.Start(
          "server", c.server_line,
          [&reports](const String& executable, const String&, int32_t code, const String&) {
            reports.push_back({std::string(executable.view()), code});
          });
      if (c.version_hash != nullptr) server.SetParameter("versionhash", c.version_hash);
      server.SetParameter("commandline", "updater.exe -a 1;2");
      ASSERT_TRUE(server.Execute("game", game.c_str(), c.arguments, "game.log"));
      // Reaches the game's input ahead of every response; it must answer it on the way.
      const int32_t id = server.SendRequest("game", "Ping", TArray<String>());
      ASSERT_GE(id, 0);
      const uint32_t start = platform::TickCount();
      while (server.Poll()) {
        ASSERT_LT(platform::TickCount() - start, 30000u) << "the game does not end";
        platform::SleepMs(10);
      }
      bool failed = true;
      TArray<String> results;
      EXPECT_TRUE(server.QueryRequest(id, &failed, &results));
      EXPECT_FALSE(failed);
      EXPECT_EQ(results.count(), 0);
    }
    EXPECT_EQ(ReadGameLog(), c.expected_log);
    ASSERT_EQ(reports.size(), static_cast<size_t>(c.reports));
    if (c.reports == 1) {
      EXPECT_EQ(reports[0].executable, game);
      EXPECT_EQ(reports[0].code, 3);
    }
  }
}

// With -gamewait the game stays after its work until its input ends, as a game that keeps
// running does; the server ends it when it goes.
TEST(WatchdogGameTest, WaitingGameRunsOnUntilTheServerGoes) {
  platform::RemoveFile("game.log");
  std::vector<int32_t> codes;
  {
    WinWatchdogServer server;
    server.Start("server", "updater.exe",
                 [&codes](const String&, const String&, int32_t code, const String&) {
                   codes.push_back(code);
                 });
    ASSERT_TRUE(server.Execute("game", TestGameExecutable().c_str(), "-gamewait", "game.log"));
    const uint32_t start = platform::TickCount();
    while (!platform::FileExists("game.log") ||
           ReadGameLog().find("commandline") == std::string::npos) {
      ASSERT_TRUE(server.Poll());
      ASSERT_LT(platform::TickCount() - start, 30000u) << "the game writes no log";
      platform::SleepMs(10);
    }
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(server.Poll()) << "the game ended by itself";
      platform::SleepMs(10);
    }
  }
  EXPECT_TRUE(codes.empty());
}

}  // namespace
}  // namespace watchdog
