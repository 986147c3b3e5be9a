/*
 * Implements RFC 1321 MD5 once and runs it with one of two 64-entry constant tables.
 * md5BlockStandard and md5BlockVariant bind Transform to a table, md5UpdateStandard and
 * md5UpdateVariant bind md5Update to a block function, and md5Final pads through whichever update
 * it is given. A digest needs md5Init, any number of updates, then md5Final with the update of the
 * same table, because the padding and length bytes must pass through the same constants as the
 * data. md5Buffer, versionHashBuffer and versionHashFile wrap that sequence, and Md5ToHex prints
 * the result.
 */
#include "formats/md5.h"

#include <cstring>

#include "platform/files.h"

// RFC 1321's T[i] = floor(2^32 * |sin(i)|).
const uint32_t kMd5Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The version hash's own constants: entry i (0-63) is the first 32 bits of the fractional part of
// the cube root of the (65 + i)-th prime, i.e. of the primes 313 to 719, computed exactly as
// floor(cbrt(p * 2^96)) mod 2^32. None of them equals an entry of the standard table (a test
// checks this). Changing a single value changes every version hash ever published.
const uint32_t kVersionHashConstants[64] = {
    0xca273ece, 0xd186b8c7, 0xeada7dd6, 0xf57d4f7f, 0x06f067aa, 0x0a637dc5, 0x113f9804, 0x1b710b35,
    0x28db77f5, 0x32caab7b, 0x3c9ebe0a, 0x431d67c4, 0x4cc5d4be, 0x597f299c, 0x5fcb6fab, 0x6c44198c,
    0x7ba0ea2d, 0x7eabf2d0, 0x8dbe8d03, 0x90bb1721, 0x99a2ad45, 0x9f86e289, 0xa84c4472, 0xb3df34fc,
    0xb99bb8d7, 0xbc76cbab, 0xc226a69a, 0xd304f19a, 0xde1be20a, 0xe39bb437, 0xee84927c, 0xf3edd277,
    0xfbfdfe53, 0x0bee2c7a, 0x0e90181c, 0x25f57204, 0x2da45582, 0x3a52c34c, 0x41dc0172, 0x495796fc,
    0x4bd31fc6, 0x533cde21, 0x5f7abfe3, 0x66c206b3, 0x6dfcc6bc, 0x7062f20f, 0x778d5127, 0x7eaba3cc,
    0x8363eccc, 0x85be1c25, 0x93c04028, 0x9f4a205f, 0xa1953565, 0xa627bb0f, 0xacfa8089, 0xb3c29b23,
    0xb602f6fa, 0xc36cee0a, 0xc7dc81ee, 0xce7b8471, 0xd740288c, 0xe21dba7a, 0xeabbff66, 0xf56a9e60};

namespace {

// Every n passed here comes from kShifts, which holds values from 4 to 23, so neither shift
// reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The RFC 1321 transform with its message-word order and rotations; only the constants vary.
void Transform(uint32_t state[4], const uint8_t block[64], const uint32_t t[64]) {
  // One row per round of 16 steps; within a round, the rotation repeats every four steps, chosen
  // by step % 4.
  static const int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t x[16];
  // Message words are little-endian: the bytes 01 02 03 04 give 0x04030201.
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The step number here is absolute, 16 to 63, but 5*16, 3*32 and 7*48 are multiples of 16,
        // so the schedule matches the per-round index. For example, step 16 gives k = 1 and step
        // 17 gives k = 6.
        k = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * step) % 16;
        break;
    }
    uint32_t sum = a + f + x[k] + t[step];
    // The four registers rotate so that only b takes the new value, and the old b moves into c.
    a = d;
    d = c;
    c = b;
    b = b + Rotl(sum, kShifts[round][step % 4]);
  }
  // The block's result is added to the incoming state, so each block builds on the one before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  std::memset(x, 0, sizeof(x));
}

}  // namespace

void md5BlockStandard(uint32_t state[4], const uint8_t block[64]) {
  Transform(state, block, kMd5Constants);
}
void md5BlockVariant(uint32_t state[4], const uint8_t block[64]) {
  Transform(state, block, kVersionHashConstants);
}
void md5UpdateStandard(Md5Context* context, const uint8_t* data, size_t length) {
  md5Update(context, data, length, md5BlockStandard);
}
void md5UpdateVariant(Md5Context* context, const uint8_t* data, size_t length) {
  md5Update(context, data, length, md5BlockVariant);
}

// Both tables start from these same four words; only the round constants differ.
void md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

void md5Update(Md5Context* context, const uint8_t* data, size_t length, Md5BlockFunction block) {
  // The number of bytes already waiting in the buffer is the bit count divided by 8, modulo 64.
  size_t index = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = static_cast<uint64_t>(length) << 3;
  const uint32_t old_low = context->count[0];
  // The bit length is a 64-bit count split over two words. The low word carries into the high one
  // when it wraps, and length >> 29 adds the bits of length * 8 that lie above 32.
  context->count[0] += static_cast<uint32_t>(bits);
  if (context->count[0] < old_low) ++context->count[1];
  context->count[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
  // Worked example: with 10 bytes buffered and 60 arriving, part is 54. Those 54 bytes complete
  // the buffer and are compressed, no whole block remains, and the last 6 bytes go to buffer[0].
  const size_t part = 64 - index;
  size_t i = 0;
  if (length >= part) {
    std::memcpy(&context->buffer[index], data, part);
    block(context->state, context->buffer);
    // Whole 64-byte blocks are compressed straight from the caller's data without copying.
    for (i = part; i + 63 < length; i += 64) block(context->state, data + i);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], data + i, length - i);
}

void md5Final(Md5Context* context, uint8_t digest[16], Md5UpdateFunction update) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  // The length is captured before padding, because the padding update changes count. It is stored
  // low word first, each word little-endian.
  for (int i = 0; i < 8; ++i)
    bits[i] = static_cast<uint8_t>(context->count[i / 4] >> (8 * (i % 4)));
  const size_t index = (context->count[0] >> 3) & 0x3F;
  // Padding leaves the length at 56 mod 64, so the 8 length bytes complete a block. At index 55
  // one byte is added, at 56 a full 64, and at 60 it is 60.
  const size_t pad = index < 56 ? 56 - index : 120 - index;
  update(context, kPadding, pad);
  update(context, bits, 8);
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
  // Clears the whole context, including state and buffer; PiecewiseUpdatesMatchOneShot checks
  // this.
  std::memset(context, 0, sizeof(*context));
}

void md5Buffer(const void* data, size_t length, uint8_t digest[16]) {
  Md5Context context;
  md5Init(&context);
  md5UpdateStandard(&context, static_cast<const uint8_t*>(data), length);
  md5Final(&context, digest, md5UpdateStandard);
}

// Same sequence as md5Buffer; md5Final gets md5UpdateVariant so the padding block also uses the
// variant table.
void versionHashBuffer(const void* data, size_t length, uint8_t digest[16]) {
  Md5Context context;
  md5Init(&context);
  md5UpdateVariant(&context, static_cast<const uint8_t*>(data), length);
  md5Final(&context, digest, md5UpdateVariant);
}

std::string Md5ToHex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so the byte 0xa5 prints as "a5".
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

std::string versionHashFile(const std::string& path) {
  // Left at zero so that the read-error path prints 32 zeros without running md5Final.
  uint8_t digest[16] = {};
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) return std::string();
  Md5Context context;
  md5Init(&context);
  uint8_t piece[4096];
  for (;;) {
    size_t got = file.Read(piece, sizeof(piece));
    if (got > 0) md5UpdateVariant(&context, piece, got);
    // A short read means end of file or an error, and only ferror tells them apart. A file whose
    // size is an exact multiple of 4096 ends on a read that returns 0.
    if (got < sizeof(piece)) {
      if (std::ferror(file.get()) != 0) return Md5ToHex(digest);  // 16 zero bytes
      break;
    }
  }
  md5Final(&context, digest, md5UpdateVariant);
  return Md5ToHex(digest);
}
