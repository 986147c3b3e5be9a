#ifndef UPDATER_UPDATE_UNPACK_H_
#define UPDATER_UPDATE_UNPACK_H_

// Unpacking a packet archive into the installation folder: shared by the downloads, by the
// installation of a local archive and by the publisher's tool. Nothing here knows where the
// archive came from; failures are a false result plus texts appended to the caller's message.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/sha256.h"

// Unscrambles `archive` in place with `key` (the archive's published name), decompresses it (a
// body above `max_body` is refused, see ReadPacketArchive) and writes every file it carries in
// its installed form, at `folder` + the entry's name (`folder` empty: the working folder;
// otherwise it ends in a separator). Every entry is checked before anything is written: on
// "Bad Magic Bytes", "Decompression Error " + code, or "Bad Archive Header" (also given for a
// name that IsSafeArchiveName refuses) nothing is written. A file that cannot be written appends
// the localized "fail file update" text, "\n" and its name; the files written before it stay
// written. True when every file was written (an archive without files writes nothing and
// succeeds). Memory: the archive and the decompressed body, nothing more; each file is written
// from its place in the body.
bool unpackArchive(std::string* archive, std::string_view key, std::u16string* message,
                   const std::string& folder = std::string(), size_t max_body = kMaxArchiveBody);

// unpackArchive for a downloaded packet, `archive` being its `size` bytes (unscrambled in place),
// which must be exactly what its version file announced before any of it is written: its entry
// names must be `files` (in any order, each as often), and the XOR of the SHA-256 digests of its
// files' installed forms (an empty file contributes nothing) must be `packet_hash` (64 hex digits,
// any letter case). Otherwise nothing is written and the message gets "Packet check failed: " and
// which of the two did not hold. The texts, their precedence and the writing are unpackArchive's.
// The body is never held whole: it is decompressed window by window and each file's installed
// form goes into a temporary file in a private folder inside `folder` (empty: the working
// folder, else ending in a separator), hashed as it goes; only a packet that passed every check
// is moved into place, file by file in header order ("patch file: <name>" each). A failure
// before that leaves the installation as it was, the private folder removed; one left behind by
// a killed run is removed first. Memory: the archive, a window and the decompressor's state.
bool unpackVerifiedPacket(char* archive, size_t size, std::string_view key,
                          const std::vector<std::string>& files, std::string_view packet_hash,
                          std::u16string* message, const std::string& folder = std::string());

// Name of the private folder (inside the installation folder) that holds a downloaded packet's
// files until the packet has passed its checks.
extern const char kUnpackStagingFolder[];

// The packet hash of an archive's files in their installed form (empty files left out), as the
// release build computes it from the installed files. The files' bytes are left as they were.
Sha256Digest installedFormsHash(PacketArchiveContents* contents);

// The form in which unpacked files are written: the installation's (scrambled unless a program
// or library, programs made executable, each file logged in "updater.log"), or the archive's
// plain bytes for the publisher's inspection (nothing logged).
enum class UnpackedForm { kInstalled, kPlain };

// The first name of `contents` that IsSafeArchiveName refuses, in `refused`; true when there is
// none. The unpacking runs it before writing anything.
bool checkArchiveNames(const PacketArchiveContents& contents, std::string* refused);

// Writes the files of `contents` below `folder` (as unpackArchive) straight from the body: the
// installed form is made in place, so afterwards the body holds the bytes that were written.
// The names must have passed checkArchiveNames. A file that cannot be written appends the
// localized "fail file update" text, "\n" and its name, and ends the writing with false.
bool writeArchiveFiles(PacketArchiveContents* contents, const std::string& folder,
                       UnpackedForm form, std::u16string* message);

// Writes one file of an archive at `folder` + `name`: turns `data` into the installed form in
// place (programs and libraries stay as they are and are made executable), creates the missing
// folders of the name, writes the bytes into a temporary file beside it ("<name>.partial") and
// renames that over the old file, so that an interrupted or failed write leaves the old file
// whole (a run that reads the version file again then fetches the packet anew). True when all
// `length` bytes were written and the file is in place; a failure removes the temporary file.
// `name` must already be known to be safe.
bool writeInstalledFile(const std::string& folder, const std::string& name, uint8_t* data,
                        size_t length);

// Creates the missing folders of `path`: the part before every '/' (or '\'), from the left. An
// existing folder is no error; any other failure is shown with ShowError ("CreateDirectory " and
// the folder) and the next folder is tried.
void makeFolders(const std::string& path);

#endif  // UPDATER_UPDATE_UNPACK_H_
