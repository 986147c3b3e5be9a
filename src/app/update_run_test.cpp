/*
 * Exercises UpdateRun and BaseName through the UpdateRunTest fixture, with FakeUpdater in place of
 * the engine. Tests write a scrambled config.bin, call UpdateRun with a command text, then inspect
 * runOptions, updater.log, ShownText and the settings fakeEngine() recorded. Every run that
 * returns true is followed by FinishRun, and FreeRunOptions comes before each further run in a
 * test.
 */
#include "app/update_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/config_file.h"
#include "app/run_options.h"
#include "app/update_run_fixture.h"
#include "build_settings.h"
#include "formats/rsa.h"
#include "log/log.h"
#include "net/connection.h"
#include "platform/files.h"
#include "ui/texts.h"

namespace {

using app_testing::fakeEngine;
using app_testing::ShownText;
using app_testing::UpdateRunTest;

// Configuration text for several tests: game g, edition e and endowment f make the version path
// /g/versions/version.e.f.txt.bin, and there is no installation id, so a run adds one.
const char kOptions[] = "-language de -edition e -endowment f -game g -execute game.exe";

TEST(BaseNameTest, TakesThePartAfterTheLastSeparatorOfEitherKind) {
  // The last separator wins whichever kind it is, and a path that ends in one gives an empty name.
  const char* cases[][2] = {{"updater.exe", "updater.exe"},
                            {"C:\\games\\Vantric\\updater.exe", "updater.exe"},
                            {"C:/games/updater.exe", "updater.exe"},
                            {"./updater.exe", "updater.exe"},
                            {"C:\\games/mixed\\new-updater.exe", "new-updater.exe"},
                            {"folder/", ""}};
  for (auto& c : cases) EXPECT_EQ(BaseName(c[0]), String(c[1])) << c[0];
}

TEST_F(UpdateRunTest, MissingConfigEndsTheRun) {
  // No absent.bin exists, so ReadConfig fails and the run ends before EnsureInstallationId; the
  // check below shows that the failed run wrote no configuration either.
  EXPECT_FALSE(UpdateRun("updater.exe -config absent.bin"));
  EXPECT_NE(Read("updater.log").find("bad config file\r\n"), std::string::npos);
  std::string bytes;
  EXPECT_FALSE(System::Load(&bytes, "absent.bin"));
}

TEST_F(UpdateRunTest, FirstRunAddsAnInstallationIdThatLaterRunsKeep) {
  const std::string options =
      "-language en\r\n-edition e\r\n-endowment f\r\n-game g\r\n-execute game.exe";
  WritePlainConfig("config.bin", options);
  // The base name is compared ignoring ASCII case, so UPDATER.EXE causes no renewal; the quotes
  // around the path are not part of the own path.
  EXPECT_TRUE(UpdateRun("\"C:\\My Games\\UPDATER.EXE\" -multistart 1"));
  FinishRun();
  // The options were read from the file: the run got as far as the online part.
  EXPECT_EQ(*runOptions.game, String("g"));
  EXPECT_EQ(*runOptions.ownPath, String("C:\\My Games\\UPDATER.EXE"));
  EXPECT_STREQ(versionPath, "/g/versions/version.e.f.txt.bin");
  EXPECT_STREQ(testVersionPath, "/g/test/version.e.f.txt.bin");

  runOptions.config = String("config.bin");
  String first;
  ASSERT_TRUE(ReadConfig(&first));
  std::string text(first.view());
  // The file keeps the original text and gains "\n-installation " (15 characters) plus 32
  // lowercase hex digits, 47 characters in all.
  ASSERT_EQ(text.compare(0, options.size(), options), 0);
  std::string added = text.substr(options.size());
  ASSERT_EQ(added.size(), std::string("\n-installation ").size() + 32) << added;
  EXPECT_EQ(added.compare(0, 15, "\n-installation "), 0);
  EXPECT_EQ(added.find_first_not_of("0123456789abcdef", 15), std::string::npos) << added;

  FreeRunOptions();
  EXPECT_TRUE(UpdateRun("updater.exe"));
  FinishRun();
  String second;
  runOptions.config = String("config.bin");
  ASSERT_TRUE(ReadConfig(&second));
  EXPECT_EQ(second, first);
}

TEST_F(UpdateRunTest, PublishingTasksShowTheirErrorsAndEndTheRun) {
  // No such archive exists, so the local installation leaves its failure in releaseErrors, and the
  // run shows it and returns false.
  WritePlainConfig("config.bin",
                   "-language de -edition e -endowment f -game g -install r1_missing.oxa");
  EXPECT_FALSE(UpdateRun("updater.exe"));
  EXPECT_NE(ShownText().find(u"\nArchive: r1_missing.oxa"), std::u16string::npos);
  ShownText().clear();
  FreeRunOptions();
  // In check mode neither "install" nor "release" is read: the run goes on to the online part.
  EXPECT_TRUE(
      UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g "
                "-install r1_missing.oxa"));
  FinishRun();
  EXPECT_TRUE(ShownText().empty());
}

// The built-in key is loaded by every start that does not renew the updater. A key that does not
// decode ends nothing: the run goes on silently to its usual end, and the key is unusable.
TEST_F(UpdateRunTest, LoadsThePublicKeyAndGoesOnWhenItIsBad) {
  WritePlainConfig("config.bin",
                   "-language de -edition e -endowment f -game g -execute game.exe "
                   "-installation 0123456789abcdef0123456789abcdef");
  // Starts without a usable key, so the check after the run shows that it loaded the built-in one.
  loadPublicKeyText("");
  ASSERT_FALSE(publicKeyReady());
  EXPECT_TRUE(UpdateRun("updater.exe"));
  FinishRun();
  EXPECT_TRUE(publicKeyReady());

  const char* malformed[] = {"not a key", "AAAAB3NzaC1yc2EAAAABEQAAAIE"};  // junk; cut short
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    FreeRunOptions();
    logHooks.updater_log_first_line = true;
    // A non-empty text makes the run load it with loadPublicKeyText instead of the built-in key.
    updateRunHooks.public_key_text = text;
    EXPECT_TRUE(UpdateRun("updater.exe"));
    FinishRun();
    EXPECT_TRUE(windowMode);
    EXPECT_FALSE(publicKeyReady());
    const uint8_t block[128] = {1};
    EXPECT_FALSE(publicKeyTransform(block, sizeof block).has_value());
    EXPECT_TRUE(ShownText().empty());
    // The log line written just before the network start shows that the run went past the key.
    EXPECT_NE(Read("updater.log").find("connect"), std::string::npos);
  }

  // The renewal ends the run before the key.
  loadPublicKeyText("");
  // One attempt with a 1 ms pause keeps the renewal short; updater-new.exe is not updater.exe, so
  // RenewUpdater ends the run before the key is loaded.
  renewalPacing.attempts = 1;
  renewalPacing.pause_ms = 1;
  updateRunHooks.public_key_text = {};
  EXPECT_FALSE(UpdateRun("updater-new.exe -check 1"));
  EXPECT_FALSE(publicKeyReady());
  loadPublicKey();
}

TEST_F(UpdateRunTest, CheckModeTakesTheOptionsFromTheCommandText) {
  EXPECT_TRUE(
      UpdateRun("updater.exe -check 1 -language fr -edition e -endowment f -game g "
                "-delete old.exe"));
  FinishRun();
  // Check mode leaves window mode off, which is also what turns the engine's check_mode on.
  EXPECT_FALSE(windowMode);
  EXPECT_EQ(*runOptions.language, String("fr"));
  EXPECT_EQ(*runOptions.delete_, String("old.exe"));
  EXPECT_FALSE(platform::FileExists("config.bin"));  // no configuration is read or written
}

// The renewed updater deletes the copy it came from before it connects; a copy that stays is
// shown, and the run goes on.
TEST_F(UpdateRunTest, DeletesTheLeftoverCopyOrShowsWhyNot) {
  renewalPacing.attempts = 2;
  renewalPacing.pause_ms = 1;
  ASSERT_TRUE(platform::WriteWholeFile("updater-new.exe", "old copy"));
  // A folder with a file-like name: DeleteLeftover cannot delete it, so its failure is shown while
  // the run still returns true.
  ASSERT_EQ(platform::MakeFolder("a folder.exe"), platform::MakeFolderResult::kCreated);
  WritePlainConfig("config.bin", kOptions);
  struct Case {
    const char* name;
    bool shown;
  } cases[] = {
      {"updater-new.exe", false},
      {"never-there.exe", false},  // nothing to delete
      {"a folder.exe", true},      // cannot be opened as a file, so it is never deleted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownText().clear();
    FreeRunOptions();
    EXPECT_TRUE(UpdateRun(String("updater.exe -delete \"") + c.name + "\""));
    FinishRun();
    // Also holds for the folder, since FileExists is false for a folder; the folder itself is
    // checked after the loop.
    EXPECT_FALSE(platform::FileExists(c.name));
    EXPECT_NE(Read("updater.log").find(std::string("deletefile ") + c.name), std::string::npos);
    if (c.shown) {
      size_t feed = ShownText().find(u'\n');
      ASSERT_NE(feed, std::u16string::npos);
      EXPECT_EQ(ShownText().substr(feed + 1),
                std::u16string(texts[TEXT_FAILED_TEMP_FILE]) + u"a folder.exe");
    } else {
      EXPECT_TRUE(ShownText().empty());
    }
  }
  EXPECT_TRUE(platform::FolderExists("a folder.exe"));

  // A check leaves files alone.
  ASSERT_TRUE(platform::WriteWholeFile("updater-new.exe", "old copy"));
  FreeRunOptions();
  EXPECT_TRUE(
      UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g "
                "-delete updater-new.exe"));
  FinishRun();
  EXPECT_EQ(Read("updater-new.exe"), "old copy");
}

TEST_F(UpdateRunTest, TheEngineIsToldWhatTheOptionsSay) {
  struct Case {
    const char* options;
    std::string host;
    int32_t port;
    const char* version_path;
    const char* local;
    bool nohash;
  } cases[] = {
      {"", settings::kUpdateServerHost, settings::kUpdateServerPort,
       "/g/versions/version.e.f.txt.bin", nullptr, false},
      {" -server updates.example:8081 -test 1 -local v.txt -nohash 1", "updates.example", 8081,
       "/g/test/version.e.f.txt.bin", "v.txt", true},
      {" -server updates.example", "updates.example", 80, "/g/versions/version.e.f.txt.bin",
       nullptr, false},
  };
  // No -server gives the built-in host and port; a host with :8081 gives that port and -test picks
  // the test version path; a host without a port gets port 80.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    FreeRunOptions();
    WritePlainConfig("config.bin", std::string(kOptions) + c.options);
    ASSERT_TRUE(UpdateRun("C:\\Games\\updater.exe"));
    const UpdaterSettings& s = fakeEngine().settings;
    EXPECT_EQ(s.server_host, c.host);
    EXPECT_EQ(s.server_port, c.port);
    EXPECT_EQ(s.version_path, c.version_path);
    EXPECT_EQ(s.local_path, c.local ? std::optional<std::string>(c.local) : std::nullopt);
    EXPECT_EQ(s.nohash, c.nohash);
    EXPECT_FALSE(s.check_mode);
    EXPECT_EQ(s.own_path, "C:\\Games\\updater.exe");
    EXPECT_TRUE(updater);
    EXPECT_TRUE(instanceMutex.held());
    // FinishRun comes after the checks because they look at the engine and the lock that only a
    // successful run holds.
    FinishRun();
  }
  FreeRunOptions();
  ASSERT_TRUE(UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g"));
  EXPECT_TRUE(fakeEngine().settings.check_mode);
  FinishRun();

  // An address that names no server ends the run before the lock.
  FreeRunOptions();
  // "http" is no port number, so MakeUpdaterSettings fails and the run ends before
  // AcquireInstanceMutex, with the address in the log.
  WritePlainConfig("config.bin", std::string(kOptions) + " -server updates.example:http");
  EXPECT_FALSE(UpdateRun("updater.exe"));
  EXPECT_NE(Read("updater.log").find("bad server address updates.example:http"), std::string::npos);
  EXPECT_FALSE(instanceMutex.held());
}

// A standard exception from the engine's construction ends the run: its text is shown in window
// mode, the lock and the network are given back.
TEST_F(UpdateRunTest, AnEngineThatCannotBeMadeEndsTheRun) {
  // MakeFakeUpdater throws a std::runtime_error with this text, which CreateUpdater catches;
  // UpdateRun then stops the network layer and releases the lock.
  fakeEngine().throw_on_create = "no room for the engine";
  WritePlainConfig("config.bin", kOptions);
  EXPECT_FALSE(UpdateRun("updater.exe"));
  EXPECT_EQ(ShownText(), u"no room for the engine");
  EXPECT_FALSE(updater);
  EXPECT_FALSE(instanceMutex.held());
  EXPECT_FALSE(net::HTTPConnection::isStartedUp());

  ShownText().clear();
  FreeRunOptions();
  // In check mode window mode is off, so the same failure ends the run without a message box.
  EXPECT_FALSE(UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g"));
  EXPECT_TRUE(ShownText().empty());
  EXPECT_FALSE(instanceMutex.held());
}

}  // namespace
