#ifndef UPDATER_UI_STRING_TABLE_H_
#define UPDATER_UI_STRING_TABLE_H_

#include <vector>

#include "platform/string_table.h"

// The program's string table rows (ui/string_table.def) as the platform's lookup takes them.
// Built once; the POSIX lookup reads them, Windows reads the same rows from its resources.
const std::vector<platform::StringTable>& ProgramStringTables();

#endif  // UPDATER_UI_STRING_TABLE_H_
