#include "app/update_run.h"

#include <gtest/gtest.h>

#include <string>

#include "app/config_file.h"
#include "app/run_options.h"
#include "app/update_run_fixture.h"
#include "formats/rsa.h"
#include "log/log.h"
#include "platform/files.h"

namespace {

using app_testing::ShownText;
using app_testing::UpdateRunTest;

TEST(BaseNameTest, TakesThePartAfterTheLastSeparatorOfEitherKind) {
  const char* cases[][2] = {{"updater.exe", "updater.exe"},
                            {"C:\\games\\Vantric\\updater.exe", "updater.exe"},
                            {"C:/games/updater.exe", "updater.exe"},
                            {"./updater.exe", "updater.exe"},
                            {"C:\\games/mixed\\new-updater.exe", "new-updater.exe"},
                            {"folder/", ""}};
  for (auto& c : cases) EXPECT_EQ(BaseName(c[0]), String(c[1])) << c[0];
}

TEST_F(UpdateRunTest, MissingConfigEndsTheRun) {
  EXPECT_FALSE(UpdateRun("updater.exe -config absent.bin"));
  EXPECT_NE(Read("updater.log").find("bad config file\r\n"), std::string::npos);
  std::string bytes;
  EXPECT_FALSE(System::Load(&bytes, "absent.bin"));
}

TEST_F(UpdateRunTest, FirstRunAddsAnInstallationIdThatLaterRunsKeep) {
  const std::string options =
      "-language en\r\n-edition e\r\n-endowment f\r\n-game g\r\n-execute game.exe";
  WritePlainConfig("config.bin", options);
  EXPECT_FALSE(UpdateRun("\"C:\\My Games\\UPDATER.EXE\" -multistart 1"));
  // The options were read from the file: the run got as far as the online part.
  EXPECT_EQ(*runOptions.game, String("g"));
  EXPECT_EQ(*runOptions.ownPath, String("C:\\My Games\\UPDATER.EXE"));
  EXPECT_STREQ(versionPath, "/g/versions/version.e.f.txt.bin");
  EXPECT_STREQ(testVersionPath, "/g/test/version.e.f.txt.bin");

  runOptions.config = String("config.bin");
  String first;
  ASSERT_TRUE(ReadConfig(&first));
  std::string text(first.view());
  ASSERT_EQ(text.compare(0, options.size(), options), 0);
  std::string added = text.substr(options.size());
  ASSERT_EQ(added.size(), std::string("\n-installation ").size() + 32) << added;
  EXPECT_EQ(added.compare(0, 15, "\n-installation "), 0);
  EXPECT_EQ(added.find_first_not_of("0123456789abcdef", 15), std::string::npos) << added;

  FreeRunOptions();
  EXPECT_FALSE(UpdateRun("updater.exe"));
  String second;
  runOptions.config = String("config.bin");
  ASSERT_TRUE(ReadConfig(&second));
  EXPECT_EQ(second, first);
}

TEST_F(UpdateRunTest, PublishingTasksShowTheirErrorsAndEndTheRun) {
  WritePlainConfig("config.bin",
                   "-language de -edition e -endowment f -game g -install r1_missing.oxa");
  EXPECT_FALSE(UpdateRun("updater.exe"));
  EXPECT_NE(ShownText().find(u"\nArchive: r1_missing.oxa"), std::u16string::npos);
  ShownText().clear();
  // In check mode neither "install" nor "release" is read: the run goes on to the online part.
  EXPECT_FALSE(
      UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g "
                "-install r1_missing.oxa"));
  EXPECT_TRUE(ShownText().empty());
}

// The built-in key is loaded by every start that does not renew the updater. A key that does not
// decode ends nothing: the run goes on silently to its usual end, and the key is unusable.
TEST_F(UpdateRunTest, LoadsThePublicKeyAndGoesOnWhenItIsBad) {
  WritePlainConfig("config.bin",
                   "-language de -edition e -endowment f -game g -execute game.exe "
                   "-installation 0123456789abcdef0123456789abcdef");
  loadPublicKeyText("");
  ASSERT_FALSE(publicKeyReady());
  EXPECT_FALSE(UpdateRun("updater.exe"));
  EXPECT_TRUE(publicKeyReady());

  const char* malformed[] = {"not a key", "AAAAB3NzaC1yc2EAAAABEQAAAIE"};  // junk; cut short
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    FreeRunOptions();
    logHooks.updater_log_first_line = true;
    updateRunHooks.public_key_text = text;
    EXPECT_FALSE(UpdateRun("updater.exe"));
    EXPECT_TRUE(windowMode);
    EXPECT_FALSE(publicKeyReady());
    const uint8_t block[128] = {1};
    EXPECT_FALSE(publicKeyTransform(block, sizeof block).has_value());
    EXPECT_TRUE(ShownText().empty());
    EXPECT_NE(Read("updater.log").find("online update not available"), std::string::npos);
  }

  // The renewal ends the run before the key.
  loadPublicKeyText("");
  renewalPacing.attempts = 1;
  renewalPacing.pause_ms = 1;
  updateRunHooks = UpdateRunHooks();
  EXPECT_FALSE(UpdateRun("updater-new.exe -check 1"));
  EXPECT_FALSE(publicKeyReady());
  loadPublicKey();
}

TEST_F(UpdateRunTest, CheckModeTakesTheOptionsFromTheCommandText) {
  EXPECT_FALSE(
      UpdateRun("updater.exe -check 1 -language fr -edition e -endowment f -game g "
                "-delete old.exe"));
  EXPECT_FALSE(windowMode);
  EXPECT_EQ(*runOptions.language, String("fr"));
  EXPECT_EQ(*runOptions.delete_, String("old.exe"));
  EXPECT_FALSE(platform::FileExists("config.bin"));  // no configuration is read or written
}

}  // namespace
