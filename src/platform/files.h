#ifndef UPDATER_PLATFORM_FILES_H_
#define UPDATER_PLATFORM_FILES_H_

// Files and folders. Paths are 8-bit texts, relative to the working folder unless absolute. The
// system builds its own paths with '\' and takes paths from files with '/': both are folder
// separators on every platform (on POSIX every '\' is read as '/').
//
// Windows passes 8-bit paths to the ANSI entry points. Failures return false (or kFailed) and
// leave the OS error in LastErrorCode() (platform/errors.h).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Whole-file helpers. ReadWholeFile fails unless every byte of the file was read.
bool ReadWholeFile(const std::string& path, std::string* data);
// Creates or truncates the file; true when every byte was written and the file closed cleanly.
bool WriteWholeFile(const std::string& path, const std::string& data);
bool FileSize(const std::string& path, int64_t* size);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
bool RemoveFile(const std::string& path);
// Copies a file, replacing `to` when it exists.
bool CopyFileTo(const std::string& from, const std::string& to);

// Puts the file `from` in the place of `to` in one step (rename on POSIX, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows): `to` names either its old file or the new one, never a
// missing or half-written one. Both must be in the same folder. On failure both stay as they were.
bool RenameOver(const std::string& from, const std::string& to);
// Writing a file that matters: the new content goes into "<path>.tmp" beside it, which then
// replaces `path` with RenameOver. When anything fails (or the process dies half-way) `path` keeps
// its old bytes; a failure removes the temporary file.
bool WriteWholeFileReplacing(const std::string& path, const std::string& data);
// CopyFileTo by the same rule: a copy into "<to>.tmp", then RenameOver.
bool CopyFileReplacing(const std::string& from, const std::string& to);

enum class MakeFolderResult { kCreated, kAlreadyExists, kFailed };
MakeFolderResult MakeFolder(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

struct FolderEntry {
  std::string name;  // the entry's own name, without the folder
  bool is_folder = false;
  // Windows attributes; on POSIX both are always false (a leading dot is not "hidden" there:
  // callers that skip dot-names do so by name).
  bool hidden = false;
  bool system = false;
  int64_t size = 0;
  // A symbolic link (POSIX), or a junction, symbolic link or other reparse point (Windows).
  // `is_folder` and `size` then describe what it leads to; a link that leads nowhere is a file of
  // size 0. Walks that must end do not enter folder links (a link may lead back up the tree).
  bool is_link = false;
};
// Lists the entries of a folder, "." and ".." excluded, in no particular order. False when the
// folder cannot be opened or read to its end.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// Test seam of the listing: when `refuse` is set and answers true for a folder (the path as
// given to ListFolder), the listing fails as for a folder without read permission, which the
// tests cannot make while they run as root. Tests set it and restore null.
struct FolderListingHooks {
  bool (*refuse)(const std::string& folder) = nullptr;
};
FolderListingHooks& folderListingHooks();

bool SetWorkingFolder(const std::string& path);
std::string GetWorkingFolder();

// Opens with fopen modes ("rb", "wb", "ab", "r+b"); the caller owns the stream. Null on failure.
// The descriptor is close-on-exec (POSIX) or its handle not inheritable (Windows): no program
// this process starts gets it.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Move-only owner of an open stream.
class File {
 public:
  File() = default;
  explicit File(std::FILE* stream) : stream_(stream) {}
  File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      stream_ = other.stream_;
      other.stream_ = nullptr;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  static File Open(const std::string& path, const char* mode) { return File(OpenFile(path, mode)); }
  bool is_open() const { return stream_ != nullptr; }
  std::FILE* get() const { return stream_; }
  size_t Read(void* buffer, size_t size) { return std::fread(buffer, 1, size, stream_); }
  size_t Write(const void* data, size_t size) { return std::fwrite(data, 1, size, stream_); }
  // True when the stream was open and closed without error.
  bool Close() {
    if (stream_ == nullptr) return false;
    bool ok = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return ok;
  }

 private:
  std::FILE* stream_ = nullptr;
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_FILES_H_
