#include "formats/hash_list.h"

#include "core/tokenizer.h"
#include "platform/files.h"

bool WriteHashList(const std::string& path, const std::vector<HashListEntry>& entries) {
  std::string text;
  for (const HashListEntry& entry : entries) {
    text += entry.hash;
    text += ' ';
    text += entry.name;
    text += "\r\n";
  }
  return platform::WriteWholeFile(path, text);
}

bool ReadHashList(const std::string& path, std::vector<HashListEntry>* entries,
                  std::string* error) {
  entries->clear();
  platform::File file = platform::File::Open(path, "rb");
  if (!file.is_open()) return true;
  char line[2048];
  for (int number = 1; std::fgets(line, sizeof(line), file.get()) != nullptr; ++number) {
    static const char kSeparators[] = " \r\n";
    char* cursor = nullptr;
    const char* hash = NextToken(line, kSeparators, &cursor);
    if (hash == nullptr) {
      *error = "Syntax Error: no hash found in old_hashes '" + path + "' at line " +
               std::to_string(number);
      return false;
    }
    const char* name = NextToken(nullptr, kSeparators, &cursor);
    if (name == nullptr) {
      *error = "Syntax Error: no filename found in old_hashes '" + path + "' at line " +
               std::to_string(number);
      return false;
    }
    entries->push_back(HashListEntry{hash, name});
  }
  return true;
}
