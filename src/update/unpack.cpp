#include "update/unpack.h"

#include <algorithm>
#include <optional>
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

const char kUnpackStagingFolder[] = ".unpacking";

namespace {

// Removes the private folder of a packet's files and whatever it holds (only files are put there).
void RemoveStagingFolder(const std::string& staging) {
  if (!platform::FolderExists(staging)) return;
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(staging, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.is_folder) platform::RemoveFile(staging + "/" + entry.name);
  }
  platform::RemoveFolder(staging);
}

// Takes a packet's files as the stream delivers them: each file's installed form goes into a
// temporary file of its own (named by its place in the header, as names may repeat) and into its
// digest. A file that cannot be staged is remembered, and nothing after it is staged; the digests
// go on, so that the packet's checks still come first. The destructor removes whatever is left.
class StagedPacket : public PacketArchiveVisitor {
 public:
  explicit StagedPacket(const std::string& folder) : staging_(folder + kUnpackStagingFolder) {}
  ~StagedPacket() override {
    out_.Close();
    if (made_folder_) RemoveStagingFolder(staging_);
  }
  StagedPacket(const StagedPacket&) = delete;
  StagedPacket& operator=(const StagedPacket&) = delete;

  void header(const std::vector<std::string>& names) override {
    names_ = names;
    files_.assign(names.size(), Staged());
  }

  void fileBytes(size_t index, uint8_t* data, size_t length) override {
    if (index != current_) {
      closeCurrent();
      openFile(index);
    }
    if (scramble_) scramble_->apply(data, length);
    hash_->Update(data, length);
    files_[index].length += length;
    if (out_.is_open() && out_.Write(data, length) != length) {
      out_.Close();
      failed_ = index;
    }
  }

  // After a stream that ended cleanly: the last file closed and every digest made.
  void finish() { closeCurrent(); }

  const std::vector<std::string>& names() const { return names_; }

  Sha256Digest packetHash() const {
    Sha256Digest combined{};
    for (const Staged& file : files_) {
      if (file.length > 0) combinedHash(&combined, file.digest);
    }
    return combined;
  }

  // Moves the files into place below `folder` in header order, by writeInstalledFile's rules.
  bool install(const std::string& folder, std::u16string* message) {
    for (size_t i = 0; i < names_.size(); ++i) {
      const std::string& name = names_[i];
      bool installed;
      if (files_[i].length == 0) {
        installed = writeInstalledFile(folder, name, nullptr, 0);
      } else {
        UpdaterLog(String(("patch file: " + name).c_str()));
        MakeFoldersBelow(folder, name, true);
        installed = i < failed_;
        if (installed) {
          const std::string temporary = temporaryPath(i);
          if (!HasInstalledForm(name)) platform::MakeExecutable(temporary);
          // The file a write in place went through, which a killed run may have left beside its
          // target: writing the file the old way would have consumed it.
          platform::RemoveFile(folder + name + kPartialSuffix);
          installed = platform::RenameOver(temporary, folder + name);
        }
      }
      if (!installed) {
        *message += texts[TEXT_FAIL_FILE_UPDATE];
        *message += u"\n" + WidenBytes(name);
        return false;
      }
    }
    return true;
  }

 private:
  struct Staged {
    size_t length = 0;
    Sha256Digest digest{};
  };

  std::string temporaryPath(size_t index) const { return staging_ + "/" + std::to_string(index); }

  void openFile(size_t index) {
    current_ = index;
    hash_.emplace();
    scramble_.reset();
    if (HasInstalledForm(names_[index])) scramble_.emplace(names_[index]);
    if (index > failed_) return;
    if (!made_folder_) {
      platform::MakeFolder(staging_);
      made_folder_ = true;
    }
    out_ = platform::File::Open(temporaryPath(index), "wb");
    if (!out_.is_open()) failed_ = index;
  }

  void closeCurrent() {
    if (current_ == kNone) return;
    files_[current_].digest = hash_->Finish();
    hash_.reset();
    if (out_.is_open() && !out_.Close()) failed_ = current_;
    current_ = kNone;
  }

  static constexpr size_t kNone = ~size_t{0};
  std::string staging_;
  std::vector<std::string> names_;
  std::vector<Staged> files_;
  size_t current_ = kNone;
  std::optional<Sha256> hash_;
  std::optional<ScrambleStream> scramble_;
  platform::File out_;
  bool made_folder_ = false;
  size_t failed_ = kNone;  // the first file that could not be staged
};

}  // namespace

bool unpackVerifiedPacket(char* archive, size_t size, std::string_view key,
                          const std::vector<std::string>& files, std::string_view packet_hash,
                          std::u16string* message, const std::string& folder) {
  UpdaterLog("save");
  RemoveStagingFolder(folder + kUnpackStagingFolder);
  StagedPacket staged(folder);
  std::string read_message;
  if (!StreamPacketArchive(archive, size, key, kMaxArchiveBody, &staged, &read_message)) {
    *message += WidenBytes(read_message);
    return false;
  }
  staged.finish();
  // Entry names come from downloaded data: nothing is moved into place before all are judged.
  for (const std::string& name : staged.names()) {
    if (!IsSafeArchiveName(name)) {
      *message += u"Bad Archive Header";
      return false;
    }
  }
  std::vector<std::string> announced = files;
  std::vector<std::string> carried = staged.names();
  std::sort(announced.begin(), announced.end());
  std::sort(carried.begin(), carried.end());
  if (announced != carried) {
    *message += u"Packet check failed: its files are not the ones the version file lists";
    return false;
  }
  if (!EqualsIgnoringAsciiCase(hashToHex(staged.packetHash()), packet_hash)) {
    *message += u"Packet check failed: its contents do not match the version file's packet hash";
    return false;
  }
  return staged.install(folder, message);
}
