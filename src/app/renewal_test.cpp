#include "app/renewal.h"

#include <gtest/gtest.h>

#include <string>

#include "app/update_run.h"
#include "app/update_run_fixture.h"
#include "ui/texts.h"

namespace {

using app_testing::ShownText;
using app_testing::UpdateRunTest;

TEST_F(UpdateRunTest, RenewalThatCannotCopyShowsTheFailure) {
  renewalPacing.attempts = 2;
  renewalPacing.pause_ms = 1;
  // Started under another name whose file is not in the working folder: the copy fails.
  EXPECT_FALSE(UpdateRun("C:\\downloads\\updater-new.exe -check 1"));
  EXPECT_NE(Read("updater.log").find("renew updater"), std::string::npos);
  size_t feed = ShownText().find(u'\n');
  ASSERT_NE(feed, std::u16string::npos);
  EXPECT_EQ(ShownText().substr(feed + 1),
            std::u16string(texts[TEXT_FAILED_UPDATER]) + u"updater.exe");
}

TEST(RenewalArgumentsTest, DeleteThisCopyThenTheOriginalArguments) {
  EXPECT_EQ(RenewalArguments("updater-new.exe",
                             u"\"C:\\My Games\\updater-new.exe\" -wdir \"C:\\My Games\" -check 0"),
            String(" -delete \"updater-new.exe\" -wdir \"C:\\My Games\" -check 0"));
  EXPECT_EQ(RenewalArguments("u2.exe", u"u2.exe"), String(" -delete \"u2.exe\""));
}

}  // namespace
