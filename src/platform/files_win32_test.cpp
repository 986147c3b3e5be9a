// Hidden and system attributes exist only on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

TEST(FilesWin32Test, ListFolderReportsHiddenAndSystemAttributes) {
  testing_support::TempFolder dir;
  // Three files of one byte each; only their attributes will differ.
  for (const char* name : {"plain", "hidden", "system"}) {
    ASSERT_TRUE(platform::WriteWholeFile(dir / name, "x"));
  }
  // SetFileAttributesA replaces all of a file's attributes, so each file ends up with exactly one
  // of hidden and system.
  ASSERT_TRUE(SetFileAttributesA((dir.path() + "\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA((dir.path() + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM));
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.path(), &entries));
  std::map<std::string, platform::FolderEntry> by_name;
  // Indexing by name makes the checks independent of the order the search returns entries in.
  for (auto& e : entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 3u);
  // A file left alone carries neither attribute.
  EXPECT_FALSE(by_name["plain"].hidden || by_name["plain"].system);
  EXPECT_TRUE(by_name["hidden"].hidden);
  EXPECT_FALSE(by_name["hidden"].system);
  EXPECT_TRUE(by_name["system"].system);
  // Normal attributes are restored before TempFolder removes the folder at the end of the scope.
  SetFileAttributesA((dir.path() + "\\hidden").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA((dir.path() + "\\system").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
