#ifndef UPDATER_TESTING_REPORT_DECODING_H_
#define UPDATER_TESTING_REPORT_DECODING_H_

// Reading an error report back in tests: the log value's Base64 and bzip2 undone.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/string.h"

namespace testing_support {

// Base64 back to bytes; false on a character outside the alphabet or a bad length.
inline bool Base64Decode(const std::string& text, std::string* out) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      size_t digit = 0;
      if (c == '=') {
        ++pad;
      } else {
        digit = kAlphabet.find(c);
        if (digit == std::string::npos || pad > 0) return false;
      }
      v = (v << 6) | static_cast<uint32_t>(digit);
    }
    out->push_back(static_cast<char>(v >> 16));
    if (pad < 2) out->push_back(static_cast<char>(v >> 8));
    if (pad < 1) out->push_back(static_cast<char>(v));
  }
  return true;
}

// The log value back to the UTF-8 text it carries: Base64, then bzip2.
inline ::testing::AssertionResult DecodeLogValue(const String& value, std::string* text) {
  std::string packed;
  if (!Base64Decode(std::string(value.view()), &packed)) {
    return ::testing::AssertionFailure() << "not Base64: " << value.text();
  }
  std::string plain(1 << 20, '\0');
  unsigned int length = static_cast<unsigned int>(plain.size());
  int result = BZ2_bzBuffToBuffDecompress(&plain[0], &length, &packed[0],
                                          static_cast<unsigned int>(packed.size()), 0, 0);
  if (result != BZ_OK) return ::testing::AssertionFailure() << "bzip2 error " << result;
  plain.resize(length);
  *text = plain;
  return ::testing::AssertionSuccess();
}

inline std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  AppendUtf16Le(text, &bytes);
  return bytes;
}

}  // namespace testing_support

#endif  // UPDATER_TESTING_REPORT_DECODING_H_
