#include "release/release_build.h"

#include <cstdlib>
#include <cstring>

#include "app/run_options.h"
#include "app/update_run.h"
#include "core/text.h"
#include "formats/hash_list.h"
#include "formats/md5.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "update/unpack.h"

namespace {

constexpr uint32_t kInstallArchiveCut = 1048576;

std::string OptionValue(const OptionText& option) {
  return option ? std::string(option->view()) : std::string();
}

// The archive being assembled: its entries and their packet hash.
struct PacketSet {
  std::vector<const FileEntry*> entries;
  Sha256Digest hash{};

  void Clear() {
    entries.clear();
    hash = Sha256Digest{};
  }
  void Add(const FileEntry& entry) {
    entries.push_back(&entry);
    combinedHash(&hash, entry.hash);
  }
};

}  // namespace

void writePacketBlock(std::FILE* version_file, const Sha256Digest& packet_hash,
                      const std::string& url, const std::string& tag,
                      const std::string& archive_name, uint32_t size,
                      const std::vector<const FileEntry*>& entries) {
  std::fprintf(version_file, "%s %s/%s_%s %u\r\n", hashToHex(packet_hash).c_str(), url.c_str(),
               tag.c_str(), archive_name.c_str(), static_cast<unsigned>(size));
  for (const FileEntry* entry : entries) std::fprintf(version_file, "%s\r\n", entry->name.c_str());
  std::fputs("\r\n", version_file);
}

void buildRelease() {
  releaseErrors.clear();
  const std::string old_version = OptionValue(runOptions.old_version);
  const std::string old_hashes = OptionValue(runOptions.old_hashes);
  const std::string new_version = OptionValue(runOptions.new_version);
  const std::string new_hashes = OptionValue(runOptions.new_hashes);
  const std::string url = OptionValue(runOptions.url);
  const ReleaseFolders folders{OptionValue(runOptions.source), OptionValue(runOptions.target),
                               OptionValue(runOptions.tag)};

  FileList list;
  list.no_old_list = old_hashes.empty();
  std::vector<HashListEntry> old_list;
  std::string list_error;
  if (!ReadHashList(old_hashes, &old_list, &list_error)) releaseErrors = WidenBytes(list_error);
  // The lines before a syntax error are not used either: the build stops below.
  if (releaseErrors.empty()) {
    for (const HashListEntry& old : old_list) {
      const std::string path = folders.source + old.name;
      const std::string hash = hashToHex(installedFormHash(old.name, path));
      if (hash.size() > 1) addFileEntry(old.name, &list, hash, hash != old.hash, fileSize(path));
    }
  }
  if (!releaseErrors.empty()) return;
  walkSourceTree(folders.source, std::string(), &list);

  std::vector<HashListEntry> new_list;
  new_list.reserve(list.entries.size());
  for (const FileEntry& entry : list.entries)
    new_list.push_back(HashListEntry{entry.hash, entry.name});
  if (!WriteHashList(new_hashes, new_list)) {
    releaseErrors = u"File Error: Could not write to new_hashes '" + MessagePath(new_hashes) + u"'";
    return;
  }

  platform::File version = platform::File::Open(new_version, "wb");
  if (!version.is_open()) {
    releaseErrors =
        u"File Error: Could not write to new_version '" + MessagePath(new_version) + u"'";
    return;
  }
  {
    platform::File old = platform::File::Open(old_version, "rb");
    if (!old.is_open()) {
      version.Close();
      releaseErrors = u"File Error: Could not read old_version '" + MessagePath(old_version) + u"'";
      return;
    }
    char line[1024];
    for (int i = 0; i < 2; ++i) {
      if (std::fgets(line, sizeof(line), old.get()) != nullptr) std::fputs(line, version.get());
    }
    if (list.no_old_list) {
      std::fputs("0\r\n\r\n\r\n", version.get());
    } else {
      if (std::fgets(line, sizeof(line), old.get()) != nullptr) {
        std::fprintf(version.get(), "%d\r\n", static_cast<int>(std::strtol(line, nullptr, 10)) + 1);
      }
      std::fprintf(version.get(), "%s.bin\r\n\r\n", std::string(LastPathComponent(old_version)).c_str());
    }
  }

  PacketSet set;
  for (const FileEntry& entry : list.entries) {
    if (entry.changed) set.Add(entry);
  }
  uint32_t last_size = writePacketArchive(folders, "patch.oxa", set.entries);
  writePacketBlock(version.get(), set.hash, url, folders.tag, "patch.oxa", last_size, set.entries);

  set.Clear();
  int number = 1;
  uint64_t sum = 0;
  auto write_install = [&]() {
    const std::string name = "install_" + std::to_string(number) + ".oxa";
    last_size = writePacketArchive(folders, name, set.entries);
    writePacketBlock(version.get(), set.hash, url, folders.tag, name, last_size, set.entries);
    set.Clear();
    ++number;
    sum = 0;
  };
  for (const FileEntry& entry : list.entries) {
    if (last_size == 0) break;
    if (entry.changed) continue;
    set.Add(entry);
    sum += compressedSize(folders.source, entry.name);
    if (sum >= kInstallArchiveCut) write_install();
  }
  if (!set.entries.empty()) write_install();
  version.Close();

  std::u16string line = u"versionhash " + WidenBytes(new_version) + u" " +
                        WidenBytes(versionHashFile(new_version)) + u"\n";
  if (line.size() > 1023) line.resize(1023);
  UpdaterLogW(line.back() == u'\n' ? line.substr(0, line.size() - 1) : line);
  if (windowMode) {
    // The publisher's scripts read this line as UTF-16 (little-endian, no byte-order mark).
    std::string units;
    for (char16_t unit : line) {
      units.push_back(static_cast<char>(unit & 0xFF));
      units.push_back(static_cast<char>(unit >> 8));
    }
    platform::WriteStdout(units);
  }
}

void installLocalArchive() {
  if (!runOptions.install || runOptions.install->empty()) return;
  const std::string name(runOptions.install->view());
  std::u16string message;
  if (fileSize(name) != 0) {
    std::string archive;
    if (platform::ReadWholeFile(name, &archive) && unpackArchive(&archive, name, &message)) return;
  }
  releaseErrors += message + u"\nArchive: " + WidenBytes(name);
}
