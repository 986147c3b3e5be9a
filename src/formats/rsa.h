#ifndef UPDATER_FORMATS_RSA_H_
#define UPDATER_FORMATS_RSA_H_

// The RSA public-key transform that opens protected version files, the built-in key it uses, and
// the multi-precision arithmetic behind it.
//
// Big numbers are arrays of 32-bit words, least significant word first. The process-wide key is
// written once by loadPublicKey (on the thread that runs the update, before any transform) and
// only read afterwards; transforms keep their scratch numbers on their own stack.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Working numbers have room for 65 words, full products for 130.
constexpr int kBigNumberWords = 65;
constexpr int kBigProductWords = 130;

struct PublicKeyState {
  uint32_t modulus[32] = {};
  uint32_t exponent[1] = {};
  int32_t modulusDigits = 0;   // words in use; 0 until loaded
  int32_t exponentDigits = 0;  // words in use; 0 until loaded
};

// The key text's Base64 decoding: up to 50 groups of four characters, each appending 0-3 bytes
// (a group with a character outside the alphabet or misplaced padding appends nothing). Returns
// the number of bytes written.
size_t DecodePublicKeyText(std::string_view text, uint8_t out[200]);

// Decodes a key text (Base64 of an RFC 4253 "ssh-rsa" blob) into `key` and returns the parse
// result: 0 all fields taken, 1 bad key-type field, 2 bad exponent field (also: longer than 4
// bytes or empty), 3 bad modulus field (also: longer than 128 bytes or empty). A failed field
// leaves its digit count and every later one at 0.
int ParsePublicKeyText(std::string_view text, PublicKeyState* key);

// The process-wide key, from the build setting settings::kPublicKeyText.
int parsePublicKeyBlob();
void loadPublicKey();
// Replaces the process-wide key with one from the given text (tests and tools).
void loadPublicKeyText(std::string_view text);
bool publicKeyReady();

// Opens protected data: every 128-byte block (the last one padded with high zero bytes) raised
// to the public exponent; block k's 128 result bytes land at offset 127 * k. The buffer holds
// max(length, 127 * blocks + 1) bytes so that the last block's write fits; for data made by the
// publisher the plain text is followed by a zero byte. Nothing for absent or empty data or an
// unusable key.
std::optional<std::vector<uint8_t>> publicKeyTransform(const uint8_t* data, size_t length);
std::optional<std::vector<uint8_t>> PublicKeyTransformWith(const PublicKeyState& key,
                                                           const uint8_t* data, size_t length);

// result = base ^ exponent mod modulus. result, base and modulus have `digits` words (at most
// 64); the exponent has `exponent_digits`. result may not alias the other arguments. A zero
// modulus gives zero.
void modExp(uint32_t* result, const uint32_t* base, const uint32_t* exponent,
            int32_t exponent_digits, const uint32_t* modulus, int32_t digits);
// result = a * b mod modulus, all with `digits` words (at most 64); result may alias a or b.
void modMult(uint32_t* result, const uint32_t* a, const uint32_t* b, const uint32_t* modulus,
             int32_t digits);

#endif  // UPDATER_FORMATS_RSA_H_
