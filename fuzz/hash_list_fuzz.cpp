// The old hash list a release build reads (written by an earlier build, or edited by hand): the
// reader on the file's bytes, then, for a list it took whole, the writer and the reader again,
// which must give back the same entries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/hash_list.h"
#include "fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateFolder();
  fuzz::Check(platform::WriteWholeFile("hashes.txt",
                                       std::string(reinterpret_cast<const char*>(data), size)),
              "list written");
  std::vector<HashListEntry> entries;
  std::string error;
  if (!ReadHashList("hashes.txt", &entries, &error)) {
    fuzz::Check(error.rfind("Syntax Error", 0) == 0, "a refused list says why");
    return 0;
  }
  for (const HashListEntry& entry : entries) {
    // A hash token longer than a digest, or with a blank or a quote, does not come from the
    // writer, and a name the writer refuses is not written back.
    if (!IsHashListName(entry.name) || entry.hash.empty() || entry.hash.size() > 64 ||
        entry.hash.find_first_of(" \t\"\r\n") != std::string::npos) {
      return 0;
    }
  }
  fuzz::Check(WriteHashList("again.txt", entries), "entries the writer takes are written");
  std::vector<HashListEntry> again;
  fuzz::Check(ReadHashList("again.txt", &again, &error), "a written list reads");
  fuzz::Check(again.size() == entries.size(), "as many entries back");
  for (size_t i = 0; i < again.size(); ++i) {
    fuzz::Check(again[i].hash == entries[i].hash && again[i].name == entries[i].name,
                "the same entries back");
  }
  return 0;
}
