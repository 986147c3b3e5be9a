/*
 * Computes SHA-256 digests with one of two block routines, a portable one or one built on the x86
 * SHA instructions. Each Sha256 context picks its routine when made, from sha256Hooks and a CPU
 * check run once per process. Update gathers bytes into 64-byte blocks, handing whole blocks
 * straight from the caller's memory to the routine and keeping the rest in the context's buffer.
 * Finish adds the padding and bit length and reads the state out big-endian. sha256File streams a
 * file through one context, and the hex and combined-hash helpers turn digests into text or fold
 * digests and hash texts together by XOR.
 */
#include "formats/sha256.h"

#include <cstring>
#include <memory>

#include "core/text.h"
#include "platform/files.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Only x86 builds compile the SHA-instruction routine and the CPU check; other builds get the
// portable forwarding versions below.
#define UPDATER_SHA256_X86 1
#endif

namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every call here passes n between 2 and 25, so neither shift is by 32.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Processes `blocks` consecutive 64-byte blocks from data and adds each block's result into state;
// data must hold whole blocks.
void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    // Words are read big-endian: bytes 01 02 03 04 give 0x01020304.
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t{data[4 * i]} << 24) | (uint32_t{data[4 * i + 1]} << 16) |
             (uint32_t{data[4 * i + 2]} << 8) | uint32_t{data[4 * i + 3]};
    }
    // Each later word mixes four earlier ones, which turns 16 message words into the 64 round
    // words.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    kRoundConstants[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the block's starting state back in chains each block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef UPDATER_SHA256_X86

// The SHA extensions keep the state as two vectors, ABEF and CDGH, and run two rounds per
// instruction; the message schedule for four rounds at a time comes from SHA256MSG1/MSG2.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(uint32_t state[8], const uint8_t* data,
                                                         size_t blocks) {
  // Applied to every loaded message vector so its words match the big-endian words
  // CompressPortable builds.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; blocks > 0; --blocks, data += 64) {
    // Saved for the feed-forward after the block's 64 rounds.
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    __m128i w[4];
    // Each pass covers four rounds, so 16 passes make the block's 64.
    for (int i = 0; i < 16; ++i) {
      // w[i & 3] holds the words of rounds 4i-16 .. 4i-13 until it is replaced here.
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                byte_swap);
      } else {
        // From the fifth pass on, the next four schedule words are built from the previous sixteen
        // held in the four vectors.
        __m128i x = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(x, w[(i + 3) & 3]);
      }
      // Adds the round constants of rounds 4i to 4i+3.
      __m128i msg = _mm_add_epi32(
          w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // SHA256RNDS2 uses the low two words, so this moves the high two down for the second pair of
      // rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF -> HGFE order for the store
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// The routine needs SSSE3 (byte shuffle, alignr), SSE4.1 (blend) and SHA. These are CPUID leaf 1
// ECX bits 9 and 19 and leaf 7 EBX bit 29.
bool DetectShaNi() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  // __get_cpuid_count returns 0 when the processor does not report leaf 7.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

// Never chosen on these builds: DetectShaNi gives false, so ChooseEngine keeps the portable
// routine.
void CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
  CompressPortable(state, data, blocks);
}
bool DetectShaNi() { return false; }

#endif

using CompressFunction = void (*)(uint32_t*, const uint8_t*, size_t);

bool HardwareAvailable() {
  // A function-local static is initialised once even when several threads call first, so CPUID
  // runs once per process.
  static const bool available = DetectShaNi();
  return available;
}

CompressFunction ChooseEngine(Sha256Engine engine) {
  // kPortable always gets the portable routine; kAuto gets the hardware one only when it is
  // detected.
  if (engine == Sha256Engine::kAuto && HardwareAvailable()) return CompressShaNi;
  return CompressPortable;
}

}  // namespace

// Constant-initialised, so hashing from another file's static initialisation finds it set.
Sha256Hooks sha256Hooks;

bool Sha256HardwareAvailable() { return HardwareAvailable(); }

// The engine is read only here, so changing sha256Hooks affects only contexts made after the
// change.
Sha256::Sha256() : compress_(ChooseEngine(sha256Hooks.engine)) {
  std::memcpy(state_, kInitialState, sizeof(state_));
}

// Between calls buffered_ stays below 64. With 10 bytes buffered and 100 more, 54 fill the buffer
// and are compressed; the remaining 46 are less than a block and become the new buffer.
void Sha256::Update(const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Counted once up front, as the bytes are split among three places below.
  total_bytes_ += length;
  if (buffered_ > 0) {
    size_t take = 64 - buffered_;
    if (take > length) take = length;
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    length -= take;
    // Not a full block yet: the bytes are stored and counted, and nothing is compressed.
    if (buffered_ < 64) return;
    compress_(state_, buffer_, 1);
    buffered_ = 0;
  }
  if (length >= 64) {
    // Whole blocks are compressed straight from the caller's memory without copying.
    compress_(state_, bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
  }
  if (length > 0) {
    std::memcpy(buffer_, bytes, length);
    buffered_ = length;
  }
}

Sha256Digest Sha256::Finish() {
  const uint64_t bits = total_bytes_ * 8;
  buffer_[buffered_++] = 0x80;
  // The length needs bytes 56-63, so if the marker left fewer than 8 free, this block is
  // zero-filled and a further block carries the length. A 56-byte message reaches 57 here and
  // takes two blocks; a 55-byte message fits in one.
  if (buffered_ > 56) {
    std::memset(buffer_ + buffered_, 0, 64 - buffered_);
    compress_(state_, buffer_, 1);
    buffered_ = 0;
  }
  std::memset(buffer_ + buffered_, 0, 56 - buffered_);
  // The bit count goes in big-endian, high byte first.
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  compress_(state_, buffer_, 1);
  buffered_ = 0;
  Sha256Digest digest;
  // Each state word comes out big-endian as four digest bytes.
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  return digest;
}

Sha256Digest sha256Buffer(const void* data, size_t length) {
  Sha256 context;
  // With length 0 the data is never read, so null data gives the empty-message digest.
  if (length > 0) context.Update(data, length);
  return context.Finish();
}

std::optional<Sha256Digest> sha256File(const std::string& path) {
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) return std::nullopt;
  Sha256 context;
  // Large reads: with 4 KiB pieces the calls around each read cost as much as the hashing. On
  // the heap (uninitialised: only what was read is hashed), as threads may have small stacks.
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kSha256FileBlockSize]);
  for (;;) {
    size_t got = file.Read(piece.get(), kSha256FileBlockSize);
    if (got > 0) context.Update(piece.get(), got);
    // A short read ends the loop, and ferror tells a failed read from the end of the file. A file
    // whose size is a multiple of the piece size ends on a read of 0, and an empty file gives the
    // empty-message digest.
    if (got < kSha256FileBlockSize) {
      if (std::ferror(file.get()) != 0) return Sha256Digest{};
      break;
    }
  }
  return context.Finish();
}

std::string hashToHex(const std::optional<Sha256Digest>& digest) {
  if (!digest) return "0";
  static const char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    // High nibble first: byte 0xa5 gives "a5".
    text[2 * i] = kDigits[(*digest)[i] >> 4];
    text[2 * i + 1] = kDigits[(*digest)[i] & 15];
  }
  return text;
}

void combinedHash(Sha256Digest* accumulator, const Sha256Digest& digest) {
  // XOR makes the packet hash independent of the order digests are added in, and adding one digest
  // twice cancels it.
  for (size_t i = 0; i < 32; ++i) (*accumulator)[i] ^= digest[i];
}

void combinedHash(Sha256Digest* accumulator, std::string_view hash_text) {
  // Pairs are taken while two characters remain: five characters give pairs 0 and 1, and the fifth
  // is ignored.
  for (size_t i = 0; i < 32 && 2 * i + 2 <= hash_text.size(); ++i) {
    int high = HexDigitValue(hash_text[2 * i]);
    int low = HexDigitValue(hash_text[2 * i + 1]);
    // Skipping leaves the byte as it was, the same as XOR with zero.
    if (high < 0 || low < 0) continue;
    (*accumulator)[i] ^= static_cast<uint8_t>(high * 16 + low);
  }
}
