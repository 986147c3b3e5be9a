#include "formats/packet_archive.h"

#include <bzlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "formats/scramble.h"

namespace {

void PutLe32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

bool WritePacketArchive(const std::vector<ArchiveFile>& files, std::string_view key,
                        std::string* archive, std::string* error) {
  constexpr uint64_t kMaxBody = std::numeric_limits<uint32_t>::max();
  uint64_t header_size = 5;
  uint64_t body_size = 5;
  for (const ArchiveFile& file : files) {
    if (file.name.size() > kMaxArchiveNameLength) {
      *error = "File name too long for a packet archive (more than 122 bytes): " + file.name;
      return false;
    }
    if (file.name.find('\0') != std::string::npos) {
      *error = "File name with a zero byte cannot be stored in a packet archive";
      return false;
    }
    header_size += 5 + file.name.size();
    body_size += 5 + file.name.size() + file.data.size();
  }
  // The compressor's output room (body + body / 100 + 600) must fit its 32-bit length too.
  if (body_size + body_size / 100 + 600 > kMaxBody) {
    *error = "Packet archive too large for its 32-bit length field";
    return false;
  }

  std::string body;
  body.reserve(static_cast<size_t>(body_size));
  uint64_t offset = header_size;
  for (const ArchiveFile& file : files) {
    PutLe32(&body, static_cast<uint32_t>(offset));
    body += file.name;
    body.push_back('\0');
    offset += file.data.size();
  }
  PutLe32(&body, 0);
  body.push_back('\0');
  for (const ArchiveFile& file : files) body += file.data;

  unsigned int room = static_cast<unsigned int>(body.size() + body.size() / 100 + 600);
  std::string packed(4 + static_cast<size_t>(room), '\0');
  int result = BZ2_bzBuffToBuffCompress(&packed[4], &room, &body[0],
                                        static_cast<unsigned int>(body.size()), 9, 0, 30);
  if (result != BZ_OK) {
    *error = "Compression Error " + std::to_string(result);
    return false;
  }
  packed.resize(4 + static_cast<size_t>(room));
  const uint32_t length = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) packed[i] = static_cast<char>(length >> (8 * i));
  scrambleBuffer(key, &packed[0], packed.size());
  *archive = std::move(packed);
  return true;
}

bool ReadPacketArchive(std::string* archive, std::string_view key,
                       const ArchiveEntryHandler& handler, std::string* message) {
  scrambleBuffer(key, archive->empty() ? nullptr : &(*archive)[0], archive->size());
  if (archive->size() < 7 || archive->compare(4, 3, "BZh") != 0) {
    *message += "Bad Magic Bytes";
    return false;
  }
  const uint8_t* packed = reinterpret_cast<const uint8_t*>(archive->data());
  unsigned int body_length = GetLe32(packed);
  // The length field comes from outside: an allocation it cannot get is reported like the
  // decompressor's own out-of-memory result rather than ending the process.
  std::unique_ptr<char[]> body(new (std::nothrow) char[body_length == 0 ? 1 : body_length]);
  if (!body) {
    *message += "Decompression Error " + std::to_string(BZ_MEM_ERROR);
    return false;
  }
  int result = BZ2_bzBuffToBuffDecompress(body.get(), &body_length, &(*archive)[4],
                                          static_cast<unsigned int>(archive->size() - 4), 0, 0);
  if (result != BZ_OK) {
    *message += "Decompression Error " + std::to_string(result);
    return false;
  }

  const uint8_t* data = reinterpret_cast<const uint8_t*>(body.get());
  const size_t length = body_length;
  // The first entry's offset marks the end of the header; every read of the header stays before
  // it, and it must itself lie inside the body.
  if (length < 4) {
    *message += "Bad Archive Header";
    return false;
  }
  const size_t header_end = GetLe32(data);
  if (header_end == 0) return true;  // no files
  if (header_end > length) {
    *message += "Bad Archive Header";
    return false;
  }
  size_t position = 0;
  while (position < header_end) {
    if (position + 4 > header_end) break;  // caught below: no terminator
    const size_t offset = GetLe32(data + position);
    if (offset == 0) return true;
    position += 4;
    const void* zero = std::memchr(data + position, 0, header_end - position);
    if (zero == nullptr) break;
    const size_t name_end = static_cast<const uint8_t*>(zero) - data;
    std::string name(reinterpret_cast<const char*>(data + position), name_end - position);
    position = name_end + 1;
    if (position + 4 > header_end) break;
    size_t end = GetLe32(data + position);
    if (end == 0) end = length;
    if (offset > length || end > length || end < offset) break;
    if (!handler(name, data + offset, end - offset)) return false;
  }
  *message += "Bad Archive Header";
  return false;
}

bool IsSafeArchiveName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    const std::string_view segment =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}
