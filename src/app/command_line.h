#ifndef UPDATER_APP_COMMAND_LINE_H_
#define UPDATER_APP_COMMAND_LINE_H_

#include <cstdint>
#include <vector>

#include "core/string.h"
#include "core/tarray.h"
#include "core/tokenizer.h"

// One parse of one command text: options are "-name" tokens, each followed by a value token.
// Blank, tab, CR and LF separate tokens, so a configuration text with one option per line parses
// like a command line. A lookup that succeeds marks the entries it used as consumed, so asking
// again for the same name finds its next occurrence.
class CommandLine {
 public:
  // `text` may be null or empty: then there are no entries and every lookup fails.
  explicit CommandLine(const char* text);

  // Index (> 0) of the option found, or 0 with lastError set. `value` receives a copy of the
  // value token.
  int32_t GetString(const char* name, String* value);
  // As GetString, but only the option entry is consumed and `on` is true unless the value is
  // exactly "0". `on` is false whenever the lookup fails.
  int32_t GetFlag(const char* name, bool* on);
  // The first unconsumed entry that is not an option; for a process command line this is the
  // program's own path as invoked.
  int32_t GetFileName(String* value);

  // Number of entries: tokens + 1 (entry 0 repeats the first token), 0 for an empty text.
  int32_t count() const { return count_; }
  // Entry by position, clamped into the valid range.
  const String& entry(int32_t index) const { return tokens_[index]; }
  // The source text as given; null for a null or empty text.
  const char* text() const { return has_text_ ? text_.text() : nullptr; }
  // "option not found", "option requires an argument", "filename not found", or null.
  const char* lastError() const { return last_error_; }

 private:
  // Entry i of the first unconsumed "-name" match, or 0.
  int32_t FindOption(const char* name);
  // The value entry of option entry i, or 0 (with lastError set) when there is none.
  int32_t ValueOf(int32_t option);

  int32_t count_ = 0;
  TArray<String> tokens_;
  bool has_text_ = false;
  String text_;
  std::vector<bool> consumed_;
  const char* last_error_ = nullptr;
};

#endif  // UPDATER_APP_COMMAND_LINE_H_
