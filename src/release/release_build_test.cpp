/*
 * Tests the release build end to end, along with the packet-building steps it uses: walking the
 * source tree, measuring compressed sizes, writing scrambled packet archives and installing an
 * archive into the working folder. The helpers read results back the way a client would. Unpack
 * opens an archive with its published name as key, and ParseVersionFile splits the new version
 * file into its five head lines and its packet blocks. The BuildRelease fixture points every input
 * at a fresh TempFolder. Checks compare archive contents, block hashes recombined with
 * combinedHash, and exact error texts, and confirm that refused builds leave nothing behind.
 */
#include "release/release_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "formats/hash_list.h"
#include "formats/md5.h"
#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "platform/files.h"
#include "release/packet_building.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

void Write(const std::string& path, const std::string& data) {
  ASSERT_TRUE(platform::WriteWholeFile(path, data)) << path;
}

// Whether the read succeeded is ignored, so a missing file reads as an empty string, the value
// several checks compare against.
std::string ReadFile(const std::string& path) {
  std::string data;
  platform::ReadWholeFile(path, &data);
  return data;
}

// Bytes that bzip2 cannot shrink.
std::string RandomBytes(size_t length, uint32_t seed) {
  // A xorshift32 generator (shifts 13, 17, 5), so the same seed always gives the same bytes. A
  // seed of 0 would stay 0 and give all-zero bytes that compress well, and every seed used here is
  // nonzero.
  std::string data(length, '\0');
  for (char& c : data) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Keeps the low byte of each state.
    c = static_cast<char>(seed);
  }
  return data;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using Files = std::map<std::string, std::string>;

// Reads a finished archive back; fails the test when it does not unpack.
Files Unpack(const std::string& path, const std::string& key) {
  // The key is the published name, and kMaxArchiveBody is the body limit a client applies when
  // unpacking.
  std::string archive = ReadFile(path);
  Files files;
  std::string message;
  PacketArchiveContents contents;
  EXPECT_TRUE(ReadPacketArchive(&archive, key, kMaxArchiveBody, &contents, &message))
      << path << ": " << message;
  for (const PacketArchiveFile& file : contents.files) {
    // Each file's bytes are copied into a string while the local archive buffer still exists.
    files[file.name] = std::string(reinterpret_cast<const char*>(file.data), file.length);
  }
  return files;
}

std::vector<std::string> Names(const FileList& list) {
  std::vector<std::string> names;
  for (const FileEntry& entry : list.entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PacketBuilding, WalkListsFilesWithSlashNames) {
  TempFolder temp;
  ASSERT_EQ(platform::MakeFolder(temp / "sub"), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder(temp / "sub/inner"), platform::MakeFolderResult::kCreated);
  // The .git folder is left out of the walk, which is why .git/config never appears among the
  // expected names.
  ASSERT_EQ(platform::MakeFolder(temp / ".git"), platform::MakeFolderResult::kCreated);
  Write(temp / "a.txt", "a");
  Write(temp / "A.TXT", "b");  // differs only in case: both are listed where the system allows
  Write(temp / ".profile", "dot file");
  Write(temp / ".git/config", "skipped");
  Write(temp / "sub/inner/deep.dat", "deep");
  Write(temp / "sub/empty.txt", "");

  // The source option may end in either separator; names always use "/".
  FileList list;
  std::u16string error;
  EXPECT_TRUE(walkSourceTree(temp.path() + "\\", "", &list, &error));
  EXPECT_EQ(error, u"");
  std::vector<std::string> expected = {"a.txt", "sub/empty.txt", "sub/inner/deep.dat"};
  // A leading dot hides nothing by itself, but Wine marks such files hidden.
  std::vector<platform::FolderEntry> items;
  // Lists the folder directly to learn whether the system marks .profile hidden, because hidden
  // files are not walked.
  ASSERT_TRUE(platform::ListFolder(temp.path(), &items));
  for (const platform::FolderEntry& item : items) {
    if (item.name == ".profile" && !item.hidden) expected.push_back(".profile");
  }
  // On a case-insensitive system, writing "A.TXT" overwrote a.txt with "b" and only one file
  // exists. So A.TXT is expected only while a.txt still holds "a".
  if (platform::FileExists(temp / "A.TXT") && ReadFile(temp / "a.txt") == "a") {
    expected.push_back("A.TXT");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(list), expected);
  for (const FileEntry& entry : list.entries) {
    // The list starts with no old entries, so every walked file is new and therefore marked
    // changed.
    EXPECT_TRUE(entry.changed);
    if (entry.name == "sub/empty.txt") {
      EXPECT_EQ(entry.hash, "0");
      EXPECT_EQ(entry.size, 0u);
    }
    if (entry.name == "sub/inner/deep.dat") {
      std::string installed = "deep";
      // The expected hash is taken over the installed form of the bytes, which ToInstalledForm
      // produces in place from the name and the content.
      ToInstalledForm(entry.name, &installed[0], installed.size());
      EXPECT_EQ(entry.hash, hashToHex(sha256Buffer(installed.data(), installed.size())));
      EXPECT_EQ(entry.size, 4u);
    }
  }

  // A name already listed stays as it was; no old list means nothing is marked changed.
  const size_t listed = list.entries.size();
  // Arguments are name, list, hash text, changed flag and size. The listed a.txt keeps its size of
  // 1 rather than taking 99.
  addFileEntry("a.txt", &list, "other", false, 99);
  ASSERT_EQ(list.entries.size(), listed);
  for (const FileEntry& entry : list.entries) {
    if (entry.name == "a.txt") {
      EXPECT_EQ(entry.size, 1u);
    }
  }
  FileList fresh;
  fresh.no_old_list = true;
  addFileEntry("x", &fresh, "0", true, 1);
  // The second add with a different hash and size is ignored. With no_old_list set, passing true
  // still leaves the entry unchanged.
  addFileEntry("x", &fresh, "1", true, 2);
  ASSERT_EQ(fresh.entries.size(), 1u);
  EXPECT_FALSE(fresh.entries[0].changed);
  EXPECT_EQ(fresh.entries[0].hash, "0");
  // A missing subfolder fails the walk, and the error names the folder path built from source plus
  // the subfolder.
  EXPECT_FALSE(walkSourceTree(temp.path() + "/", "missing", &fresh, &error));
  EXPECT_EQ(error, u"File Error: could not list folder '" + Wide(temp.path() + "/missing") + u"'");
}

TEST(PacketBuilding, CompressedSizeOfTinyEmptyAndRandomFiles) {
  TempFolder temp;
  std::u16string error;
  Write(temp / "one", "x");
  Write(temp / "empty", "");
  Write(temp / "random", RandomBytes(10000, 7));
  const std::string source = temp.path() + "/";
  // Smaller inputs grow by bzip2's fixed overhead and must still be measured.
  EXPECT_GT(compressedSize(source, "one", &error), 1u);
  // An empty file measures 0, and so does a missing file in the next line, which leaves error
  // empty.
  EXPECT_EQ(compressedSize(source, "empty", &error), 0u);
  // 10000 random bytes do not shrink, so the measure is at least their length.
  EXPECT_GE(compressedSize(source, "random", &error), 10000u);
  EXPECT_EQ(compressedSize(source, "missing", &error), 0u);
  EXPECT_EQ(error, u"");
}

TEST(PacketBuilding, ArchivesUnpackAndFailuresAreReported) {
  TempFolder temp;
  std::u16string error;
  // Source folder, target folder and tag. Archives are written as tag + "_" + name, so "e.oxa"
  // becomes v7_e.oxa.
  const ReleaseFolders folders{temp.path() + "/", temp.path() + "/", "v7"};
  Write(temp / "a.txt", "first");
  Write(temp / "b.txt", "");
  // The size is the length the walk would have listed: 5 for "first", 0 for the empty file.
  FileEntry a{"a.txt", "", false, 5};
  FileEntry b{"b.txt", "", false, 0};

  // An empty list still makes a valid archive.
  const uint32_t empty_size = writePacketArchive(folders, "e.oxa", {}, &error);
  // Even with no files, the archive holds more than 4 bytes, and the returned value is its written
  // size.
  EXPECT_GT(empty_size, 4u);
  EXPECT_EQ(empty_size, ReadFile(temp / "v7_e.oxa").size());
  EXPECT_TRUE(Unpack(temp / "v7_e.oxa", "v7_e.oxa").empty());

  const uint32_t size = writePacketArchive(folders, "ab.oxa", {&a, &b}, &error);
  EXPECT_EQ(size, ReadFile(temp / "v7_ab.oxa").size());
  EXPECT_EQ(Unpack(temp / "v7_ab.oxa", "v7_ab.oxa"), (Files{{"a.txt", "first"}, {"b.txt", ""}}));
  EXPECT_EQ(error, u"");

  // A source file gone since the walk.
  ASSERT_TRUE(platform::RemoveFile(temp / "a.txt"));
  // b is written first and a then fails to open. The result is 0, and the error names the vanished
  // source file.
  EXPECT_EQ(writePacketArchive(folders, "gone.oxa", {&b, &a}, &error), 0u);
  EXPECT_EQ(error, u"File Error: could not open file '" + Wide(temp / "a.txt") + u"'");

  // A source file whose length changed since the walk would break the header's offsets.
  Write(temp / "a.txt", "first and more");
  error.clear();
  EXPECT_EQ(writePacketArchive(folders, "grown.oxa", {&a}, &error), 0u);
  EXPECT_NE(error.find(u"changed its size"), std::u16string::npos);

  // A name the header cannot hold is refused before the archive is opened.
  const std::string long_name(123, 'n');
  Write(temp / long_name.substr(0, 100), "x");
  FileEntry too_long{long_name, "", false, 1};
  error.clear();
  EXPECT_EQ(writePacketArchive(folders, "long.oxa", {&too_long}, &error), 0u);
  EXPECT_NE(error.find(u"longer than 122 bytes"), std::u16string::npos);
  EXPECT_FALSE(platform::FileExists(temp / "v7_long.oxa"));

  // Nor is an archive whose body clients would refuse to unpack (sizes as the walk listed them).
  FileEntry huge{"a.txt", "", false, static_cast<uint32_t>(kMaxArchiveBody - 10)};
  error.clear();
  EXPECT_EQ(writePacketArchive(folders, "huge.oxa", {&huge}, &error), 0u);
  EXPECT_EQ(error, u"File Error: archive '" + Wide(temp / "v7_huge.oxa") +
                       u"' would exceed the 1 GiB that clients unpack");
  EXPECT_FALSE(platform::FileExists(temp / "v7_huge.oxa"));

  // The target folder does not exist, so opening v7_x.oxa for writing fails and the error names
  // that path.
  const ReleaseFolders nowhere{temp.path() + "/", temp.path() + "/missing/", "v7"};
  error.clear();
  EXPECT_EQ(writePacketArchive(nowhere, "x.oxa", {&b}, &error), 0u);
  EXPECT_EQ(error, u"File Error: could not write to archive '" +
                       Wide(temp.path() + "/missing/v7_x.oxa") + u"'");
  error.clear();
}

// One packet block of the new version file.
struct Block {
  std::string hash;
  std::string address;
  uint32_t size = 0;
  std::vector<std::string> files;
};

struct VersionFile {
  std::vector<std::string> head;  // the first five lines
  std::vector<Block> blocks;
};

VersionFile ParseVersionFile(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on CR LF. Any text left after the last CR LF fails the check below.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  VersionFile file;
  size_t i = 0;
  for (; i < lines.size() && i < 5; ++i) file.head.push_back(lines[i]);
  while (i < lines.size()) {
    Block block;
    const std::string& first = lines[i++];
    // The hash ends at the first blank and the size follows the last, so an address with a blank
    // would be misread.
    const size_t blank1 = first.find(' '), blank2 = first.rfind(' ');
    block.hash = first.substr(0, blank1);
    block.address = first.substr(blank1 + 1, blank2 - blank1 - 1);
    block.size = static_cast<uint32_t>(std::stoul(first.substr(blank2 + 1)));
    while (i < lines.size() && !lines[i].empty()) block.files.push_back(lines[i++]);
    ++i;  // the empty line
    // Sorted because the order of names within a block is not under test.
    std::sort(block.files.begin(), block.files.end());
    file.blocks.push_back(block);
  }
  return file;
}

class BuildRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::MakeFolder(temp_ / "src"), platform::MakeFolderResult::kCreated);
    ASSERT_EQ(platform::MakeFolder(temp_ / "out"), platform::MakeFolderResult::kCreated);
    // Head lines: magic, updater line, update number 41, the previous version's name, then an
    // empty line.
    Write(temp_ / "version.41.txt",
          "MagicVersionFile\r\nupdater 3 abc\r\n41\r\nversion.40.txt.bin\r\n\r\n");
    inputs_.old_version = temp_ / "version.41.txt";
    inputs_.old_hashes = temp_ / "old_hashes.txt";
    inputs_.new_version = temp_ / "version.42.txt";
    inputs_.new_hashes = temp_ / "new_hashes.txt";
    inputs_.source = temp_ / "src/";
    inputs_.target = temp_ / "out/";
    inputs_.tag = "r42";
    inputs_.url = "http://example.test/files";
  }

  // Runs the release build; its errors land in errors_.
  bool Build() { return ::BuildRelease(inputs_, &errors_); }
  std::string Src(const std::string& name) { return temp_ / ("src/" + name); }
  // The hash the build would list for a source file: that of its installed form, as hex text.
  std::string HashOf(const std::string& name) {
    return hashToHex(installedFormHash(name, Src(name)));
  }
  VersionFile Result() { return ParseVersionFile(ReadFile(temp_ / "version.42.txt")); }
  Files Archive(const std::string& name) {
    return Unpack(temp_ / ("out/r42_" + name), "r42_" + name);
  }
  // True when the build left nothing behind: no hash list, no version file, no archive.
  bool NothingWritten() {
    std::vector<platform::FolderEntry> out;
    return !platform::FileExists(temp_ / "new_hashes.txt") &&
           !platform::FileExists(temp_ / "version.42.txt") &&
           platform::ListFolder(temp_ / "out", &out) && out.empty();
  }

  TempFolder temp_;
  ReleaseInputs inputs_;
  // Starts non-empty so that each test shows BuildRelease emptying the text before it runs.
  std::u16string errors_ = u"left from before";
};

TEST_F(BuildRelease, ChangedUnchangedNewDeletedAndEmptyFiles) {
  ASSERT_EQ(platform::MakeFolder(Src("data")), platform::MakeFolderResult::kCreated);
  Write(Src("same.txt"), "unchanged");
  Write(Src("data/changed.dat"), "new content");
  Write(Src("fresh.txt"), "new file");
  Write(Src("empty.txt"), "");
  // same.txt has its true hash; data/changed.dat has a wrong one; deleted.txt no longer exists;
  // empty.txt is listed as "0".
  Write(temp_ / "old_hashes.txt", HashOf("same.txt") + " same.txt\r\n" + std::string(64, 'a') +
                                      " data/changed.dat\r\n" + std::string(64, 'b') +
                                      " deleted.txt\r\n0 empty.txt\r\n");
  EXPECT_TRUE(Build());
  EXPECT_EQ(errors_, u"");

  const VersionFile version = Result();
  // The update number rises from 41 to 42. The fourth line becomes the old version file's name
  // followed by ".bin".
  EXPECT_EQ(version.head, (std::vector<std::string>{"MagicVersionFile", "updater 3 abc", "42",
                                                    "version.41.txt.bin", ""}));
  ASSERT_EQ(version.blocks.size(), 2u);
  const Block& patch = version.blocks[0];
  EXPECT_EQ(patch.address, "http://example.test/files/r42_patch.oxa");
  EXPECT_EQ(patch.files, (std::vector<std::string>{"data/changed.dat", "empty.txt", "fresh.txt"}));
  // The patch hash starts from an all-zero digest and combines only the non-empty changed files:
  // empty.txt is in the block but adds nothing.
  Sha256Digest expected{};
  combinedHash(&expected, HashOf("data/changed.dat"));
  combinedHash(&expected, HashOf("fresh.txt"));
  EXPECT_EQ(patch.hash, hashToHex(expected));
  EXPECT_EQ(patch.size, ReadFile(temp_ / "out/r42_patch.oxa").size());
  EXPECT_EQ(
      Archive("patch.oxa"),
      (Files{{"data/changed.dat", "new content"}, {"empty.txt", ""}, {"fresh.txt", "new file"}}));

  const Block& install = version.blocks[1];
  EXPECT_EQ(install.address, "http://example.test/files/r42_install_1.oxa");
  // Files already in the patch are not repeated, so the only install block holds just the
  // unchanged same.txt.
  EXPECT_EQ(install.files, std::vector<std::string>{"same.txt"});
  EXPECT_EQ(install.hash, HashOf("same.txt"));
  EXPECT_EQ(Archive("install_1.oxa"), (Files{{"same.txt", "unchanged"}}));
  EXPECT_FALSE(platform::FileExists(temp_ / "out/r42_install_2.oxa"));

  const std::string hashes = ReadFile(temp_ / "new_hashes.txt");
  // Names gone from the source tree are dropped from the new list, and empty files are listed as
  // "0".
  EXPECT_EQ(hashes.find("deleted.txt"), std::string::npos);
  EXPECT_NE(hashes.find("0 empty.txt\r\n"), std::string::npos);
  EXPECT_NE(hashes.find(HashOf("fresh.txt") + " fresh.txt\r\n"), std::string::npos);
}

TEST_F(BuildRelease, WithoutOldListEverythingGoesIntoInstallArchives) {
  inputs_.old_hashes.clear();
  Write(Src("a.txt"), "aaa");
  Write(Src("b.exe"), "MZ");
  EXPECT_TRUE(Build());
  EXPECT_EQ(errors_, u"");
  const VersionFile version = Result();
  // Without an old list the update number becomes 0 and the fourth line is empty, even though the
  // old version file says 41.
  EXPECT_EQ(version.head,
            (std::vector<std::string>{"MagicVersionFile", "updater 3 abc", "0", "", ""}));
  ASSERT_EQ(version.blocks.size(), 2u);
  // Nothing was combined, so the patch hash is the all-zero digest. The empty patch archive is
  // still written and listed.
  EXPECT_EQ(version.blocks[0].hash, std::string(64, '0'));
  EXPECT_TRUE(version.blocks[0].files.empty());
  EXPECT_GT(version.blocks[0].size, 0u);
  EXPECT_TRUE(Archive("patch.oxa").empty());
  EXPECT_EQ(version.blocks[1].files, (std::vector<std::string>{"a.txt", "b.exe"}));
  EXPECT_EQ(Archive("install_1.oxa"), (Files{{"a.txt", "aaa"}, {"b.exe", "MZ"}}));

  // The publisher finds the new version file's hash in the updater log.
  const std::string line = "versionhash " + (temp_ / "version.42.txt") + " " +
                           versionHashFile(temp_ / "version.42.txt") + "\r\n";
  EXPECT_NE(ReadFile("updater.log").find(line), std::string::npos);
}

TEST_F(BuildRelease, InstallArchivesAreCutAtOneMebibyte) {
  inputs_.old_hashes.clear();
  // Random files compress to a little more than their size: three reach the cut.
  for (int i = 0; i < 5; ++i) {
    // Each blob is 400 KiB and compresses to slightly more. Two sum to about 800 KiB, and a third
    // pushes past 1024 KiB and closes the archive.
    Write(Src("blob" + std::to_string(i)), RandomBytes(400 * 1024, 100 + i));
  }
  Write(Src("nothing.txt"), "");  // adds 0 to the sum
  EXPECT_TRUE(Build());
  EXPECT_EQ(errors_, u"");
  const VersionFile version = Result();
  ASSERT_EQ(version.blocks.size(), 3u);
  EXPECT_EQ(version.blocks[1].address, "http://example.test/files/r42_install_1.oxa");
  EXPECT_EQ(version.blocks[2].address, "http://example.test/files/r42_install_2.oxa");
  size_t blobs_first = 0, blobs_second = 0;
  // nothing.txt is left out of the counts, because which archive receives it depends on the
  // build's order.
  for (const std::string& name : version.blocks[1].files) blobs_first += name != "nothing.txt";
  for (const std::string& name : version.blocks[2].files) blobs_second += name != "nothing.txt";
  EXPECT_EQ(blobs_first, 3u);
  EXPECT_EQ(blobs_second, 2u);
  EXPECT_EQ(Archive("install_1.oxa").size(), version.blocks[1].files.size());
}

TEST_F(BuildRelease, ArchivesDoNotDependOnTheNumberOfThreads) {
  // A patch and several install archives, with files beyond one compression block, text, noise,
  // long runs and an empty file, so that both the cuts and the blocks of every archive count.
  ASSERT_EQ(platform::MakeFolder(Src("maps")), platform::MakeFolderResult::kCreated);
  std::string text;
  for (int i = 0; text.size() < 1300 * 1024; ++i)
    text += "ember harbour " + std::to_string(i * 7919 % 1000) + "\n";
  Write(Src("lore.txt"), text);
  for (int i = 0; i < 6; ++i) {
    Write(Src("maps/m" + std::to_string(i) + ".map"), RandomBytes((300 + 150 * i) * 1024, 7 + i));
  }
  // 600 KiB of one repeated byte followed by 500 KiB of noise.
  Write(Src("maps/runs.dat"), std::string(600 * 1024, 'r') + RandomBytes(500 * 1024, 3));
  Write(Src("empty.txt"), "");
  // Two files changed (the patch); the rest unchanged, cut into install archives.
  std::string old = std::string(64, 'c') + " maps/m1.map\r\n" + std::string(64, 'd') +
                    " lore.txt\r\n0 empty.txt\r\n" + HashOf("maps/runs.dat") + " maps/runs.dat\r\n";
  for (int i : {0, 2, 3, 4, 5}) {
    const std::string name = "maps/m" + std::to_string(i) + ".map";
    old += HashOf(name) + " " + name + "\r\n";
  }
  Write(temp_ / "old_hashes.txt", old);
  std::map<std::string, std::string> first;
  // The same inputs and tag each time, so every round overwrites the same outputs. Archives,
  // version file and hash list are compared byte for byte.
  for (unsigned workers : {1u, 2u, 3u}) {
    inputs_.workers = workers;
    ASSERT_TRUE(Build()) << workers;
    std::vector<platform::FolderEntry> out;
    ASSERT_TRUE(platform::ListFolder(temp_ / "out", &out));
    std::map<std::string, std::string> made;
    for (const platform::FolderEntry& item : out)
      made[item.name] = ReadFile(temp_ / ("out/" + item.name));
    made["version"] = ReadFile(temp_ / "version.42.txt");
    made["hashes"] = ReadFile(temp_ / "new_hashes.txt");
    if (workers == 1) {
      first = made;
      EXPECT_GE(made.size(), 6u);  // patch, at least three install archives, version, hashes
      continue;
    }
    EXPECT_TRUE(made == first) << workers << " threads";
  }
}

TEST_F(BuildRelease, OldListProblems) {
  Write(Src("a.txt"), "aaa");
  // An old list that cannot be opened counts as empty: everything is new.
  inputs_.old_hashes = temp_ / "no_such_list.txt";
  EXPECT_TRUE(Build());
  EXPECT_EQ(errors_, u"");
  VersionFile version = Result();
  ASSERT_EQ(version.blocks.size(), 1u);
  EXPECT_EQ(version.blocks[0].files, std::vector<std::string>{"a.txt"});

  // A blank line stops the build before anything is written.
  ASSERT_TRUE(platform::RemoveFile(temp_ / "new_hashes.txt"));
  ASSERT_TRUE(platform::RemoveFile(temp_ / "version.42.txt"));
  Write(temp_ / "old_hashes.txt", HashOf("a.txt") + " a.txt\r\n\r\n");
  inputs_.old_hashes = temp_ / "old_hashes.txt";
  EXPECT_FALSE(Build());
  EXPECT_EQ(errors_, u"Syntax Error: no hash found in old_hashes '" +
                         Wide(temp_ / "old_hashes.txt") + u"' at line 2");
  EXPECT_FALSE(platform::FileExists(temp_ / "new_hashes.txt"));
  EXPECT_FALSE(platform::FileExists(temp_ / "version.42.txt"));
}

TEST_F(BuildRelease, VersionFileFailures) {
  Write(Src("a.txt"), "aaa");
  inputs_.old_version = temp_ / "missing.txt";
  EXPECT_FALSE(Build());
  EXPECT_EQ(errors_,
            u"File Error: Could not read old_version '" + Wide(temp_ / "missing.txt") + u"'");
  EXPECT_EQ(ReadFile(temp_ / "version.42.txt"), "");

  // old_version is still missing here, yet the failure reported is the one on new_version.
  inputs_.new_version = temp_ / "no/such/folder.txt";
  EXPECT_FALSE(Build());
  EXPECT_EQ(errors_, u"File Error: Could not write to new_version '" +
                         Wide(temp_ / "no/such/folder.txt") + u"'");

  // Both version paths are still broken. The reported failure is the hash list's, which stops the
  // build at that point.
  inputs_.new_hashes = temp_ / "no/hashes.txt";
  EXPECT_FALSE(Build());
  EXPECT_EQ(errors_,
            u"File Error: Could not write to new_hashes '" + Wide(temp_ / "no/hashes.txt") + u"'");
}

TEST_F(BuildRelease, PublishedArchivesInstallToTheListedHashes) {
  ASSERT_EQ(platform::MakeFolder(Src("maps")), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder(Src("maps/deep")), platform::MakeFolderResult::kCreated);
  Write(Src("game.exe"), "MZ program");
  Write(Src("maps/one.map"), RandomBytes(700000, 1));
  Write(Src("maps/deep/two.map"), RandomBytes(600000, 2));
  Write(Src("readme.txt"), "read me");
  Write(Src("empty.txt"), "");
  Write(Src("maps/three.map"), RandomBytes(1100000, 3));
  // Unchanged since the last release: the large maps fill more than one install archive.
  Write(temp_ / "old_hashes.txt",
        HashOf("readme.txt") + " readme.txt\r\n" + std::string(64, 'c') + " game.exe\r\n" +
            HashOf("maps/one.map") + " maps/one.map\r\n" + HashOf("maps/deep/two.map") +
            " maps/deep/two.map\r\n" + HashOf("maps/three.map") + " maps/three.map\r\n");
  ASSERT_TRUE(Build());
  ASSERT_EQ(errors_, u"");

  // The new hash list: name -> hash text.
  std::map<std::string, std::string> listed;
  const std::string list = ReadFile(temp_ / "new_hashes.txt");
  for (size_t start = 0, end; (end = list.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    const std::string line = list.substr(start, end - start);
    listed[line.substr(line.find(' ') + 1)] = line.substr(0, line.find(' '));
  }
  // The six source files, including the empty one and the changed game.exe.
  ASSERT_EQ(listed.size(), 6u);

  // Each published archive, installed by its published name into one empty folder.
  ASSERT_EQ(platform::MakeFolder(temp_ / "install"), platform::MakeFolderResult::kCreated);
  // Saved so the working folder can be restored after each install.
  const std::string before = platform::GetWorkingFolder();
  const VersionFile version = Result();
  ASSERT_GE(version.blocks.size(), 3u);  // the patch and install archives cut at 1 MiB
  for (const Block& block : version.blocks) {
    // The archive's published name is the address after its last slash, for example
    // "r42_patch.oxa".
    const std::string name = block.address.substr(block.address.rfind('/') + 1);
    // Copied under its published name, because that name is the unscrambling key.
    ASSERT_TRUE(platform::CopyFileTo(temp_ / ("out/" + name), temp_ / ("install/" + name)));
    Sha256Digest combined{};
    // Recombining the new list's hashes for the block's files must reproduce the block hash in the
    // version file.
    for (const std::string& file : block.files) combinedHash(&combined, listed[file]);
    EXPECT_EQ(block.hash, hashToHex(combined)) << name;

    ASSERT_TRUE(platform::SetWorkingFolder(temp_ / "install"));
    std::u16string errors;
    EXPECT_TRUE(InstallLocalArchive(name, &errors));
    // The copied archive is removed so the install folder ends up holding only installed files.
    platform::RemoveFile(name);
    ASSERT_TRUE(platform::SetWorkingFolder(before));
    EXPECT_EQ(errors, u"") << name;
  }
  for (const auto& [name, hash] : listed) {
    const std::string path = temp_ / ("install/" + name);
    int64_t size = -1;
    ASSERT_TRUE(platform::FileSize(path, &size)) << name;
    // An empty file is listed as "0". Any other file on disk must hash to its listed value.
    EXPECT_EQ(size == 0 ? std::string("0") : hashToHex(sha256File(path)), hash) << name;
  }
}

// A release's own hash list is the next release's old list: names that a plain line would cut
// ("maps/My Map.dat" read back as "maps/My") must come back whole, or the file ships again in
// every patch.
TEST_F(BuildRelease, NamesWithBlanksAreNotShippedAgainWhenUnchanged) {
  ASSERT_EQ(platform::MakeFolder(Src("maps")), platform::MakeFolderResult::kCreated);
  Write(Src("maps/My Map.dat"), "the same map");
  Write(Src("two  blanks.txt"), "the same text");
  Write(Src("plain.txt"), "changes");
  // The first build runs with no old list. The second reads the first's hash list and version file
  // as its old ones.
  inputs_.old_hashes.clear();
  ASSERT_TRUE(Build());

  Write(Src("plain.txt"), "changed");
  inputs_.old_hashes = temp_ / "new_hashes.txt";
  inputs_.old_version = temp_ / "version.42.txt";
  inputs_.new_hashes = temp_ / "hashes.43.txt";
  inputs_.new_version = temp_ / "version.43.txt";
  inputs_.tag = "r43";
  ASSERT_TRUE(Build());
  EXPECT_EQ(errors_, u"");
  const VersionFile version = ParseVersionFile(ReadFile(temp_ / "version.43.txt"));
  ASSERT_EQ(version.blocks.size(), 2u);
  // Only plain.txt changed, so names with blanks must match their old entries and stay out of the
  // patch.
  EXPECT_EQ(version.blocks[0].files, std::vector<std::string>{"plain.txt"});
  EXPECT_EQ(version.blocks[1].files,
            (std::vector<std::string>{"maps/My Map.dat", "two  blanks.txt"}));
  std::vector<HashListEntry> listed;
  std::string error;
  ASSERT_TRUE(ReadHashList(temp_ / "hashes.43.txt", &listed, &error));
  std::vector<std::string> names;
  for (const HashListEntry& entry : listed) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"maps/My Map.dat", "plain.txt", "two  blanks.txt"}));
}

TEST_F(BuildRelease, UpdateNumberMustFit) {
  Write(Src("a.txt"), "aaa");
  Write(temp_ / "old_hashes.txt", "");
  // Each old third line and the number the build should write next. " +7 build" gives 8, "no
  // number" counts as 0 and gives 1, and "-1" gives 0.
  struct Case {
    std::string third_line;
    const char* next;  // null: the build stops
  } cases[] = {
      {"41", "42"},
      {" +7 build", "8"},
      {"no number", "1"},
      {"-1", "0"},
      {"2147483646", "2147483647"},
      {"2147483647", nullptr},
      {"4294967295", nullptr},
      {"99999999999999999999999999", nullptr},
      {"-2", nullptr},  // clients refuse a number line that does not begin with a digit
  };
  for (const Case& c : cases) {
    Write(temp_ / "version.41.txt", "MagicVersionFile\r\nupdater 3 abc\r\n" + c.third_line +
                                        "\r\nversion.40.txt.bin\r\n\r\n");
    EXPECT_EQ(Build(), c.next != nullptr) << c.third_line;
    if (c.next != nullptr) {
      EXPECT_EQ(Result().head[2], c.next);
    } else {
      EXPECT_EQ(errors_, u"File Error: update number in old_version '" +
                             Wide(temp_ / "version.41.txt") +
                             u"' does not fit: the new number must lie between 0 and 2147483647");
      EXPECT_EQ(ReadFile(temp_ / "version.42.txt"), "") << c.third_line;
      EXPECT_FALSE(platform::FileExists(temp_ / "out/r42_patch.oxa")) << c.third_line;
    }
    // Removed between rounds so a failing round cannot see a patch archive left by an earlier
    // successful one.
    platform::RemoveFile(temp_ / "out/r42_patch.oxa");
  }
}

// An old name is a path below the source folder and an entry of the published archives: a name
// that the clients' unpacking refuses would read outside the tree, or publish an archive that no
// client installs.
TEST_F(BuildRelease, OldListNamesThatClientsRefuseStopTheBuild) {
  // Placed one level above src, so "../outside.txt" names a file that really exists.
  Write(temp_ / "outside.txt", "not part of the game");
  Write(Src("x"), "x");
  ASSERT_EQ(platform::MakeFolder(Src("a")), platform::MakeFolderResult::kCreated);
  Write(Src("a/b"), "b");
  for (const std::string& name :
       std::vector<std::string>{"../outside.txt", "./x", "a//b", "/abs.txt", "CON", "a/aux.txt",
                                "x:stream", "C:x", std::string(123, 'n')}) {
    Write(temp_ / "old_hashes.txt",
          std::string(64, 'a') + " a/b\r\n" + std::string(64, 'a') + " " + name + "\r\n");
    EXPECT_FALSE(Build()) << name;
    EXPECT_EQ(errors_, u"File Error: old_hashes '" + Wide(temp_ / "old_hashes.txt") +
                           u"' holds a file name that cannot be published '" + Wide(name) + u"'");
    EXPECT_TRUE(NothingWritten()) << name;
  }
}

// True for a folder path ending in "locked".
bool RefuseLocked(const std::string& folder) {
  return folder.size() >= 6 && folder.compare(folder.size() - 6, 6, "locked") == 0;
}

// A folder that cannot be listed would silently leave its files out of the release.
TEST_F(BuildRelease, FolderThatCannotBeListedStopsTheBuild) {
  Write(Src("a.txt"), "a");
  ASSERT_EQ(platform::MakeFolder(Src("locked")), platform::MakeFolderResult::kCreated);
  Write(Src("locked/inside.txt"), "inside");
  // The hook makes listing fail for that folder without touching permissions, so the test also
  // binds root. It is reset at once so later tests list normally.
  platform::folderListingHooks().refuse = RefuseLocked;
  const bool built = Build();
  platform::folderListingHooks().refuse = nullptr;
  EXPECT_FALSE(built);
  EXPECT_EQ(errors_, u"File Error: could not list folder '" + Wide(Src("locked")) + u"'");
  EXPECT_TRUE(NothingWritten());
}

class InstallLocalArchiveTest : public ::testing::Test {
 protected:
  // Builds a scrambled archive in memory with the given key, failing the test on error.
  std::string Pack(const std::vector<ArchiveFile>& files, const std::string& key) {
    std::string archive, error;
    EXPECT_TRUE(WritePacketArchive(files, key, &archive, &error)) << error;
    return archive;
  }
  TempFolder temp_;
};

TEST_F(InstallLocalArchiveTest, InstallsIntoTheWorkingFolderWithTheGivenNameAsKey) {
  // The key is the name as given, folder included; the entries name the temp folder so that the
  // files land there rather than in the tests' working folder.
  const std::string path = temp_ / "v1_install_1.oxa";
  Write(path, Pack({{temp_.path() + "/game/level.dat", "level"}, {temp_.path() + "/run.exe", "MZ"}},
                   path));
  std::u16string errors;
  EXPECT_TRUE(InstallLocalArchive(path, &errors));
  EXPECT_EQ(errors, u"");
  std::string level = "level";
  // The installed bytes are expected in installed form, made from the entry's full name.
  ToInstalledForm(temp_.path() + "/game/level.dat", &level[0], level.size());
  EXPECT_EQ(ReadFile(temp_ / "game/level.dat"), level);
  EXPECT_EQ(ReadFile(temp_ / "run.exe"), "MZ");
}

TEST_F(InstallLocalArchiveTest, FailuresNameTheArchive) {
  const std::string empty = temp_ / "empty.oxa";
  const std::string wrong_key = temp_ / "wrong.oxa";
  Write(empty, "");
  Write(wrong_key, Pack({{"a", "b"}}, "other"));
  struct Case {
    std::string name;
    std::u16string errors;
  } cases[] = {
      {empty, u"\nArchive: "},
      {temp_ / "missing.oxa", u"\nArchive: "},
      {wrong_key, u"Bad Magic Bytes\nArchive: "},
  };
  for (const Case& c : cases) {
    // Starts as "earlier" to show that failures are appended, not replacing the text.
    std::u16string errors = u"earlier";
    EXPECT_FALSE(InstallLocalArchive(c.name, &errors));
    EXPECT_EQ(errors, u"earlier" + c.errors + Wide(c.name));
  }
  std::u16string errors;
  // An empty name succeeds and leaves errors untouched.
  EXPECT_TRUE(InstallLocalArchive("", &errors));
  EXPECT_EQ(errors, u"");
}

}  // namespace
