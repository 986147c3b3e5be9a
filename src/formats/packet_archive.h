#ifndef UPDATER_FORMATS_PACKET_ARCHIVE_H_
#define UPDATER_FORMATS_PACKET_ARCHIVE_H_

// Packet archives (".oxa"): a 4-byte little-endian body length and one bzip2 stream of the body,
// the whole file scrambled with the archive's published name ("<tag>_<name>.oxa", no folder).
// The body is a header of (offset, zero-terminated name) entries ended by a zero offset and a zero
// byte, followed by the files' bytes in header order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Longest name an archive entry can carry.
constexpr size_t kMaxArchiveNameLength = 122;

struct ArchiveFile {
  std::string name;  // relative path with "/" between folders
  std::string data;  // the file's plain bytes
};

// Builds the scrambled archive in memory. False, with a one-line reason in `error`, for a name
// longer than kMaxArchiveNameLength bytes or holding a zero byte, a body too large for the
// 32-bit length field, or a compressor failure; `archive` is then left unchanged.
bool WritePacketArchive(const std::vector<ArchiveFile>& files, std::string_view key,
                        std::string* archive, std::string* error);

// Receives one file of an archive being read: its name and its bytes inside the body (valid only
// during the call). Returning false stops the reading; the handler leaves its own message.
using ArchiveEntryHandler =
    std::function<bool(const std::string& name, const uint8_t* data, size_t length)>;

// Unscrambles `archive` in place with `key`, decompresses it and hands every file to `handler` in
// header order. On a fault it appends "Bad Magic Bytes", "Decompression Error " + code or
// "Bad Archive Header" to `message` and returns false; files handed over before a header fault
// stay handed over. Any bytes are safe to pass: every length, offset and name is checked against
// the data actually present.
bool ReadPacketArchive(std::string* archive, std::string_view key,
                       const ArchiveEntryHandler& handler, std::string* message);

// True when an entry name, taken as a path below a target folder, stays below it: not empty, not
// absolute ('/' or '\\' first), no drive letter, and no empty, "." or ".." segment between
// separators ('/' or '\\').
bool IsSafeArchiveName(std::string_view name);

#endif  // UPDATER_FORMATS_PACKET_ARCHIVE_H_
