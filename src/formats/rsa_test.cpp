/*
 * Checks the built-in key and the key-text parser against a private-key fixture, then the
 * transform's block layout and the big-number routines against a 64-bit reference. Protect plays
 * the publisher's side with the fixture's n and d, so publicKeyTransform must give the plain text
 * back. Several tests swap the process-wide key through loadPublicKeyText and end with
 * loadPublicKey, so tests that run after them find the built-in key again; the tests that need
 * that key also load it first.
 */
#include "formats/rsa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/text.h"
#include "platform/files.h"

namespace {

// The development key's private half, read from the fixture, as 32 little-endian words each.
struct PrivateHalf {
  uint32_t n[kBigNumberWords] = {};
  uint32_t d[kBigNumberWords] = {};
};

// Reads the hex text from its last character, four bits per character and eight characters per
// word, ORing into words that must start zeroed: "1a2" gives words[0] = 0x1a2. (c | 0x20) folds
// A-F to a-f, and 65 words take up to 520 digits.
void HexToWords(const std::string& hex, uint32_t* words) {
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[hex.size() - 1 - i];
    const uint32_t v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    words[i / 8] |= v << (4 * (i % 8));
  }
}

PrivateHalf LoadFixture() {
  PrivateHalf key;
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(
      std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/development-private-key.txt", &text));
  size_t at = 0;
  // A final line without a newline still counts, as find gives npos and the line then runs to the
  // end of the text.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // rfind with position 0 can only match at the start, so this is a prefix test; lines with any
    // other start are skipped.
    if (line.rfind("n ", 0) == 0) HexToWords(line.substr(2), key.n);
    if (line.rfind("d ", 0) == 0) HexToWords(line.substr(2), key.d);
  }
  return key;
}

// What the publisher does: 127-byte pieces, each raised to d, 128 result bytes each.
std::vector<uint8_t> Protect(const PrivateHalf& key, const std::string& plain) {
  std::vector<uint8_t> out;
  // A piece of 127 bytes fills at most bytes 0-126 of the number, so its top byte stays zero. 1000
  // bytes give 8 pieces (the last of 111 bytes) and 1024 output bytes.
  for (size_t at = 0; at < plain.size(); at += 127) {
    uint32_t m[kBigNumberWords] = {}, c[kBigNumberWords] = {};
    for (size_t i = 0; i < 127 && at + i < plain.size(); ++i) {
      // Byte i of the piece goes to word i / 4 at bit 8 * (i % 4), the low-first order the
      // transform reads.
      m[i / 4] |= uint32_t{static_cast<uint8_t>(plain[at + i])} << (8 * (i % 4));
    }
    modExp(c, m, key.d, 32, key.n, 32);
    for (int i = 0; i < 128; ++i) out.push_back(static_cast<uint8_t>(c[i / 4] >> (8 * (i % 4))));
  }
  return out;
}

std::string Blob(const std::string& type, const std::string& e, const std::string& n,
                 int32_t n_length) {
  // Writes a four-byte big-endian length, then the bytes. The modulus takes its length from
  // n_length, so a test can declare a length its bytes don't match.
  auto field = [](std::string* blob, const std::string& bytes, int32_t length) {
    for (int i = 3; i >= 0; --i)
      blob->push_back(static_cast<char>(static_cast<uint32_t>(length) >> (8 * i)));
    *blob += bytes;
  };
  std::string blob;
  field(&blob, type, static_cast<int32_t>(type.size()));
  field(&blob, e, static_cast<int32_t>(e.size()));
  field(&blob, n, n_length);
  return std::string(Base64Encode(blob.data(), blob.size()).view());
}

TEST(PublicKey, BuiltInKeyLoadsAndIsTheFixturesPublicHalf) {
  EXPECT_EQ(std::strlen(settings::kPublicKeyText), 200u);
  uint8_t decoded[200];
  // 148 bytes is one blob: 4 + 7 for the key type, 4 + 1 for a one-byte exponent and 4 + 128 for
  // the modulus. 200 characters are 50 groups with room for 150 bytes, so the last group yields
  // only one.
  EXPECT_EQ(DecodePublicKeyText(settings::kPublicKeyText, decoded), 148u);
  EXPECT_EQ(parsePublicKeyBlob(), 0);
  loadPublicKey();
  EXPECT_TRUE(publicKeyReady());
  PublicKeyState key;
  ASSERT_EQ(ParsePublicKeyText(settings::kPublicKeyText, &key), 0);
  EXPECT_EQ(key.modulusDigits, 32);
  EXPECT_EQ(key.exponentDigits, 1);
  // Only the first 32 of the fixture's 65 words are compared, the size of the key's modulus.
  EXPECT_EQ(std::memcmp(key.modulus, LoadFixture().n, sizeof(key.modulus)), 0);
}

TEST(PublicKey, Base64GroupsFollowTheirOwnRules) {
  uint8_t out[200];
  EXPECT_EQ(DecodePublicKeyText("AA==", out), 1u);
  EXPECT_EQ(out[0], 0);
  // "A!AA" is outside the alphabet: nothing, and "AQID" lands at position 0.
  EXPECT_EQ(DecodePublicKeyText("A!AAAQID", out), 3u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(DecodePublicKeyText("=AAAA=AAAA=BAAB=", out), 2u);  // last group: two bytes
  EXPECT_EQ(DecodePublicKeyText("AAA", out), 0u);
}

TEST(PublicKey, ParseResultCodes) {
  const std::string modulus(128, '\x7f');
  struct Case {
    std::string text;
    int result;
    int32_t exponent_digits, modulus_digits;
  };
  // The 0x7f bytes fill all 32 modulus words. The exponent field decides case 2 and the modulus
  // field cases 3 and 4, while an empty text fails at the key type with every count still 0.
  const Case cases[] = {
      {Blob("ssh-rsa", "\x11", modulus, 128), 0, 1, 32},
      {"", 1, 0, 0},
      {Blob("ssh-rsa", std::string("\x01\x00\x00\x00\x01", 5), modulus, 128), 2, 0,
       0},                                                             // exponent of 5 bytes
      {Blob("ssh-rsa", "\x11", modulus.substr(0, 10), 128), 3, 1, 0},  // modulus runs past
      {Blob("ssh-rsa", "\x11", modulus, -1), 3, 1, 0},
  };
  for (const Case& c : cases) {
    PublicKeyState key;
    EXPECT_EQ(ParsePublicKeyText(c.text, &key), c.result) << c.text;
    EXPECT_EQ(key.exponentDigits, c.exponent_digits) << c.text;
    EXPECT_EQ(key.modulusDigits, c.modulus_digits) << c.text;
  }
  // Case 3 stores an exponent but no modulus, so the key counts as not ready and the transform
  // gives nothing.
  loadPublicKeyText(cases[3].text);
  EXPECT_FALSE(publicKeyReady());
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(publicKeyTransform(data, sizeof(data)).has_value());
  loadPublicKey();
}

TEST(PublicKey, ProtectThenTransformGivesPlainTextAndZero) {
  const PrivateHalf key = LoadFixture();
  loadPublicKey();
  // 127 is exactly one piece, 128 spills one byte into a second piece, and 254 is two full pieces.
  for (size_t length : {1u, 127u, 128u, 254u, 1000u}) {
    std::string plain(length, '\0');
    // Letters only, so no plain byte is zero and the checked zero after the text cannot come from
    // the plain text itself.
    for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>('A' + i % 50);
    const std::vector<uint8_t> protected_data = Protect(key, plain);
    auto result = publicKeyTransform(protected_data.data(), protected_data.size());
    ASSERT_TRUE(result.has_value()) << length;
    ASSERT_GT(result->size(), length);
    EXPECT_EQ(std::string(result->begin(), result->begin() + static_cast<long>(length)), plain);
    // This zero is the last block's top byte, which Protect always leaves zero.
    EXPECT_EQ((*result)[length], 0) << length;
  }
}

TEST(PublicKey, BlockLayoutAndEdgeInputs) {
  loadPublicKey();
  EXPECT_FALSE(publicKeyTransform(nullptr, 10).has_value());
  const uint8_t one[1] = {1};
  EXPECT_FALSE(publicKeyTransform(one, 0).has_value());

  // A short block is padded: the buffer holds the whole 128-byte write of the last block.
  auto r = publicKeyTransform(one, 1);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 128u);
  // 1 raised to any exponent stays 1, so the padded block comes back as itself.
  EXPECT_EQ((*r)[0], 1);
  for (size_t i = 1; i < 128; ++i) ASSERT_EQ((*r)[i], 0);

  // Two blocks: zero and one. The second's 128 bytes start at 127; byte 254 is its top byte.
  std::vector<uint8_t> two(256, 0);
  two[128] = 1;
  r = publicKeyTransform(two.data(), two.size());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 256u);
  // Byte 255 lies past the last block's write (bytes 127 to 254), so the loop stops before it.
  for (size_t i = 0; i < 255; ++i) ASSERT_EQ((*r)[i], i == 127 ? 1 : 0) << i;
}

TEST(PublicKey, NothingBeforeAKeyIsLoaded) {
  // An empty text fails at the key type and leaves both digit counts at 0.
  loadPublicKeyText("");
  EXPECT_FALSE(publicKeyReady());
  const uint8_t data[128] = {};
  EXPECT_FALSE(publicKeyTransform(data, sizeof(data)).has_value());
  loadPublicKey();
}

// Double-and-add multiplication mod n, so no product needs more than 64 bits: r + a and a + a stay
// below 2n, which fits while n is under 2^63. Here n is under 2^35.
uint64_t MulMod(uint64_t a, uint64_t b, uint64_t n) {
  uint64_t r = 0;
  for (a %= n; b != 0; b >>= 1) {
    if (b & 1) r = (r + a) % n;
    a = (a + a) % n;
  }
  return r;
}

TEST(BigNumbers, SmallKnownResults) {
  const uint64_t modulus = 0x7FFFFFFFBull, x = 0x312345678ull, y = 0x29ABCDEF0ull;
  // The same numbers as the uint64_t values above, split into two words, low word first.
  uint32_t n[2] = {0xFFFFFFFBu, 0x7u};
  uint32_t a[2] = {0x12345678u, 0x3u}, b[2] = {0x9ABCDEF0u, 0x2u}, r[2];
  modMult(r, a, b, n, 2);
  EXPECT_EQ((uint64_t{r[1]} << 32) | r[0], MulMod(x, y, modulus));

  // An exponent of zero must give 1 for this modulus.
  uint32_t e[1] = {0}, p[2];
  modExp(p, a, e, 1, n, 2);
  EXPECT_EQ((uint64_t{p[1]} << 32) | p[0], 1u);
  e[0] = 65537;
  modExp(p, a, e, 1, n, 2);
  uint64_t acc = 1, base = x % modulus;
  // Square-and-multiply from the low bit of 65537, the result modExp must match.
  for (uint32_t k = 65537; k != 0; k >>= 1) {
    if (k & 1) acc = MulMod(acc, base, modulus);
    base = MulMod(base, base, modulus);
  }
  EXPECT_EQ((uint64_t{p[1]} << 32) | p[0], acc);
}

}  // namespace
