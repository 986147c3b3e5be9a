/*
 * Tests parseVersionFile, leadingDecimal, localFileDigest and CachedDigestLookup. Installation
 * builds a fake installation: a lookup over an in-memory map from name to bytes. PacketHash
 * combines content digests the way the parser combines installed ones, so blocks can be made to
 * match or differ on purpose. The tests check the head fields, how blocks are sorted into the
 * installed and needed lists, the exact error text of each failure, the empty-file rule on real
 * files in the working folder, and how often the cached lookup calls the lookup it wraps.
 */
#include "update/version_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "formats/sha256.h"
#include "platform/files.h"

namespace {

Sha256Digest DigestOf(const std::string& bytes) { return sha256Buffer(bytes.data(), bytes.size()); }

// The packet hash of files with these contents, as the release build writes it.
std::string PacketHash(const std::vector<std::string>& contents) {
  Sha256Digest combined{};
  for (const std::string& bytes : contents) combinedHash(&combined, DigestOf(bytes));
  return hashToHex(combined);
}

// A fake installation: name -> bytes.
LocalDigestLookup Installation(std::map<std::string, std::string> files) {
  // The map is captured by value, so the lookup sees the files as they were when it was built. A
  // test that changes files must build a new lookup to see the change.
  return [files](const std::string& name) -> std::optional<Sha256Digest> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return DigestOf(it->second);
  };
}

// Five head lines: the magic text, the updater hash and address, update number 7, the predecessor
// name, and an unchecked fifth line left empty.
const char kHead[] =
    "MagicVersionFile\r\n"
    "abc localhost:8080/dl/updater.exe\r\n"
    "7\r\n"
    "version.g.e.x.txt.bin\r\n"
    "\r\n";

TEST(VersionFile, ReadsTheHeadAndSortsBlocksByTheInstallation) {
  const std::string zeros(64, '0');
  // With a.txt holding "A1", the patch and block 1 expect "A2", so both are needed. Block 2
  // matches sub/b.txt. Block 3 lists no files, and the test expects its 64-zero hash to match.
  // Block 4's only file is missing, so nothing is combined and "C" does not match. Blocks 0, 1 and
  // 4 are needed; 2 and 3 are installed.
  const std::string text =
      std::string(kHead) + PacketHash({"A2"}) + " host/v7_patch.oxa 123 ignored\r\n" +
      "a.txt\r\n\r\n" +                                                           // a.txt differs
      PacketHash({"A2", "B"}) + " host/v7_1.oxa\r\na.txt\r\nsub/b.txt\r\n\r\n" +  // a.txt differs
      PacketHash({"B"}) + " host/v7_2.oxa x9\r\nsub/b.txt\r\n\r\n" +              // in place
      zeros + " host/v7_3.oxa 5\r\n\r\n" +  // no files: installed
      PacketHash({"C"}) + " host/v7_4.oxa 5\r\nmissing.txt\r\n\r\n";
  const VersionRecord r =
      parseVersionFile(text, Installation({{"a.txt", "A1"}, {"sub/b.txt", "B"}}));
  // The error text is UTF-16; copying it unit by unit gives readable ASCII in the failure message.
  ASSERT_FALSE(r.failed) << std::string(r.error_text.begin(), r.error_text.end());
  EXPECT_EQ(r.updater_hash, "abc");
  EXPECT_EQ(r.updater_address, "localhost:8080/dl/updater.exe");
  EXPECT_EQ(r.updater_file_name, "updater.exe");
  EXPECT_EQ(r.update_number, 7);
  EXPECT_EQ(r.predecessor_name, "version.g.e.x.txt.bin");
  ASSERT_EQ(r.needed_packets.size(), 3u);
  ASSERT_EQ(r.installed_packets.size(), 2u);
  const PacketRecord& patch = r.needed_packets[0];
  EXPECT_EQ(patch.packet_address, "host/v7_patch.oxa");
  EXPECT_EQ(patch.size, 123);
  EXPECT_EQ(patch.index, 0);
  EXPECT_EQ(patch.files, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(r.needed_packets[1].files, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(r.needed_packets[1].size, 0);
  // index keeps the block's position in the file, so the third needed packet is block 4.
  EXPECT_EQ(r.needed_packets[2].index, 4);
  EXPECT_EQ(r.installed_packets[0].index, 2);
  EXPECT_EQ(r.installed_packets[0].size, 0);  // "x9" has no leading digit
  EXPECT_EQ(r.installed_packets[1].index, 3);
}

TEST(VersionFile, LineSplittingAndEveryErrorText) {
  // The update number is compared only for cases that parse.
  struct Case {
    std::string text;
    std::u16string error;  // empty: parses
    int32_t update_number = 0;
  } cases[] = {
      {kHead, u"", 7},  // exactly the five head lines
      {"MagicVersionFile\r\r\r\nh a/b\r\n12abc\r\n\r\n\r\n", u"", 12},  // CR runs are one
      {"MagicVersionFile\nh a/b\n1\n\n\n", u"Bad VersionFile! (no magic) line 0"},  // LF alone
      {"magicversionfile\r\nh a/b\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no magic) line 0"},
      {"MagicVersionFile\r\nh\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no space) line 1"},
      {"MagicVersionFile\r\n h a/b\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no space) line 1"},
      {"MagicVersionFile\r\nh a\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no slash) line 1"},
      {"MagicVersionFile\r\nh a/b\r\n 12\r\n\r\n\r\n", u"Bad VersionFile! (update number) line 2"},
      {"MagicVersionFile\r\nh a/b\r\n\r\n", u"Bad VersionFile! (update number) line 2"},
      {"MagicVersionFile\r\nh a/b\r\n1\r\n", u"Bad VersionFile! (short file) line 4"},
      {"", u"Bad VersionFile! (short file) line 0"},
      {std::string(kHead) + "   \r\n", u"Bad VersionFile! (no paket hash) line 5"},
      {std::string(kHead) + "\r\n" + "hash\r\n", u"Bad VersionFile! (no paket url) line 6"},
      {std::string(kHead) + "h u/p 1\r\nfile", u"Bad VersionFile! (end of file) line 7"},
  };
  for (const Case& c : cases) {
    // An empty installation is enough, since none of these texts has a closed block to sort.
    const VersionRecord r = parseVersionFile(c.text, Installation({}));
    EXPECT_EQ(r.failed, !c.error.empty()) << c.text;
    EXPECT_EQ(r.error_text, c.error) << c.text;
    if (!r.failed) {
      EXPECT_EQ(r.update_number, c.update_number) << c.text;
      EXPECT_TRUE(r.needed_packets.empty() && r.installed_packets.empty()) << c.text;
    }
  }
}

// The real lookup: files as they lie in the working folder; an empty one counts as absent, as
// the release build gives it the hash text "0".
TEST(VersionFile, LocalFilesWithTheEmptyFileRule) {
  // The test writes into the working folder, which localFileDigest reads by relative name.
  ASSERT_TRUE(platform::WriteWholeFile("data.bin", "installed bytes"));
  ASSERT_TRUE(platform::WriteWholeFile("empty.txt", ""));
  Sha256Digest expected{};
  combinedHash(&expected, DigestOf("installed bytes"));
  // As the header comment states, this text changes no packet hash, so expected equals the digest
  // of data.bin alone. The packet counts as installed only if empty.txt and absent.txt both
  // contribute nothing.
  combinedHash(&expected, "0");  // the release build's text for the empty file
  const std::string text = std::string(kHead) + hashToHex(expected) +
                           " h/p.oxa\r\ndata.bin\r\nempty.txt\r\nabsent.txt\r\n\r\n";
  const VersionRecord r = parseVersionFile(text);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.installed_packets.size(), 1u);
  EXPECT_TRUE(r.needed_packets.empty());
  EXPECT_EQ(localFileDigest("empty.txt"), std::nullopt);
  EXPECT_EQ(localFileDigest("absent.txt"), std::nullopt);
}

// A file that a patch and an install block both name, in two version files of a chain, is read
// once, a missing one too; the blocks are sorted as without the cache, and a cleared cache sees
// the installation anew.
TEST(VersionFile, CachedLookupReadsEachFileOnce) {
  std::map<std::string, std::string> files = {{"a.txt", "A1"}, {"b.txt", "B"}};
  std::map<std::string, int> reads;
  // files is captured by reference and a new Installation(files) is built on each call, so a later
  // change to a.txt reaches the wrapped lookup. reads counts the calls per name.
  CachedDigestLookup cache([&](const std::string& name) -> std::optional<Sha256Digest> {
    ++reads[name];
    return Installation(files)(name);
  });
  const std::string text =
      std::string(kHead) + PacketHash({"A1"}) + " h/patch.oxa\r\na.txt\r\n\r\n" +
      PacketHash({"A1", "B"}) + " h/1.oxa\r\na.txt\r\nb.txt\r\n\r\n" + PacketHash({"C"}) +
      " h/2.oxa\r\ngone.txt\r\n\r\n" + PacketHash({"C"}) + " h/3.oxa\r\ngone.txt\r\n\r\n";
  auto addresses = [](const std::vector<PacketRecord>& packets) {
    std::vector<std::string> list;
    for (const PacketRecord& packet : packets) list.push_back(packet.packet_address);
    return list;
  };
  // The uncached parse is the reference for the sorting, and its lookups are not counted in reads.
  const VersionRecord plain = parseVersionFile(text, Installation(files));
  for (int parse = 0; parse < 2; ++parse) {
    // std::ref hands the cache itself to the std::function, so both parses share one memory. A
    // copy would start empty on each parse.
    const VersionRecord cached = parseVersionFile(text, std::ref(cache));
    ASSERT_FALSE(cached.failed);
    EXPECT_EQ(addresses(cached.installed_packets), addresses(plain.installed_packets));
    EXPECT_EQ(addresses(cached.needed_packets), addresses(plain.needed_packets));
  }
  EXPECT_EQ(addresses(plain.installed_packets),
            (std::vector<std::string>{"h/patch.oxa", "h/1.oxa"}));
  // Across two parses, with a.txt and gone.txt each named by two blocks, every name is asked once.
  // The missing gone.txt is remembered as absent.
  EXPECT_EQ(reads, (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}, {"gone.txt", 1}}));

  // a.txt now matches neither the patch's "A1" nor block 1's hash. After clear, every block is
  // needed and a.txt is asked a second time.
  files["a.txt"] = "A2";
  cache.clear();
  const VersionRecord after = parseVersionFile(text, std::ref(cache));
  EXPECT_EQ(addresses(after.needed_packets),
            (std::vector<std::string>{"h/patch.oxa", "h/1.oxa", "h/2.oxa", "h/3.oxa"}));
  EXPECT_EQ(reads["a.txt"], 2);
}

TEST(VersionFile, PrefetchReadsEachNewNameOnceOnAnyThread) {
  std::map<std::string, std::string> files;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("f" + std::to_string(i));
    // Every seventh name (f0, f7, ...) has no file, so absent answers also go through prefetch.
    if (i % 7 != 0) files[names.back()] = "content " + std::to_string(i);  // some missing
  }
  // prefetch calls the wrapped lookup from several threads, so the shared counter map needs the
  // lock.
  std::mutex mutex;
  std::map<std::string, int> reads;
  CachedDigestLookup cache([&](const std::string& name) -> std::optional<Sha256Digest> {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++reads[name];
    }
    return Installation(files)(name);
  });
  // Asking for f1 first puts it in the cache, so prefetch must skip it. The 50 repeated names must
  // also be asked only once each.
  cache("f1");
  std::vector<std::string> asked = names;
  asked.insert(asked.end(), names.begin(), names.begin() + 50);  // repeated names
  cache.prefetch(asked);
  for (const std::string& name : names) {
    // Each answer, present or absent, equals a fresh lookup's, and each name was asked once in
    // all.
    EXPECT_EQ(cache(name), Installation(files)(name)) << name;
    EXPECT_EQ(reads[name], 1) << name;
  }
}

TEST(VersionFile, LeadingDecimal) {
  const std::pair<const char*, int32_t> cases[] = {
      {"12abc", 12}, {"  -7", -7}, {"+3", 3}, {"x1", 0}, {"", 0}, {"99999999999", INT32_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(leadingDecimal(text), value) << text;
}

}  // namespace
