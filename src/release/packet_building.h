#ifndef UPDATER_RELEASE_PACKET_BUILDING_H_
#define UPDATER_RELEASE_PACKET_BUILDING_H_

// The release tool's work on the source tree: the file list, the walk of the source folder, the
// hash of a file's installed form, compressed sizes, and the writer of one packet archive on
// disk. Failures replace the caller's error text (`error`) with a "File Error: ..." text naming
// the path (bytes widened one to one, cut after 511 characters). Main thread only, except
// compressedSize, which runs on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/sha256.h"

// One file of a release.
struct FileEntry {
  std::string name;      // relative to the source folder, "/" between folders
  std::string hash;      // hashToHex of installedFormHash: 64 hex digits, or "0"
  bool changed = false;  // belongs in the patch
  uint32_t size = 0;     // bytes, taken when the entry was made
};

// The files of a release in the order they were added; names are unique (compared byte for byte).
struct FileList {
  std::vector<FileEntry> entries;
  std::unordered_set<std::string> names;
  // Without an old hash list nothing counts as changed.
  bool no_old_list = false;
};

// Where a release reads and writes: folders end in a separator; archives are written as
// target + tag + "_" + archive name and scrambled with tag + "_" + archive name.
struct ReleaseFolders {
  std::string source;
  std::string target;
  std::string tag;
};

// Size of the opened file, or 0 when it cannot be opened.
uint32_t fileSize(const std::string& path);

// SHA-256 of the file's installed form (scrambled with `name` unless a program or library), or
// nothing for an empty or unreadable file.
std::optional<Sha256Digest> installedFormHash(const std::string& name, const std::string& path);

// Bytes the file source + name takes after bzip2 compression; 0 for an empty file (no message)
// or after a failure (message in `error`). Compresses on up to `workers` threads (0: every core).
uint32_t compressedSize(const std::string& source, const std::string& name, std::u16string* error,
                        unsigned workers = 0);

// Appends an entry unless the list holds that name already. `changed` is the candidate flag,
// ignored in the no-old-list mode.
void addFileEntry(const std::string& name, FileList* list, const std::string& hash, bool changed,
                  uint32_t size);

// Adds every file below source + relative (relative empty: the source folder itself), skipping
// hidden and system items and folders whose name begins with "."; folders are walked as they are
// met. Names join folders with "/". Links to folders (symbolic links, junctions) are not entered,
// so a link cannot lead the walk in a circle or out of the tree; each one skipped is noted in
// "updater.log". A link to a file is listed like the file it leads to. False, with
// "File Error: could not list folder '<path>'" in `error`, as soon as a folder cannot be listed.
bool walkSourceTree(const std::string& source, const std::string& relative, FileList* list,
                    std::u16string* error);

// Writes the packet archive `archive_name` of the entries (in their order) from their source
// files: plain, then compressed, then scrambled, each stage replacing the file. Returns the
// finished archive's size, or 0 after a failure (message in `error`), leaving the last stage
// written on disk. Compresses on up to `workers` threads (0: every core). Names longer than 122
// bytes, and a body above what clients unpack (kMaxArchiveBody), are refused before anything is
// written. A source file whose length no longer matches its entry's size fails the archive (the
// header offsets would not match).
uint32_t writePacketArchive(const ReleaseFolders& folders, const std::string& archive_name,
                            const std::vector<const FileEntry*>& entries, std::u16string* error,
                            unsigned workers = 0);

// True when a release can publish a file of this name: the clients' unpacking accepts it
// (IsSafeArchiveName), a hash list line carries it back unchanged (IsHashListName), and an
// archive header can hold it (kMaxArchiveNameLength). A release checks every name before it
// writes anything.
bool IsPublishableName(std::string_view name);

// Path bytes widened one to one and cut after 511 characters, as in every message here.
std::u16string MessagePath(const std::string& path);

#endif  // UPDATER_RELEASE_PACKET_BUILDING_H_
