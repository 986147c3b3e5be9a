#include "release/release_build.h"

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/parallel.h"
#include "core/text.h"
#include "formats/hash_list.h"
#include "formats/md5.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/own_process.h"
#include "update/unpack.h"

namespace {

constexpr uint32_t kInstallArchiveCut = 1048576;

// The update number of the new version file: the leading decimal value of the old file's third
// line (blanks, a sign, digits; 0 without a digit) plus one. False when the result would leave
// 0 to 2147483647: clients read the number as a 32-bit value whose line begins with a digit.
bool NextUpdateNumber(const char* line, int32_t* number) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t{1} << 32) return false;  // far out of range already; no overflow later
  }
  value = (negative ? -value : value) + 1;
  if (value < 0 || value > INT32_MAX) return false;
  *number = static_cast<int32_t>(value);
  return true;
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

bool BuildRelease(const ReleaseInputs& inputs, std::u16string* errors) {
  errors->clear();
  const ReleaseFolders folders{inputs.source, inputs.target, inputs.tag};

  FileList list;
  list.no_old_list = inputs.old_hashes.empty();
  std::vector<HashListEntry> old_list;
  std::string list_error;
  // The lines before a syntax error are not used either: the build stops here.
  if (!ReadHashList(inputs.old_hashes, &old_list, &list_error)) {
    *errors = WidenBytes(list_error);
    return false;
  }
  // An old name becomes a path below the source folder and an entry of the new archives: one
  // that the clients' unpacking refuses could read a file outside the tree, or publish an archive
  // that no client installs. Judge them all before the first file is read.
  for (const HashListEntry& old : old_list) {
    if (!IsPublishableName(old.name)) {
      *errors = u"File Error: old_hashes '" + MessagePath(inputs.old_hashes) +
                u"' holds a file name that cannot be published '" + MessagePath(old.name) + u"'";
      return false;
    }
  }
  for (const HashListEntry& old : old_list) {
    const std::string path = folders.source + old.name;
    const std::string hash = hashToHex(installedFormHash(old.name, path));
    if (hash.size() > 1) addFileEntry(old.name, &list, hash, hash != old.hash, fileSize(path));
  }
  if (!walkSourceTree(folders.source, std::string(), &list, errors)) return false;
  for (const FileEntry& entry : list.entries) {
    if (!IsPublishableName(entry.name)) {
      *errors = u"File Error: source file name cannot be published '" +
                MessagePath(folders.source + entry.name) + u"'";
      return false;
    }
  }

  std::vector<HashListEntry> new_list;
  new_list.reserve(list.entries.size());
  for (const FileEntry& entry : list.entries)
    new_list.push_back(HashListEntry{entry.hash, entry.name});
  if (!WriteHashList(inputs.new_hashes, new_list)) {
    *errors =
        u"File Error: Could not write to new_hashes '" + MessagePath(inputs.new_hashes) + u"'";
    return false;
  }

  platform::File version = platform::File::Open(inputs.new_version, "wb");
  if (!version.is_open()) {
    *errors =
        u"File Error: Could not write to new_version '" + MessagePath(inputs.new_version) + u"'";
    return false;
  }
  // The head is assembled first, so that a fault in the old file leaves the new one empty.
  std::string head;
  {
    platform::File old = platform::File::Open(inputs.old_version, "rb");
    if (!old.is_open()) {
      version.Close();
      *errors =
          u"File Error: Could not read old_version '" + MessagePath(inputs.old_version) + u"'";
      return false;
    }
    char line[1024];
    for (int i = 0; i < 2; ++i) {
      if (std::fgets(line, sizeof(line), old.get()) != nullptr) head += line;
    }
    if (list.no_old_list) {
      head += "0\r\n\r\n\r\n";
    } else {
      if (std::fgets(line, sizeof(line), old.get()) != nullptr) {
        int32_t number = 0;
        if (!NextUpdateNumber(line, &number)) {
          version.Close();
          *errors = u"File Error: update number in old_version '" +
                    MessagePath(inputs.old_version) +
                    u"' does not fit: the new number must lie between 0 and 2147483647";
          return false;
        }
        head += std::to_string(number) + "\r\n";
      }
      head += std::string(LastPathComponent(inputs.old_version)) + ".bin\r\n\r\n";
    }
  }
  std::fputs(head.c_str(), version.get());

  // The compressed sizes that cut the install archives are measured ahead, one file per core in
  // list order, while the patch and the earlier install archives are being compressed; each is
  // taken on its turn, so messages and sums are those of measuring it right then (a failure
  // leaves its message and counts 0).
  struct Measure {
    uint32_t size = 0;
    std::u16string error;
  };
  std::vector<Measure> measures(list.entries.size());
  BackgroundWork measuring(list.entries.size(), inputs.workers, [&](size_t i) {
    const FileEntry& entry = list.entries[i];
    if (!entry.changed) {
      measures[i].size = compressedSize(folders.source, entry.name, &measures[i].error, 1);
    }
  });

  const std::string& url = inputs.url;
  PacketSet set;
  for (const FileEntry& entry : list.entries) {
    if (entry.changed) set.Add(entry);
  }
  uint32_t last_size =
      writePacketArchive(folders, "patch.oxa", set.entries, errors, inputs.workers);
  writePacketBlock(version.get(), set.hash, url, folders.tag, "patch.oxa", last_size, set.entries);

  set.Clear();
  int number = 1;
  uint64_t sum = 0;
  auto write_install = [&]() {
    const std::string name = "install_" + std::to_string(number) + ".oxa";
    last_size = writePacketArchive(folders, name, set.entries, errors, inputs.workers);
    writePacketBlock(version.get(), set.hash, url, folders.tag, name, last_size, set.entries);
    set.Clear();
    ++number;
    sum = 0;
  };
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const FileEntry& entry = list.entries[i];
    if (last_size == 0) break;
    if (entry.changed) continue;
    set.Add(entry);
    measuring.WaitFor(i);
    if (!measures[i].error.empty()) *errors = measures[i].error;
    sum += measures[i].size;
    if (sum >= kInstallArchiveCut) write_install();
  }
  if (!set.entries.empty()) write_install();
  version.Close();

  std::u16string line = u"versionhash " + WidenBytes(inputs.new_version) + u" " +
                        WidenBytes(versionHashFile(inputs.new_version)) + u"\n";
  if (line.size() > 1023) line.resize(1023);
  UpdaterLogW(line.back() == u'\n' ? line.substr(0, line.size() - 1) : line);
  if (inputs.print_version_hash) {
    // The publisher's scripts read this line as UTF-16 (little-endian, no byte-order mark).
    std::string units;
    AppendUtf16Le(line, &units);
    platform::WriteStdout(units);
  }
  return errors->empty();
}

bool InstallLocalArchive(const std::string& archive_name, std::u16string* errors) {
  if (archive_name.empty()) return true;
  std::u16string message;
  if (fileSize(archive_name) != 0) {
    std::string archive;
    if (platform::ReadWholeFile(archive_name, &archive) &&
        unpackArchive(&archive, archive_name, &message)) {
      return true;
    }
  }
  *errors += message + u"\nArchive: " + WidenBytes(archive_name);
  return false;
}
