/*
 * Holds one module-level public key, parsed from base64 text into exponent and modulus words, and
 * applies it to data with fixed-size multiple-precision arithmetic. DecodePublicKeyText turns the
 * text into bytes, ParseBlob splits them into three length-prefixed fields, and the digit counts
 * come from the field sizes. PublicKeyTransformWith raises each 128-byte input block to the
 * exponent modulo the modulus through modExp, which builds on modMult and its long-division
 * Remainder. Numbers are word arrays, least significant word first, and buffers holding key or
 * intermediate values are wiped before they go out of scope.
 */
#include "formats/rsa.h"

#include <cstring>

#include "build_settings.h"

namespace {

// Shared by loadPublicKey, loadPublicKeyText and publicKeyTransform; zero digit counts mean no
// usable key.
PublicKeyState publicKey;

// Clears key material and intermediate values in a way the optimiser cannot drop.
void Wipe(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

int DigitCount(const uint32_t* number, int32_t words) {
  int count = words;
  while (count > 0 && number[count - 1] == 0) --count;
  return count;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

size_t DecodePublicKeyText(std::string_view text, uint8_t out[200]) {
  size_t total = 0;
  // At most 50 groups of four characters, so at most 150 bytes reach the 200-byte buffer;
  // characters after the last whole group are ignored.
  const size_t groups = text.size() / 4 < 50 ? text.size() / 4 : 50;
  for (size_t g = 0; g < groups; ++g) {
    const char* c = text.data() + 4 * g;
    // Malformed groups are skipped, not fatal: padding in the first two places, a lone '=' third,
    // or a character outside the alphabet. Padding works in any group, not only the last: "QQ=="
    // gives the byte 0x41 and decoding goes on.
    if (c[0] == '=' || c[1] == '=') continue;
    int count;
    if (c[2] == '=') {
      if (c[3] != '=') continue;
      count = 1;
    } else {
      count = c[3] == '=' ? 2 : 3;
    }
    // Padded places count as 0 so '=' is not taken for an invalid character.
    int values[4] = {Base64Value(c[0]), Base64Value(c[1]), count >= 2 ? Base64Value(c[2]) : 0,
                     count == 3 ? Base64Value(c[3]) : 0};
    if (values[0] < 0 || values[1] < 0 || values[2] < 0 || values[3] < 0) continue;
    const uint32_t bits = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                          (uint32_t(values[2]) << 6) | uint32_t(values[3]);
    out[total++] = static_cast<uint8_t>(bits >> 16);
    if (count >= 2) out[total++] = static_cast<uint8_t>(bits >> 8);
    if (count == 3) out[total++] = static_cast<uint8_t>(bits);
  }
  return total;
}

namespace {

// Signed, so a length with the top bit set comes out negative and fails the l1 < 0 check.
int32_t ReadBe32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

// Big-endian bytes to words, the last byte into the low 8 bits of word 0.
void BytesToWords(const uint8_t* bytes, size_t count, uint32_t* words, size_t capacity) {
  // Clearing the whole capacity leaves zero high words for a short field; bytes past capacity * 4
  // are the most significant and are dropped. Example: 01 00 01 becomes word 0 = 0x00010001.
  std::memset(words, 0, capacity * sizeof(uint32_t));
  for (size_t i = 0; i < count && i / 4 < capacity; ++i) {
    words[i / 4] |= uint32_t{bytes[count - 1 - i]} << (8 * (i % 4));
  }
}

// Three fields, each a big-endian 32-bit length and its bytes: the first is skipped, the second is
// the exponent (1 to 4 bytes), the third the modulus (1 to 128 bytes). Returns 0, or 1, 2 or 3 for
// the field that is short or out of range; the sums are 64-bit so they cannot overflow.
int ParseBlob(const uint8_t* blob, int64_t total, PublicKeyState* key, int64_t* exponent_bits,
              int64_t* modulus_bits) {
  if (total < 4) return 1;
  const int64_t l1 = ReadBe32(blob);
  if (l1 < 0 || l1 + 4 > total) return 1;
  if (8 + l1 > total) return 2;
  const int64_t l2 = ReadBe32(blob + 4 + l1);
  // The exponent's storage is one word; an empty or longer field cannot be used.
  if (l2 <= 0 || l2 > 4 || 8 + l1 + l2 > total) return 2;
  // Stored before the modulus is checked: a return of 3 leaves an exponent but modulus_bits at 0.
  BytesToWords(blob + 8 + l1, static_cast<size_t>(l2), key->exponent, 1);
  *exponent_bits = 8 * l2;
  if (12 + l1 + l2 > total) return 3;
  const int64_t l3 = ReadBe32(blob + 8 + l1 + l2);
  if (l3 <= 0 || l3 > 128 || 12 + l1 + l2 + l3 > total) return 3;
  BytesToWords(blob + 12 + l1 + l2, static_cast<size_t>(l3), key->modulus, 32);
  *modulus_bits = 8 * l3;
  return 0;
}

// Remainder of u (ulen words) modulo m (mlen words, top word non-zero) into r (mlen words), by
// long division with the divisor normalised so that its top bit is set (Knuth, algorithm D).
// Each quotient digit is estimated from the top words and corrected, at most twice, downwards.
void Remainder(uint32_t* r, const uint32_t* u, int ulen, const uint32_t* m, int mlen) {
  std::memset(r, 0, sizeof(uint32_t) * mlen);
  // A dividend shorter than the divisor is already the remainder, including a zero product passed
  // with ulen 0.
  if (ulen < mlen) {
    std::memcpy(r, u, sizeof(uint32_t) * ulen);
    return;
  }
  // rest stays below m[0], so rest * 2^32 + u[j] fits in 64 bits.
  if (mlen == 1) {
    uint64_t rest = 0;
    for (int j = ulen - 1; j >= 0; --j) rest = ((rest << 32) | u[j]) % m[0];
    r[0] = static_cast<uint32_t>(rest);
    return;
  }
  uint32_t un[kBigProductWords + 1];
  uint32_t vn[kBigNumberWords];
  int shift = 0;
  while ((m[mlen - 1] << shift & 0x80000000u) == 0) ++shift;
  for (int i = mlen - 1; i > 0; --i) {
    vn[i] = (m[i] << shift) | static_cast<uint32_t>(uint64_t{m[i - 1]} >> (32 - shift));
  }
  vn[0] = m[0] << shift;
  // The normalised dividend gains a top word for the bits shifted out.
  un[ulen] = static_cast<uint32_t>(uint64_t{u[ulen - 1]} >> (32 - shift));
  for (int i = ulen - 1; i > 0; --i) {
    un[i] = (u[i] << shift) | static_cast<uint32_t>(uint64_t{u[i - 1]} >> (32 - shift));
  }
  un[0] = u[0] << shift;

  constexpr uint64_t kBase = uint64_t{1} << 32;
  // Each pass settles one quotient digit and leaves the partial remainder in un; the quotient
  // itself is not kept.
  for (int j = ulen - mlen; j >= 0; --j) {
    const uint64_t top = (uint64_t{un[j + mlen]} << 32) | un[j + mlen - 1];
    uint64_t qhat = top / vn[mlen - 1];
    uint64_t rhat = top % vn[mlen - 1];
    // Once rhat reaches 2^32 the second test cannot hold, so the correction stops.
    while (qhat >= kBase || qhat * vn[mlen - 2] > ((rhat << 32) | un[j + mlen - 2])) {
      --qhat;
      rhat += vn[mlen - 1];
      if (rhat >= kBase) break;
    }
    // un[j .. j + mlen] -= qhat * vn
    uint64_t carry = 0;
    uint64_t borrow = 0;
    for (int i = 0; i < mlen; ++i) {
      const uint64_t product = qhat * vn[i] + carry;
      carry = product >> 32;
      const uint64_t sub = uint64_t{un[i + j]} - (product & 0xffffffffu) - borrow;
      un[i + j] = static_cast<uint32_t>(sub);
      // The 64-bit difference wraps below zero, so its top bit is the next word's borrow.
      borrow = (sub >> 63) & 1;
    }
    const uint64_t sub = uint64_t{un[j + mlen]} - carry - borrow;
    un[j + mlen] = static_cast<uint32_t>(sub);
    if ((sub >> 63) & 1) {
      // The estimate was one too large: add the divisor back once.
      uint64_t add_carry = 0;
      for (int i = 0; i < mlen; ++i) {
        const uint64_t sum = uint64_t{un[i + j]} + vn[i] + add_carry;
        un[i + j] = static_cast<uint32_t>(sum);
        add_carry = sum >> 32;
      }
      un[j + mlen] = static_cast<uint32_t>(un[j + mlen] + add_carry);
    }
  }
  for (int i = 0; i < mlen - 1; ++i) {
    r[i] = (un[i] >> shift) | static_cast<uint32_t>(uint64_t{un[i + 1]} << (32 - shift));
  }
  r[mlen - 1] = un[mlen - 1] >> shift;
  Wipe(un, sizeof(un));
  Wipe(vn, sizeof(vn));
}

}  // namespace

void modMult(uint32_t* result, const uint32_t* a, const uint32_t* b, const uint32_t* modulus,
             int32_t digits) {
  // a, b and modulus must have at least `digits` words; digits is capped at kBigNumberWords - 1.
  if (digits <= 0) return;
  if (digits > kBigNumberWords - 1) digits = kBigNumberWords - 1;
  uint32_t product[kBigProductWords];
  std::memset(product, 0, sizeof(uint32_t) * 2 * digits);
  // The product goes into a local buffer first, so `result` may be the same array as a or b, as
  // modExp's squarings require.
  for (int i = 0; i < digits; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < digits; ++j) {
      const uint64_t t = uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    product[i + digits] = static_cast<uint32_t>(carry);
  }
  // Divides by the modulus's real length; a zero modulus gives zero.
  const int mlen = DigitCount(modulus, digits);
  uint32_t rest[kBigNumberWords];
  if (mlen == 0) {
    std::memset(rest, 0, sizeof(rest));
  } else {
    Remainder(rest, product, DigitCount(product, 2 * digits), modulus, mlen);
  }
  std::memset(result, 0, sizeof(uint32_t) * digits);
  std::memcpy(result, rest, sizeof(uint32_t) * (mlen == 0 ? 0 : mlen));
  Wipe(product, sizeof(product));
  Wipe(rest, sizeof(rest));
}

void modExp(uint32_t* result, const uint32_t* base, const uint32_t* exponent,
            int32_t exponent_digits, const uint32_t* modulus, int32_t digits) {
  if (digits <= 0) return;
  if (digits > kBigNumberWords - 1) digits = kBigNumberWords - 1;
  uint32_t powers[4][kBigNumberWords];  // powers[s] = base^s mod n, s = 1..3
  uint32_t t[kBigNumberWords];
  std::memset(powers, 0, sizeof(powers));
  // powers[1] is the base unreduced; modMult reduces each product.
  std::memcpy(powers[1], base, sizeof(uint32_t) * digits);
  modMult(powers[2], powers[1], base, modulus, digits);
  modMult(powers[3], powers[2], base, modulus, digits);
  std::memset(t, 0, sizeof(t));
  // An exponent of zero skips the loop and leaves the result 1.
  t[0] = 1;

  const int e_digits = DigitCount(exponent, exponent_digits);
  // Left to right in two-bit windows, starting at the top word's highest non-zero pair: square
  // twice, then multiply by base^s. Example: exponent 11 = 10 11 gives base^2, then squaring twice
  // gives base^8 and powers[3] makes base^11.
  for (int word = e_digits - 1; word >= 0; --word) {
    int bit = 30;
    if (word == e_digits - 1) {
      while (bit > 0 && ((exponent[word] >> bit) & 3) == 0) bit -= 2;
    }
    for (; bit >= 0; bit -= 2) {
      const uint32_t s = (exponent[word] >> bit) & 3;
      modMult(t, t, t, modulus, digits);
      modMult(t, t, t, modulus, digits);
      if (s != 0) modMult(t, t, powers[s], modulus, digits);
    }
  }
  // Copied only at the end, so result may alias base.
  std::memcpy(result, t, sizeof(uint32_t) * digits);
  Wipe(powers, sizeof(powers));
  Wipe(t, sizeof(t));
}

int ParsePublicKeyText(std::string_view text, PublicKeyState* key) {
  *key = PublicKeyState();
  uint8_t scratch[200] = {};
  const size_t total = DecodePublicKeyText(text, scratch);
  int64_t exponent_bits = 0;
  int64_t modulus_bits = 0;
  const int result =
      ParseBlob(scratch, static_cast<int64_t>(total), key, &exponent_bits, &modulus_bits);
  Wipe(scratch, sizeof(scratch));
  // Bits round up to words: a 3-byte exponent is one word, a 128-byte modulus 32. A field that was
  // not parsed keeps its count at 0, which publicKeyReady and PublicKeyTransformWith treat as no
  // key.
  key->exponentDigits = static_cast<int32_t>((exponent_bits + 31) / 32);
  key->modulusDigits = static_cast<int32_t>((modulus_bits + 31) / 32);
  return result;
}

// Returns ParseBlob's code for the key text from the build settings.
int parsePublicKeyBlob() { return ParsePublicKeyText(settings::kPublicKeyText, &publicKey); }

// The code is dropped; publicKeyReady tells whether the key loaded.
void loadPublicKey() { parsePublicKeyBlob(); }

void loadPublicKeyText(std::string_view text) { ParsePublicKeyText(text, &publicKey); }

bool publicKeyReady() { return publicKey.modulusDigits != 0 && publicKey.exponentDigits != 0; }

std::optional<std::vector<uint8_t>> publicKeyTransform(const uint8_t* data, size_t length) {
  return PublicKeyTransformWith(publicKey, data, length);
}

std::optional<std::vector<uint8_t>> PublicKeyTransformWith(const PublicKeyState& key,
                                                           const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || key.modulusDigits == 0 || key.exponentDigits == 0) {
    return std::nullopt;
  }
  // Output block k goes to 127 * k, so each block's top byte is overwritten by the next block's
  // lowest; 127 * blocks + 1 is exactly where the last block's 128 bytes end. Example: 300 bytes
  // make 3 blocks and a 382-byte output.
  const size_t blocks = (length + 127) / 128;
  std::vector<uint8_t> out(length > 127 * blocks + 1 ? length : 127 * blocks + 1);
  for (size_t k = 0; k < blocks; ++k) {
    uint8_t block[128] = {};
    const size_t take = length - 128 * k < 128 ? length - 128 * k : 128;
    std::memcpy(block, data + 128 * k, take);
    uint32_t number[kBigNumberWords] = {};
    // Block bytes are read least significant first, byte i into word i / 4, the reverse of
    // BytesToWords.
    for (int i = 0; i < 128; ++i) number[i / 4] |= uint32_t{block[i]} << (8 * (i % 4));
    // Only the low modulusDigits * 4 bytes of a block take part; higher words are cleared.
    for (int i = key.modulusDigits; i < 32; ++i) number[i] = 0;
    uint32_t r[kBigNumberWords] = {};
    modExp(r, number, key.exponent, key.exponentDigits, key.modulus, key.modulusDigits);
    for (int i = 0; i < 128; ++i)
      out[127 * k + i] = static_cast<uint8_t>(r[i / 4] >> (8 * (i % 4)));
    Wipe(number, sizeof(number));
    Wipe(r, sizeof(r));
  }
  return out;
}
