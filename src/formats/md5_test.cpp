/*
 * Tests both MD5 engines. Standard MD5 must match the RFC 1321 suite, and split updates must equal
 * a one-shot digest and leave the context zeroed. The variant's table must share no value with
 * MD5's, its output must differ from MD5 and keep one pinned digest, and versionHashFile must
 * match versionHashBuffer over several 4096-byte reads or return "" for a missing file.
 */
#include "formats/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

std::string Md5Hex(const std::string& text) {
  uint8_t digest[16];
  md5Buffer(text.data(), text.size(), digest);
  return Md5ToHex(digest);
}

std::string VariantHex(const std::string& text) {
  uint8_t digest[16];
  versionHashBuffer(text.data(), text.size(), digest);
  return Md5ToHex(digest);
}

TEST(Md5, MeetsRfc1321Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : suite) EXPECT_EQ(Md5Hex(message), digest) << message;
}

TEST(Md5, PiecewiseUpdatesMatchOneShot) {
  std::string data(200, 'x');
  // The splits sit at buffer edges: 55 leaves one byte of padding room, 63 and 64 sit on either
  // side of a full block, and 130 crosses two blocks. The second update always crosses a block
  // boundary.
  for (size_t split : {1u, 55u, 63u, 64u, 130u}) {
    Md5Context context;
    md5Init(&context);
    md5UpdateStandard(&context, reinterpret_cast<const uint8_t*>(data.data()), split);
    md5UpdateStandard(&context, reinterpret_cast<const uint8_t*>(data.data()) + split,
                      data.size() - split);
    uint8_t digest[16];
    md5Final(&context, digest, md5UpdateStandard);
    EXPECT_EQ(Md5ToHex(digest), Md5Hex(data)) << split;
    // md5Final must zero the context, so it is compared byte by byte with a value-initialised one.
    const Md5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0) << "context not cleared";
  }
}

TEST(VersionHash, OwnTableDiffersFromMd5AndIsStable) {
  // Every variant constant is compared with all 64 standard constants, not just the one at the
  // same step.
  for (uint32_t own : kVersionHashConstants) {
    for (uint32_t standard : kMd5Constants) ASSERT_NE(own, standard);
  }
  // Covers the empty input, where only the padding block is compressed, so the difference must
  // come from the table alone.
  for (const char* text : {"", "abc", "MagicVersionFile"}) {
    EXPECT_NE(VariantHex(text), Md5Hex(text));
    EXPECT_EQ(VariantHex(text).size(), 32u);
  }
  // Published version hashes depend on the table: this value must never change.
  EXPECT_EQ(VariantHex("abc"), "febc3f44ab2d0bf66c47a1bab5e3acd9");
}

TEST(VersionHash, FileMatchesBufferOrIsEmptyWhenMissing) {
  testing_support::TempFolder folder;
  // The file is read in three pieces, 4096, 4096 and 1808 bytes, and the short last read ends the
  // loop.
  std::string data(10000, 'v');  // more than two 4096-byte pieces
  ASSERT_TRUE(platform::WriteWholeFile(folder / "version.txt", data));
  EXPECT_EQ(versionHashFile(folder / "version.txt"), VariantHex(data));
  EXPECT_EQ(versionHashFile(folder / "missing.txt"), "");
}

}  // namespace
