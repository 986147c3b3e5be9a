/*
 * Converts between 8-bit text, UTF-8 and UTF-16, and encodes bytes as URL escapes, hex and Base64.
 * Widening maps each byte to the unit of the same value and narrowing keeps the low byte.
 * Conversions that can lose characters put '?' in their place and report through their return
 * value whether the result is exact. The encoders build a std::string and copy it into a String of
 * the same length.
 */
#include "core/text.h"

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

const char16_t* Widen(const char* text) {
  // The result lives in a per-thread buffer that the next call on the same thread overwrites. At
  // most 511 bytes are copied, so a longer text is cut there and is still zero-terminated.
  thread_local char16_t buffer[512];
  int i = 0;
  if (text != nullptr) {
    for (; i < 511 && text[i] != '\0'; ++i) {
      buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
  }
  buffer[i] = u'\0';
  return buffer;
}

std::u16string WidenBytes(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string NarrowUnits(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  // Units above 0xFF lose their high byte, so 0x0141 becomes 0x41.
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view LastPathComponent(std::string_view path) {
  // Either kind of slash separates, so "dir\\sub/file" gives "file", and a path ending in a
  // separator gives an empty view.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

char16_t AnsiUnit(unsigned char byte) {
  // Bytes below 0x80 map to themselves. In the upper half, only the listed values keep their own
  // value and every other byte becomes '?'.
  if (byte < 0x80) return byte;
  switch (byte) {
    case 0xC4:
    case 0xD6:
    case 0xDC:
    case 0xDF:
    case 0xE4:
    case 0xF6:
    case 0xFC:
      return byte;
    default:
      return u'?';
  }
}

bool AnsiToWide(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  bool exact = true;
  for (char c : text) {
    const char16_t unit = AnsiUnit(static_cast<unsigned char>(c));
    // A '?' that was already in the input does not count as a loss.
    if (unit == u'?' && c != '?') exact = false;
    out->push_back(unit);
  }
  return exact;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  uint32_t value = 0;
  int pending = 0;  // continuation bytes still expected
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (pending > 0) {
      if ((b & 0xC0) == 0x80) {
        // The value is built six bits at a time: for E2 82 AC the lead byte gives 0x2, then (0x2
        // << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        value = (value << 6) | (b & 0x3F);
        if (--pending == 0) {
          // Values above 0xFFFF, which come from four-byte sequences, and surrogate values cannot
          // be a single UTF-16 unit, so they become '?'.
          bool representable = value <= 0xFFFF && (value < 0xD800 || value > 0xDFFF);
          out.push_back(representable ? static_cast<char16_t>(value) : u'?');
        }
      } else {
        // The breaking byte is consumed together with the broken sequence.
        out.push_back(u'?');
        pending = 0;
      }
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
    } else if ((b & 0xE0) == 0xC0) {
      value = b & 0x1F;
      pending = 1;
    } else if ((b & 0xF0) == 0xE0) {
      value = b & 0x0F;
      pending = 2;
    } else if ((b & 0xF8) == 0xF0) {
      value = b & 0x07;
      pending = 3;
    } else {
      // A stray continuation byte or an invalid lead byte becomes one '?'.
      out.push_back(u'?');
    }
  }
  return out;
}

bool Utf16ToUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  bool exact = true;
  for (char16_t u : text) {
    if (u < 0x80) {
      out->push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (u >> 6)));
      out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out->push_back('?');
      exact = false;
    } else {
      out->push_back(static_cast<char>(0xE0 | (u >> 12)));
      out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return exact;
}

String UrlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // Letters, digits and the nine marks below pass through. Every other byte becomes % followed
    // by two capital hex digits, so a space gives %20.
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    switch (b) {
      case '-':
      case '_':
      case '.':
      case '!':
      case '~':
      case '*':
      case '\'':
      case '(':
      case ')':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0x0F]);
    }
  }
  return String(static_cast<int32_t>(out.size()), out.data());
}

String HexEncode(const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kLowerHex[bytes[i] >> 4]);
    out.push_back(kLowerHex[bytes[i] & 0x0F]);
  }
  return String(static_cast<int32_t>(out.size()), out.data());
}

String Base64Encode(const void* data, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes gives four characters: "Man" = 0x4D616E gives the indexes 19,
  // 22, 5 and 46, which spell "TWFu".
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A tail of one byte gives two characters and "==", and a tail of two bytes gives three
  // characters and one "="; the missing bytes count as zero bits.
  if (i < length) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (i + 1 < length) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return String(static_cast<int32_t>(out.size()), out.data());
}
