#ifndef UPDATER_RELEASE_PROTECT_H_
#define UPDATER_RELEASE_PROTECT_H_

// The publisher's half of the version-file protection: the exact inverse of the updater's
// public-key transform, with the private key. Needs no outside library, so that every build (the
// Windows ones included) can publish and its tests can make protected files.

#include <cstdint>
#include <string>
#include <string_view>

// Private key file text: lines "n HEX", "e HEX", "d HEX" (any order); lines starting with '#'
// and empty lines are skipped. The modulus must fit the updater: at most 1023 bits.
struct PrivateKeyNumbers {
  uint32_t n[32] = {};
  uint32_t d[32] = {};
  int32_t n_words = 0;
  int32_t d_words = 0;
};
bool ParsePrivateKeyText(std::string_view text, PrivateKeyNumbers* key, std::string* error);

// Pieces of 127 bytes, each read as a little-endian number, raised to d mod n, written as 128
// little-endian bytes. Refuses an empty text and one with a zero byte (the updater would cut the
// text there).
bool ProtectVersionText(const PrivateKeyNumbers& key, std::string_view plain, std::string* out,
                        std::string* error);

#endif  // UPDATER_RELEASE_PROTECT_H_
