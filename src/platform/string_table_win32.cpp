/*
 * Reads one string block from the executable's own STRINGTABLE resources. It looks the block up by
 * number and language, maps it, and walks its count-prefixed UTF-16 entries into exactly 16
 * strings. The compiled-in rows are not read here.
 */
#include <windows.h>

#include "platform/string_table.h"

namespace platform {

bool LoadStringBlock(uint16_t language_id, uint16_t block,
                     const std::vector<StringTable>& /*compiled_in*/,
                     std::vector<std::u16string>* entries) {
  entries->clear();
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(6) /* RT_STRING */,
                                MAKEINTRESOURCEW(block), language_id);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return false;
  const auto* units = static_cast<const uint16_t*>(LockResource(loaded));
  // SizeofResource gives bytes, so halving gives the number of 16-bit units that the walk below
  // may read.
  DWORD size = SizeofResource(module, found) / 2;
  if (units == nullptr) return false;
  DWORD at = 0;
  for (int i = 0; i < 16; ++i) {
    std::u16string entry;
    // Once the units run out, the remaining entries stay empty, so the result still holds 16
    // strings.
    if (at < size) {
      DWORD count = units[at++];
      if (count > size - at) count = size - at;  // a damaged block yields what it holds
      entry.assign(reinterpret_cast<const char16_t*>(units + at), count);
      at += count;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace platform
