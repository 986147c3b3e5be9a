#include "formats/packet_archive.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "formats/scramble.h"

PacketStreamLimits packetStreamLimits;

namespace {

struct HeaderEntry {
  std::string name;
  size_t offset = 0;  // where the file begins in the body
};

// Reads the entries of a header that ends at `header_end` (the first entry's offset, not zero),
// every read staying before it. True when the list ends with a zero offset inside the header and
// no file ends before it begins. A file ends where the next one begins (the last one at the
// body's end), so the offsets never decrease: whether they lie inside the body is for the caller
// to judge by the last one.
bool ParseHeader(const uint8_t* data, size_t header_end, std::vector<HeaderEntry>* entries) {
  size_t position = 0;
  while (position + 4 <= header_end) {
    const size_t offset = GetLe32(data + position);
    if (offset == 0) return true;
    position += 4;
    const void* zero = std::memchr(data + position, 0, header_end - position);
    if (zero == nullptr) return false;
    const size_t name_end = static_cast<const uint8_t*>(zero) - data;
    std::string name(reinterpret_cast<const char*>(data + position), name_end - position);
    position = name_end + 1;
    if (position + 4 > header_end) return false;
    const size_t end = GetLe32(data + position);  // the next entry's offset, 0 after the last
    if (end != 0 && end < offset) return false;
    entries->push_back(HeaderEntry{std::move(name), offset});
  }
  return false;
}

// Splits a body that arrives in pieces into its header, held until it is whole, and the files'
// bytes, passed on as they come.
class BodySplitter {
 public:
  BodySplitter(PacketArchiveVisitor* visitor, size_t length_field)
      : visitor_(visitor), length_field_(length_field) {}

  void take(uint8_t* data, size_t length) {
    while (length > 0) {
      if (phase_ == Phase::kHeader) {
        const size_t need = header_.size() < 4 ? 4 : header_end_;
        const size_t part = std::min(length, need - header_.size());
        header_.append(reinterpret_cast<const char*>(data), part);
        data += part;
        length -= part;
        taken_ += part;
        if (header_.size() < need) return;
        if (need == 4) {
          header_end_ = GetLe32(reinterpret_cast<const uint8_t*>(header_.data()));
          // A header that cannot hold one entry is broken, and one that ends beyond the length
          // field can never be whole: neither is worth holding.
          if (header_end_ == 0) {
            phase_ = Phase::kNoFiles;
          } else if (header_end_ <= 4 || header_end_ > length_field_) {
            phase_ = Phase::kBroken;
          }
          continue;
        }
        if (!ParseHeader(reinterpret_cast<const uint8_t*>(header_.data()), header_end_,
                         &entries_)) {
          phase_ = Phase::kBroken;
          continue;
        }
        std::vector<std::string> names;
        for (const HeaderEntry& entry : entries_) names.push_back(entry.name);
        std::string().swap(header_);
        visitor_->header(names);
        phase_ = Phase::kFiles;
      } else if (phase_ == Phase::kFiles) {
        while (file_ + 1 < entries_.size() && entries_[file_ + 1].offset <= taken_) ++file_;
        const size_t part = file_ + 1 < entries_.size()
                                ? std::min(length, entries_[file_ + 1].offset - taken_)
                                : length;
        visitor_->fileBytes(file_, data, part);
        data += part;
        length -= part;
        taken_ += part;
      } else {
        taken_ += length;
        return;
      }
    }
  }

  // True when the body that ended after everything taken held a whole header whose files lie
  // inside it.
  bool complete() const {
    if (phase_ == Phase::kNoFiles) return true;
    return phase_ == Phase::kFiles && entries_.back().offset <= taken_;
  }

 private:
  enum class Phase {
    kHeader,   // collecting the header's bytes
    kFiles,    // the header was read: passing on the files' bytes
    kNoFiles,  // an empty header: the rest of the body means nothing
    kBroken,   // the header cannot be read: the rest is only decompressed
  };
  PacketArchiveVisitor* visitor_;
  size_t length_field_;
  Phase phase_ = Phase::kHeader;
  std::string header_;
  size_t header_end_ = 0;
  std::vector<HeaderEntry> entries_;
  size_t file_ = 0;   // the file the next bytes belong to
  size_t taken_ = 0;  // body bytes taken so far
};

}  // namespace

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
  // The first entry's offset marks the end of the header; it must itself lie inside the body.
  std::vector<HeaderEntry> entries;
  bool complete = false;
  if (length >= 4) {
    const size_t header_end = GetLe32(data);
    complete = header_end == 0 ||  // no files
               (header_end <= length && ParseHeader(data, header_end, &entries) &&
                entries.back().offset <= length);
  }
  if (!complete) {
    *message += "Bad Archive Header";
    return false;
  }
  std::vector<PacketArchiveFile> files;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t end = i + 1 < entries.size() ? entries[i + 1].offset : length;
    files.push_back(PacketArchiveFile{std::move(entries[i].name), data + entries[i].offset,
                                      end - entries[i].offset});
  }
  contents->body = std::move(body);
  contents->body_length = length;
  contents->files = std::move(files);
  return true;
}

bool StreamPacketArchive(char* archive, size_t size, std::string_view key, size_t max_body,
                         PacketArchiveVisitor* visitor, std::string* message) {
  scrambleBuffer(key, archive, size);
  if (size < 7 || std::memcmp(archive + 4, "BZh", 3) != 0) {
    *message += "Bad Magic Bytes";
    return false;
  }
  const size_t body_length = GetLe32(reinterpret_cast<const uint8_t*>(archive));
  const size_t window_size = std::max<size_t>(packetStreamLimits.window, 1);
  std::unique_ptr<uint8_t[]> window;
  if (body_length <= max_body) window.reset(new (std::nothrow) uint8_t[window_size]);
  if (!window) {
    *message += "Decompression Error " + std::to_string(BZ_MEM_ERROR);
    return false;
  }
  bz_stream stream{};
  int result = BZ2_bzDecompressInit(&stream, 0, 0);
  if (result != BZ_OK) {
    *message += "Decompression Error " + std::to_string(result);
    return false;
  }
  stream.next_in = archive + 4;
  stream.avail_in = static_cast<unsigned int>(size - 4);
  BodySplitter splitter(visitor, body_length);
  // The one-shot decompressor is given room for exactly the length field; its results are
  // reproduced here window by window: the end of the stream is success, a call that stops with
  // room left has run out of input, and one that stops with the length field's bytes all
  // delivered has run out of room. The first call is made even without room, as an empty body
  // still has its stream end to read.
  size_t delivered = 0;
  for (;;) {
    const size_t room = std::min(window_size, body_length - delivered);
    stream.next_out = reinterpret_cast<char*>(window.get());
    stream.avail_out = static_cast<unsigned int>(room);
    const int step = BZ2_bzDecompress(&stream);
    const size_t produced = room - stream.avail_out;
    splitter.take(window.get(), produced);
    delivered += produced;
    if (step == BZ_STREAM_END) {
      result = BZ_OK;
      break;
    }
    if (step != BZ_OK) {
      result = step;
      break;
    }
    if (stream.avail_out > 0) {
      result = BZ_UNEXPECTED_EOF;
      break;
    }
    if (delivered == body_length) {
      result = BZ_OUTBUFF_FULL;
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  if (result != BZ_OK) {
    *message += "Decompression Error " + std::to_string(result);
    return false;
  }
  if (!splitter.complete()) {
    *message += "Bad Archive Header";
    return false;
  }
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
