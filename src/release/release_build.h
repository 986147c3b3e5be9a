#ifndef UPDATER_RELEASE_RELEASE_BUILD_H_
#define UPDATER_RELEASE_RELEASE_BUILD_H_

// The publishing tasks "release" and "install". They take their inputs as parameters and leave
// their failures in the caller's error text; the update run's wrappers (app/publishing.h) fill
// them from the options. Main thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/sha256.h"
#include "release/packet_building.h"

// What a release build reads and writes. Paths are used as given.
struct ReleaseInputs {
  std::string old_version;  // previous version file (plain text)
  std::string old_hashes;   // previous hash list; empty: the no-old-list mode
  std::string new_version;  // version file to write
  std::string new_hashes;   // hash list to write
  std::string source;       // folders, each ending in a separator
  std::string target;
  std::string tag;  // release tag, prefix of every archive name
  std::string url;  // where the archives will be published
  // The version-hash line also goes to standard output (as UTF-16): the publisher's scripts read
  // it there when the program runs in window mode.
  bool print_version_hash = false;
  // Threads that compress (0: one per core). The archives do not depend on it.
  unsigned workers = 0;
};

// Builds a release: the new hash list, the patch archive, the install archives (cut at 1 MiB of
// summed compressed sizes) and the new version file naming them. Starts by emptying `errors`;
// afterwards it holds the last failure's text, and the result is true when it is empty. These
// stop the build before anything is written: a syntax error in the old hash list, a name in it or
// in the source tree that cannot be published (IsPublishableName), a folder of the source tree
// that cannot be listed. Failing to write the new hash list or version file, or to read the old
// version file, or an update number that would leave 0 to 2147483647, stops it at that point (the
// new version file then stays empty). Failed archives do not stop it. Writes the
// "versionhash <new_version> <hash>" line to "updater.log" (and to standard output, see above).
bool BuildRelease(const ReleaseInputs& inputs, std::u16string* errors);

// Installs the packet archive at `archive` into the working folder, unscrambled with `archive`
// exactly as given (so it unpacks only under its published name). An empty name does nothing.
// On failure appends the unpacking's message (if any), "\nArchive: " and the name to `errors`
// and returns false.
bool InstallLocalArchive(const std::string& archive, std::u16string* errors);

// Writes one packet block to the version file: "<packet hash> <url>/<tag>_<archive> <size>",
// then each file's name, then an empty line, all ending in CR LF.
void writePacketBlock(std::FILE* version_file, const Sha256Digest& packet_hash,
                      const std::string& url, const std::string& tag,
                      const std::string& archive_name, uint32_t size,
                      const std::vector<const FileEntry*>& entries);

#endif  // UPDATER_RELEASE_RELEASE_BUILD_H_
