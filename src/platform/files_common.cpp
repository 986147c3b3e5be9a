// The parts of the file layer that rest only on OpenFile and so serve both platforms.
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

}  // namespace platform
