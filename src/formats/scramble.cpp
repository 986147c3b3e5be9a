/*
 * Turns a name into a seed with a djb2 hash, expands it with a multiply-with-carry generator and
 * XORs each output over four bytes of data. ScrambleStream keeps the unspent bytes of its last
 * output between calls, so pieces match one scrambleBuffer call. HasInstalledForm picks which
 * names get this treatment.
 */
#include "formats/scramble.h"

#include "core/text.h"

uint32_t scrambleSeed(std::string_view key) {
  uint32_t h = 5381;
  for (char ch : key) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '\\') ch = '/';
    // Bytes 0x80 and up add negative values, so 0xE4 adds -28.
    const int32_t value = static_cast<int8_t>(static_cast<uint8_t>(ch));
    h = h * 33 + static_cast<uint32_t>(value);
  }
  return h;
}

void MwcRandom::init(uint32_t seed) {
  uint32_t s = seed;
  uint32_t* slots[5] = {&x1_, &x2_, &x3_, &x4_, &c_};
  for (uint32_t* slot : slots) {
    // The carry slot takes the fifth value of this seed sequence, just as the four lags take the
    // first four.
    s = s * 29943829u - 1u;
    *slot = s;
  }
  // The first 19 outputs after seeding are dropped.
  for (int i = 0; i < 19; ++i) next();
}

uint32_t MwcRandom::next() {
  // The coefficients add up to under 2^31, so the sum stays under 2^63; its high half becomes the
  // next carry.
  const uint64_t sum = 5115ull * x1_ + 1776ull * x2_ + 1492ull * x3_ + 2111111111ull * x4_ + c_;
  x4_ = x3_;
  x3_ = x2_;
  x2_ = x1_;
  x1_ = static_cast<uint32_t>(sum);
  c_ = static_cast<uint32_t>(sum >> 32);
  return x1_;
}

void scrambleBuffer(std::string_view key, void* data, size_t length) {
  MwcRandom random;
  random.init(scrambleSeed(key));
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < length; i += 4) {
    const uint32_t w = random.next();
    for (size_t j = 0; j < 4 && i + j < length; ++j)
      bytes[i + j] ^= static_cast<uint8_t>(w >> (8 * j));
  }
}

ScrambleStream::ScrambleStream(std::string_view key) { random_.init(scrambleSeed(key)); }

void ScrambleStream::apply(void* data, size_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // used_ starts at 4, so a new stream draws a fresh word on its first bytes.
  size_t i = 0;
  // Finish the word a previous piece began, then whole words, then start the next one.
  for (; i < length && used_ < 4; ++i, ++used_)
    bytes[i] ^= static_cast<uint8_t>(word_ >> (8 * used_));
  for (; i + 4 <= length; i += 4) {
    const uint32_t w = random_.next();
    for (int j = 0; j < 4; ++j) bytes[i + j] ^= static_cast<uint8_t>(w >> (8 * j));
  }
  // Leftover bytes start a new word, and used_ records how many of its bytes the next call must
  // skip.
  if (i < length) {
    word_ = random_.next();
    for (used_ = 0; i < length; ++i, ++used_)
      bytes[i] ^= static_cast<uint8_t>(word_ >> (8 * used_));
  }
}

bool HasInstalledForm(std::string_view name) {
  // Only the last dot counts, so "game.exe.bak" is scrambled. The search runs over the whole
  // relative name, directories included.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  const std::string_view extension = name.substr(dot);
  return !EqualsIgnoringAsciiCase(extension, ".exe") && !EqualsIgnoringAsciiCase(extension, ".dll");
}

void ToInstalledForm(std::string_view name, void* data, size_t length) {
  if (HasInstalledForm(name)) scrambleBuffer(name, data, length);
}
