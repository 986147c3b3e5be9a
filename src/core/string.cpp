/*
 * Implements String's owned, zero-terminated heap block. Every constructor goes through CopyBlock,
 * so even the empty text owns a one-byte block, and each change of length allocates a new block,
 * copies into it, then frees the old one. Moves swap blocks instead of copying, so both objects
 * keep a valid block.
 */
#include "core/string.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

char* CopyBlock(const char* bytes, int32_t length) {
  // Allocates length + 1 bytes: for length 3 that is four bytes with the last set to zero, so a
  // null source with length 0 still yields a terminated block.
  char* block = new char[static_cast<size_t>(length) + 1];
  if (length > 0) std::memcpy(block, bytes, static_cast<size_t>(length));
  block[length] = '\0';
  return block;
}

}  // namespace

String::String() : length_(0), text_(CopyBlock(nullptr, 0)) {}

String::String(const char* text)
    : length_(text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text))),
      text_(CopyBlock(text, length_)) {}

String::String(int32_t length, const char* bytes)
    : length_(length < 0 || (length > 0 && bytes == nullptr) ? 0 : length),
      text_(CopyBlock(bytes, length_)) {}

String::String(const String& other)
    : length_(other.length_), text_(CopyBlock(other.text_, other.length_)) {}

// The moved-from text must still own a block, so it receives a fresh empty one.
String::String(String&& other) noexcept : String() {
  std::swap(length_, other.length_);
  std::swap(text_, other.text_);
}

String& String::operator=(const String& other) {
  if (this != &other) {
    // The new block is made before the old one is freed, so an allocation that throws leaves this
    // text unchanged.
    char* block = CopyBlock(other.text_, other.length_);
    delete[] text_;
    text_ = block;
    length_ = other.length_;
  }
  return *this;
}

// This object's old contents pass to the moved-from one, which frees them when it is destroyed.
String& String::operator=(String&& other) noexcept {
  std::swap(length_, other.length_);
  std::swap(text_, other.text_);
  return *this;
}

String::~String() { delete[] text_; }

void String::Append(const char* bytes, int32_t count) {
  if (count <= 0) return;
  // The sum is checked in 64 bits so it cannot wrap; a text that would pass INT32_MAX aborts the
  // process.
  if (static_cast<int64_t>(length_) + count > INT32_MAX) std::abort();
  int32_t length = length_ + count;
  char* block = new char[static_cast<size_t>(length) + 1];
  std::memcpy(block, text_, static_cast<size_t>(length_));
  std::memcpy(block + length_, bytes, static_cast<size_t>(count));
  block[length] = '\0';
  delete[] text_;
  text_ = block;
  length_ = length;
}

String& String::operator+=(const String& other) {
  // Appending a text to itself must read the old block before it is replaced.
  if (&other == this) {
    String copy(other);
    Append(copy.text_, copy.length_);
  } else {
    Append(other.text_, other.length_);
  }
  return *this;
}

String& String::operator+=(const char* text) {
  if (text != nullptr) Append(text, static_cast<int32_t>(std::strlen(text)));
  return *this;
}

String String::ToLower() const {
  String copy(*this);
  for (int32_t i = 0; i < copy.length_; ++i) {
    char c = copy.text_[i];
    if (c >= 'A' && c <= 'Z') copy.text_[i] = static_cast<char>(c - 'A' + 'a');
  }
  return copy;
}

bool operator==(const String& a, const String& b) {
  // Lengths are compared first, so memcmp never reads past the shorter block, and embedded zero
  // bytes count like any other byte.
  return a.length_ == b.length_ &&
         std::memcmp(a.text_, b.text_, static_cast<size_t>(a.length_)) == 0;
}

String operator+(const String& a, const String& b) {
  String result(a);
  result += b;
  return result;
}
