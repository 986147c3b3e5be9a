#ifndef UPDATER_CORE_TOKENIZER_H_
#define UPDATER_CORE_TOKENIZER_H_

// Quote-aware tokenizer that cuts `text` in place, like strtok: pass the text on the first call
// and null afterwards to continue from `*cursor`. A token that begins with a double quote runs
// until a delimiter that follows a double quote (or the end); its first and last characters are
// dropped when it is longer than one character. Returns null when no token is left.
char* NextToken(char* text, const char* delimiters, char** cursor);

#endif  // UPDATER_CORE_TOKENIZER_H_
