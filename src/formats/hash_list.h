#ifndef UPDATER_FORMATS_HASH_LIST_H_
#define UPDATER_FORMATS_HASH_LIST_H_

// The hash list file of a release: one "hash name" line per file, CR LF line ends.

#include <string>
#include <string_view>
#include <vector>

struct HashListEntry {
  std::string hash;  // 64 hex digits, or "0" for an empty or unreadable file
  std::string name;  // relative path, "/" between folders
};

// True when a hash list line can carry `name` so that ReadHashList gives it back exactly: not
// empty, no CR, LF or zero byte, no double quote directly before a blank, no leading blank (the
// opening quote would stand directly before it), and short enough for the reader's
// 2047-character lines.
bool IsHashListName(std::string_view name);

// Writes the entries in order, "%s %s\r\n" each; no entries gives an empty file. A name with a
// blank or a tab, or one that begins with a double quote, is written in double quotes, which the
// reader drops again. False, with nothing written, when a name fails IsHashListName; false too
// when the file could not be created or not every byte was written.
bool WriteHashList(const std::string& path, const std::vector<HashListEntry>& entries);

// Reads an old hash list. A file that cannot be opened yields no entries and no error (true).
// A line with no token, or with a hash but no name, stops the reading: false, `error` receives
// the "Syntax Error: ..." text (replacing what it held) and `entries` the lines before it.
// Lines longer than 2047 characters are cut, their rest being read as the next line.
bool ReadHashList(const std::string& path, std::vector<HashListEntry>* entries, std::string* error);

#endif  // UPDATER_FORMATS_HASH_LIST_H_
