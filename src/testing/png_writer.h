#ifndef UPDATER_TESTING_PNG_WRITER_H_
#define UPDATER_TESTING_PNG_WRITER_H_

// A minimal PNG writer for window captures: 8-bit RGB, no filtering, the image data in stored
// (uncompressed) deflate blocks, so that it needs no compression library. Captures are small, so
// the size does not matter; what matters is that any viewer opens the file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// CRC-32 as PNG chunks use it (reflected, polynomial 0xEDB88320).
inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Adler-32, the checksum that ends a zlib stream.
inline uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1;
  uint32_t b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

namespace png_detail {

inline void PutBigEndian(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

inline void PutChunk(std::vector<uint8_t>* out, const char type[4],
                     const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  PutBigEndian(out, Crc32(out->data() + start, out->size() - start));
}

}  // namespace png_detail

// The PNG file of a top-down image whose pixels are 0x00RRGGBB words (the layout of a 32-bit GDI
// DIB section), `width` × `height` of them.
inline std::vector<uint8_t> EncodePng(int width, int height, const uint32_t* pixels) {
  // Each row: filter type 0, then R, G, B per pixel.
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }

  // zlib: header (deflate, 32 KB window, no dictionary), stored blocks of at most 65 535 bytes,
  // Adler-32 of the uncompressed data.
  std::vector<uint8_t> zlib = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t length = raw.size() - at;
    if (length > 65535) length = 65535;
    bool last = at + length == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(length));
    zlib.push_back(static_cast<uint8_t>(length >> 8));
    zlib.push_back(static_cast<uint8_t>(~length));
    zlib.push_back(static_cast<uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + length);
    at += length;
  } while (at < raw.size());
  png_detail::PutBigEndian(&zlib, Adler32(raw.data(), raw.size()));

  std::vector<uint8_t> header;
  png_detail::PutBigEndian(&header, static_cast<uint32_t>(width));
  png_detail::PutBigEndian(&header, static_cast<uint32_t>(height));
  // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png_detail::PutChunk(&file, "IHDR", header);
  png_detail::PutChunk(&file, "IDAT", zlib);
  png_detail::PutChunk(&file, "IEND", {});
  return file;
}

// Writes the PNG of the image to `path`; false when the file cannot be written whole.
inline bool WritePng(const std::string& path, int width, int height, const uint32_t* pixels) {
  std::vector<uint8_t> bytes = EncodePng(width, height, pixels);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace testing_support

#endif  // UPDATER_TESTING_PNG_WRITER_H_
