#include "update/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "platform/files.h"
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
  for (const std::string hostile : {"../x", "/abs", "C:x", "a\\..\\b", "a/../../x", "sub/./y",
                                    "x:stream", "CON", "sub/aux.txt", "Com1.dat", "lpt9"}) {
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

// The files are written from where they lie in the decompressed body, not from copies: the
// installed form is made in place, so afterwards the body holds exactly what was written.
TEST(Unpack, WritesEachFileFromTheBody) {
  testing_support::TempFolder temp;
  const std::string root = temp.path() + "/";
  const std::vector<ArchiveFile> files = {{"a.txt", "plain text"}, {"run.exe", "MZ as it is"}};
  std::string archive = Pack(files, "k");
  PacketArchiveContents contents;
  std::string read_message;
  ASSERT_TRUE(ReadPacketArchive(&archive, "k", kMaxArchiveBody, &contents, &read_message));
  std::string refused;
  ASSERT_TRUE(checkArchiveNames(contents, &refused));
  std::u16string message;
  ASSERT_TRUE(writeArchiveFiles(&contents, root, UnpackedForm::kInstalled, &message));
  ASSERT_EQ(contents.files.size(), 2u);
  for (size_t i = 0; i < files.size(); ++i) {
    const PacketArchiveFile& file = contents.files[i];
    const std::string in_body(reinterpret_cast<const char*>(file.data), file.length);
    EXPECT_EQ(in_body, Installed(files[i].name, files[i].data)) << file.name;
    EXPECT_EQ(ReadFile(root + file.name), in_body) << file.name;
  }
  EXPECT_NE(Installed("a.txt", "plain text"), "plain text");

  // The plain form (the publisher's inspection) writes the archive's bytes unchanged.
  ASSERT_EQ(platform::MakeFolder(root + "plain"), platform::MakeFolderResult::kCreated);
  archive = Pack({{"sub/a.txt", "plain text"}, {"empty", ""}}, "k");
  ASSERT_TRUE(ReadPacketArchive(&archive, "k", kMaxArchiveBody, &contents, &read_message));
  ASSERT_TRUE(writeArchiveFiles(&contents, root + "plain/", UnpackedForm::kPlain, &message));
  EXPECT_EQ(ReadFile(root + "plain/sub/a.txt"), "plain text");
  EXPECT_EQ(ReadFile(root + "plain/empty"), "");
  EXPECT_EQ(message, u"");

  // A refused name is reported by the check, which the writing never reaches.
  archive = Pack({{"ok", "1"}, {"data/nul.txt", "2"}}, "k");
  ASSERT_TRUE(ReadPacketArchive(&archive, "k", kMaxArchiveBody, &contents, &read_message));
  EXPECT_FALSE(checkArchiveNames(contents, &refused));
  EXPECT_EQ(refused, "data/nul.txt");
}

TEST(Unpack, ArchiveBodyAboveTheLimitIsRefused) {
  testing_support::TempFolder temp;
  std::string archive = Pack({{"a.txt", std::string(100, 'a')}}, "k");
  std::u16string message;
  EXPECT_FALSE(unpackArchive(&archive, "k", &message, temp.path() + "/", 50));
  EXPECT_EQ(message, u"Decompression Error -3");
  EXPECT_FALSE(platform::FileExists(temp / "a.txt"));
}

// A file is replaced in one step: a write that fails leaves the old file whole, and a write that
// succeeds leaves nothing beside it.
TEST(Unpack, FilesAreReplacedWhole) {
  testing_support::TempFolder temp;
  const std::string root = temp.path() + "/";
  ASSERT_TRUE(platform::WriteWholeFile(root + "keep.txt", "old bytes"));
  ASSERT_EQ(platform::MakeFolder(root + "keep.txt.partial"), platform::MakeFolderResult::kCreated);
  std::string data = "new";
  EXPECT_FALSE(writeInstalledFile(root, "keep.txt", reinterpret_cast<uint8_t*>(&data[0]), 3));
  EXPECT_EQ(ReadFile(root + "keep.txt"), "old bytes");

  ASSERT_TRUE(platform::RemoveFolder(root + "keep.txt.partial"));
  ASSERT_TRUE(platform::WriteWholeFile(root + "keep.txt.partial", "left by a killed run"));
  data = "new";
  EXPECT_TRUE(writeInstalledFile(root, "keep.txt", reinterpret_cast<uint8_t*>(&data[0]), 3));
  EXPECT_EQ(ReadFile(root + "keep.txt"), Installed("keep.txt", "new"));
  EXPECT_FALSE(platform::FileExists(root + "keep.txt.partial"));
}

}  // namespace
