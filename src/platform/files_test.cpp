/*
 * Exercises the portable file layer through its public functions, each test in a fresh TempFolder.
 * The tests cover binary round trips, existence and removal, the outcomes of making a folder,
 * listings and the listing hook, the working folder, and replacement through a temporary file.
 * They run unchanged on both platforms, so paths mix '/' and '\' where separator handling is under
 * test. The hook test and the working-folder test change process-wide state and put it back within
 * the test.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(FilesTest, WriteReadSizeCopyRemove) {
  TempFolder dir;
  // The explicit length 14 keeps the embedded NUL. CR LF and 0xFF show that nothing is translated
  // and nothing is cut at a zero byte.
  const std::string data("line\r\n\0binary\xFF", 14);
  ASSERT_TRUE(platform::WriteWholeFile(dir / "a.bin", data));
  std::string back;
  ASSERT_TRUE(platform::ReadWholeFile(dir / "a.bin", &back));
  EXPECT_EQ(back, data);
  int64_t size = 0;
  ASSERT_TRUE(platform::FileSize(dir / "a.bin", &size));
  EXPECT_EQ(size, 14);

  // b.bin starts out longer than the copy, so reading it back shows that CopyFileTo truncates
  // rather than overwriting in place.
  ASSERT_TRUE(platform::WriteWholeFile(dir / "b.bin", "old contents, longer"));
  ASSERT_TRUE(platform::CopyFileTo(dir / "a.bin", dir / "b.bin"));  // replaces
  ASSERT_TRUE(platform::ReadWholeFile(dir / "b.bin", &back));
  EXPECT_EQ(back, data);

  // An empty file takes the size-0 path, where WriteWholeFile and ReadWholeFile skip their Write
  // and Read calls.
  ASSERT_TRUE(platform::WriteWholeFile(dir / "empty", ""));
  ASSERT_TRUE(platform::ReadWholeFile(dir / "empty", &back));
  EXPECT_EQ(back, "");

  EXPECT_TRUE(platform::FileExists(dir / "a.bin"));
  EXPECT_TRUE(platform::RemoveFile(dir / "a.bin"));
  EXPECT_FALSE(platform::FileExists(dir / "a.bin"));
  // After removal, a second removal and every read, size and copy of the missing file must fail.
  EXPECT_FALSE(platform::RemoveFile(dir / "a.bin"));
  EXPECT_FALSE(platform::ReadWholeFile(dir / "a.bin", &back));
  EXPECT_FALSE(platform::FileSize(dir / "a.bin", &size));
  EXPECT_FALSE(platform::CopyFileTo(dir / "a.bin", dir / "c.bin"));
}

TEST(FilesTest, BothSeparatorsWork) {
  TempFolder dir;
  // Backslash paths work on both platforms: Windows takes them as they are, and the POSIX
  // functions turn them into '/'.
  ASSERT_EQ(platform::MakeFolder(dir.path() + "\\sub"), platform::MakeFolderResult::kCreated);
  ASSERT_TRUE(platform::WriteWholeFile(dir.path() + "\\sub\\x.txt", "x"));
  std::string back;
  ASSERT_TRUE(platform::ReadWholeFile(dir / "sub/x.txt", &back));
  EXPECT_EQ(back, "x");
  EXPECT_TRUE(platform::FolderExists(dir.path() + "\\sub"));
  // A file is not a folder and a folder is not a file; each existence check rejects the other
  // kind.
  EXPECT_FALSE(platform::FolderExists(dir / "sub/x.txt"));
  EXPECT_FALSE(platform::FileExists(dir / "sub"));
}

TEST(FilesTest, MakeFolderReportsExistingAndFailed) {
  TempFolder dir;
  EXPECT_EQ(platform::MakeFolder(dir / "f"), platform::MakeFolderResult::kCreated);
  EXPECT_EQ(platform::MakeFolder(dir / "f"), platform::MakeFolderResult::kAlreadyExists);
  // The parent "missing" does not exist, which gives kFailed rather than kAlreadyExists.
  EXPECT_EQ(platform::MakeFolder(dir / "missing/f"), platform::MakeFolderResult::kFailed);
  EXPECT_TRUE(platform::RemoveFolder(dir / "f"));
  EXPECT_FALSE(platform::FolderExists(dir / "f"));
}

TEST(FilesTest, ListFolderNamesFilesAndFolders) {
  TempFolder dir;
  ASSERT_TRUE(platform::WriteWholeFile(dir / "one.txt", "12345"));
  // The dotfile shows that only "." and ".." are dropped, not every name that starts with '.'.
  ASSERT_TRUE(platform::WriteWholeFile(dir / ".dotfile", ""));
  ASSERT_EQ(platform::MakeFolder(dir / "sub"), platform::MakeFolderResult::kCreated);
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.path(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".dotfile");
  EXPECT_EQ(entries[1].name, "one.txt");
  EXPECT_FALSE(entries[1].is_folder);
  EXPECT_EQ(entries[1].size, 5);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_TRUE(entries[2].is_folder);

  ASSERT_TRUE(platform::ListFolder(dir / "sub", &entries));
  // A folder with no entries lists successfully and leaves the vector empty.
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(platform::ListFolder(dir / "absent", &entries));
}

bool RefuseAll(const std::string&) { return true; }

TEST(FilesTest, ListingHookMakesAFolderUnreadable) {
  TempFolder dir;
  ASSERT_TRUE(platform::WriteWholeFile(dir / "one.txt", "1"));
  std::vector<platform::FolderEntry> entries;
  // The hook is process-wide. It is reset before any expectation, so a failing check cannot leave
  // later tests refusing every listing.
  platform::folderListingHooks().refuse = RefuseAll;
  const bool listed = platform::ListFolder(dir.path(), &entries);
  platform::folderListingHooks().refuse = nullptr;
  EXPECT_FALSE(listed);
  // ListFolder clears entries before it consults the hook, so a refused listing leaves the vector
  // empty.
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(platform::ListFolder(dir.path(), &entries));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(FilesTest, WorkingFolderChanges) {
  TempFolder dir;
  std::string before = platform::GetWorkingFolder();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(platform::WriteWholeFile(dir / "marker", "here"));
  ASSERT_TRUE(platform::SetWorkingFolder(dir.path()));
  std::string back;
  // The relative name now resolves against dir, which proves the change took effect.
  EXPECT_TRUE(platform::ReadWholeFile("marker", &back));
  EXPECT_NE(platform::GetWorkingFolder(), before);
  ASSERT_TRUE(platform::SetWorkingFolder(before));
  // A failed change leaves the working folder where it was, which the next line checks.
  EXPECT_FALSE(platform::SetWorkingFolder(dir / "does-not-exist"));
  EXPECT_EQ(platform::GetWorkingFolder(), before);
}

// Replacing a file that matters happens in one step: a failure leaves the old bytes and no
// temporary file beside them.
TEST(FilesTest, ReplacingKeepsTheOldFileWhenTheNewOneCannotBeMade) {
  TempFolder dir;
  // Returns the sorted names, so the checks can show that no ".tmp" file is left behind.
  auto names = [&dir] {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(dir.path(), &entries);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string target = dir / "target.bin";
  std::string back;

  ASSERT_TRUE(platform::WriteWholeFile(dir / "new.bin", "new"));
  ASSERT_TRUE(platform::WriteWholeFile(target, "old"));
  ASSERT_TRUE(platform::RenameOver(dir / "new.bin", target));
  ASSERT_TRUE(platform::ReadWholeFile(target, &back));
  EXPECT_EQ(back, "new");
  // The first RenameOver moved new.bin away, so a second one has no source.
  EXPECT_FALSE(platform::RenameOver(dir / "new.bin", target));  // gone with the rename

  ASSERT_TRUE(platform::WriteWholeFileReplacing(target, "written"));
  ASSERT_TRUE(platform::ReadWholeFile(target, &back));
  EXPECT_EQ(back, "written");
  ASSERT_TRUE(platform::WriteWholeFile(dir / "source.bin", "copied"));
  ASSERT_TRUE(platform::CopyFileReplacing(dir / "source.bin", target));
  ASSERT_TRUE(platform::ReadWholeFile(target, &back));
  EXPECT_EQ(back, "copied");
  // Neither replacing call leaves target.bin.tmp behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"source.bin", "target.bin"}));

  // A copy whose source is gone, and one whose source is a folder.
  EXPECT_FALSE(platform::CopyFileReplacing(dir / "absent.bin", target));
  ASSERT_EQ(platform::MakeFolder(dir / "folder"), platform::MakeFolderResult::kCreated);
  // On POSIX the folder source fails in FileSize inside ReadWholeFile. Either way the target keeps
  // "copied".
  EXPECT_FALSE(platform::CopyFileReplacing(dir / "folder", target));
  ASSERT_TRUE(platform::ReadWholeFile(target, &back));
  EXPECT_EQ(back, "copied");
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "source.bin", "target.bin"}));

  // A write that cannot be made (its temporary name is taken by a folder).
  ASSERT_EQ(platform::MakeFolder(target + ".tmp"), platform::MakeFolderResult::kCreated);
  EXPECT_FALSE(platform::WriteWholeFileReplacing(target, "lost"));
  ASSERT_TRUE(platform::ReadWholeFile(target, &back));
  EXPECT_EQ(back, "copied");
}

}  // namespace
