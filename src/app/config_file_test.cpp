#include "app/config_file.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_options.h"
#include "app/update_run_fixture.h"
#include "platform/files.h"

namespace {

using app_testing::UpdateRunTest;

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

}  // namespace
