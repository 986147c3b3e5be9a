// The capture writer must produce files a viewer opens: checked by reading one back by the
// format's rules (chunk CRCs, the stored deflate blocks and their lengths, the zlib checksum).
#include "testing/png_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::Adler32;
using testing_support::Crc32;
using testing_support::EncodePng;

// Reads four bytes from `at` as a big-endian word, the order PNG uses for chunk lengths, CRCs,
// IHDR sizes and the zlib trailer; the caller must keep at + 3 inside the vector.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST(PngWriterTest, ChecksumsMatchTheirReferenceValues) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
  const char* word = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>(word), 9), 0x11E60398u);
  // Adler-32 of no bytes is 1, because a starts at 1 and b at 0, giving (0 << 16) | 1.
  EXPECT_EQ(Adler32(nullptr, 0), 1u);
}

// 200 × 120 RGB is 72 120 bytes of rows: more than one stored block.
TEST(PngWriterTest, ReadsBackAcrossSeveralStoredBlocks) {
  const int width = 200;
  const int height = 120;
  std::vector<uint32_t> pixels(width * height);
  // The large odd multiplier wraps modulo 2^32, so neighbouring pixels differ in every channel and
  // the top byte is set too, which the encoder must drop.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint8_t> file = EncodePng(width, height, pixels.data());

  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(file.size(), 8u);
  ASSERT_EQ(std::memcmp(file.data(), signature, 8), 0);
  std::vector<std::string> types;
  std::vector<uint8_t> idat;
  size_t at = 8;
  // Each chunk takes 12 bytes beyond its data (length, type, CRC); the walk ends when fewer
  // remain, and the check after the loop makes sure nothing trails.
  while (at + 12 <= file.size()) {
    uint32_t length = BigEndian(file, at);
    ASSERT_LE(at + 12 + length, file.size());
    std::string type(file.begin() + at + 4, file.begin() + at + 8);
    // The CRC covers the type and data but not the length word, matching how PutChunk starts its
    // CRC after the length.
    EXPECT_EQ(BigEndian(file, at + 8 + length), Crc32(file.data() + at + 4, 4 + length)) << type;
    if (type == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(BigEndian(file, at + 8), uint32_t{width});
      EXPECT_EQ(BigEndian(file, at + 12), uint32_t{height});
      EXPECT_EQ(file[at + 16], 8);  // bit depth
      EXPECT_EQ(file[at + 17], 2);  // RGB
    } else if (type == "IDAT") {
      idat.insert(idat.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    types.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  ASSERT_GE(idat.size(), 6u);
  // The writer's header 0x78 0x01 gives 30721 = 31 × 991.
  EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);  // the zlib header's check bits
  EXPECT_EQ(idat[0] & 0x0F, 8);                  // deflate
  std::vector<uint8_t> raw;
  size_t pos = 2;
  int blocks = 0;
  bool last = false;
  while (!last) {
    // A stored block starts with a byte whose bit 0 marks the last block and whose higher bits are
    // 0, then LEN and NLEN, both little-endian.
    ASSERT_LE(pos + 5, idat.size());
    last = (idat[pos] & 1) != 0;
    EXPECT_EQ(idat[pos] >> 1, 0) << "stored block";
    size_t length = idat[pos + 1] | (idat[pos + 2] << 8);
    size_t complement = idat[pos + 3] | (idat[pos + 4] << 8);
    EXPECT_EQ(length ^ 0xFFFF, complement);
    pos += 5;
    ASSERT_LE(pos + length, idat.size());
    raw.insert(raw.end(), idat.begin() + pos, idat.begin() + pos + length);
    pos += length;
    ++blocks;
  }
  // 120 rows of 1 + 3 × 200 = 601 bytes make 72 120 bytes, so the blocks hold 65 535 and 6 585.
  EXPECT_GE(blocks, 2);
  ASSERT_EQ(pos + 4, idat.size());
  EXPECT_EQ(BigEndian(idat, pos), Adler32(raw.data(), raw.size()));

  ASSERT_EQ(raw.size(), static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = raw.data() + static_cast<size_t>(y) * (1 + 3 * width);
    ASSERT_EQ(row[0], 0) << "filter of row " << y;
    for (int x = 0; x < width; ++x) {
      // The mask drops the top byte, which the encoder never writes.
      uint32_t p = pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
      uint32_t got = (uint32_t{row[1 + 3 * x]} << 16) | (row[2 + 3 * x] << 8) | row[3 + 3 * x];
      ASSERT_EQ(got, p) << x << "," << y;
    }
  }
}

}  // namespace
