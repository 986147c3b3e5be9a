/*
 * Implements the file layer on Windows with the ANSI file functions and reports failures through
 * the thread's last-error value. ListFolder walks FindFirstFileA and FindNextFileA and copies the
 * hidden, system and reparse-point attributes into each entry. It hands link entries to
 * DescribeLinkTarget, which opens the target to learn its kind and size and then restores the
 * search's error value. RenameOver alone converts its paths to UTF-16, from the ANSI code page,
 * for MoveFileExW.
 */
#include <windows.h>

#include "platform/files.h"

namespace platform {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // "N": a handle that no child process inherits.
  std::string not_inherited = std::string(mode) + "N";
  return std::fopen(path.c_str(), not_inherited.c_str());
}

bool FileSize(const std::string& path, int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A folder fails with ERROR_ACCESS_DENIED instead of giving a size, so ReadWholeFile refuses
    // folders here as it does on POSIX.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool CopyFileTo(const std::string& from, const std::string& to) {
  // FALSE as the last argument lets CopyFileA overwrite an existing destination.
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // The 8-bit paths are in the ANSI code page, as for the ...A functions.
  auto wide = [](const std::string& path) {
    // The first call returns the length in wide units, terminator included. When it fails, the
    // path becomes a one-unit empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &out[0], n);
    return out;
  };
  // MOVEFILE_REPLACE_EXISTING lets the move replace the target in one call. MOVEFILE_WRITE_THROUGH
  // returns only after the move has been flushed to disk.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

MakeFolderResult MakeFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return MakeFolderResult::kCreated;
  // Any error other than an existing entry, such as a missing parent, is kFailed.
  return GetLastError() == ERROR_ALREADY_EXISTS ? MakeFolderResult::kAlreadyExists
                                                : MakeFolderResult::kFailed;
}

bool RemoveFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

namespace {

// The search reports a link's own attributes; what it leads to decides whether it is a folder and
// how large it is. A link that leads nowhere is a file of size 0.
void DescribeLinkTarget(const std::string& folder, FolderEntry* entry) {
  std::string path = folder;
  // A '\' is added only when the folder does not already end in either separator.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += entry->name;
  const DWORD error = GetLastError();  // the search's own state must survive
  // FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened. Without FILE_FLAG_OPEN_REPARSE_POINT
  // the open follows the link, so the information describes its target.
  HANDLE target = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (target != INVALID_HANDLE_VALUE && GetFileInformationByHandle(target, &info)) {
    entry->is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->size =
        entry->is_folder ? 0 : (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  } else {
    entry->is_folder = false;
    entry->size = 0;
  }
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  SetLastError(error);
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  if (folderListingHooks().refuse != nullptr && folderListingHooks().refuse(folder)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::string pattern = folder;
  // The search pattern is built so that "C:\dir" becomes "C:\dir\*".
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  // A missing folder fails here, and its error stays in GetLastError.
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    std::string name = data.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileA still moves past these
    // names.
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.system = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size =
        entry.is_folder ? 0 : (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The search gives a link's own size and kind, so both are replaced with those of its target.
    if (entry.is_link) DescribeLinkTarget(folder, &entry);
    entries->push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  DWORD error = GetLastError();
  FindClose(find);
  // ERROR_NO_MORE_FILES is the normal end and becomes 0, so a successful listing shows no error.
  // Any other error fails the listing, and the entries gathered so far stay in the vector.
  SetLastError(error == ERROR_NO_MORE_FILES ? 0 : error);
  return error == ERROR_NO_MORE_FILES;
}

bool SetWorkingFolder(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

std::string GetWorkingFolder() {
  char buffer[MAX_PATH + 1];
  // A length above MAX_PATH is the buffer size that would be needed, so a path that did not fit
  // gives an empty string like a failure.
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (length == 0 || length > MAX_PATH) return std::string();
  return std::string(buffer, length);
}

}  // namespace platform
