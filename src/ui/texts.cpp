/*
 * Owns the text slots and the language id. A static object fills the slots with the key texts
 * during static initialization, and ResetTexts restores them. LoadTextsFor sets languageId and
 * copies string block 1 of that language over the slots.
 */
#include "ui/texts.h"

#include <string>
#include <vector>

#include "platform/string_table.h"
#include "ui/string_table.h"

namespace {

// The order must follow TextSlot.
const char16_t* const kKeyTexts[kTextSlotCount] = {
    u"checking version...", u"new updater", u"play",  u"error",         u"failed temp file",
    u"failed updater",      u"packets",     u"skip",  u"no connection", u"fail down updater",
    u"fail file update",    u"no data",     u"remain"};

void CopyIntoSlot(int slot, const std::u16string& text) {
  size_t n = 0;
  // Copies at most kTextSlotSize - 1 units and always writes the terminator.
  for (; n < text.size() && n + 1 < kTextSlotSize; ++n) texts[slot][n] = text[n];
  texts[slot][n] = u'\0';
}

// Puts the key texts into the slots before main runs.
struct InitialTexts {
  InitialTexts() { ResetTexts(); }
};

}  // namespace

char16_t texts[kTextSlotCount][kTextSlotSize];
uint16_t languageId = 0;
static InitialTexts initial_texts;

void ResetTexts() {
  for (int i = 0; i < kTextSlotCount; ++i) CopyIntoSlot(i, kKeyTexts[i]);
  languageId = 0;
}

bool LoadTextsFor(std::optional<String>* language) {
  static const struct {
    const char* code;
    uint16_t id;
  } kCodes[] = {{"de", 7}, {"en", 9}, {"fr", 12}, {"rm", 0x200}};

  if (!language->has_value() || (*language)->empty()) {
    *language = String("de");
    languageId = 7;
  } else {
    // Codes match in any case; an unknown code leaves languageId as it was, which is 0 after a
    // reset.
    String code = (*language)->ToLower();
    for (const auto& known : kCodes) {
      if (code == String(known.code)) {
        languageId = known.id;
        break;
      }
    }
  }

  std::vector<std::u16string> block;
  if (platform::LoadStringBlock(languageId, 1, ProgramStringTables(), &block)) {
    for (int i = 0; i < kTextSlotCount && i < static_cast<int>(block.size()); ++i) {
      // Entries past the slot count are ignored, and an entry of 100 units or more leaves the
      // slot's previous text in place.
      if (block[i].size() < kTextSlotSize) CopyIntoSlot(i, block[i]);
    }
  }
  return true;
}
