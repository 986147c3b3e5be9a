#ifndef UPDATER_FORMATS_SHA256_H_
#define UPDATER_FORMATS_SHA256_H_

// SHA-256 (FIPS 180-2) of buffers and files, hash texts and the packet hash.
//
// The block compression uses the CPU's SHA extensions when the processor has them and a portable
// routine otherwise; both give identical digests. All functions may be called from any thread:
// every digest is returned by value, nothing is shared between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256. Feed any number of pieces, then Finish once.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t length);
  // Adds the standard padding and returns the digest; the object must not be used afterwards.
  Sha256Digest Finish();

 private:
  // The block routine in force when the context was made; it stays for the whole message.
  void (*compress_)(uint32_t state[8], const uint8_t* data, size_t blocks);
  uint32_t state_[8];
  uint64_t total_bytes_ = 0;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

// Digest of a buffer (null data with length 0 is the empty message).
Sha256Digest sha256Buffer(const void* data, size_t length);

// Digest of a file read in pieces of kSha256FileBlockSize bytes (the digest does not depend on
// it). Nothing when the file cannot be opened; 32 zero bytes when a read fails part-way (the
// context is then not finished).
constexpr size_t kSha256FileBlockSize = size_t{1} << 20;
std::optional<Sha256Digest> sha256File(const std::string& path);

// 64 lower-case hexadecimal digits, or "0" for nothing.
std::string hashToHex(const std::optional<Sha256Digest>& digest);

// Packet hash: XORs a digest into the accumulator.
void combinedHash(Sha256Digest* accumulator, const Sha256Digest& digest);
// Packet hash from a hash text: each pair of characters is read as one hexadecimal byte, first
// byte into first byte, until fewer than two characters remain. A pair that is not two hex digits
// counts as a zero byte; pairs beyond the 32nd are ignored, so "0" and "" change nothing.
void combinedHash(Sha256Digest* accumulator, std::string_view hash_text);

// Which block routine the digests use.
enum class Sha256Engine {
  kAuto,      // the CPU's SHA extensions when present, else portable (the default)
  kPortable,  // always the portable routine (for tests and benchmarks)
};
// Test seam: tests and benchmarks assign `engine` and restore it with sha256Hooks = Sha256Hooks().
// A context takes the engine in force when it is made. Not safe while another thread hashes: set
// it before hashing starts.
struct Sha256Hooks {
  Sha256Engine engine = Sha256Engine::kAuto;
};
extern Sha256Hooks sha256Hooks;
// True when this processor offers the SHA extensions the accelerated routine needs.
bool Sha256HardwareAvailable();

#endif  // UPDATER_FORMATS_SHA256_H_
