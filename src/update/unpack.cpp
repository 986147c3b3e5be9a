#include "update/unpack.h"

#include <utility>
#include <vector>

#include "ui/show_error.h"
#include "core/text.h"
#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "log/log.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "ui/texts.h"

namespace {

// Creates the folders of `name` below `folder`, which must exist already.
void MakeFoldersBelow(const std::string& folder, const std::string& name) {
  for (size_t slash = name.find_first_of("/\\"); slash != std::string::npos;
       slash = name.find_first_of("/\\", slash + 1)) {
    if (slash == 0) continue;
    std::string path = folder + name.substr(0, slash);
    if (path.size() > 259) path.resize(259);
    if (platform::MakeFolder(path) == platform::MakeFolderResult::kFailed) {
      ShowError(u"CreateDirectory " + WidenBytes(path));
    }
  }
}

}  // namespace

void makeFolders(const std::string& path) { MakeFoldersBelow(std::string(), path); }

bool writeInstalledFile(const std::string& folder, const std::string& name, uint8_t* data,
                        size_t length) {
  UpdaterLog(String(("patch file: " + name).c_str()));
  const bool program = !HasInstalledForm(name);
  if (!program) ToInstalledForm(name, data, length);
  MakeFoldersBelow(folder, name);
  const std::string path = folder + name;
  platform::File file = platform::File::Open(path, "wb");
  if (!file.is_open()) return length == 0;
  const size_t written = length == 0 ? 0 : file.Write(data, length);
  if (!file.Close() || written != length) return false;
  if (program) platform::MakeExecutable(path);
  return true;
}

bool unpackArchive(std::string* archive, std::string_view key, std::u16string* message,
                   const std::string& folder) {
  UpdaterLog("save");
  // Entry names come from downloaded data: the whole archive is read and every name checked
  // before the first byte is written, so a hostile name cannot leave a partial installation.
  std::vector<ArchiveFile> files;
  bool safe = true;
  std::string read_message;
  const bool read = ReadPacketArchive(
      archive, key,
      [&](const std::string& name, const uint8_t* data, size_t length) {
        if (!IsSafeArchiveName(name)) {
          safe = false;
          return false;
        }
        files.push_back(
            ArchiveFile{name, std::string(reinterpret_cast<const char*>(data), length)});
        return true;
      },
      &read_message);
  if (!read) {
    *message += WidenBytes(safe ? read_message : std::string("Bad Archive Header"));
    return false;
  }
  for (ArchiveFile& file : files) {
    uint8_t* data = file.data.empty() ? nullptr : reinterpret_cast<uint8_t*>(&file.data[0]);
    if (!writeInstalledFile(folder, file.name, data, file.data.size())) {
      *message += texts[TEXT_FAIL_FILE_UPDATE];
      *message += u"\n" + WidenBytes(file.name);
      return false;
    }
    // The copy is not needed any more; give its memory back as the files go out.
    std::string().swap(file.data);
  }
  return true;
}
