// POSIX has no resources: the blocks are built once from the rows of the resource script's
// string table. The rows hold resource-script literals (L"..." with \x escapes of up to four hex
// digits, adjacent pieces concatenated); they are taken here as spelled in the source and
// decoded the way the resource compiler reads them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/string_table.h"
#include "ui/string_table.def"

namespace platform {
namespace {

struct Row {
  uint16_t id;
  const char* literal;  // the resource-script spelling, quotes and L prefixes included
};

struct Table {
  uint16_t language_id;
  std::vector<Row> rows;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
        for (int digits = 0; digits < 4 && HexValue(*p) >= 0; ++digits, ++p) {
          value = value * 16 + static_cast<unsigned>(HexValue(*p));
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

#define UPDATER_POSIX_ROW(id, text) Row{id, #text},
#define UPDATER_POSIX_TABLE(primary, sub, rows) \
  Table{static_cast<uint16_t>((primary) | ((sub) << 10)), {rows(UPDATER_POSIX_ROW)}},

const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {UPDATER_STRING_TABLES(UPDATER_POSIX_TABLE)};
  return tables;
}

const Table* FindTable(uint16_t language_id) {
  for (const Table& table : Tables()) {
    if (table.language_id == language_id) return &table;
  }
  return nullptr;
}

}  // namespace

bool LoadStringBlock(uint16_t language_id, uint16_t block, std::vector<std::u16string>* entries) {
  entries->clear();
  if (block != 1) return false;  // the program's ids all lie in block 1
  const Table* table = FindTable(language_id);
  if (table == nullptr) table = FindTable(language_id & 0x3FF);  // neutral sub-language
  if (table == nullptr) table = FindTable(0);
  if (table == nullptr) return false;
  entries->assign(16, std::u16string());
  for (const Row& row : table->rows) {
    if (row.id < 16) (*entries)[row.id] = DecodeLiteral(row.literal);
  }
  return true;
}

}  // namespace platform
