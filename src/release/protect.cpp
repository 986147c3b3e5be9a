/*
 * Reads a private key text into n and d and transforms version text with them. Each number is kept
 * as 32-bit words, lowest word first. ParsePrivateKeyText must succeed before ProtectVersionText,
 * which reads both arrays and their word counts. modExp does the arithmetic.
 */
#include "release/protect.h"

#include <cstring>

#include "core/text.h"
#include "formats/rsa.h"

namespace {

// Big-endian hex digits into little-endian 32-bit words; false when not hex or too long.
bool HexToWords(std::string_view hex, uint32_t* words, int32_t capacity, int32_t* used) {
  // All words are cleared first, so a short number leaves no old digits. Leading zeros are
  // dropped, so "000F" fits wherever "F" does.
  std::memset(words, 0, sizeof(uint32_t) * static_cast<size_t>(capacity));
  while (!hex.empty() && hex.front() == '0') hex.remove_prefix(1);
  if (hex.size() > static_cast<size_t>(capacity) * 8) return false;
  for (size_t i = 0; i < hex.size(); ++i) {
    int value = HexDigitValue(hex[hex.size() - 1 - i]);
    if (value < 0) return false;
    // Digits are taken from the right: "1A2" puts 2 in bits 0-3, A in bits 4-7 and 1 in bits 8-11,
    // so word 0 becomes 0x1A2 and `used` becomes 1.
    words[i / 8] |= static_cast<uint32_t>(value) << (4 * (i % 8));
  }
  *used = static_cast<int32_t>((hex.size() + 7) / 8);
  return true;
}

}  // namespace

bool ParsePrivateKeyText(std::string_view text, PrivateKeyNumbers* key, std::string* error) {
  *key = PrivateKeyNumbers();
  bool have_n = false, have_d = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line.size() < 3 || line[1] != ' ') {
      *error = "bad line in the private key";
      return false;
    }
    uint32_t scratch[32];
    int32_t scratch_words = 0;
    // Lines other than n and d (such as e) are parsed into scratch: checked as hex and for length,
    // then dropped. A repeated n or d line overwrites the earlier one.
    uint32_t* words = line[0] == 'n' ? key->n : line[0] == 'd' ? key->d : scratch;
    int32_t* used = line[0] == 'n'   ? &key->n_words
                    : line[0] == 'd' ? &key->d_words
                                     : &scratch_words;
    if (!HexToWords(line.substr(2), words, 32, used)) {
      *error = "bad number in the private key (not hex, or above 1024 bits)";
      return false;
    }
    if (line[0] == 'n') have_n = true;
    if (line[0] == 'd') have_d = true;
  }
  if (!have_n || !have_d || key->n_words == 0) {
    *error = "the private key lacks n or d";
    return false;
  }
  // The updater keeps the modulus in 128 bytes and opens 128-byte blocks: 1023 bits at most, so
  // that every 127-byte piece is below it.
  if (key->n_words == 32 && (key->n[31] & 0x80000000u) != 0) {
    *error = "the private key's modulus is above 1023 bits";
    return false;
  }
  return true;
}

bool ProtectVersionText(const PrivateKeyNumbers& key, std::string_view plain, std::string* out,
                        std::string* error) {
  out->clear();
  if (plain.empty()) {
    *error = "the text is empty; there is nothing to protect";
    return false;
  }
  if (plain.find('\0') != std::string_view::npos) {
    *error = "the text holds a zero byte; the updater would cut it there";
    return false;
  }
  const int32_t digits = key.n_words;
  // Every 127 input bytes become 128 output bytes: 300 bytes make 3 pieces, or 384 bytes.
  out->reserve((plain.size() + 126) / 127 * 128);
  for (size_t at = 0; at < plain.size(); at += 127) {
    const size_t take = std::min<size_t>(127, plain.size() - at);
    uint32_t number[kBigNumberWords] = {};
    for (size_t i = 0; i < take; ++i) {
      number[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(plain[at + i])) << (8 * (i % 4));
    }
    uint32_t result[kBigNumberWords] = {};
    modExp(result, number, key.d, key.d_words, key.n, digits);
    // Always 128 bytes, whatever n_words is.
    for (int i = 0; i < 128; ++i) out->push_back(static_cast<char>(result[i / 4] >> (8 * (i % 4))));
  }
  return true;
}
