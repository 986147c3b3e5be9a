/*
 * Tests the packet archive format end to end: writing then reading back, the exact byte layout,
 * the refusal of damaged archives with the expected texts, the name rule, and agreement between
 * the one-shot and streaming readers. Helpers build archives by hand (ArchiveOfBody, Le32) and
 * take them apart through bzlib directly (Unscrambled, BodyOf, OneShotCode), so the reader is
 * checked against the library rather than against itself. The streaming test changes the global
 * packetStreamLimits and restores it after each case.
 */
#include "formats/packet_archive.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/scramble.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Takes the archive by value because ReadPacketArchive unscrambles in place, so the caller's copy
// stays reusable. Each file is copied out while `contents` still owns the body its pointer lies
// in.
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
  // A negative length_field means the true body size; other values let a case write a field that
  // disagrees with the stream.
  if (length_field < 0) length_field = static_cast<int64_t>(body.size());
  std::string body_copy = body;
  // bzlib's one-shot compressor wants an output 1% larger than the input plus 600 bytes; `room`
  // comes back as the bytes written. The arguments 9, 0, 30 are block size, verbosity and work
  // factor; the copy exists because the source pointer is non-const.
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

uint32_t GetLe32Of(const std::string& bytes) {
  return static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
         static_cast<uint8_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
}

// Scrambling again with the same key restores the plain bytes; every helper here relies on the
// operation being its own inverse.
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
  // The upper-case key still unscrambles the archive, so this also pins that the key's letter case
  // does not matter.
  const std::string plain = Unscrambled(archive, "R1_PATCH.OXA");
  // Body length 18 = offset 4 + "a.txt\0" 6 + zero offset 4 + zero byte 1 + "abc" 3, so the data
  // starts at 15, the header's own length.
  EXPECT_EQ(plain.substr(0, 4), Le32(18));
  EXPECT_EQ(plain.substr(4, 3), "BZh");
  EXPECT_EQ(BodyOf(archive, "r1_patch.oxa"),
            Le32(15) + std::string("a.txt\0", 6) + std::string(5, '\0') + "abc");
}

TEST(PacketArchive, PackThenReadGivesFilesBack) {
  // Covers an empty list, a zero-byte file, binary data containing zero bytes, and a name of
  // exactly 122 characters, the longest the writer accepts.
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
  // 123 bytes is one past the limit: the error has to name the limit, and the output keeps its old
  // value.
  EXPECT_FALSE(WritePacketArchive({{std::string(123, 'n'), "x"}}, "k", &archive, &error));
  EXPECT_NE(error.find("122"), std::string::npos);
  EXPECT_EQ(archive, "unchanged");
}

TEST(PacketArchive, ReaderRejectsBadInput) {
  std::string good;
  std::string error;
  ASSERT_TRUE(WritePacketArchive({{"a.txt", "abc"}, {"b.txt", "defg"}}, "k.oxa", &good, &error));
  // The bytes are flipped in the plain archive and scrambled again, so the magic survives and the
  // fault lands inside the bzip2 data instead of looking like a wrong key.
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
  // Expected texts are prefixes, since decompression faults go on with bzlib's code. Numbers: the
  // first-offset body is 18 bytes against an offset of 500; in the decreasing case the header is
  // 4+6+4+2+4+1 = 21 bytes, so 21 then 20 goes backwards; a length field of 10 is too small for
  // the body, which bzlib reports as -8; five bytes hold only one byte of magic.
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
    // A non-empty start shows the reader appends; rfind at position 0 checks that the message
    // begins with prefix plus the expected text.
    std::string message = "prefix: ";
    Files files;
    EXPECT_FALSE(Read(c.archive, c.what == std::string("wrong key") ? "other.oxa" : "k.oxa", &files,
                      &message))
        << c.what;
    EXPECT_EQ(message.rfind("prefix: " + c.expected, 0), 0u) << c.what << ": " << message;
  }
}

TEST(PacketArchive, EmptyArchiveIsValid) {
  // A body of only the terminator, a zero offset and a zero byte, reads as an archive with no
  // files.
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
  // A length field equal to the limit reads; one byte over fails, as do the largest 32-bit field
  // and kMaxArchiveBody + 1 against the default limit.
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
    // A refused field gives exactly the out-of-memory text with -3 and leaves no files.
    EXPECT_EQ(message, c.ok ? "prefix: " : "prefix: Decompression Error -3") << c.length_field;
    EXPECT_EQ(files.size(), c.ok ? 1u : 0u);
  }
}

TEST(PacketArchive, SafeNamesStayBelowTheTargetOnEveryTarget) {
  // Accepted names show the rule works on whole segments: dots inside a name, device words
  // followed by more letters or digits, COM0, COM10, and device words inside a longer segment are
  // plain files.
  for (const char* name : {"a.txt", "data/maps/one.map", "data\\x.dat", "..a/b..", ".hidden",
                           "my map.dat", "console.txt", "conx", "com0", "com10.txt", "lpt",
                           "data/auxiliary/nul1", "xcon.txt", "COM1x.dat"}) {
    EXPECT_TRUE(IsSafeArchiveName(name)) << name;
  }
  // Rejected: empty or absolute names, any colon, ".." with either separator, empty segments from
  // doubled or trailing separators, "." segments, and device names in any segment and case, with
  // an extension, trailing blank or superscript-digit byte.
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

// Collects what a streaming read hands over, checking the order of the calls.
class Collector : public PacketArchiveVisitor {
 public:
  void header(const std::vector<std::string>& names) override {
    // Counting calls makes a second header call fail the check.
    EXPECT_EQ(headers_++, 0);
    for (const std::string& name : names) files.emplace_back(name, std::string());
  }
  void fileBytes(size_t index, uint8_t* data, size_t length) override {
    // ASSERT returns from this function on failure, which keeps the append below from indexing
    // past the names.
    ASSERT_LT(index, files.size());
    // An index may repeat, one file spread over several windows, but never goes back.
    EXPECT_GE(index, last_);
    EXPECT_GT(length, 0u);
    last_ = index;
    files[index].second.append(reinterpret_cast<const char*>(data), length);
  }
  Files files;

 private:
  int headers_ = 0;
  size_t last_ = 0;
};

// By value for the same reason as Read; &archive[0] is valid even for an empty string.
bool Stream(std::string archive, const std::string& key, Files* files, std::string* message,
            size_t max_body = kMaxArchiveBody) {
  Collector collector;
  const bool read =
      StreamPacketArchive(&archive[0], archive.size(), key, max_body, &collector, message);
  *files = collector.files;
  return read;
}

// The decompressor's own one-shot result for an archive, "" when it succeeds or is not reached.
std::string OneShotCode(const std::string& archive, const std::string& key, size_t max_body) {
  // Follows the reader's order: under 7 bytes or no "BZh" is a magic fault, not a decompression
  // one; then the limit check, standing for the reader's refusal with -3 before allocating.
  std::string plain = Unscrambled(archive, key);
  if (plain.size() < 7 || plain.compare(4, 3, "BZh") != 0) return "";
  unsigned int length = static_cast<unsigned int>(GetLe32Of(plain));
  if (length > max_body) return "-3";
  // One spare byte is allocated but bzlib is given only `length`, so a stream longer than the
  // field still fails with -8.
  std::string body(length + 1, '\0');
  const int code = BZ2_bzBuffToBuffDecompress(&body[0], &length, &plain[4],
                                              static_cast<unsigned int>(plain.size() - 4), 0, 0);
  return code == BZ_OK ? "" : std::to_string(code);
}

// The streaming read must come to the one-shot reader's result for every input, at every window
// size: the same success, the same text (decompression faults winning over a bad header) and the
// same files.
TEST(PacketArchiveStream, DamagedArchivesGiveTheOneShotResults) {
  // Deterministic noise, long enough for the stream and the files to cross many windows, and the
  // same on every run.
  std::string noise(3000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string good;
  std::string error;
  ASSERT_TRUE(WritePacketArchive(
      {{"a.txt", noise}, {"empty", ""}, {"b/c.bin", "12345"}, {"last", noise.substr(0, 700)}},
      "k.oxa", &good, &error));
  const std::string body = BodyOf(good, "k.oxa");
  // The plain archive: 4-byte length field, then the bzip2 stream; `n` is its size, and the cut
  // and flip points below count in it.
  const std::string plain = Unscrambled(good, "k.oxa");
  const size_t n = plain.size();
  auto scrambled = [](std::string bytes) {
    scrambleBuffer("k.oxa", &bytes[0], bytes.size());
    return bytes;
  };
  auto with_body = [&](const std::string& b, int64_t length = -1) {
    return ArchiveOfBody(b, "k.oxa", length);
  };
  const std::string name_a("a.txt\0", 6);

  struct Case {
    std::string what;
    std::string archive;
    size_t max_body;
  };
  std::vector<Case> cases = {
      {"good", good, kMaxArchiveBody},
      {"empty file", "", kMaxArchiveBody},
      {"trailing garbage", scrambled(plain + "garbage after the stream"), kMaxArchiveBody},
      {"a second stream after the first", scrambled(plain + plain.substr(4)), kMaxArchiveBody},
      {"length field above the limit", good, body.size() - 1},
      {"empty archive", with_body(Le32(0) + '\0'), kMaxArchiveBody},
      {"no files, body goes on", with_body(Le32(0) + "ignored"), kMaxArchiveBody},
      {"empty body", with_body(""), kMaxArchiveBody},
      {"body shorter than an offset", with_body("ab"), kMaxArchiveBody},
      {"header ends inside its first offset", with_body(Le32(2) + "xyz"), kMaxArchiveBody},
      {"header of one offset", with_body(Le32(4) + "xyz"), kMaxArchiveBody},
      {"header ends past the body", with_body(Le32(500) + name_a + Le32(0) + '\0'),
       kMaxArchiveBody},
      {"header ends past the length field", with_body(Le32(500) + name_a + Le32(0) + '\0', 100),
       kMaxArchiveBody},
      {"body of exactly the header", with_body(Le32(15) + name_a + Le32(0) + '\0'),
       kMaxArchiveBody},
      {"two empty files at the end",
       with_body(Le32(21) + name_a + Le32(21) + std::string("b\0", 2) + Le32(0) + '\0'),
       kMaxArchiveBody},
      {"second offset past the end",
       with_body(Le32(20) + name_a + Le32(900) + std::string("b\0", 2) + Le32(0) + '\0' + "abc"),
       kMaxArchiveBody},
      {"decreasing offsets",
       with_body(Le32(21) + name_a + Le32(20) + std::string("b\0", 2) + Le32(0) + '\0' + "abcd"),
       kMaxArchiveBody},
      {"missing terminator", with_body(Le32(10) + name_a + "abc"), kMaxArchiveBody},
      {"name without zero byte", with_body(Le32(9) + "a.txt" + "abc"), kMaxArchiveBody},
      {"bad header and a broken stream",
       scrambled(Unscrambled(with_body(Le32(9) + "a.txt" + noise), "k.oxa").substr(0, 60)),
       kMaxArchiveBody},
  };
  // Cuts at 5 to 8 fall inside or just after the magic at bytes 4 to 6; those near `n` fall in the
  // stream's final bytes.
  for (size_t cut : {size_t{5}, size_t{6}, size_t{7}, size_t{8}, size_t{12}, size_t{40}, n / 2,
                     n - 11, n - 10, n - 6, n - 5, n - 1}) {
    cases.push_back(
        {"truncated to " + std::to_string(cut), scrambled(plain.substr(0, cut)), kMaxArchiveBody});
  }
  for (size_t at :
       {size_t{7}, size_t{8}, size_t{14}, size_t{44}, n / 2, n - 9, n - 8, n - 3, n - 1}) {
    std::string flipped = plain;
    flipped[at] ^= 0x10;
    cases.push_back({"bit flipped at " + std::to_string(at), scrambled(flipped), kMaxArchiveBody});
  }
  // Fields from zero to twice the body: a field below the body size makes bzlib report -8, a
  // larger one leaves room to spare.
  for (int64_t length :
       {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{30}, static_cast<int64_t>(body.size() / 2),
        static_cast<int64_t>(body.size()) - 1, static_cast<int64_t>(body.size()) + 1,
        static_cast<int64_t>(body.size()) * 2}) {
    cases.push_back(
        {"length field " + std::to_string(length), with_body(body, length), kMaxArchiveBody});
    // Cut inside the stream's end marker too: a stream whose bytes all arrived but not its end.
    std::string cut = Unscrambled(with_body(body, length), "k.oxa");
    cases.push_back({"length field " + std::to_string(length) + ", stream end cut",
                     scrambled(cut.substr(0, cut.size() - 6)), kMaxArchiveBody});
  }

  for (const Case& c : cases) {
    std::string one_shot_message = "prefix: ";
    Files one_shot_files;
    const bool one_shot = Read(c.archive, "k.oxa", &one_shot_files, &one_shot_message, c.max_body);
    const std::string code = OneShotCode(c.archive, "k.oxa", c.max_body);
    // When bzlib itself fails, the one-shot reader must report exactly its code; otherwise the
    // message may still carry a magic or header fault.
    if (!code.empty()) {
      EXPECT_EQ(one_shot_message, "prefix: Decompression Error " + code) << c.what;
    }
    // Windows of 1, 2 and 7 bytes split offsets, names and files across calls; 1 MiB takes the
    // whole body at once.
    for (size_t window : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{1} << 20}) {
      packetStreamLimits.window = window;
      std::string message = "prefix: ";
      Files files;
      const bool streamed = Stream(c.archive, "k.oxa", &files, &message, c.max_body);
      EXPECT_EQ(streamed, one_shot) << c.what << ", window " << window;
      EXPECT_EQ(message, one_shot_message) << c.what << ", window " << window;
      // Files are compared only on success: after a failure the visitor may hold bytes the result
      // disowns.
      if (one_shot && streamed) {
        EXPECT_EQ(files, one_shot_files) << c.what << ", window " << window;
      }
    }
    packetStreamLimits = PacketStreamLimits();
  }
}

}  // namespace
