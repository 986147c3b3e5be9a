/*
 * Checks the seed hash against a plain djb2 reference and the generator against a hand replay of
 * init and its recurrence. It then checks that one scramble call undoes another, with each output
 * covering four bytes low first, and which names keep their plain form. Last, it checks that
 * ScrambleStream over pieces of many sizes equals one scrambleBuffer call.
 */
#include "formats/scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Takes text that is already normalised; widening through signed char adds bytes from 0x80 up as
// negatives, as scrambleSeed does.
uint32_t Djb2Reference(const std::string& normalised) {
  uint32_t h = 5381;
  for (char c : normalised)
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

TEST(Scramble, SeedNormalisesCaseAndBackslashAndSignsHighBytes) {
  EXPECT_EQ(scrambleSeed(""), 5381u);
  EXPECT_EQ(scrambleSeed("a"), 5381u * 33 + 'a');
  // Case and separator folding give both spellings one seed.
  EXPECT_EQ(scrambleSeed("Data\\Maps\\A.DAT"), scrambleSeed("data/maps/a.dat"));
  // 0xE4 counts as -28; only A-Z are lower-cased, so 0xC4 stays itself.
  EXPECT_EQ(scrambleSeed("\xE4"), 5381u * 33 - 28u);
  EXPECT_EQ(scrambleSeed("x\xC4y"), Djb2Reference("x\xC4y"));
  EXPECT_NE(scrambleSeed("\xC4"), scrambleSeed("\xE4"));
}

TEST(Scramble, GeneratorFollowsMotherOfAllRecurrence) {
  MwcRandom random;
  random.init(12345);
  // Replay init by hand and compare the next outputs.
  uint32_t s = 12345, x[5];
  // The five steps of init's seed sequence; the fifth value becomes the carry.
  for (uint32_t& v : x) v = s = s * 29943829u - 1u;
  uint32_t x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], c = x[4];
  auto step = [&] {
    uint64_t sum = 5115ull * x1 + 1776ull * x2 + 1492ull * x3 + 2111111111ull * x4 + c;
    x4 = x3, x3 = x2, x2 = x1, x1 = static_cast<uint32_t>(sum),
    c = static_cast<uint32_t>(sum >> 32);
    return x1;
  };
  // Drops the same 19 outputs init drops before comparing.
  for (int i = 0; i < 19; ++i) step();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(random.next(), step());
}

TEST(Scramble, TwiceRestoresAndOneOutputCoversFourBytes) {
  MwcRandom random;
  random.init(scrambleSeed("Key"));
  // For lengths 0 to 5, w1 supplies bytes 0-3 and w2 byte 4. This covers empty input, part of a
  // word, exactly one word and one byte into the next.
  const uint32_t w1 = random.next(), w2 = random.next();
  for (size_t length : {0u, 1u, 3u, 4u, 5u}) {
    std::string data(length, '\0');
    // "KEY", "Key" and "key" fold to one seed, so scrambling zero bytes leaves the keystream
    // itself.
    scrambleBuffer("KEY", &data[0], data.size());
    for (size_t i = 0; i < length; ++i) {
      const uint32_t w = i < 4 ? w1 : w2;
      EXPECT_EQ(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(w >> (8 * (i % 4)))) << i;
    }
    scrambleBuffer("key", &data[0], data.size());
    EXPECT_EQ(data, std::string(length, '\0'));
  }
}

TEST(Scramble, InstalledFormSparesOnlyProgramsAndLibraries) {
  const std::pair<const char*, bool> cases[] = {
      {"game.exe", false},  {"bin/GAME.EXE", false}, {"lib.Dll", false}, {"game.exe.bak", true},
      {"data/a.dat", true}, {"noextension", true},   {"exe", true},
  };
  for (const auto& [name, scrambled] : cases) {
    EXPECT_EQ(HasInstalledForm(name), scrambled) << name;
    std::string data = "content";
    ToInstalledForm(name, &data[0], data.size());
    // Names that are scrambled must change the seven bytes, and spared names must leave them as
    // they were.
    EXPECT_EQ(data != "content", scrambled) << name;
  }
}

TEST(Scramble, StreamInPiecesOfAnySizeMatchesOneCall) {
  std::string plain(1000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 3);
  std::string whole = plain;
  scrambleBuffer("Data/Maps/x.map", &whole[0], whole.size());
  // Piece sizes that start and stop at every position inside a generator word.
  for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
           {1}, {2}, {3}, {4}, {5}, {7, 1, 0, 13}, {999}, {1000}, {3, 4, 5, 6}}) {
    std::string pieces = plain;
    ScrambleStream stream("Data/Maps/x.map");
    size_t at = 0;
    // The sizes repeat in a cycle and the last piece is cut to what remains. The 0 in one list
    // checks that an empty piece neither changes bytes nor moves the stream on.
    for (size_t n = 0; at < pieces.size(); ++n) {
      const size_t size = std::min(sizes[n % sizes.size()], pieces.size() - at);
      stream.apply(&pieces[at], size);
      at += size;
    }
    EXPECT_EQ(pieces, whole) << "first piece size " << sizes[0];
  }
}

}  // namespace
