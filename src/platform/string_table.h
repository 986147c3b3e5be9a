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

// Fills `entries` with the 16 entries of block `block` in the language `language_id`, in order
// (an empty entry is an empty text). False when no block serves that language; `entries` is
// then empty.
bool LoadStringBlock(uint16_t language_id, uint16_t block, std::vector<std::u16string>* entries);

}  // namespace platform

#endif  // UPDATER_PLATFORM_STRING_TABLE_H_
