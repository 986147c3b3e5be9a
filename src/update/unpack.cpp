#include "update/unpack.h"

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "formats/scramble.h"
#include "formats/sha256.h"
#include "log/log.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "ui/show_error.h"
#include "ui/texts.h"

namespace {

// Creates the folders of `name` below `folder`, which must exist already. `report`: show a
// failure to the user (the writing of the file then fails as well and says which file).
void MakeFoldersBelow(const std::string& folder, const std::string& name, bool report) {
  for (size_t slash = name.find_first_of("/\\"); slash != std::string::npos;
       slash = name.find_first_of("/\\", slash + 1)) {
    if (slash == 0) continue;
    std::string path = folder + name.substr(0, slash);
    if (path.size() > 259) path.resize(259);
    if (platform::MakeFolder(path) == platform::MakeFolderResult::kFailed && report) {
      ShowError(u"CreateDirectory " + WidenBytes(path));
    }
  }
}

// Creates or truncates `path` and writes the bytes; true when all of them were written (so a file
// that cannot be created counts as written when it has no bytes).
bool WriteBytes(const std::string& path, const uint8_t* data, size_t length) {
  platform::File file = platform::File::Open(path, "wb");
  if (!file.is_open()) return length == 0;
  const size_t written = length == 0 ? 0 : file.Write(data, length);
  return file.Close() && written == length;
}

// Suffix of the file a write goes into before it is renamed over its target.
constexpr char kPartialSuffix[] = ".partial";

bool WritePlainFile(const std::string& folder, const std::string& name, const uint8_t* data,
                    size_t length) {
  MakeFoldersBelow(folder, name, false);
  // Unlike the installation's rule, an empty file that cannot be created is a failure here.
  const std::string path = folder + name;
  if (length == 0) return platform::WriteWholeFile(path, std::string());
  return WriteBytes(path, data, length);
}

}  // namespace

void makeFolders(const std::string& path) { MakeFoldersBelow(std::string(), path, true); }

bool writeInstalledFile(const std::string& folder, const std::string& name, uint8_t* data,
                        size_t length) {
  UpdaterLog(String(("patch file: " + name).c_str()));
  const bool program = !HasInstalledForm(name);
  if (!program) ToInstalledForm(name, data, length);
  MakeFoldersBelow(folder, name, true);
  const std::string path = folder + name;
  const std::string partial = path + kPartialSuffix;
  {
    platform::File file = platform::File::Open(partial, "wb");
    // A file that cannot be created counts as written when it has no bytes.
    if (!file.is_open()) return length == 0;
    const size_t written = length == 0 ? 0 : file.Write(data, length);
    if (!file.Close() || written != length) {
      platform::RemoveFile(partial);
      return false;
    }
  }
  if (program) platform::MakeExecutable(partial);
  if (platform::RenameOver(partial, path)) return true;
  platform::RemoveFile(partial);
  return false;
}

Sha256Digest installedFormsHash(PacketArchiveContents* contents) {
  Sha256Digest combined{};
  for (PacketArchiveFile& file : contents->files) {
    if (file.length == 0) continue;
    // The installed form is made in place and undone again (scrambling is its own inverse), so
    // the body is not held twice.
    const bool scrambled = HasInstalledForm(file.name);
    if (scrambled) ToInstalledForm(file.name, file.data, file.length);
    combinedHash(&combined, sha256Buffer(file.data, file.length));
    if (scrambled) ToInstalledForm(file.name, file.data, file.length);
  }
  return combined;
}

bool checkArchiveNames(const PacketArchiveContents& contents, std::string* refused) {
  for (const PacketArchiveFile& file : contents.files) {
    if (!IsSafeArchiveName(file.name)) {
      *refused = file.name;
      return false;
    }
  }
  return true;
}

bool writeArchiveFiles(PacketArchiveContents* contents, const std::string& folder,
                       UnpackedForm form, std::u16string* message) {
  for (PacketArchiveFile& file : contents->files) {
    const bool written = form == UnpackedForm::kInstalled
                             ? writeInstalledFile(folder, file.name, file.data, file.length)
                             : WritePlainFile(folder, file.name, file.data, file.length);
    if (!written) {
      *message += texts[TEXT_FAIL_FILE_UPDATE];
      *message += u"\n" + WidenBytes(file.name);
      return false;
    }
  }
  return true;
}

namespace {

// Reads the archive and judges its names; on success the files are ready to be written.
bool ReadSafeArchive(std::string* archive, std::string_view key, size_t max_body,
                     PacketArchiveContents* contents, std::u16string* message) {
  UpdaterLog("save");
  // Entry names come from downloaded data: every name is checked before the first byte is
  // written, so a hostile name cannot leave a partial installation.
  std::string read_message;
  if (!ReadPacketArchive(archive, key, max_body, contents, &read_message)) {
    *message += WidenBytes(read_message);
    return false;
  }
  std::string refused;
  if (!checkArchiveNames(*contents, &refused)) {
    *message += u"Bad Archive Header";
    return false;
  }
  return true;
}

}  // namespace

bool unpackArchive(std::string* archive, std::string_view key, std::u16string* message,
                   const std::string& folder, size_t max_body) {
  PacketArchiveContents contents;
  return ReadSafeArchive(archive, key, max_body, &contents, message) &&
         writeArchiveFiles(&contents, folder, UnpackedForm::kInstalled, message);
}

bool unpackVerifiedPacket(std::string* archive, std::string_view key,
                          const std::vector<std::string>& files, std::string_view packet_hash,
                          std::u16string* message) {
  PacketArchiveContents contents;
  if (!ReadSafeArchive(archive, key, kMaxArchiveBody, &contents, message)) return false;
  std::vector<std::string> announced = files;
  std::vector<std::string> carried;
  for (const PacketArchiveFile& file : contents.files) carried.push_back(file.name);
  std::sort(announced.begin(), announced.end());
  std::sort(carried.begin(), carried.end());
  if (announced != carried) {
    *message += u"Packet check failed: its files are not the ones the version file lists";
    return false;
  }
  if (!EqualsIgnoringAsciiCase(hashToHex(installedFormsHash(&contents)), packet_hash)) {
    *message += u"Packet check failed: its contents do not match the version file's packet hash";
    return false;
  }
  return writeArchiveFiles(&contents, std::string(), UnpackedForm::kInstalled, message);
}
