#include "formats/packet_archive.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/scramble.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

bool Read(std::string archive, const std::string& key, Files* files, std::string* message,
          size_t max_body = kMaxArchiveBody) {
  PacketArchiveContents contents;
  const bool read = ReadPacketArchive(&archive, key, max_body, &contents, message);
  for (const PacketArchiveFile& file : contents.files) {
    files->emplace_back(file.name,
                        std::string(reinterpret_cast<const char*>(file.data), file.length));
  }
  return read;
}

// An archive around a hand-made body: length field, bzip2 stream, scrambled with `key`.
std::string ArchiveOfBody(const std::string& body, const std::string& key,
                          int64_t length_field = -1) {
  if (length_field < 0) length_field = static_cast<int64_t>(body.size());
  std::string body_copy = body;
  unsigned int room = static_cast<unsigned int>(body.size() + body.size() / 100 + 600);
  std::string packed(4 + room, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(&packed[4], &room, &body_copy[0],
                                     static_cast<unsigned int>(body.size()), 9, 0, 30),
            BZ_OK);
  packed.resize(4 + room);
  for (int i = 0; i < 4; ++i)
    packed[i] = static_cast<char>(static_cast<uint32_t>(length_field) >> (8 * i));
  scrambleBuffer(key, &packed[0], packed.size());
  return packed;
}

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::string Unscrambled(std::string archive, const std::string& key) {
  scrambleBuffer(key, &archive[0], archive.size());
  return archive;
}

std::string BodyOf(const std::string& archive, const std::string& key) {
  std::string plain = Unscrambled(archive, key);
  unsigned int length = static_cast<uint8_t>(plain[0]) | static_cast<uint8_t>(plain[1]) << 8 |
                        static_cast<uint8_t>(plain[2]) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(plain[3])) << 24;
  std::string body(length, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(&body[0], &length, &plain[4],
                                       static_cast<unsigned int>(plain.size() - 4), 0, 0),
            BZ_OK);
  return body;
}

TEST(PacketArchive, SingleFileLayoutIsExact) {
  std::string archive, error;
  ASSERT_TRUE(WritePacketArchive({{"a.txt", "abc"}}, "r1_patch.oxa", &archive, &error)) << error;
  const std::string plain = Unscrambled(archive, "R1_PATCH.OXA");
  EXPECT_EQ(plain.substr(0, 4), Le32(18));
  EXPECT_EQ(plain.substr(4, 3), "BZh");
  EXPECT_EQ(BodyOf(archive, "r1_patch.oxa"),
            Le32(15) + std::string("a.txt\0", 6) + std::string(5, '\0') + "abc");
}

TEST(PacketArchive, PackThenReadGivesFilesBack) {
  const Files cases[] = {
      {},
      {{"a.txt", "abc"}},
      {{"data/maps/one.map", std::string(70000, 'm')},
       {"empty.dat", ""},
       {"bin/game.exe", std::string("\0\1\2\3", 4)},
       {std::string(122, 'n'), "long name"}},
  };
  for (const Files& files : cases) {
    std::vector<ArchiveFile> input;
    for (const auto& [name, data] : files) input.push_back({name, data});
    std::string archive, error, message;
    ASSERT_TRUE(WritePacketArchive(input, "tag_install1.oxa", &archive, &error)) << error;
    Files output;
    EXPECT_TRUE(Read(archive, "tag_install1.oxa", &output, &message)) << message;
    EXPECT_EQ(output, files);
    EXPECT_EQ(message, "");
  }
}

TEST(PacketArchive, WriterRefusesOverlongName) {
  std::string archive = "unchanged", error;
  EXPECT_FALSE(WritePacketArchive({{std::string(123, 'n'), "x"}}, "k", &archive, &error));
  EXPECT_NE(error.find("122"), std::string::npos);
  EXPECT_EQ(archive, "unchanged");
}

TEST(PacketArchive, ReaderRejectsBadInput) {
  std::string good;
  std::string error;
  ASSERT_TRUE(WritePacketArchive({{"a.txt", "abc"}, {"b.txt", "defg"}}, "k.oxa", &good, &error));
  std::string corrupt = Unscrambled(good, "k.oxa");
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() - 3] ^= 0x55;
  scrambleBuffer("k.oxa", &corrupt[0], corrupt.size());

  const std::string name_a("a.txt\0", 6);
  struct Case {
    const char* what;
    std::string archive;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", "Bad Magic Bytes"},
      {"truncated before magic", good.substr(0, 5), "Bad Magic Bytes"},
      {"wrong key", good, "Bad Magic Bytes"},
      {"truncated stream", good.substr(0, good.size() - 10), "Decompression Error "},
      {"corrupt stream", corrupt, "Decompression Error "},
      {"length field too small", ArchiveOfBody(BodyOf(good, "k.oxa"), "k.oxa", 10),
       "Decompression Error -8"},
      {"body shorter than an offset", ArchiveOfBody("ab", "k.oxa"), "Bad Archive Header"},
      {"first offset past the end",
       ArchiveOfBody(Le32(500) + name_a + Le32(0) + '\0' + "abc", "k.oxa"), "Bad Archive Header"},
      {"second offset past the end",
       ArchiveOfBody(Le32(20) + name_a + Le32(900) + std::string("b\0", 2) + Le32(0) + '\0' + "abc",
                     "k.oxa"),
       "Bad Archive Header"},
      {"decreasing offsets",
       ArchiveOfBody(Le32(21) + name_a + Le32(20) + std::string("b\0", 2) + Le32(0) + '\0' + "abcd",
                     "k.oxa"),
       "Bad Archive Header"},
      {"missing terminator", ArchiveOfBody(Le32(10) + name_a + "abc", "k.oxa"),
       "Bad Archive Header"},
      {"name without zero byte", ArchiveOfBody(Le32(9) + "a.txt" + "abc", "k.oxa"),
       "Bad Archive Header"},
  };
  for (const Case& c : cases) {
    std::string message = "prefix: ";
    Files files;
    EXPECT_FALSE(Read(c.archive, c.what == std::string("wrong key") ? "other.oxa" : "k.oxa", &files,
                      &message))
        << c.what;
    EXPECT_EQ(message.rfind("prefix: " + c.expected, 0), 0u) << c.what << ": " << message;
  }
}

TEST(PacketArchive, EmptyArchiveIsValid) {
  std::string empty = ArchiveOfBody(Le32(0) + '\0', "e.oxa"), message;
  Files files;
  EXPECT_TRUE(Read(empty, "e.oxa", &files, &message));
  EXPECT_TRUE(files.empty());
}

// The files are handed out where they lie in the decompressed body: unpacking writes them from
// there instead of copying each one.
TEST(PacketArchive, FilesAreRangesOfTheBody) {
  std::string archive, error, message;
  ASSERT_TRUE(WritePacketArchive({{"a.txt", "first"}, {"empty", ""}, {"b/c.dat", "third"}}, "v.oxa",
                                 &archive, &error));
  PacketArchiveContents contents;
  ASSERT_TRUE(ReadPacketArchive(&archive, "v.oxa", kMaxArchiveBody, &contents, &message));
  ASSERT_EQ(contents.files.size(), 3u);
  const uint8_t* begin = contents.body.get();
  const uint8_t* end = begin + contents.body_length;
  for (const PacketArchiveFile& file : contents.files) {
    EXPECT_GE(file.data, begin) << file.name;
    EXPECT_LE(file.data + file.length, end) << file.name;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents.files[2].data), 5), "third");
  // Moving the contents keeps the ranges: the body itself moves.
  PacketArchiveContents moved = std::move(contents);
  EXPECT_EQ(moved.body.get(), begin);
}

// The length field decides the allocation, so the caller's limit is checked before it: a field
// above the limit fails with the reader's out-of-memory text even when the data is small.
TEST(PacketArchive, LengthFieldAboveTheLimitAllocatesNothing) {
  const std::string body = Le32(10) + std::string("a\0", 2) + Le32(0) + '\0' + "xyz";
  struct Case {
    int64_t length_field;
    size_t max_body;
    bool ok;
  } cases[] = {
      {static_cast<int64_t>(body.size()), body.size(), true},
      {static_cast<int64_t>(body.size()), body.size() - 1, false},
      {0xFFFFFFFF, kMaxArchiveBody, false},  // 4 GiB for a 13-byte body
      {static_cast<int64_t>(kMaxArchiveBody) + 1, kMaxArchiveBody, false},
  };
  for (const Case& c : cases) {
    Files files;
    std::string message = "prefix: ";
    EXPECT_EQ(
        Read(ArchiveOfBody(body, "k.oxa", c.length_field), "k.oxa", &files, &message, c.max_body),
        c.ok)
        << c.length_field;
    EXPECT_EQ(message, c.ok ? "prefix: " : "prefix: Decompression Error -3") << c.length_field;
    EXPECT_EQ(files.size(), c.ok ? 1u : 0u);
  }
}

TEST(PacketArchive, SafeNamesStayBelowTheTargetOnEveryTarget) {
  for (const char* name : {"a.txt", "data/maps/one.map", "data\\x.dat", "..a/b..", ".hidden",
                           "my map.dat", "console.txt", "conx", "com0", "com10.txt", "lpt",
                           "data/auxiliary/nul1", "xcon.txt", "COM1x.dat"}) {
    EXPECT_TRUE(IsSafeArchiveName(name)) << name;
  }
  for (const char* name :
       {"", "/etc/passwd", "\\server\\share", "C:evil", "c:/x", "../x", "a/../../x", "a\\..\\x",
        "a//b", "a/", "./a", "a/.",
        // Streams and drive letters: a colon anywhere.
        "a.txt:stream", "data/x:y", "a:",
        // Windows devices, in any segment and letter case, with or without an extension.
        "CON", "con", "Prn.txt", "aux.c", "NUL", "data/nul.dat", "COM1", "com9.log", "LPT1", "lpt9",
        "maps/Lpt5.map/x", "con.tar.gz", "aux .txt", "con ", "COM\xB9", "lpt\xB2.x"}) {
    EXPECT_FALSE(IsSafeArchiveName(name)) << name;
  }
}

}  // namespace
