#ifndef UPDATER_RELEASE_RELEASE_BUILD_H_
#define UPDATER_RELEASE_RELEASE_BUILD_H_

// The publishing tasks "release" and "install". Both read runOptions (app/run_options.h) and
// report through releaseErrors (app/update_run.h), which is empty after a success. Main thread
// only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/sha256.h"
#include "release/packet_building.h"

// Builds a release from the options old_version, old_hashes (empty: no old list), new_version,
// new_hashes, source, target, tag and url: the new hash list, the patch archive, the install
// archives (cut at 1 MiB of summed compressed sizes) and the new version file naming them. Starts
// by emptying releaseErrors; afterwards it holds the last failure's text. Writes the
// "versionhash <new_version> <hash>" line to updater.log and, in window mode, to standard output.
void buildRelease();

// Installs the packet archive named by the option "install" into the working folder, unscrambled
// with that name as given. Does nothing without the option. On failure appends the unpacking's
// message (if any), "\nArchive: " and the name to releaseErrors.
void installLocalArchive();

// Writes one packet block to the version file: "<packet hash> <url>/<tag>_<archive> <size>",
// then each file's name, then an empty line, all ending in CR LF.
void writePacketBlock(std::FILE* version_file, const Sha256Digest& packet_hash,
                      const std::string& url, const std::string& tag,
                      const std::string& archive_name, uint32_t size,
                      const std::vector<const FileEntry*>& entries);

#endif  // UPDATER_RELEASE_RELEASE_BUILD_H_
