// The parts of the file layer that rest only on its other functions and so serve both platforms.
#include "platform/errors.h"
#include "platform/files.h"

namespace platform {

FolderListingHooks& folderListingHooks() {
  static FolderListingHooks hooks;
  return hooks;
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  data->clear();
  int64_t size = 0;
  if (!FileSize(path, &size)) return false;
  File file = File::Open(path, "rb");
  if (!file.is_open()) return false;
  data->resize(static_cast<size_t>(size));
  size_t read = size > 0 ? file.Read(&(*data)[0], data->size()) : 0;
  bool closed = file.Close();
  if (read != data->size()) data->resize(read);
  return closed && read == static_cast<size_t>(size);
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  File file = File::Open(path, "wb");
  if (!file.is_open()) return false;
  size_t written = data.empty() ? 0 : file.Write(data.data(), data.size());
  bool closed = file.Close();
  return closed && written == data.size();
}

namespace {

std::string TemporaryFor(const std::string& path) { return path + ".tmp"; }

// Moves a finished temporary file over `path`, or removes it when it was not finished.
bool Finish(bool written, const std::string& temporary, const std::string& path) {
  if (written && RenameOver(temporary, path)) return true;
  int error = LastErrorCode();  // the failure the caller reports, not the clean-up's
  RemoveFile(temporary);
  SetLastErrorCode(error);
  return false;
}

}  // namespace

bool WriteWholeFileReplacing(const std::string& path, const std::string& data) {
  std::string temporary = TemporaryFor(path);
  return Finish(WriteWholeFile(temporary, data), temporary, path);
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  std::string temporary = TemporaryFor(to);
  return Finish(CopyFileTo(from, temporary), temporary, to);
}

}  // namespace platform
