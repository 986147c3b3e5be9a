#include "update/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_options.h"
#include "app/update_run.h"
#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "platform/files.h"
#include "release/release_build.h"
#include "testing/temp_folder.h"

namespace {

std::string Pack(const std::vector<ArchiveFile>& files, const std::string& key) {
  std::string archive, error;
  EXPECT_TRUE(WritePacketArchive(files, key, &archive, &error)) << error;
  return archive;
}

std::string Installed(const std::string& name, std::string data) {
  ToInstalledForm(name, data.empty() ? nullptr : &data[0], data.size());
  return data;
}

std::string ReadFile(const std::string& path) {
  std::string data;
  EXPECT_TRUE(platform::ReadWholeFile(path, &data)) << path;
  return data;
}

TEST(Unpack, WritesInstalledFormsAndCreatesFolders) {
  testing_support::TempFolder temp;
  const std::string root = temp.path() + "/";
  ASSERT_EQ(platform::MakeFolder(root + "sub"), platform::MakeFolderResult::kCreated);
  const std::vector<ArchiveFile> files = {
      {"readme.txt", "hello"},    {"sub/deep/er/data.bin", std::string(5000, 'x')},
      {"Game.EXE", "MZ program"}, {"lib.dll.txt", "scrambled: last extension counts"},
      {"noext", "no dot"},        {"empty.txt", ""},
  };
  std::string archive = Pack(files, "v1_patch.oxa");
  std::u16string message;
  ASSERT_TRUE(unpackArchive(&archive, "v1_patch.oxa", &message, root));
  EXPECT_EQ(message, u"");
  for (const ArchiveFile& file : files) {
    EXPECT_EQ(ReadFile(root + file.name), Installed(file.name, file.data)) << file.name;
  }
  EXPECT_EQ(ReadFile(root + "Game.EXE"), "MZ program");  // programs arrive as they are
}

TEST(Unpack, RefusesBadArchivesWithTheirTexts) {
  testing_support::TempFolder temp;
  const std::string good = Pack({{"a.txt", "abc"}}, "k");
  std::string corrupt = good;
  scrambleBuffer("k", &corrupt[0], corrupt.size());
  corrupt[corrupt.size() / 2] ^= 0x55;
  scrambleBuffer("k", &corrupt[0], corrupt.size());
  struct Case {
    std::string archive;
    std::string key;
    std::u16string message;
  } cases[] = {
      {"not an archive at all", "k", u"Bad Magic Bytes"},
      {good, "wrong key", u"Bad Magic Bytes"},
      {good, "", u"Bad Magic Bytes"},
      {corrupt, "k", u"Decompression Error "},
  };
  for (Case& c : cases) {
    std::u16string message = u"before:";
    EXPECT_FALSE(unpackArchive(&c.archive, c.key, &message, temp.path() + "/"));
    // The decompressor's code depends on where the damage falls.
    EXPECT_EQ(message.substr(0, 7 + c.message.size()), u"before:" + c.message);
  }
  EXPECT_FALSE(platform::FileExists(temp / "a.txt"));
}

TEST(Unpack, HostileNamesWriteNothing) {
  testing_support::TempFolder temp;
  ASSERT_EQ(platform::MakeFolder(temp / "inside"), platform::MakeFolderResult::kCreated);
  const std::string root = temp.path() + "/inside/";
  for (const std::string hostile : {"../x", "/abs", "C:x", "a\\..\\b", "a/../../x", "sub/./y"}) {
    // A harmless file first: it must not be written either.
    std::string archive = Pack({{"first.txt", "1"}, {hostile, "2"}}, "k");
    std::u16string message;
    EXPECT_FALSE(unpackArchive(&archive, "k", &message, root)) << hostile;
    EXPECT_EQ(message, u"Bad Archive Header") << hostile;
    EXPECT_FALSE(platform::FileExists(root + "first.txt")) << hostile;
  }
  EXPECT_FALSE(platform::FileExists(temp / "x"));
  EXPECT_FALSE(platform::FileExists(temp / "b"));
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(temp.path(), &entries));
  EXPECT_EQ(entries.size(), 1u);  // only "inside"
}

TEST(Unpack, UnwritableSecondFileKeepsTheFirst) {
  testing_support::TempFolder temp;
  const std::string root = temp.path() + "/";
  // A folder in the way of the second file's name.
  ASSERT_EQ(platform::MakeFolder(root + "blocked"), platform::MakeFolderResult::kCreated);
  std::string archive = Pack({{"first.txt", "1"}, {"blocked", "2"}, {"third.txt", "3"}}, "k");
  std::u16string message;
  EXPECT_FALSE(unpackArchive(&archive, "k", &message, root));
  EXPECT_EQ(message, u"fail file update\nblocked");
  EXPECT_TRUE(platform::FileExists(root + "first.txt"));
  EXPECT_FALSE(platform::FileExists(root + "third.txt"));
}

class InstallLocalArchive : public ::testing::Test {
 protected:
  void SetUp() override { releaseErrors.clear(); }
  void TearDown() override {
    runOptions = RunOptions();
    releaseErrors.clear();
  }
  testing_support::TempFolder temp_;
};

TEST_F(InstallLocalArchive, InstallsIntoTheWorkingFolderWithTheGivenNameAsKey) {
  // The key is the option's text as given, folder included; the entries name the temp folder so
  // that the files land there rather than in the tests' working folder.
  const std::string path = temp_ / "v1_install_1.oxa";
  ASSERT_TRUE(platform::WriteWholeFile(
      path, Pack({{temp_.path() + "/game/level.dat", "level"}, {temp_.path() + "/run.exe", "MZ"}},
                 path)));
  runOptions.install = String(path.c_str());
  installLocalArchive();
  EXPECT_EQ(releaseErrors, u"");
  EXPECT_EQ(ReadFile(temp_ / "game/level.dat"),
            Installed(temp_.path() + "/game/level.dat", "level"));
  EXPECT_EQ(ReadFile(temp_ / "run.exe"), "MZ");
}

TEST_F(InstallLocalArchive, FailuresNameTheArchive) {
  const std::string empty = temp_ / "empty.oxa";
  const std::string wrong_key = temp_ / "wrong.oxa";
  ASSERT_TRUE(platform::WriteWholeFile(empty, ""));
  ASSERT_TRUE(platform::WriteWholeFile(wrong_key, Pack({{"a", "b"}}, "other")));
  struct Case {
    std::string name;
    std::u16string errors;
  } cases[] = {
      {empty, u"\nArchive: "},
      {temp_ / "missing.oxa", u"\nArchive: "},
      {wrong_key, u"Bad Magic Bytes\nArchive: "},
  };
  for (const Case& c : cases) {
    releaseErrors = u"earlier";
    runOptions.install = String(c.name.c_str());
    installLocalArchive();
    EXPECT_EQ(releaseErrors, u"earlier" + c.errors + std::u16string(c.name.begin(), c.name.end()));
  }
  releaseErrors.clear();
  runOptions.install = String("");
  installLocalArchive();
  EXPECT_EQ(releaseErrors, u"");
}

}  // namespace
