#include "app/command_line.h"

#include <cstring>
#include <string>

char* NextToken(char* text, const char* delimiters, char** cursor) {
  char* p = text != nullptr ? text : *cursor;
  if (p == nullptr) return nullptr;
  auto is_delimiter = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c); };
  while (is_delimiter(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char* start = p;
  bool quoted = *start == '"';
  char* end = start;
  for (; *end != '\0'; ++end) {
    if (is_delimiter(*end) && !(quoted && end[-1] != '"')) break;
  }
  if (quoted && end - start > 1) {
    end[-1] = '\0';
    *cursor = end;
    return start + 1;
  }
  if (*end != '\0') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = end;
  }
  return start;
}

CommandLine::CommandLine(const char* text) {
  if (text == nullptr || *text == '\0') return;
  has_text_ = true;
  text_ = String(text);
  std::string work(text);
  std::vector<String> found;
  char* cursor = nullptr;
  for (char* token = NextToken(&work[0], " \t\r\n", &cursor); token != nullptr;
       token = NextToken(nullptr, " \t\r\n", &cursor)) {
    found.emplace_back(token);
  }
  count_ = static_cast<int32_t>(found.size()) + 1;
  tokens_ = TArray<String>(count_, 1);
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
  consumed_[option] = true;
  *on = std::strcmp(tokens_[found].text(), "0") != 0;
  return option;
}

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
