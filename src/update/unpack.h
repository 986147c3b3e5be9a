#ifndef UPDATER_UPDATE_UNPACK_H_
#define UPDATER_UPDATE_UNPACK_H_

// Unpacking a packet archive into the installation folder: shared by the downloads and by the
// installation of a local archive. Nothing here knows where the archive came from; failures are
// a false result plus texts appended to the caller's message. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unscrambles `archive` in place with `key` (the archive's published name), decompresses it and
// writes every file it carries in its installed form, at `folder` + the entry's name (`folder`
// empty: the working folder; otherwise it ends in a separator). Every entry is checked before
// anything is written: on "Bad Magic Bytes", "Decompression Error " + code, or "Bad Archive
// Header" (also given for a name that is absolute, has a drive letter or an empty, "." or ".."
// segment) nothing is written. A file that cannot be written appends the localized "fail file
// update" text, "\n" and its name; the files written before it stay written. True when every file
// was written (an archive without files writes nothing and succeeds).
bool unpackArchive(std::string* archive, std::string_view key, std::u16string* message,
                   const std::string& folder = std::string());

// Writes one file of an archive at `folder` + `name`: turns `data` into the installed form in
// place (programs and libraries stay as they are and are made executable), creates the missing
// folders of the name, then creates or truncates the file. True when all `length` bytes were
// written. `name` must already be known to be safe.
bool writeInstalledFile(const std::string& folder, const std::string& name, uint8_t* data,
                        size_t length);

// Creates the missing folders of `path`: the part before every '/' (or '\'), from the left. An
// existing folder is no error; any other failure is shown with ShowError ("CreateDirectory " and
// the folder) and the next folder is tried.
void makeFolders(const std::string& path);

#endif  // UPDATER_UPDATE_UNPACK_H_
