/*
 * Checks how the source-tree walk and the release build handle things only POSIX systems produce:
 * symbolic links that loop back to folders, a folder with its read permission removed, and file
 * names that Linux accepts but clients refuse. Each test builds its tree in a fresh TempFolder and
 * calls walkSourceTree or BuildRelease directly. It then compares the listed names, sizes, hashes
 * or exact error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "release/packet_building.h"
#include "release/release_build.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

// ASSERT_TRUE returns only from this helper, so a failed write marks the test failed while the
// caller keeps running.
void Write(const std::string& path, const std::string& data) {
  ASSERT_TRUE(platform::WriteWholeFile(path, data)) << path;
}

// Each byte becomes one UTF-16 code unit with no UTF-8 decoding, so it suits only the plain ASCII
// paths built here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Sorted so that comparisons do not depend on the order in which the folder listing returns
// entries.
std::vector<std::string> Names(const FileList& list) {
  std::vector<std::string> names;
  for (const FileEntry& entry : list.entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Links to folders are not entered: a loop would otherwise list the tree again and again under
// ever longer names (or exhaust the stack). A link to a file is listed like the file.
TEST(PacketBuildingPosix, WalkDoesNotFollowFolderLinks) {
  TempFolder temp;
  ASSERT_EQ(platform::MakeFolder(temp / "a"), platform::MakeFolderResult::kCreated);
  Write(temp / "a/f.txt", "file");
  // "up" points at temp itself and "self" at a, so entering either would list the tree again under
  // a/up/... or a/self/...
  ASSERT_EQ(::symlink("..", (temp / "a/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (temp / "a/self").c_str()), 0);
  ASSERT_EQ(::symlink("a/f.txt", (temp / "linked.txt").c_str()), 0);

  FileList list;
  std::u16string error;
  ASSERT_TRUE(walkSourceTree(temp.path() + "/", "", &list, &error));
  EXPECT_EQ(error, u"");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a/f.txt", "linked.txt"}));
  for (const FileEntry& entry : list.entries) {
    EXPECT_EQ(entry.size, 4u) << entry.name;
    // The walk gives an empty file the hash text "0", so any other value shows that the link's
    // content was read.
    EXPECT_NE(entry.hash, "0") << entry.name;
  }
}

TEST(PacketBuildingPosix, FolderWithoutReadPermissionStopsTheWalk) {
  TempFolder temp;
  ASSERT_EQ(platform::MakeFolder(temp / "locked"), platform::MakeFolderResult::kCreated);
  Write(temp / "locked/x", "x");
  // Mode 0 removes every permission. access() is asked afterwards because root ignores permission
  // bits, and that answer later decides whether to skip.
  ASSERT_EQ(::chmod((temp / "locked").c_str(), 0), 0);
  const bool readable = ::access((temp / "locked").c_str(), R_OK) == 0;
  FileList list;
  std::u16string error;
  const bool walked = walkSourceTree(temp.path() + "/", "", &list, &error);
  ::chmod((temp / "locked").c_str(), 0755);
  // The mode was restored just above, before any skip, so TempFolder can remove the folder
  // whatever the outcome.
  if (readable)
    GTEST_SKIP() << "permissions do not bind this user (root); the listing hook test covers it";
  EXPECT_FALSE(walked);
  EXPECT_EQ(error, u"File Error: could not list folder '" + Wide(temp.path() + "/locked") + u"'");
}

// Names that Linux allows but that clients refuse (a device on Windows, a stream colon) stop the
// release before anything is written, rather than publishing archives nobody installs.
TEST(BuildReleasePosix, SourceNamesThatClientsRefuseStopTheBuild) {
  // A fresh folder for each name keeps one round's refused file out of the next. "maps/con" checks
  // that the device rule also applies below the top folder.
  for (const std::string name : {"aux.dat", "maps/con", "a:b.txt", "line\nbreak.txt"}) {
    TempFolder temp;
    ASSERT_EQ(platform::MakeFolder(temp / "src"), platform::MakeFolderResult::kCreated);
    ASSERT_EQ(platform::MakeFolder(temp / "src/maps"), platform::MakeFolderResult::kCreated);
    ASSERT_EQ(platform::MakeFolder(temp / "out"), platform::MakeFolderResult::kCreated);
    Write(temp / "src/ok.txt", "ok");
    Write(temp / ("src/" + name), "refused");
    // A minimal old version file with update number 1. old_hashes stays empty, which is the
    // no-old-list mode.
    Write(temp / "v1.txt", "MagicVersionFile\r\nupdater 3 abc\r\n1\r\n\r\n\r\n");
    ReleaseInputs inputs;
    inputs.old_version = temp / "v1.txt";
    inputs.new_version = temp / "v2.txt";
    inputs.new_hashes = temp / "hashes.txt";
    inputs.source = temp / "src/";
    inputs.target = temp / "out/";
    inputs.tag = "r2";
    inputs.url = "http://example.test";
    std::u16string errors;
    EXPECT_FALSE(BuildRelease(inputs, &errors)) << name;
    EXPECT_EQ(errors, u"File Error: source file name cannot be published '" +
                          Wide(temp / ("src/" + name)) + u"'");
    EXPECT_FALSE(platform::FileExists(temp / "hashes.txt")) << name;
    EXPECT_FALSE(platform::FileExists(temp / "v2.txt")) << name;
  }
}

}  // namespace
