/*
 * Unit tests fix the exact behaviour of the text conversions: byte-value widening and its 511-unit
 * cap, the Latin-1 letter subset, forgiving UTF-8 and UTF-16 conversion, URL escaping, the path
 * and case helpers, and hex and Base64 encoding. The little-endian helpers of core/bytes.h are
 * checked here as well.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.h"

namespace {

TEST(TextTest, WidenKeepsByteValuesAndStopsAt511Units) {
  // \x80 stays U+0080 here, whereas AnsiToWide would turn it into '?'.
  EXPECT_EQ(std::u16string(Widen("A\xFC\xE9\x80z")), u"A\u00FC\u00E9\x80z");
  EXPECT_EQ(std::u16string(Widen(nullptr)), u"");
  std::string long_text(600, 'x');
  // 600 bytes give 511 units because the 512-unit buffer keeps one unit for the terminator that
  // the u16string constructor needs.
  EXPECT_EQ(std::u16string(Widen(long_text.c_str())).size(), 511u);
  // One shared buffer: the next call replaces the previous result.
  const char16_t* first = Widen("first");
  const char16_t* second = Widen("2nd");
  // Equal pointers show that both calls returned the same per-thread buffer.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::u16string(first), u"2nd");
}

TEST(TextTest, AnsiToWideMapsTheGermanLettersAndReplacesTheRest) {
  std::u16string out;
  EXPECT_TRUE(AnsiToWide("Gr\xFC\xDF \xC4\xD6\xDC\xE4\xF6 ok\x7F", &out));
  EXPECT_EQ(out, u"Gr\u00FC\u00DF \u00C4\u00D6\u00DC\u00E4\u00F6 ok\x7F");
  // 0xE9, 0x80 and 0xFF lie outside the seven mapped letters, so each becomes '?' and the call
  // returns false.
  EXPECT_FALSE(AnsiToWide("caf\xE9 \x80\xFF", &out));
  EXPECT_EQ(out, u"caf? ??");
  // The length comes from the string_view, so an embedded zero passes through unchanged.
  EXPECT_TRUE(AnsiToWide(std::string("a\0b", 3), &out));
  EXPECT_EQ(out, std::u16string(u"a\0b", 3));
}

TEST(TextTest, Utf8ToUtf16Cases) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xBC\xC3\x9F", u"\u00FC\u00DF"},  // two-byte sequences
      {"\xE2\x82\xAC", u"\u20AC"},            // three bytes
      {"\xF0\x9F\x98\x80", u"?"},             // above U+FFFF
      {"\xED\xA0\x80", u"?"},                 // a surrogate value
      {"\xC3"
       "A",
       u"?"},  // 'A' breaks the sequence, consumed
      {"\xE2\x82"
       "xy",
       u"?y"},
      {"\x80"
       "a\xBF",
       u"?a?"},  // continuation bytes on their own
      {"\xF8\xFF"
       "b",
       u"??b"},               // bytes that start nothing
      {"ok\xE2\x82", u"ok"},  // unfinished at the end: nothing
      {"", u""},
  };
  // For example, \xE2\x82 followed by xy gives ?y: the x that breaks the sequence is consumed
  // along with it, and the y is kept.
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(TextTest, Utf16ToUtf8Cases) {
  std::string out;
  // U+07FF and U+0800 are the last two-byte value and the first three-byte value.
  EXPECT_TRUE(Utf16ToUtf8(u"a\u00DF\u20AC\u07FF\u0800", &out));
  EXPECT_EQ(out, "a\xC3\x9F\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80");
  EXPECT_FALSE(Utf16ToUtf8(u"x\xD83D\xDE00y", &out));  // a surrogate pair: one '?' per unit
  EXPECT_EQ(out, "x??y");
  EXPECT_TRUE(Utf16ToUtf8(u"", &out));
  EXPECT_EQ(out, "");
}

TEST(TextTest, UrlEscapeKeepsTheUnreservedMarks) {
  EXPECT_STREQ(UrlEscape("aZ09-_.!~*'()").text(), "aZ09-_.!~*'()");
  // The escape character is escaped as well: % becomes %25.
  EXPECT_STREQ(UrlEscape("a b&c=d/e?%+").text(), "a%20b%26c%3Dd%2Fe%3F%25%2B");
  EXPECT_STREQ(UrlEscape("\xFC\x01\x7F").text(), "%FC%01%7F");
  EXPECT_STREQ(UrlEscape("").text(), "");
}

TEST(TextTest, WidenBytesHasNoLimitAndLastPathComponentTakesEitherSeparator) {
  std::string long_text(600, '\xE9');
  EXPECT_EQ(WidenBytes(long_text), std::u16string(600, u'\u00E9'));
  EXPECT_EQ(WidenBytes(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(LastPathComponent("C:\\x/y\\z.txt"), "z.txt");
  EXPECT_EQ(LastPathComponent("plain"), "plain");
  EXPECT_EQ(LastPathComponent("dir/"), "");
  // Narrowing keeps the low byte, so it undoes WidenBytes for every byte value.
  const std::string all_bytes("\x00\x7F\x80\xE9\xFF", 5);
  EXPECT_EQ(NarrowUnits(WidenBytes(all_bytes)), all_bytes);
  EXPECT_EQ(NarrowUnits(u"\u20AC"), std::string("\xAC", 1));
}

TEST(TextTest, CaseAndHexDigits) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("UpDater.EXE", "updater.exe"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("updater.ex", "updater.exe"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC9", "\xE9"));  // only ASCII letters fold
  // '@' and '`' sit just below 'A' and 'a' and differ by the same 0x20, so only a fold limited to
  // the letter ranges tells them apart.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));        // neighbours of the letter ranges
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}};
  for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;
}

TEST(BytesTest, LittleEndianNumbersAndUnits) {
  std::string out;
  PutLe32(&out, 0x12345678u);
  EXPECT_EQ(out, std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(out.data())), 0x12345678u);
  out.clear();
  AppendUtf16Le(u"A\u20AC", &out);
  // Each unit is written low byte first: 'A' gives 41 00 and U+20AC gives AC 20.
  EXPECT_EQ(out, std::string("A\x00\xAC\x20", 4));
}

TEST(TextTest, HexAndBase64) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_STREQ(HexEncode(bytes, 4).text(), "000fa5ff");
  EXPECT_STREQ(HexEncode(bytes, 0).text(), "");
  // RFC 4648 test vectors, and bytes above 0x7F.
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"},
                              {"\xFF\xFE\xFD", "//79"}};
  for (auto& v : vectors) {
    // The length stops at the first zero byte, which none of the inputs contains; a single input
    // byte, as with f, leaves two padding characters.
    EXPECT_STREQ(Base64Encode(v[0], std::char_traits<char>::length(v[0])).text(), v[1]) << v[0];
  }
}

}  // namespace
