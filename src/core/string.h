#ifndef UPDATER_CORE_STRING_H_
#define UPDATER_CORE_STRING_H_

#include <cstdint>
#include <string_view>

// 8-bit text of the engine: a signed 32-bit length and a heap block of length + 1 bytes that is
// always zero-terminated and never null (the empty text owns a one-byte block). Copies copy the
// bytes; nothing is shared.
class String {
 public:
  String();
  // Copies a zero-terminated text; null gives the empty text.
  String(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
  // Copies exactly `length` bytes; a negative length, or a positive one with null bytes, gives
  // the empty text.
  String(int32_t length, const char* bytes);
  String(const String& other);
  String(String&& other) noexcept;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String();

  int32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* text() const { return text_; }
  char* data() { return text_; }
  std::string_view view() const { return std::string_view(text_, static_cast<size_t>(length_)); }

  String& operator+=(const String& other);
  String& operator+=(const char* text);

  // Copy with A-Z mapped to a-z; every other byte unchanged.
  String ToLower() const;

  friend bool operator==(const String& a, const String& b);
  friend bool operator!=(const String& a, const String& b) { return !(a == b); }

 private:
  void Append(const char* bytes, int32_t count);

  int32_t length_;
  char* text_;
};

String operator+(const String& a, const String& b);

#endif  // UPDATER_CORE_STRING_H_
