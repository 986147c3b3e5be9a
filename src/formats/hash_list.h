#ifndef UPDATER_FORMATS_HASH_LIST_H_
#define UPDATER_FORMATS_HASH_LIST_H_

// The hash list file of a release: one "hash name" line per file, CR LF line ends.

#include <string>
#include <vector>

struct HashListEntry {
  std::string hash;  // 64 hex digits, or "0" for an empty or unreadable file
  std::string name;  // relative path, "/" between folders
};

// Writes the entries in order, "%s %s\r\n" each; no entries gives an empty file. False when the
// file could not be created or not every byte was written.
bool WriteHashList(const std::string& path, const std::vector<HashListEntry>& entries);

// Reads an old hash list. A file that cannot be opened yields no entries and no error (true).
// A line with no token, or with a hash but no name, stops the reading: false, `error` receives
// the "Syntax Error: ..." text (replacing what it held) and `entries` the lines before it.
// Lines longer than 2047 characters are cut, their rest being read as the next line.
bool ReadHashList(const std::string& path, std::vector<HashListEntry>* entries, std::string* error);

#endif  // UPDATER_FORMATS_HASH_LIST_H_
