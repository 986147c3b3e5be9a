#ifndef UPDATER_FORMATS_MD5_H_
#define UPDATER_FORMATS_MD5_H_

// The MD5 engine (RFC 1321) with a pluggable block function. The standard block function gives
// MD5; the variant, with a round-constant table of this system's own, gives the version hash that
// the release build prints and the client reports. Both sides must use the same table, so it must
// never change.

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  uint8_t buffer[64];
};

// Runs the compression on one 64-byte block.
using Md5BlockFunction = void (*)(uint32_t state[4], const uint8_t block[64]);
// Feeds bytes through a fixed block function (the Final step pads through it).
using Md5UpdateFunction = void (*)(Md5Context* context, const uint8_t* data, size_t length);

void md5Init(Md5Context* context);
void md5Update(Md5Context* context, const uint8_t* data, size_t length, Md5BlockFunction block);
// Pads, writes the 16-byte digest and clears the whole context.
void md5Final(Md5Context* context, uint8_t digest[16], Md5UpdateFunction update);

void md5BlockStandard(uint32_t state[4], const uint8_t block[64]);
void md5BlockVariant(uint32_t state[4], const uint8_t block[64]);
void md5UpdateStandard(Md5Context* context, const uint8_t* data, size_t length);
void md5UpdateVariant(Md5Context* context, const uint8_t* data, size_t length);

// Standard MD5 of a buffer.
void md5Buffer(const void* data, size_t length, uint8_t digest[16]);
// The version-hash variant of a buffer.
void versionHashBuffer(const void* data, size_t length, uint8_t digest[16]);
// 32 lower-case hex digits of a 16-byte digest.
std::string Md5ToHex(const uint8_t digest[16]);
// The variant of a file's bytes as 32 hex digits: empty when the file cannot be opened, 32 zeros
// when a read fails part-way.
std::string versionHashFile(const std::string& path);

// The variant's 64 additive constants, in step order (exposed for tests).
extern const uint32_t kVersionHashConstants[64];
// RFC 1321's table T[1..64].
extern const uint32_t kMd5Constants[64];

#endif  // UPDATER_FORMATS_MD5_H_
