/*
 * Builds the release tool's file list and writes packet archives from the source folder.
 * walkSourceTree recurses through folders and passes each file to addFileEntry, which keeps the
 * list's names set and entries vector in step so a name is stored once. installedFormHash supplies
 * each file's hash. writePacketArchive writes a plain archive (offsets and names, then the file
 * bodies) and then rewrites the same path twice: first compressed with a length prefix, then
 * scrambled. compressedSize compresses a file with the same bound as an archive but only returns
 * the length.
 */
#include "release/packet_building.h"

#include <bzlib.h>

#include <limits>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "core/text.h"
#include "formats/bzip2_blocks.h"
#include "formats/hash_list.h"
#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "log/log.h"
#include "platform/files.h"

namespace {

// Decimal digits and '-' are ASCII, so copying each char into a char16_t is exact: -3 becomes
// u"-3".
std::u16string WidenDecimal(int value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Compresses `input` into `output` as the one-shot compressor would, on up to `workers` threads
// (0: every core); the library's result code (BZ_OK on success). The output may take the input's
// length, a hundredth more and 600 bytes, as the one-shot buffer is sized.
int Compress(const std::string& input, std::string* output, unsigned workers) {
  // The capacity bound for a 10000-byte input is 10000 + 100 + 600 = 10700 bytes.
  return CompressBzip2(input.data(), input.size(), input.size() + input.size() / 100 + 600, workers,
                       output);
}

// Returns the bytes written, or 0 when the open or the close fails. `opened` separates an open
// failure from the others. An empty `data` still opens the file with "wb".
size_t WriteAll(const std::string& path, const std::string& data, bool* opened) {
  platform::File file = platform::File::Open(path, "wb");
  *opened = file.is_open();
  if (!*opened) return 0;
  size_t written = data.empty() ? 0 : file.Write(data.data(), data.size());
  if (!file.Close()) return 0;
  return written;
}

// Copies exactly `size` bytes of the source file to the archive in 4096-byte pieces; false with
// the message in `error`.
bool CopySourceFile(const std::string& source_path, uint32_t size, const std::string& archive_path,
                    std::FILE* archive, uint64_t* count, std::u16string* error) {
  platform::File file = platform::File::Open(source_path, "rb");
  if (!file.is_open()) {
    *error = u"File Error: could not open file '" + MessagePath(source_path) + u"'";
    return false;
  }
  // Pieces are capped at the buffer size: a 10000-byte file is read as 4096, 4096 and 1808 bytes.
  char piece[4096];
  uint64_t left = size;
  while (left > 0) {
    const size_t want = left < sizeof(piece) ? static_cast<size_t>(left) : sizeof(piece);
    const size_t got = file.Read(piece, want);
    // A zero-byte read before `size` bytes have arrived is either a read error or a file that
    // shrank; ferror tells the two apart for the message.
    if (got == 0) {
      if (std::ferror(file.get()) != 0) {
        *error = u"File Error: could not read from file '" + MessagePath(source_path) + u"'";
      } else {
        *error = u"File Error: file '" + MessagePath(source_path) +
                 u"' changed its size while the release was built";
      }
      return false;
    }
    // The bytes copied are added to `count`, which started at the header length, so it ends as the
    // length of the whole plain archive.
    if (std::fwrite(piece, 1, got, archive) != got) {
      *error = u"File Error: could not copy file '" + MessagePath(source_path) + u"' to archive '" +
               MessagePath(archive_path) + u"'";
      return false;
    }
    left -= got;
    *count += got;
  }
  // More bytes than listed would shift every later file against the header's offsets.
  if (file.Read(piece, 1) != 0) {
    *error = u"File Error: file '" + MessagePath(source_path) +
             u"' changed its size while the release was built";
    return false;
  }
  return true;
}

}  // namespace

// Each byte becomes one char16_t, so a character spelled in several bytes shows as several units.
// Anything past 511 bytes is dropped.
std::u16string MessagePath(const std::string& path) {
  return WidenBytes(std::string_view(path).substr(0, 511));
}

// All three checks must pass; the length test runs first.
bool IsPublishableName(std::string_view name) {
  return name.size() <= kMaxArchiveNameLength && IsSafeArchiveName(name) && IsHashListName(name);
}

// The file is opened only to prove it can be read; the size comes from platform::FileSize. A file
// that cannot be opened, a failed size query and a negative size all give 0, which callers treat
// like an empty file.
uint32_t fileSize(const std::string& path) {
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) return 0;
  int64_t size = 0;
  if (!platform::FileSize(path, &size) || size < 0) return 0;
  return static_cast<uint32_t>(size);
}

// The bytes are turned into their installed form in place before hashing, so the hash describes
// the installed file, not the source bytes. An empty file gives nothing, which hashToHex shows as
// "0".
std::optional<Sha256Digest> installedFormHash(const std::string& name, const std::string& path) {
  if (fileSize(path) == 0) return std::nullopt;
  std::string data;
  // The empty check also keeps &data[0] valid for ToInstalledForm.
  if (!platform::ReadWholeFile(path, &data) || data.empty()) return std::nullopt;
  ToInstalledForm(name, &data[0], data.size());
  return sha256Buffer(data.data(), data.size());
}

// The whole file is read into memory and compressed; the packed bytes are thrown away and only
// their count is returned. An empty file returns 0 and leaves `error` alone, so only `error` tells
// it apart from a failure.
uint32_t compressedSize(const std::string& source, const std::string& name, std::u16string* error,
                        unsigned workers) {
  const std::string path = source + name;
  const uint32_t size = fileSize(path);
  if (size == 0) return 0;
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) {
    *error = u"File Error: could not open plain file\n" + MessagePath(path);
    return 0;
  }
  std::string data(size, '\0');
  // Exactly the size that fileSize reported is read, so a file that shrank in between fails here.
  if (file.Read(&data[0], size) != size) {
    *error = u"File Error: could not read plain file\n" + MessagePath(path);
    return 0;
  }
  std::string packed;
  const int result = Compress(data, &packed, workers);
  if (result != BZ_OK) {
    *error = u"File Error: could not compress file '" + MessagePath(path) +
             u"'\ncompression error " + WidenDecimal(result);
    return 0;
  }
  return static_cast<uint32_t>(packed.size());
}

void addFileEntry(const std::string& name, FileList* list, const std::string& hash, bool changed,
                  uint32_t size) {
  // A duplicate name is dropped, so the first caller wins. BuildRelease adds old-list names before
  // the walk, so those entries keep the changed flag the old hash comparison gave them.
  if (!list->names.insert(name).second) return;
  // In no-old-list mode the flag is forced false, so BuildRelease puts every file in an install
  // archive and the patch gets none.
  list->entries.push_back(FileEntry{name, hash, changed && !list->no_old_list, size});
}

bool walkSourceTree(const std::string& source, const std::string& relative, FileList* list,
                    std::u16string* error) {
  // `source` ends in a separator (see ReleaseFolders) and `relative` joins folders with "/", so
  // plain concatenation gives the folder path.
  const std::string folder = relative.empty() ? source : source + relative;
  std::vector<platform::FolderEntry> items;
  if (!platform::ListFolder(folder, &items)) {
    *error = u"File Error: could not list folder '" + MessagePath(folder) + u"'";
    return false;
  }
  for (const platform::FolderEntry& item : items) {
    // Hidden and system items are skipped whether they are files or folders.
    if (item.hidden || item.system) continue;
    const std::string name = relative.empty() ? item.name : relative + "/" + item.name;
    if (item.is_folder) {
      // The dot rule applies only to folders; a file named ".x" is still listed.
      if (item.name[0] == '.') continue;
      if (item.is_link) {
        UpdaterLog(String(("folder link not followed: " + name).c_str()));
        continue;
      }
      // The first folder that cannot be listed ends the whole walk. Entries added before it stay
      // in the list.
      if (!walkSourceTree(source, name, list, error)) return false;
    } else {
      // The size comes from the folder listing, not from reopening the file. New names start as
      // changed candidates, but addFileEntry ignores them if an old-list entry was added first.
      addFileEntry(name, list, hashToHex(installedFormHash(name, source + name)), true,
                   static_cast<uint32_t>(item.size));
    }
  }
  return true;
}

uint32_t writePacketArchive(const ReleaseFolders& folders, const std::string& archive_name,
                            const std::vector<const FileEntry*>& entries, std::u16string* error,
                            unsigned workers) {
  const std::string key = folders.tag + "_" + archive_name;
  const std::string path = folders.target + key;
  // A longer name cannot be stored in a header entry, and clients refuse a larger body: refuse
  // before touching the target.
  uint64_t body_size = 5;
  // body_size predicts the exact plain archive length. For entries "a" (10 bytes) and "bc" (20
  // bytes) it is 5 + (5+1+10) + (5+2+20) = 48.
  for (const FileEntry* entry : entries) {
    if (entry->name.size() > kMaxArchiveNameLength) {
      *error = u"File Error: file name longer than 122 bytes cannot be stored in archive '" +
               MessagePath(path) + u"'\n" + MessagePath(entry->name);
      return 0;
    }
    // Each entry costs a 4-byte offset, its name and a terminating zero (5 + name length), plus
    // its body.
    body_size += 5 + entry->name.size() + entry->size;
  }
  if (body_size > kMaxArchiveBody) {
    *error = u"File Error: archive '" + MessagePath(path) +
             u"' would exceed the 1 GiB that clients unpack";
    return 0;
  }

  uint64_t count = 0;
  {
    // The inner scope closes the archive before the same path is read back for compression.
    platform::File archive = platform::File::Open(path, "wb");
    if (!archive.is_open()) {
      *error = u"File Error: could not write to archive '" + MessagePath(path) + u"'";
      return 0;
    }
    // Each header entry is a 4-byte offset from PutLe32, the name and a zero byte, and five zero
    // bytes end the header. With the example above the header is 18 bytes, so the offsets are 18
    // and 28.
    std::string header;
    uint64_t offset = 5;
    for (const FileEntry* entry : entries) offset += 5 + entry->name.size();
    for (const FileEntry* entry : entries) {
      PutLe32(&header, static_cast<uint32_t>(offset));
      header += entry->name;
      header.push_back('\0');
      offset += entry->size;
    }
    // These five bytes match the 5 that `offset` and `body_size` start from.
    header.append(5, '\0');
    count = archive.Write(header.data(), header.size());
    if (count != header.size()) {
      *error = u"File Error: could not write to archive '" + MessagePath(path) + u"'";
      return 0;
    }
    for (const FileEntry* entry : entries) {
      if (!CopySourceFile(folders.source + entry->name, entry->size, path, archive.get(), &count,
                          error)) {
        // `count` set to 0 marks failure. The partly written plain archive stays on disk.
        count = 0;
        break;
      }
    }
    // A close failure is reported only when nothing failed earlier, so an earlier message is kept.
    if (!archive.Close() && count != 0) {
      *error = u"File Error: could not write to archive '" + MessagePath(path) + u"'";
      count = 0;
    }
  }
  if (count == 0) return 0;

  std::string plain;
  if (!platform::ReadWholeFile(path, &plain)) {
    *error = u"File Error: could not read plain file '" + MessagePath(path);
    return 0;
  }
  std::string packed;
  const int result = Compress(plain, &packed, workers);
  if (result != BZ_OK) {
    *error = u"File Error: could not compress file '" + MessagePath(path) +
             u"'\ncompression error " + WidenDecimal(result);
    return 0;
  }
  std::string compressed;
  compressed.reserve(4 + packed.size());
  // The plain length goes before the compressed bytes in the 4-byte prefix.
  PutLe32(&compressed, static_cast<uint32_t>(plain.size()));
  compressed += packed;
  // Swapping with an empty string releases the buffers; only `compressed` is needed from here on.
  std::string().swap(plain);
  std::string().swap(packed);
  bool opened = false;
  // This overwrites the plain archive at the same path.
  if (WriteAll(path, compressed, &opened) != compressed.size()) {
    *error = u"File Error: could not write compressed file '" + MessagePath(path);
    return 0;
  }

  std::string scrambled;
  if (!platform::ReadWholeFile(path, &scrambled)) {
    *error = u"File Error: could not read compress file '" + MessagePath(path);
    return 0;
  }
  if (scrambled.empty()) return 0;
  // The key is tag + "_" + archive name, the same text as the file name under the target folder.
  scrambleBuffer(key, &scrambled[0], scrambled.size());
  const size_t written = WriteAll(path, scrambled, &opened);
  if (written != scrambled.size()) {
    *error = u"File Error: could not write scrambled file '" + MessagePath(path);
    return 0;
  }
  // This size is what BuildRelease writes into the packet's line of the version file; 0 there
  // marks a failed archive.
  return static_cast<uint32_t>(written);
}
