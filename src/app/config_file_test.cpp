#include "app/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The file is written beside the old one and renamed over it: a write that cannot be finished
// leaves the old configuration readable, never a truncated one.
TEST_F(UpdateRunTest, ConfigThatCannotBeWrittenKeepsTheOldFile) {
  runOptions.config = String("config.bin");
  const String old_text("-language de -edition e -endowment f -game g -execute game.exe");
  ASSERT_TRUE(WriteConfig(old_text));
  EXPECT_EQ(Names(), (std::vector<std::string>{"config.bin"}));  // nothing left beside it

  ASSERT_EQ(platform::MakeFolder("config.bin.tmp"), platform::MakeFolderResult::kCreated);
  EXPECT_FALSE(WriteConfig(old_text + String("\n-installation 0123")));
  String back;
  ASSERT_TRUE(ReadConfig(&back));
  EXPECT_EQ(back, old_text);
}

}  // namespace
