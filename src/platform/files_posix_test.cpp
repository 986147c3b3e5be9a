/*
 * Checks that ListFolder on POSIX reports symbolic links as links while describing each one by
 * what it leads to, and that a broken link does not make the listing fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

// Links are reported as links and described by what they lead to; one that leads nowhere is a
// file of size 0 and does not make the listing fail.
TEST(FilesPosixTest, ListFolderMarksLinks) {
  TempFolder dir;
  ASSERT_TRUE(platform::WriteWholeFile(dir / "file.txt", "12345"));
  ASSERT_EQ(platform::MakeFolder(dir / "sub"), platform::MakeFolderResult::kCreated);
  // The link targets are relative, so they resolve inside dir. "nowhere" never exists, which makes
  // "dangling" a broken link.
  ASSERT_EQ(::symlink("file.txt", (dir / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "to_sub").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.path(), &entries));
  // readdir order is unspecified, so entries are sorted by name to line up with the table, which
  // is already in that order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // to_file takes the 5 bytes of file.txt, and to_sub is a folder of size 0 like sub itself.
  struct Expected {
    const char* name;
    bool is_folder;
    bool is_link;
    int64_t size;
  } expected[] = {{"dangling", false, true, 0},
                  {"file.txt", false, false, 5},
                  {"sub", true, false, 0},
                  {"to_file", false, true, 5},
                  {"to_sub", true, true, 0}};
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].is_folder, expected[i].is_folder) << expected[i].name;
    EXPECT_EQ(entries[i].is_link, expected[i].is_link) << expected[i].name;
    EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
  }
}

}  // namespace
