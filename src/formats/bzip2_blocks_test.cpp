#include "formats/bzip2_blocks.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string OneShot(const std::string& input) {
  std::string out(input.size() + input.size() / 100 + 600, '\0');
  unsigned int size = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(input.data()),
                                            static_cast<unsigned int>(input.size()), 9, 0, 30));
  out.resize(size);
  return out;
}

std::string Random(std::mt19937* rng, size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xff);
  return s;
}

// Inputs whose run-length stage puts the block cuts in every kind of place: inside and right
// after runs of 4 and more equal bytes, at runs longer than 255, on runs of one byte.
std::string Shaped(std::mt19937* rng, size_t size, unsigned longest_run) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    const unsigned run = 1 + (*rng)() % longest_run;
    s.append(std::min<size_t>(run, size - s.size()), static_cast<char>((*rng)() % 3));
  }
  return s;
}

TEST(Bzip2BlocksTest, SameBytesAsTheOneCoreCompressor) {
  std::mt19937 rng(99);
  std::string text;
  while (text.size() < 2500000)
    text += "lantern tide ember crown river stone " + std::to_string(rng() % 977);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", std::string()},
      {"one byte", std::string("x")},
      {"one block of noise", Random(&rng, 899000)},
      {"noise over four blocks", Random(&rng, 3600000)},
      {"text over three blocks", text},
      {"one byte repeated", std::string(7000000, 'z')},
      {"short runs", Shaped(&rng, 3000000, 6)},
      {"runs around 255", Shaped(&rng, 4000000, 600)},
      {"noise then a long run then noise",
       Random(&rng, 899990) + std::string(1000, 'a') + Random(&rng, 1000000)},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {2u, 3u}) {
      std::string parallel;
      const std::string& in = c.input;
      ASSERT_EQ(BZ_OK, CompressBzip2(in.data(), in.size(), in.size() + in.size() / 100 + 600,
                                     workers, &parallel))
          << c.what;
      EXPECT_TRUE(parallel == OneShot(in)) << c.what << " with " << workers << " workers";
    }
  }
}

TEST(Bzip2BlocksTest, ShiftedCutsStillMatch) {
  // The same data behind headers of 1 to 9 bytes moves every cut and every bit of the joins.
  std::mt19937 rng(7);
  const std::string body = Shaped(&rng, 1200000, 300) + Random(&rng, 1000000);
  for (size_t head = 1; head < 10; ++head) {
    const std::string in = std::string(head, '\x01') + body;
    std::string parallel;
    ASSERT_EQ(BZ_OK, CompressBzip2(in.data(), in.size(), in.size() * 2, 2, &parallel));
    EXPECT_TRUE(parallel == OneShot(in)) << head;
  }
}

TEST(Bzip2BlocksTest, TooSmallRoomIsReportedLikeTheLibrary) {
  std::mt19937 rng(3);
  const std::string in = Random(&rng, 2000000);
  std::string out = "old";
  EXPECT_EQ(BZ_OUTBUFF_FULL, CompressBzip2(in.data(), in.size(), in.size(), 2, &out));
  EXPECT_EQ(BZ_OUTBUFF_FULL, CompressBzip2(in.data(), 1000, 100, 2, &out));
}

TEST(Bzip2BlocksTest, CutsFollowTheRunLengthStage) {
  // 899 981 single bytes fill a block; the next byte opens the second.
  std::string in;
  for (size_t i = 0; i < 899981 + 10; ++i) in.push_back(static_cast<char>(i % 2));
  EXPECT_EQ((std::vector<size_t>{0, 899981}),
            Bzip2BlockStarts(reinterpret_cast<const unsigned char*>(in.data()), in.size()));
  // A run of 4 or more counts five; a run of 300 is 255 and 45.
  EXPECT_EQ(std::vector<size_t>{0},
            Bzip2BlockStarts(reinterpret_cast<const unsigned char*>(in.data()), 899981));
}

}  // namespace
