#ifndef UPDATER_CORE_BYTES_H_
#define UPDATER_CORE_BYTES_H_

// Little-endian numbers and UTF-16LE text in byte strings: the byte order of every file format
// and stream the system writes, whatever the machine's own order.

#include <cstdint>
#include <string>
#include <string_view>

inline void PutLe32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Each unit as two bytes, low byte first, without a byte-order mark.
inline void AppendUtf16Le(std::u16string_view text, std::string* out) {
  out->reserve(out->size() + 2 * text.size());
  for (char16_t unit : text) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>(unit >> 8));
  }
}

#endif  // UPDATER_CORE_BYTES_H_
