#include "formats/packet_archive.h"

#include <bzlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "formats/scramble.h"

namespace {}  // namespace

bool WritePacketArchive(const std::vector<ArchiveFile>& files, std::string_view key,
                        std::string* archive, std::string* error) {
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
  // Clients refuse a larger body; the limit also keeps the compressor's room within 32 bits.
  if (body_size > kMaxArchiveBody) {
    *error = "Packet archive too large: its body would exceed the 1 GiB that clients unpack";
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

bool ReadPacketArchive(std::string* archive, std::string_view key, size_t max_body,
                       PacketArchiveContents* contents, std::string* message) {
  contents->files.clear();
  contents->body.reset();
  contents->body_length = 0;
  scrambleBuffer(key, archive->empty() ? nullptr : &(*archive)[0], archive->size());
  if (archive->size() < 7 || archive->compare(4, 3, "BZh") != 0) {
    *message += "Bad Magic Bytes";
    return false;
  }
  const uint8_t* packed = reinterpret_cast<const uint8_t*>(archive->data());
  unsigned int body_length = GetLe32(packed);
  // The length field comes from outside: a body the caller does not allow, or an allocation that
  // fails, is reported like the decompressor's own out-of-memory result rather than being tried
  // or ending the process.
  std::unique_ptr<uint8_t[]> body;
  if (body_length <= max_body) {
    body.reset(new (std::nothrow) uint8_t[body_length == 0 ? 1 : body_length]);
  }
  if (!body) {
    *message += "Decompression Error " + std::to_string(BZ_MEM_ERROR);
    return false;
  }
  int result =
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(body.get()), &body_length, &(*archive)[4],
                                 static_cast<unsigned int>(archive->size() - 4), 0, 0);
  if (result != BZ_OK) {
    *message += "Decompression Error " + std::to_string(result);
    return false;
  }

  uint8_t* data = body.get();
  const size_t length = body_length;
  std::vector<PacketArchiveFile> files;
  // The first entry's offset marks the end of the header; every read of the header stays before
  // it, and it must itself lie inside the body.
  const size_t header_end = length < 4 ? length + 1 : GetLe32(data);
  size_t position = 0;
  bool complete = header_end == 0;  // no files
  while (!complete && header_end <= length && position + 4 <= header_end) {
    const size_t offset = GetLe32(data + position);
    if (offset == 0) {
      complete = true;
      break;
    }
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
    files.push_back(PacketArchiveFile{std::move(name), data + offset, end - offset});
  }
  if (!complete) {
    *message += "Bad Archive Header";
    return false;
  }
  contents->body = std::move(body);
  contents->body_length = length;
  contents->files = std::move(files);
  return true;
}

namespace {

// True when a path segment names a Windows device, which the system opens instead of a file:
// the part before the first '.', without trailing blanks, compared without regard to case.
bool IsDeviceName(std::string_view segment) {
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  // The digits 1-9, and the superscripts 1, 2 and 3 of the ANSI code page (0xB9, 0xB2, 0xB3).
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

bool IsSafeArchiveName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    const std::string_view segment =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == ".." || IsDeviceName(segment)) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}
