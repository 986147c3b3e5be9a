#ifndef UPDATER_UI_TEXTS_H_
#define UPDATER_UI_TEXTS_H_

// The thirteen localized text slots the player sees, and the language chosen for them. Each slot
// holds at most 99 UTF-16 units and a terminator; until LoadTexts runs it holds its English key
// text. Main thread only.

#include <cstdint>
#include <optional>

#include "core/string.h"

constexpr int kTextSlotCount = 13;
constexpr int kTextSlotSize = 100;

// Slot numbers, in the order of the string table ids.
enum TextSlot {
  TEXT_CHECKING_VERSION = 0,
  TEXT_NEW_UPDATER = 1,
  TEXT_PLAY = 2,
  TEXT_ERROR = 3,
  TEXT_FAILED_TEMP_FILE = 4,
  TEXT_FAILED_UPDATER = 5,
  TEXT_PACKETS = 6,
  TEXT_SKIP = 7,
  TEXT_NO_CONNECTION = 8,
  TEXT_FAIL_DOWN_UPDATER = 9,
  TEXT_FAIL_FILE_UPDATE = 10,
  TEXT_NO_DATA = 11,
  TEXT_REMAIN = 12,
};

// The slots, zero-terminated. Read directly by the run, the engine and the window.
extern char16_t texts[kTextSlotCount][kTextSlotSize];
// Windows language id of the texts and of system error messages; 0 (neutral) until LoadTexts.
extern uint16_t languageId;

// Chooses the language from the option value `language` (de, en, fr, rm, any case; a missing or
// empty value becomes "de" and is set so; an unknown code keeps languageId) and overwrites each
// slot with its entry of string block 1 in that language when the block exists and the entry is
// shorter than 100 units. Always true. The run calls it through LoadTexts (app/run_options.h).
bool LoadTextsFor(std::optional<String>* language);

// Puts every slot back to its key text and languageId to 0, as at process start (for tests and a
// second run in one process).
void ResetTexts();

#endif  // UPDATER_UI_TEXTS_H_
