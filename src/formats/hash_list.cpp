#include "formats/hash_list.h"

#include <cstring>

#include "core/tokenizer.h"
#include "platform/files.h"

namespace {

// The reader's line buffer: 2047 characters and the terminating zero.
constexpr size_t kLineRoom = 2048;

// Splits one line as the reader does; the tokens point into `line`, which is cut in place.
void SplitLine(char* line, const char** hash, const char** name) {
  static const char kSeparators[] = " \r\n";
  char* cursor = nullptr;
  *hash = NextToken(line, kSeparators, &cursor);
  *name = *hash != nullptr ? NextToken(nullptr, kSeparators, &cursor) : nullptr;
}

// The name as a line carries it: quoted when a blank, a tab or a leading quote would otherwise
// cut it or lose a character.
std::string LineName(std::string_view name) {
  if (name.find_first_of(" \t") == std::string_view::npos && name.substr(0, 1) != "\"") {
    return std::string(name);
  }
  return "\"" + std::string(name) + "\"";
}

}  // namespace

bool IsHashListName(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return false;
  }
  // Try the longest hash text a list holds: the line must come back whole and give the name.
  std::string line = std::string(64, '0') + " " + LineName(name) + "\r\n";
  if (line.size() >= kLineRoom) return false;
  const char* hash = nullptr;
  const char* read_name = nullptr;
  SplitLine(&line[0], &hash, &read_name);
  return read_name != nullptr && read_name == name;
}

bool WriteHashList(const std::string& path, const std::vector<HashListEntry>& entries) {
  std::string text;
  for (const HashListEntry& entry : entries) {
    if (!IsHashListName(entry.name)) return false;
    text += entry.hash;
    text += ' ';
    text += LineName(entry.name);
    text += "\r\n";
  }
  return platform::WriteWholeFile(path, text);
}

bool ReadHashList(const std::string& path, std::vector<HashListEntry>* entries,
                  std::string* error) {
  entries->clear();
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) return true;
  char line[kLineRoom];
  for (int number = 1; std::fgets(line, sizeof(line), file.get()) != nullptr; ++number) {
    const char* hash = nullptr;
    const char* name = nullptr;
    SplitLine(line, &hash, &name);
    if (hash == nullptr) {
      *error = "Syntax Error: no hash found in old_hashes '" + path + "' at line " +
               std::to_string(number);
      return false;
    }
    if (name == nullptr) {
      *error = "Syntax Error: no filename found in old_hashes '" + path + "' at line " +
               std::to_string(number);
      return false;
    }
    entries->push_back(HashListEntry{hash, name});
  }
  return true;
}
