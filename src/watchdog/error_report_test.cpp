/*
 * Tests how the error report address is built. A settings command line becomes query pairs, and a
 * check value is an MD5 hex digest of salt, exit code and installation. The tail of a UTF-16LE
 * game log is attached as a log value that must fit a length limit. The address tests start from
 * SampleInput, compare the fixed head, then decode the log value with DecodeLogValue. The log
 * tests call LogTailValue directly with a room in bytes, using NoisyLines for text that hardly
 * compresses so the fitting must cut.
 */
#include "watchdog/error_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/text.h"
#include "testing/report_decoding.h"

namespace watchdog {
namespace {

using testing_support::DecodeLogValue;
using testing_support::Utf16Le;

// Decoded log values come back as UTF-8, so expected UTF-16 text is converted the same way before
// comparing.
std::string Utf8(const std::u16string& text) {
  std::string out;
  Utf16ToUtf8(text, &out);
  return out;
}

// Lines of pseudo-random letters (they hardly compress), each `line_length` units plus LF.
std::u16string NoisyLines(size_t lines, size_t line_length, uint32_t seed) {
  std::u16string text;
  for (size_t l = 0; l < lines; ++l) {
    for (size_t i = 0; i < line_length; ++i) {
      // A fixed linear congruential step, so the same seed always gives the same text and a
      // failure reproduces.
      seed = seed * 1103515245u + 12345u;
      // The higher bits of the state pick one of the 26 lowercase letters.
      text.push_back(static_cast<char16_t>(u'a' + (seed >> 16) % 26));
    }
    text.push_back(u'\n');
  }
  return text;
}

// The first token, the program, is dropped; each following "-name value" pair becomes
// "&name=value" with both parts percent-escaped, and null or one-token settings give an empty
// query.
TEST(ErrorReportSettingsTest, TokensAfterTheFirstBecomeEscapedPairs) {
  struct Case {
    const char* settings;
    std::string query;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"updater.exe", ""},
      {"updater.exe -bugreport http://host/page?a&b -lang \xE4",
       "&bugreport=http%3A%2F%2Fhost%2Fpage%3Fa%26b&lang=%E4"},
      {"u.exe\t-a 1\r\n-b\t2 -x", "&a=1&b=2&x=-x"},          // an odd last name pairs with itself
      {"u.exe name value --long v", "&name=value&-long=v"},  // one '-' only is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(SettingsToQuery(c.settings).view()), c.query)
        << (c.settings ? c.settings : "(null)");
  }
}

TEST(ErrorReportCheckTest, Md5OfSaltCodeAndInstallation) {
  // RFC 1321's last test input, "1234567890" eight times, cut into the three parts.
  std::string eighty;
  for (int i = 0; i < 8; ++i) eighty += "1234567890";
  // Both calls hash the same 80-character text, because the digest is taken over salt, then the
  // code in decimal, then the installation: 78 characters + "9" + "0", or 79 characters + "0" + ""
  // give one result.
  EXPECT_EQ(std::string(ReportCheckValue(eighty.substr(0, 78), 9, "0").view()),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(std::string(ReportCheckValue(eighty.substr(0, 79), 0, "").view()),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// The installation and language appear twice on purpose: the query pairs come from settings_text,
// while the check value uses installation_id. The log holds non-ASCII units so the UTF-8
// conversion is exercised.
ReportInput SampleInput() {
  ReportInput input;
  input.page = "http://errors.example/errorHandler.aspx?";
  input.exit_code = 1;
  input.version_hash = "0123abcdef";
  input.settings_text = "updater.exe -installation 42 -lang de/at";
  input.installation_id = "42";
  input.salt = "test-salt";
  input.log.opened = true;
  input.log.bytes = Utf16Le(u"started\r\ngr\u00FC\u00DFe\r\n");
  return input;
}

TEST(ErrorReportUrlTest, PartsFollowInOrder) {
  ReportInput input = SampleInput();
  std::string url(ReportUrl(input).view());
  // Expected order: page, exitcode, versionhash, the settings query pairs, r=check value, then
  // log.
  std::string head =
      "http://errors.example/errorHandler.aspx?exitcode=1&versionhash=0123abcdef"
      "&installation=42&lang=de%2Fat&r=" +
      std::string(ReportCheckValue("test-salt", 1, "42").view()) + "&log=";
  ASSERT_EQ(url.substr(0, head.size()), head);
  std::string text;
  ASSERT_TRUE(DecodeLogValue(String(url.substr(head.size()).c_str()), &text));
  EXPECT_EQ(text, Utf8(u"started\r\ngr\u00FC\u00DFe\r\n"));

  // An empty version hash is sent as "unknown", and a negative exit code keeps its sign both in
  // the query and in the check value.
  input.version_hash = "";
  input.exit_code = -1000;
  url = std::string(ReportUrl(input).view());
  head =
      "http://errors.example/errorHandler.aspx?exitcode=-1000&versionhash=unknown"
      "&installation=42&lang=de%2Fat&r=" +
      std::string(ReportCheckValue("test-salt", -1000, "42").view()) + "&log=";
  ASSERT_EQ(url.substr(0, head.size()), head);
  ASSERT_TRUE(DecodeLogValue(String(url.substr(head.size()).c_str()), &text));
  EXPECT_EQ(text, Utf8(u"started\r\ngr\u00FC\u00DFe\r\n"));
}

TEST(ErrorReportUrlTest, UnopenedLogCarriesTheEscapedSystemText) {
  ReportInput input = SampleInput();
  // A default GameLogTail is not opened; its error text then goes out escaped as the log value
  // instead of log content.
  input.log = GameLogTail();
  input.log.error_text = "No such file or directory";
  std::string url(ReportUrl(input).view());
  const std::string tail = "&log=No%20such%20file%20or%20directory";
  ASSERT_GE(url.size(), tail.size());
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
}

TEST(ErrorReportUrlTest, AnAddressThatFillsTheLimitGetsAnEmptyLogValue) {
  ReportInput input = SampleInput();
  // 2000 padding bytes make the address alone exceed kReportUrlLimit.
  input.settings_text = ("updater.exe -pad " + std::string(2000, 'p')).c_str();
  std::string url(ReportUrl(input).view());
  // The address is still returned whole, over the limit, with the log value left empty.
  EXPECT_GT(url.size(), kReportUrlLimit);
  EXPECT_EQ(url.substr(url.size() - 5), "&log=");
}

TEST(ErrorReportUrlTest, ALongLogIsFittedIntoTheLimit) {
  ReportInput input = SampleInput();
  // 250 lines of 61 units give 15250 units, about 30 KB as UTF-16LE.
  std::u16string log = NoisyLines(250, 60, 7);  // ~30 KB, far too much, far too much for a URL
  input.log.bytes = Utf16Le(log);
  std::string url(ReportUrl(input).view());
  EXPECT_LE(url.size(), kReportUrlLimit);
  std::string text;
  ASSERT_TRUE(DecodeLogValue(String(url.substr(url.find("&log=") + 5).c_str()), &text));
  ASSERT_FALSE(text.empty());
  std::string whole = Utf8(log);
  ASSERT_LT(text.size(), whole.size());
  // The attached text must be a true suffix of the log, starting right after an LF.
  EXPECT_EQ(whole.substr(whole.size() - text.size()), text);
  EXPECT_EQ(whole[whole.size() - text.size() - 1], '\n');  // cut at a line start
}

TEST(ErrorReportLogTest, ShortLogIsAttachedWhole) {
  std::u16string log;
  while (log.size() < 50) log += u"ab\u00E4\n";  // 100 bytes, a partial-looking start kept
  log.resize(50);
  std::string text;
  ASSERT_TRUE(DecodeLogValue(LogTailValue(Utf16Le(log), true, 1000), &text));
  EXPECT_EQ(text, Utf8(log));
}

TEST(ErrorReportLogTest, TailOfALongFileStartsAfterItsFirstLf) {
  std::u16string file;
  // Each line is 12 units, 24 bytes, so 3000 lines give 72000 bytes, more than kLogTailBytes.
  for (int i = 0; i < 3000; ++i) file += u"frame " + std::u16string(1, u'0' + i % 10) + u" ok\r\n";
  std::string bytes = Utf16Le(file);
  ASSERT_GT(bytes.size(), kLogTailBytes);
  std::string tail = bytes.substr(bytes.size() - kLogTailBytes);
  std::u16string tail_units = file.substr(file.size() - kLogTailBytes / 2);
  // With from_start false the tail starts inside the file, so everything up to and including its
  // first LF is a partial line and is dropped.
  std::u16string expected = tail_units.substr(tail_units.find(u'\n') + 1);
  std::string text;
  ASSERT_TRUE(DecodeLogValue(LogTailValue(tail, false, 1800), &text));
  EXPECT_EQ(text, Utf8(expected));
}

TEST(ErrorReportLogTest, OverlongTextIsCutInProportionAtALineStart) {
  // 60 lines of 41 units give 2460 bytes of UTF-8 against a room of 600.
  std::u16string log = NoisyLines(60, 40, 3);
  const size_t available = 600;
  String value = LogTailValue(Utf16Le(log), true, available);
  std::string whole = Utf8(log);  // needs about three times the room
  EXPECT_LE(static_cast<size_t>(value.length()), available);
  std::string text;
  ASSERT_TRUE(DecodeLogValue(value, &text));
  ASSERT_GT(text.size(), 0u);
  EXPECT_EQ(whole.substr(whole.size() - text.size()), text);
  EXPECT_EQ(whole[whole.size() - text.size() - 1], '\n');
  // The cut is proportional to the room, so well under 40% of the text survives.
  EXPECT_LT(text.size(), whole.size() * 4 / 10);
}

// Each failing case gives a fixed word instead of log data: "error" for no usable text, "bz2error"
// when compression does not fit.
TEST(ErrorReportLogTest, ValuesWithoutUsableText) {
  std::u16string one_line = NoisyLines(1, 3000, 5);
  one_line.pop_back();  // no LF at all
  std::u16string chinese;
  uint32_t seed = 11;
  for (size_t i = 0; i < kLogTailBytes / 2; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Units drawn from 0x4E00 onward fill kLogTailBytes and barely compress.
    chinese.push_back(static_cast<char16_t>(0x4E00 + (seed >> 12) % 0x5000));
  }
  struct Case {
    const char* name;
    std::string tail;
    bool from_start;
    std::string value;
  } cases[] = {
      {"empty", "", true, "error"},
      {"odd byte only", "a", true, "error"},
      {"NUL first", Utf16Le(std::u16string(u"\0abc", 4)), true, "error"},
      {"no LF to cut at", Utf16Le(one_line), true, "error"},
      {"incompressible beyond the buffer", Utf16Le(chinese), true, "bz2error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(LogTailValue(c.tail, c.from_start, 1500).view()), c.value) << c.name;
  }
}

TEST(ErrorReportLogTest, TextEndsAtNulAndPartialFirstLineStaysWithoutLf) {
  std::string text;
  ASSERT_TRUE(DecodeLogValue(
      LogTailValue(Utf16Le(std::u16string(u"a\nbc\0de\n", 8)) + "x", true, 500), &text));
  EXPECT_EQ(text, "a\nbc");
  // A tail read from inside the file with no LF at all is kept whole rather than emptied.
  ASSERT_TRUE(DecodeLogValue(LogTailValue(Utf16Le(u"no break here"), false, 500), &text));
  EXPECT_EQ(text, "no break here");
}

TEST(ErrorReportLogTest, TinyShareOfALogEndingInLfLeavesAnEmptyStream) {
  std::u16string log = NoisyLines(1, 3000, 9);  // one long line ending in LF
  // Room 60 leaves a share too small to reach past the single line's start, so the value is an
  // empty but valid stream; "unset" proves decoding overwrote the text.
  String value = LogTailValue(Utf16Le(log), true, 60);
  std::string text = "unset";
  ASSERT_TRUE(DecodeLogValue(value, &text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace watchdog
