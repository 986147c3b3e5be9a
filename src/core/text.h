#ifndef UPDATER_CORE_TEXT_H_
#define UPDATER_CORE_TEXT_H_

// The text conversions of the system, in one home. 8-bit texts are byte strings; wide texts are
// UTF-16 code units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/string.h"

// Each byte becomes the UTF-16 unit of the same value; at most 511 units are converted. The
// result lives in a buffer of 512 units shared by all calls of the calling thread and stays valid
// until that thread's next call. Null gives the empty text.
const char16_t* Widen(const char* text);

// Each byte becomes the UTF-16 unit of the same value, with no length limit (paths and names in
// messages).
std::u16string WidenBytes(std::string_view text);

// The inverse of WidenBytes: each unit becomes the byte of its low 8 bits.
std::string NarrowUnits(std::u16string_view text);

// True when both texts are equal once ASCII letters are taken without regard to case (other bytes
// must match exactly).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of one hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

// The part of a path after its last '\' or '/' (the whole text when it has neither).
std::string_view LastPathComponent(std::string_view path);

// 8-bit to UTF-16 for log texts and child command lines: bytes below 0x80 stay, the seven German
// letters of Latin-1 (C4 D6 DC DF E4 F6 FC) map to their code points, every other byte becomes
// '?'. False when at least one byte was replaced.
bool AnsiToWide(std::string_view text, std::u16string* out);
// The same rule for one byte (allocates nothing, so a crash handler may use it).
char16_t AnsiUnit(unsigned char byte);

// UTF-8 to UTF-16, forgiving: a broken or out-of-range sequence gives '?', values above U+FFFF
// and surrogate values give '?', an unfinished sequence at the end gives nothing.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8 unit by unit (one, two or three bytes each); every unit in U+D800-U+DFFF
// becomes '?', which makes the result false.
bool Utf16ToUtf8(std::u16string_view text, std::string* out);

// Keeps ASCII letters, digits and - _ . ! ~ * ' ( ); every other byte becomes %XX (upper case).
String UrlEscape(std::string_view text);

// Two lower-case hexadecimal digits per byte.
String HexEncode(const void* data, size_t length);

// Standard Base64 with padding; empty input gives the empty text.
String Base64Encode(const void* data, size_t length);

#endif  // UPDATER_CORE_TEXT_H_
