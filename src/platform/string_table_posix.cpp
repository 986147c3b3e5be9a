// POSIX has no resources: the blocks are built from the rows of the resource script's string
// table, compiled into the program by the layer that owns the texts. The rows hold resource-script
// literals (L"..." with \x escapes of up to four hex digits, adjacent pieces concatenated); they
// are taken here as spelled in the source and decoded the way the resource compiler reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/string_table.h"

namespace platform {
namespace {

std::u16string DecodeLiteral(const char* literal) {
  std::u16string out;
  const char* p = literal;
  while (*p != '\0') {
    if (*p != '"') {  // the L prefix and blanks between pieces
      ++p;
      continue;
    }
    ++p;
    while (*p != '\0' && *p != '"') {
      if (*p == '\\' && p[1] == 'x') {
        p += 2;
        unsigned value = 0;
        for (int digits = 0; digits < 4 && HexDigitValue(*p) >= 0; ++digits, ++p) {
          value = value * 16 + static_cast<unsigned>(HexDigitValue(*p));
        }
        out += static_cast<char16_t>(value);
      } else if (*p == '\\' && p[1] != '\0') {
        char c = p[1];
        out += c == 'n' ? u'\n' : c == 't' ? u'\t' : static_cast<char16_t>(c);
        p += 2;
      } else {
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
        ++p;
      }
    }
    if (*p == '"') ++p;
  }
  return out;
}

const StringTable* FindTable(const std::vector<StringTable>& tables, uint16_t language_id) {
  for (const StringTable& table : tables) {
    if (table.language_id == language_id) return &table;
  }
  return nullptr;
}

}  // namespace

bool LoadStringBlock(uint16_t language_id, uint16_t block,
                     const std::vector<StringTable>& compiled_in,
                     std::vector<std::u16string>* entries) {
  entries->clear();
  if (block != 1) return false;  // the program's ids all lie in block 1
  const StringTable* table = FindTable(compiled_in, language_id);
  if (table == nullptr)
    table = FindTable(compiled_in, language_id & 0x3FF);  // neutral sub-language
  if (table == nullptr) table = FindTable(compiled_in, 0);
  if (table == nullptr) return false;
  entries->assign(16, std::u16string());
  for (const StringTableRow& row : table->rows) {
    if (row.id < 16) (*entries)[row.id] = DecodeLiteral(row.literal);
  }
  return true;
}

}  // namespace platform
