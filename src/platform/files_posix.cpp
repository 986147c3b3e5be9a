/*
 * Implements the file layer on POSIX with stat, unlink, rename, mkdir, opendir, getcwd and fopen.
 * Each function that takes a path passes it through Native first, so '\' works as a folder
 * separator. Failures come back as false, kFailed or an empty string, with errno left describing
 * them. Whole-file reading and writing come from the common functions, and CopyFileTo builds on
 * them before it copies the source's permission bits. ListFolder consults the shared
 * folderListingHooks before touching the disk, and it describes each link by what the link leads
 * to.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.h"

namespace platform {
namespace {

// Paths the system builds itself use '\'; here it is a folder separator like '/'.
std::string Native(const std::string& path) {
  std::string native = path;
  // Each backslash becomes '/', so "a\b\c.txt" opens "a/b/c.txt". A name that holds a literal
  // backslash is therefore reached as nested folders.
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // "e": close-on-exec, so that no program this process starts inherits the descriptor.
  std::string with_cloexec = std::string(mode) + "e";
  return std::fopen(Native(path).c_str(), with_cloexec.c_str());
}

bool FileSize(const std::string& path, int64_t* size) {
  struct stat st;
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  // A folder fails with EISDIR instead of reporting its st_size. ReadWholeFile and CopyFileTo
  // refuse folders through this check.
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(Native(path).c_str()) == 0; }

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::string data;
  if (!ReadWholeFile(from, &data)) return false;
  struct stat st;
  // The mode is read from the source before the target is written. 07777 keeps the permission,
  // set-id and sticky bits, and 0644 is used when this stat fails.
  mode_t mode = ::stat(Native(from).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (!WriteWholeFile(to, data)) return false;
  // A copied program stays a program.
  return ::chmod(Native(to).c_str(), mode) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

MakeFolderResult MakeFolder(const std::string& path) {
  std::string native = Native(path);
  // The 0777 mode is filtered by the process umask. EEXIST means kAlreadyExists whatever kind of
  // entry already holds the name.
  if (::mkdir(native.c_str(), 0777) == 0) return MakeFolderResult::kCreated;
  if (errno == EEXIST) return MakeFolderResult::kAlreadyExists;
  return MakeFolderResult::kFailed;
}

bool RemoveFolder(const std::string& path) { return ::rmdir(Native(path).c_str()) == 0; }

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  // The hook refuses before opendir, so a refused folder fails with EACCES whether or not it
  // exists.
  if (folderListingHooks().refuse != nullptr && folderListingHooks().refuse(folder)) {
    errno = EACCES;
    return false;
  }
  std::string native = Native(folder);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return false;
  // Each entry is examined by the path of folder plus name, so a single '/' is added unless one is
  // already there.
  if (!native.empty() && native.back() != '/') native += '/';
  // readdir returns null both at the end and on failure, so errno is cleared first. Only a nonzero
  // errno after the loop counts as failure.
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    const std::string path = native + name;
    struct stat st;
    // When lstat fails, the entry is still pushed, holding only its name and the fields as
    // FolderEntry constructs them.
    if (::lstat(path.c_str(), &st) == 0) {
      // A link is described by what it leads to; one that leads nowhere stays a file of size 0.
      entry.is_link = S_ISLNK(st.st_mode);
      if (entry.is_link && ::stat(path.c_str(), &st) != 0) {
        st.st_mode = S_IFREG;
        st.st_size = 0;
      }
      entry.is_folder = S_ISDIR(st.st_mode);
      entry.size = entry.is_folder ? 0 : static_cast<int64_t>(st.st_size);
    }
    entries->push_back(std::move(entry));
    // Only readdir's own failure may end the listing as an error, not a dangling link's stat.
    errno = 0;
  }
  // closedir may change errno, so readdir's result is saved and put back for the caller.
  int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool SetWorkingFolder(const std::string& path) { return ::chdir(Native(path).c_str()) == 0; }

std::string GetWorkingFolder() {
  // A working folder longer than 4095 bytes makes getcwd fail, and this gives an empty string like
  // any other failure.
  std::string buffer(4096, '\0');
  if (::getcwd(&buffer[0], buffer.size()) == nullptr) return std::string();
  // The result is cut at the first NUL, dropping the rest of the 4096-byte buffer.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

}  // namespace platform
