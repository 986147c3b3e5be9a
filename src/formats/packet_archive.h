#ifndef UPDATER_FORMATS_PACKET_ARCHIVE_H_
#define UPDATER_FORMATS_PACKET_ARCHIVE_H_

// Packet archives (".oxa"): a 4-byte little-endian body length and one bzip2 stream of the body,
// the whole file scrambled with the archive's published name ("<tag>_<name>.oxa", no folder).
// The body is a header of (offset, zero-terminated name) entries ended by a zero offset and a zero
// byte, followed by the files' bytes in header order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Longest name an archive entry can carry.
constexpr size_t kMaxArchiveNameLength = 122;

// Largest archive body (uncompressed) that the writers produce and the updater unpacks: 1 GiB.
// The reader allocates the body in one piece beside the downloaded archive, which a 32-bit
// process cannot do much beyond this; a length field above the reader's limit is refused before
// any allocation.
constexpr size_t kMaxArchiveBody = size_t{1} << 30;

struct ArchiveFile {
  std::string name;  // relative path with "/" between folders
  std::string data;  // the file's plain bytes
};

// Builds the scrambled archive in memory. False, with a one-line reason in `error`, for a name
// longer than kMaxArchiveNameLength bytes or holding a zero byte, a body above kMaxArchiveBody,
// or a compressor failure; `archive` is then left unchanged.
bool WritePacketArchive(const std::vector<ArchiveFile>& files, std::string_view key,
                        std::string* archive, std::string* error);

// One file of an archive that was read: its name (copied out of the header) and its bytes, a
// range inside the body that holds them (not a copy).
struct PacketArchiveFile {
  std::string name;
  uint8_t* data = nullptr;
  size_t length = 0;
};

// The decompressed body of an archive and its files in header order. Move-only: the files' data
// pointers stay valid as long as the body they point into.
struct PacketArchiveContents {
  std::unique_ptr<uint8_t[]> body;
  size_t body_length = 0;
  std::vector<PacketArchiveFile> files;
};

// Unscrambles `archive` in place with `key` and decompresses it into `contents` (replacing what
// it held). A length field above `max_body` is refused without allocating:
// "Decompression Error " with the decompressor's out-of-memory code (-3), as for a body that
// cannot be allocated. Other faults append "Bad Magic Bytes", "Decompression Error " + code or
// "Bad Archive Header" to `message`; false then, and `contents` holds no files. Any bytes are
// safe to pass: every length, offset and name is checked against the data actually present.
// Names are not judged here (see IsSafeArchiveName).
bool ReadPacketArchive(std::string* archive, std::string_view key, size_t max_body,
                       PacketArchiveContents* contents, std::string* message);

// Receives an archive body while a streaming read decompresses it: first the header's names
// (once, and only when the header could be read), then the files' bytes in header order. What it
// is given is not yet proven: only the read's result says whether the archive holds.
class PacketArchiveVisitor {
 public:
  virtual ~PacketArchiveVisitor() = default;
  // The entries' names in header order, before any file byte.
  virtual void header(const std::vector<std::string>& names) = 0;
  // The next bytes of the file at `index` in the header (never decreasing from call to call); a
  // file without bytes gets no call. The bytes live for the call only; they may be changed.
  virtual void fileBytes(size_t index, uint8_t* data, size_t length) = 0;
};

// Test seam: tests assign fields and restore them with packetStreamLimits = PacketStreamLimits().
struct PacketStreamLimits {
  // Decompressed bytes that a streaming read holds at once (besides the header).
  size_t window = size_t{1} << 20;
};
extern PacketStreamLimits packetStreamLimits;

// ReadPacketArchive without holding the body: unscrambles `archive` (`size` bytes) in place with
// `key` and hands the body to `visitor` as it is decompressed, window by window. Same result, same
// texts appended to `message` and the same precedence as ReadPacketArchive (the whole stream is
// decompressed before the header is judged, so a decompression fault wins over a bad header).
// Memory: the window, the decompressor's state and the header's bytes.
bool StreamPacketArchive(char* archive, size_t size, std::string_view key, size_t max_body,
                         PacketArchiveVisitor* visitor, std::string* message);

// True when an entry name, taken as a path below a target folder, stays below it and names a
// plain file on every target: not empty, not absolute ('/' or '\\' first), no ':' anywhere (drive
// letters, alternate data streams), no empty, "." or ".." segment between separators ('/' or
// '\\'), and no segment that Windows opens as a device: CON, PRN, AUX, NUL, COM1-COM9 and
// LPT1-LPT9 (also with the superscript digits 1-3 of the ANSI code page), in any letter case, alone
// or before an extension or trailing blanks ("con.txt", "Aux .dat"). The updater's unpacking and
// the release build both judge names by this one rule.
bool IsSafeArchiveName(std::string_view name);

#endif  // UPDATER_FORMATS_PACKET_ARCHIVE_H_
