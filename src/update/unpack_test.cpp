#include "update/unpack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "formats/sha256.h"
#include "log/log.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/texts.h"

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
  EXPECT_EQ(message, std::u16string(texts[TEXT_FAIL_FILE_UPDATE]) + u"\nblocked");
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

// Every file and folder below `root` with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string below = pending.back();
    pending.pop_back();
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::ListFolder(root + below, &entries));
    for (const platform::FolderEntry& entry : entries) {
      const std::string name = below + entry.name;
      if (entry.is_folder) {
        tree[name] = "<folder>";
        pending.push_back(name + "/");
      } else {
        tree[name] = ReadFile(root + name);
      }
    }
  }
  return tree;
}

// The lines of updater.log that the unpacking writes, without their time stamps.
std::vector<std::string> UnpackLogLines() {
  std::string text;
  platform::ReadWholeFile("updater.log", &text);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t patch = line.find("patch file: ");
    if (patch != std::string::npos) {
      lines.push_back(line.substr(patch));
    } else if (line.size() >= 4 && line.compare(line.size() - 4, 4, "save") == 0) {
      lines.push_back("save");
    }
    start = end + 1;
  }
  return lines;
}

// The packet hash that the version file announces for these files.
std::string PacketHashOf(const std::vector<ArchiveFile>& files) {
  std::string archive = Pack(files, "p.oxa");
  PacketArchiveContents contents;
  std::string message;
  EXPECT_TRUE(ReadPacketArchive(&archive, "p.oxa", kMaxArchiveBody, &contents, &message));
  return hashToHex(installedFormsHash(&contents));
}

std::vector<std::string> NamesOf(const std::vector<ArchiveFile>& files) {
  std::vector<std::string> names;
  for (const ArchiveFile& file : files) names.push_back(file.name);
  return names;
}

class UnpackVerifiedPacketTest : public ::testing::Test {
 protected:
  void TearDown() override {
    packetStreamLimits = PacketStreamLimits();
    logHooks = LogHooks();
  }

  // Unpacks `files` as a downloaded packet below root_ with the announced names and hash.
  bool Unpack(const std::vector<ArchiveFile>& files, const std::vector<std::string>& announced,
              const std::string& hash, std::u16string* message) {
    std::string archive = Pack(files, "p.oxa");
    return unpackVerifiedPacket(&archive[0], archive.size(), "p.oxa", announced, hash, message,
                                root_);
  }

  testing_support::TempFolder temp_;
  const std::string root_ = temp_.path() + "/";
};

// Written window by window through temporary files, a packet ends up exactly as the in-memory
// unpacking writes it, with the same log lines, whatever the window: files larger than it, many
// tiny ones crossing its edges, empty ones, programs, folders, a name given twice.
TEST_F(UnpackVerifiedPacketTest, WritesWhatTheInMemoryUnpackingWrites) {
  std::string noise(20000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::vector<ArchiveFile> files = {{"big.dat", noise}, {"empty.txt", ""}, {"Game.exe", "MZ"}};
  for (int i = 0; i < 40; ++i) {
    files.push_back({"tiny/" + std::to_string(i) + ".txt", std::string(i % 4, 'a' + i % 26)});
  }
  files.push_back({"sub/deep/last.bin", noise.substr(0, 999)});
  files.push_back({"big.dat", "given twice: the later one stays"});
  const std::string hash = PacketHashOf(files);

  ASSERT_EQ(platform::MakeFolder(root_ + "memory"), platform::MakeFolderResult::kCreated);
  logHooks.updater_log_first_line = true;
  std::string archive = Pack(files, "p.oxa");
  std::u16string message;
  ASSERT_TRUE(unpackArchive(&archive, "p.oxa", &message, root_ + "memory/"));
  const std::vector<std::string> expected_log = UnpackLogLines();
  const std::map<std::string, std::string> expected = Tree(root_ + "memory/");
  ASSERT_EQ(expected_log.size(), files.size() + 1);

  for (size_t window : {size_t{1}, size_t{7}, size_t{4096}, PacketStreamLimits().window}) {
    packetStreamLimits.window = window;
    const std::string folder = "streamed" + std::to_string(window) + "/";
    ASSERT_EQ(platform::MakeFolder(root_ + folder), platform::MakeFolderResult::kCreated);
    logHooks.updater_log_first_line = true;
    archive = Pack(files, "p.oxa");
    ASSERT_TRUE(unpackVerifiedPacket(&archive[0], archive.size(), "p.oxa", NamesOf(files), hash,
                                     &message, root_ + folder));
    EXPECT_EQ(message, u"");
    EXPECT_EQ(UnpackLogLines(), expected_log) << window;
    EXPECT_EQ(Tree(root_ + folder), expected) << window;
  }
  EXPECT_FALSE(platform::FolderExists(root_ + kUnpackStagingFolder));
}

// Every fault found before the files are moved into place leaves the installation byte for byte
// as it was, without a temporary file, and says what it found, in the in-memory order.
TEST_F(UnpackVerifiedPacketTest, FailureLeavesTheInstallationAsItWas) {
  ASSERT_TRUE(platform::WriteWholeFile(root_ + "a.txt", "old a"));
  ASSERT_EQ(platform::MakeFolder(root_ + "sub"), platform::MakeFolderResult::kCreated);
  ASSERT_TRUE(platform::WriteWholeFile(root_ + "sub/b.txt", "old b"));
  const std::map<std::string, std::string> before = Tree(root_);
  packetStreamLimits.window = 5;

  const std::vector<ArchiveFile> files = {
      {"a.txt", std::string(300, 'a')}, {"new/c.txt", "c"}, {"sub/b.txt", "b"}};
  const std::string hash = PacketHashOf(files);
  std::string good = Pack(files, "p.oxa");
  std::string cut = good.substr(0, good.size() - 20);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> announced;
    std::string hash;
    std::u16string expected;
  };
  const Case cases[] = {
      {"hash", good, NamesOf(files), std::string(64, '0'),
       u"Packet check failed: its contents do not match the version file's packet hash"},
      {"list",
       good,
       {"a.txt", "sub/b.txt"},
       hash,
       u"Packet check failed: its files are not the ones the version file lists"},
      {"name",
       Pack({{"a.txt", "x"}, {"../out.txt", "y"}}, "p.oxa"),
       {"a.txt", "../out.txt"},
       hash,
       u"Bad Archive Header"},
      {"truncated", cut, NamesOf(files), hash, u"Decompression Error -7"},
      {"flipped", flipped, NamesOf(files), hash, u"Decompression Error -4"},
      {"key", Pack(files, "other.oxa"), NamesOf(files), hash, u"Bad Magic Bytes"},
  };
  for (const Case& c : cases) {
    std::string archive = c.archive;
    std::u16string message;
    EXPECT_FALSE(unpackVerifiedPacket(&archive[0], archive.size(), "p.oxa", c.announced, c.hash,
                                      &message, root_))
        << c.what;
    EXPECT_EQ(message, c.expected) << c.what;
    EXPECT_EQ(Tree(root_), before) << c.what;
  }
}

// A private folder that a killed run left behind goes at the next unpacking, whatever it ends in.
TEST_F(UnpackVerifiedPacketTest, LeftoverStagingFolderIsRemoved) {
  const std::vector<ArchiveFile> files = {{"a.txt", "new a"}};
  for (bool succeed : {false, true}) {
    const std::string staging = root_ + kUnpackStagingFolder;
    ASSERT_EQ(platform::MakeFolder(staging), platform::MakeFolderResult::kCreated);
    ASSERT_TRUE(platform::WriteWholeFile(staging + "/0", "half a file"));
    ASSERT_TRUE(platform::WriteWholeFile(staging + "/7", "another"));
    std::u16string message;
    EXPECT_EQ(Unpack(files, NamesOf(files), succeed ? PacketHashOf(files) : "0", &message),
              succeed);
    EXPECT_FALSE(platform::FolderExists(staging)) << succeed;
  }
  EXPECT_EQ(ReadFile(root_ + "a.txt"), Installed("a.txt", "new a"));
}

// A file that cannot be staged fails the unpacking as a file that cannot be written does, and
// only after the packet's checks: the files before it are written, none after it.
TEST_F(UnpackVerifiedPacketTest, FileThatCannotBeStagedFailsAfterTheChecks) {
  // A file where the private folder would go.
  ASSERT_TRUE(platform::WriteWholeFile(root_ + kUnpackStagingFolder, "in the way"));
  const std::vector<ArchiveFile> files = {{"empty.txt", ""}, {"a.txt", "a"}, {"b.txt", "b"}};
  std::u16string message;
  EXPECT_FALSE(Unpack(files, NamesOf(files), std::string(64, '0'), &message));
  EXPECT_EQ(message,
            u"Packet check failed: its contents do not match the version file's packet hash");
  EXPECT_FALSE(platform::FileExists(root_ + "empty.txt"));

  message.clear();
  EXPECT_FALSE(Unpack(files, NamesOf(files), PacketHashOf(files), &message));
  EXPECT_EQ(message, std::u16string(texts[TEXT_FAIL_FILE_UPDATE]) + u"\na.txt");
  EXPECT_TRUE(platform::FileExists(root_ + "empty.txt"));
  EXPECT_FALSE(platform::FileExists(root_ + "a.txt"));
  EXPECT_FALSE(platform::FileExists(root_ + "b.txt"));
  EXPECT_EQ(ReadFile(root_ + kUnpackStagingFolder), "in the way");
}

}  // namespace
