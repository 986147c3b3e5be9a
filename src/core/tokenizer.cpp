/*
 * Cuts strtok-style tokens out of a writable text in place, removing the quotes of quoted tokens.
 */
#include "core/tokenizer.h"

#include <cstring>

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
  // For "a b" c, the closing quote becomes the terminator, a b is returned, and the cursor rests
  // on the following blank, which the next call skips.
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
