#ifndef UPDATER_PLATFORM_STRING_TABLE_H_
#define UPDATER_PLATFORM_STRING_TABLE_H_

// The string table of the running program. A block n holds the string ids 16 * (n - 1) to
// 16 * n - 1; every entry is a 16-bit count and that many UTF-16 units, without terminator. On
// Windows the blocks are STRINGTABLE resources of the executable module (the test binary links
// the same resources) found with the system's resource lookup. On POSIX they are a table
// compiled into the program from the same text rows, looked up by the same rule the system
// applies: the exact language id, then its primary language with the neutral sub-language, then
// the neutral language 0.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One row of a compiled-in table: the id and the text as the resource script spells it (quotes,
// L prefixes and \x escapes included), decoded the way the resource compiler reads it.
struct StringTableRow {
  uint16_t id;
  const char* literal;
};
struct StringTable {
  uint16_t language_id;
  std::vector<StringTableRow> rows;
};

// Fills `entries` with the 16 entries of block `block` in the language `language_id`, in order
// (an empty entry is an empty text). False when no block serves that language; `entries` is
// then empty. `compiled_in` is the program's own tables, read on POSIX only (Windows reads the
// module's resources, built from the same rows).
bool LoadStringBlock(uint16_t language_id, uint16_t block,
                     const std::vector<StringTable>& compiled_in,
                     std::vector<std::u16string>* entries);

}  // namespace platform

#endif  // UPDATER_PLATFORM_STRING_TABLE_H_
