#include "app/update_run.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_options.h"
#include "ui/show_error.h"
#include "app/startup.h"
#include "formats/scramble.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/texts.h"

namespace {

std::u16string shownText;
void RecordBox(void*, const std::u16string&, const std::u16string& text) { shownText = text; }

// Runs each test inside a scratch folder as the working folder, as the updater runs inside its
// installation.
class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::GetWorkingFolder();
    ASSERT_TRUE(platform::SetWorkingFolder(dir_.path()));
    FreeRunOptions();
    windowMode = true;
    SetMessageBoxSinkForTesting(RecordBox);
    shownText.clear();
  }
  void TearDown() override {
    SetMessageBoxSinkForTesting(nullptr);
    FreeRunOptions();
    windowMode = true;
    renewalPacing = RenewalPacing();
    platform::SetWorkingFolder(before_);
  }
  static std::string Read(const std::string& path) {
    std::string data;
    platform::ReadWholeFile(path, &data);
    return data;
  }
  static void WritePlainConfig(const std::string& path, const std::string& text) {
    std::string bytes = text;
    scrambleBuffer(path, &bytes[0], bytes.size());
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes));
  }

  testing_support::TempFolder dir_;
  std::string before_;
};

TEST(BaseNameTest, TakesThePartAfterTheLastSeparatorOfEitherKind) {
  const char* cases[][2] = {{"updater.exe", "updater.exe"},
                            {"C:\\games\\Vantric\\updater.exe", "updater.exe"},
                            {"C:/games/updater.exe", "updater.exe"},
                            {"./updater.exe", "updater.exe"},
                            {"C:\\games/mixed\\new-updater.exe", "new-updater.exe"},
                            {"folder/", ""}};
  for (auto& c : cases) EXPECT_EQ(BaseName(c[0]), String(c[1])) << c[0];
}

TEST_F(UpdateRunTest, ConfigIsScrambledWithItsPathAsTheKey) {
  runOptions.config = String("sub\\config.bin");
  ASSERT_EQ(platform::MakeFolder("sub"), platform::MakeFolderResult::kCreated);
  const String text("-language de\r\n-game vantric\r\n");
  ASSERT_TRUE(WriteConfig(text));
  std::string stored = Read("sub/config.bin");
  EXPECT_EQ(stored.size(), static_cast<size_t>(text.length()));
  EXPECT_EQ(stored.find("language"), std::string::npos);  // never stored in the clear
  String back;
  ASSERT_TRUE(ReadConfig(&back));
  EXPECT_EQ(back, text);
  // The same bytes read under another path text do not unscramble.
  ASSERT_TRUE(platform::CopyFileTo("sub/config.bin", "other.bin"));
  runOptions.config = String("other.bin");
  ASSERT_TRUE(ReadConfig(&back));
  EXPECT_NE(back, text);
}

TEST_F(UpdateRunTest, MissingConfigEndsTheRun) {
  EXPECT_FALSE(UpdateRun("updater.exe -config absent.bin"));
  EXPECT_NE(Read("updater.log").find("bad config file\r\n"), std::string::npos);
  std::string bytes;
  EXPECT_FALSE(System::Load(&bytes, "absent.bin"));
}

TEST_F(UpdateRunTest, FirstRunAddsAnInstallationIdThatLaterRunsKeep) {
  const std::string options = "-language en\r\n-edition e\r\n-endowment f\r\n-game g\r\n-execute game.exe";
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
  EXPECT_NE(shownText.find(u"\nArchive: r1_missing.oxa"), std::u16string::npos);
  shownText.clear();
  // In check mode neither "install" nor "release" is read: the run goes on to the online part.
  EXPECT_FALSE(UpdateRun("updater.exe -check 1 -language de -edition e -endowment f -game g "
                         "-install r1_missing.oxa"));
  EXPECT_TRUE(shownText.empty());
}

TEST_F(UpdateRunTest, CheckModeTakesTheOptionsFromTheCommandText) {
  EXPECT_FALSE(UpdateRun("updater.exe -check 1 -language fr -edition e -endowment f -game g "
                         "-delete old.exe"));
  EXPECT_FALSE(windowMode);
  EXPECT_EQ(*runOptions.language, String("fr"));
  EXPECT_EQ(*runOptions.delete_, String("old.exe"));
  EXPECT_FALSE(platform::FileExists("config.bin"));  // no configuration is read or written
}

TEST_F(UpdateRunTest, RenewalThatCannotCopyShowsTheFailure) {
  renewalPacing.attempts = 2;
  renewalPacing.pause_ms = 1;
  // Started under another name whose file is not in the working folder: the copy fails.
  EXPECT_FALSE(UpdateRun("C:\\downloads\\updater-new.exe -check 1"));
  EXPECT_NE(Read("updater.log").find("renew updater"), std::string::npos);
  size_t feed = shownText.find(u'\n');
  ASSERT_NE(feed, std::u16string::npos);
  EXPECT_EQ(shownText.substr(feed + 1), std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
}

TEST(RenewalArgumentsTest, DeleteThisCopyThenTheOriginalArguments) {
  EXPECT_EQ(RenewalArguments("updater-new.exe",
                             u"\"C:\\My Games\\updater-new.exe\" -wdir \"C:\\My Games\" -check 0"),
            String(" -delete \"updater-new.exe\" -wdir \"C:\\My Games\" -check 0"));
  EXPECT_EQ(RenewalArguments("u2.exe", u"u2.exe"), String(" -delete \"u2.exe\""));
}

TEST_F(UpdateRunTest, MakeInstallationIdIs32HexDigits) {
  String id = MakeInstallationId();
  EXPECT_EQ(id.length(), 32);
  EXPECT_EQ(std::string(id.view()).find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
