/*
 * Splits a command text into entries and answers lookups over them. The constructor tokenizes once
 * and builds three parallel records: the entries (entry 0 copies the first token), a consumed flag
 * per entry and the count. FindOption and ValueOf locate an unconsumed "-name" entry and the entry
 * after it. GetString, GetFlag and GetFileName build on them and mark what they used as consumed,
 * so later lookups skip it. Each failure sets last_error_, and a success leaves it as it was.
 */
#include "app/command_line.h"

#include <cstring>
#include <string>

CommandLine::CommandLine(const char* text) {
  // With no text, count_ stays 0, so every loop over entries 1..count_-1 runs zero times and each
  // lookup fails.
  if (text == nullptr || *text == '\0') return;
  has_text_ = true;
  text_ = String(text);
  // NextToken writes into the buffer it scans, so it works on a mutable copy of the text.
  std::string work(text);
  std::vector<String> found;
  char* cursor = nullptr;
  for (char* token = NextToken(&work[0], " \t\r\n", &cursor); token != nullptr;
       token = NextToken(nullptr, " \t\r\n", &cursor)) {
    found.emplace_back(token);
  }
  // One more than the tokens for entry 0: "prog -a 1" has 3 tokens and gives count_ 4.
  count_ = static_cast<int32_t>(found.size()) + 1;
  tokens_ = TArray<String>(count_, 1);
  // A text of only delimiters has no tokens: count_ is 1 and entry 0 is an empty string.
  tokens_.Append(found.empty() ? String() : found[0]);
  for (String& token : found) tokens_.Append(std::move(token));
  consumed_.assign(static_cast<size_t>(count_), false);
}

int32_t CommandLine::FindOption(const char* name) {
  for (int32_t i = 1; i < count_; ++i) {
    const String& entry = tokens_[i];
    if (consumed_[i] || entry.text()[0] != '-') continue;
    if (std::strcmp(entry.text() + 1, name) == 0) return i;
  }
  last_error_ = "option not found";
  return 0;
}

int32_t CommandLine::ValueOf(int32_t option) {
  int32_t value = option + 1;
  // A following entry that starts with '-' is never taken as a value, so "-x -y" leaves -x without
  // one, and a negative number cannot be a value either.
  if (value >= count_ || consumed_[value] || tokens_[value].text()[0] == '-') {
    last_error_ = "option requires an argument";
    return 0;
  }
  return value;
}

int32_t CommandLine::GetString(const char* name, String* value) {
  int32_t option = FindOption(name);
  if (option == 0) return 0;
  int32_t found = ValueOf(option);
  if (found == 0) return 0;
  *value = tokens_[found];
  consumed_[option] = true;
  consumed_[found] = true;
  return option;
}

int32_t CommandLine::GetFlag(const char* name, bool* on) {
  *on = false;
  int32_t option = FindOption(name);
  if (option == 0) return 0;
  int32_t found = ValueOf(option);
  if (found == 0) return 0;
  // Only the option entry is consumed, so the value token stays visible to GetFileName.
  consumed_[option] = true;
  *on = std::strcmp(tokens_[found].text(), "0") != 0;
  return option;
}

// Skips every option entry, including one whose value was already taken, and returns the first
// unconsumed plain token.
int32_t CommandLine::GetFileName(String* value) {
  for (int32_t i = 1; i < count_; ++i) {
    if (consumed_[i] || tokens_[i].text()[0] == '-') continue;
    *value = tokens_[i];
    consumed_[i] = true;
    return i;
  }
  last_error_ = "filename not found";
  return 0;
}
