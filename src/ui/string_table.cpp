/*
 * Expands the string table definitions into platform tables, each keyed by the 16-bit language id
 * primary | sub << 10 and holding its rows; the vector is built on the first call.
 */
#include "ui/string_table.h"

#include "ui/string_table.def"

#define UPDATER_TABLE_ROW(id, text) platform::StringTableRow{id, #text},
#define UPDATER_TABLE(primary, sub, rows)                                 \
  platform::StringTable{static_cast<uint16_t>((primary) | ((sub) << 10)), \
                        {rows(UPDATER_TABLE_ROW)}},

const std::vector<platform::StringTable>& ProgramStringTables() {
  static const std::vector<platform::StringTable> tables = {UPDATER_STRING_TABLES(UPDATER_TABLE)};
  return tables;
}
