#include "app/renewal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_run.h"
#include "app/update_run_fixture.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/texts.h"

namespace {

using app_testing::ShownText;
using app_testing::UpdateRunTest;

// A renewal whose copy cannot be made (its source is gone, or is no file) leaves the old
// "updater.exe" byte for byte and nothing beside it, and shows the failure.
TEST_F(UpdateRunTest, RenewalThatCannotCopyKeepsTheOldUpdater) {
  renewalPacing.attempts = 2;
  renewalPacing.pause_ms = 1;
  const std::string old_updater("old updater\0\xFF", 13);
  struct Case {
    const char* command;
    bool source_is_folder;
  } cases[] = {
      {"C:\\downloads\\updater-new.exe -check 1", false},  // not in the working folder
      {"updater-new.exe -check 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::TempFolder folder;
    ASSERT_TRUE(platform::SetWorkingFolder(folder.path()));
    ASSERT_TRUE(platform::WriteWholeFile("updater.exe", old_updater));
    std::vector<std::string> expected_names = {"updater.exe", "updater.log"};
    if (c.source_is_folder) {
      ASSERT_EQ(platform::MakeFolder("updater-new.exe"), platform::MakeFolderResult::kCreated);
      expected_names.insert(expected_names.begin(), "updater-new.exe");
    }
    ShownText().clear();

    EXPECT_FALSE(UpdateRun(c.command));
    EXPECT_EQ(Read("updater.exe"), old_updater);
    EXPECT_EQ(Names(), expected_names);
    EXPECT_NE(Read("updater.log").find("renew updater"), std::string::npos);
    size_t feed = ShownText().find(u'\n');
    ASSERT_NE(feed, std::u16string::npos);
    EXPECT_EQ(ShownText().substr(feed + 1),
              std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
    if (c.source_is_folder) platform::RemoveFolder("updater-new.exe");
    ASSERT_TRUE(platform::SetWorkingFolder(".."));
  }
}

// A copy that can be made replaces "updater.exe" whole, with nothing left beside it.
TEST_F(UpdateRunTest, RenewalReplacesTheUpdaterInOneStep) {
  ASSERT_TRUE(platform::WriteWholeFile("updater.exe", "old updater"));
  ASSERT_TRUE(platform::WriteWholeFile("updater-new.exe", "new updater"));
  windowMode = false;  // the stand-in program cannot be started; that failure is only logged
  EXPECT_FALSE(UpdateRun("updater-new.exe -check 1"));
  EXPECT_EQ(Read("updater.exe"), "new updater");
  EXPECT_EQ(Names(), (std::vector<std::string>{"updater-new.exe", "updater.exe", "updater.log"}));
}

TEST(RenewalArgumentsTest, DeleteThisCopyThenTheOriginalArguments) {
  EXPECT_EQ(RenewalArguments("updater-new.exe",
                             u"\"C:\\My Games\\updater-new.exe\" -wdir \"C:\\My Games\" -check 0"),
            String(" -delete \"updater-new.exe\" -wdir \"C:\\My Games\" -check 0"));
  EXPECT_EQ(RenewalArguments("u2.exe", u"u2.exe"), String(" -delete \"u2.exe\""));
}

}  // namespace
