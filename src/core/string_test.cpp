/*
 * Checks String's guarantees. Every constructor leaves a non-null, zero-terminated block of the
 * expected length, copies and assignments do not share bytes, and a moved-from text is empty but
 * usable. The tests also cover appending a text to itself and comparison by length and exact
 * bytes.
 */
#include "core/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

TEST(StringTest, ConstructionAlwaysOwnsATerminatedBlock) {
  struct Case {
    String value;
    int32_t length;
    const char* text;
  };
  const char with_nul[] = {'a', '\0', 'b'};
  // Each row is a constructor edge case: a null text, a negative length and null bytes with a
  // length all fall back to the empty text.
  Case cases[] = {
      {String(), 0, ""},
      {String(static_cast<const char*>(nullptr)), 0, ""},
      {String("abc"), 3, "abc"},
      {String(2, "abc"), 2, "ab"},
      {String(-1, "abc"), 0, ""},
      {String(3, nullptr), 0, ""},
      {String(0, nullptr), 0, ""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.value.text(), nullptr);
    EXPECT_EQ(c.value.length(), c.length);
    EXPECT_STREQ(c.value.text(), c.text);
    EXPECT_EQ(c.value.text()[c.value.length()], '\0');
  }
  String bytes(3, with_nul);  // embedded zero bytes are kept: the length counts
  EXPECT_EQ(bytes.length(), 3);
  EXPECT_EQ(std::memcmp(bytes.text(), with_nul, 3), 0);
}

TEST(StringTest, CopiesAreIndependentAndMovedFromStaysValid) {
  String a("hello");
  String b(a);
  // Writing through data() on the copy shows that it owns its own block.
  b.data()[0] = 'J';
  EXPECT_STREQ(a.text(), "hello");
  EXPECT_STREQ(b.text(), "Jello");
  a = b;
  b.data()[1] = 'E';
  EXPECT_STREQ(a.text(), "Jello");

  String moved(std::move(a));
  EXPECT_STREQ(moved.text(), "Jello");
  ASSERT_NE(a.text(), nullptr);  // NOLINT(bugprone-use-after-move): the contract under test
  EXPECT_EQ(a.length(), 0);
  a = String("again");
  EXPECT_STREQ(a.text(), "again");
}

TEST(StringTest, AppendConcatenateAndSelfAppend) {
  String s("ab");
  s += String("cd");
  s += "ef";
  s += static_cast<const char*>(nullptr);
  EXPECT_STREQ(s.text(), "abcdef");
  // Self-append doubles the text, which works only because operator+= copies before Append
  // replaces the block.
  s += s;
  EXPECT_STREQ(s.text(), "abcdefabcdef");
  EXPECT_EQ(s.length(), 12);
  String joined = String("x") + String("") + String("yz");
  EXPECT_STREQ(joined.text(), "xyz");
  EXPECT_EQ(joined.length(), 3);
}

TEST(StringTest, EqualityIsByLengthThenBytesAndCaseSensitive) {
  const char a0b[] = {'a', '\0', 'b'};
  EXPECT_EQ(String("abc"), String("abc"));
  EXPECT_NE(String("abc"), String("ABC"));
  EXPECT_NE(String("ab"), String("abc"));
  EXPECT_NE(String(3, a0b), String("a"));
  EXPECT_EQ(String(), String(""));
}

TEST(StringTest, LowerCaseCopyMapsOnlyAsciiCapitals) {
  // ToLower leaves the bytes above 0x7F alone, as well as '@' and '[', which lie just outside A-Z.
  String s("AbZ@[\xC4\xD6-09");
  String lower = s.ToLower();
  EXPECT_STREQ(lower.text(), "abz@[\xC4\xD6-09");
  EXPECT_STREQ(s.text(), "AbZ@[\xC4\xD6-09");
}

}  // namespace
