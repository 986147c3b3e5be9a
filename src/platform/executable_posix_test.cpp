/*
 * Checks on POSIX that MakeExecutable adds execute exactly where read is set and fails for a
 * missing file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/executable.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(MakeExecutable, ExecuteFollowsRead) {
  testing_support::TempFolder temp;
  const std::string path = temp / "tool.exe";
  ASSERT_TRUE(platform::WriteWholeFile(path, "MZ"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The system's own '\' separators are accepted like everywhere in the file layer.
  EXPECT_TRUE(platform::MakeExecutable(temp.path() + "\\tool.exe"));
  // 0640 gains execute for owner and group, the two readers, giving 0750; others get nothing.
  EXPECT_EQ(ModeOf(path), 0750u);
  EXPECT_FALSE(platform::MakeExecutable(temp / "missing.exe"));
}

}  // namespace
