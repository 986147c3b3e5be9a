/*
 * Checks the quote-aware tokenizer and CommandLine on top of it: entry layout, failure on empty
 * text, repeated lookups that consume entries, flag values, file names and multi-line
 * configuration text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the text by value because NextToken edits its buffer. The default delimiters are only
// blank and tab, unlike the parser's set, which adds CR and LF.
std::vector<std::string> Tokens(std::string text, const char* delimiters = " \t") {
  std::vector<std::string> tokens;
  char* cursor = nullptr;
  for (char* t = NextToken(&text[0], delimiters, &cursor); t != nullptr;
       t = NextToken(nullptr, delimiters, &cursor)) {
    tokens.emplace_back(t);
  }
  return tokens;
}

using V = std::vector<std::string>;

TEST(NextTokenTest, QuoteAwareSplitting) {
  struct Case {
    std::string text;
    V tokens;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a bb  ccc", {"a", "bb", "ccc"}},
      {"\"C:\\Program Files\\Game\\updater.exe\" -check 1",
       {"C:\\Program Files\\Game\\updater.exe", "-check", "1"}},
      {"\"unterminated quote", {"unterminated quot"}},   // loses its first and last character
      {"\"a\" b", {"a", "b"}},
      {"\"a b\"c d\" e", {"a b\"c d", "e"}},             // only quote + delimiter ends it
      {"\" x", {"\"", "x"}},                             // a lone quote is kept as it is
      {"\"\" y", {"", "y"}},                             // an empty quoted value
      {"-x \"two words\"", {"-x", "two words"}},
  };
  // Streaming the input text labels whichever case fails.
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

// "prog -a 1" has three tokens, so there are four entries, with entries 0 and 1 both "prog".
TEST(CommandLineTest, EntriesRepeatTheFirstTokenAndKeepTheText) {
  CommandLine line("prog -a 1");
  EXPECT_EQ(line.count(), 4);
  EXPECT_EQ(line.entry(0), String("prog"));
  EXPECT_EQ(line.entry(1), String("prog"));
  EXPECT_EQ(line.entry(3), String("1"));
  EXPECT_STREQ(line.text(), "prog -a 1");
  EXPECT_EQ(line.lastError(), nullptr);
}

TEST(CommandLineTest, EmptyTextFailsEveryLookup) {
  // The cast gives both list elements the type const char*, so one loop covers the null text and
  // the empty text.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    CommandLine line(text);
    String value;
    // on starts true, so the check below proves that a failed GetFlag writes false.
    bool on = true;
    EXPECT_EQ(line.count(), 0);
    EXPECT_EQ(line.text(), nullptr);
    EXPECT_EQ(line.GetString("a", &value), 0);
    EXPECT_STREQ(line.lastError(), "option not found");
    EXPECT_EQ(line.GetFlag("a", &on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(line.GetFileName(&value), 0);
    EXPECT_STREQ(line.lastError(), "filename not found");
  }
}

// Entries: prog 1, -command 2, one 3, -x 4, -command 5, "two words" 6, -command 7. The first
// lookup consumes 2 and 3, so the second finds 5.
TEST(CommandLineTest, GetStringFindsOccurrencesInTurn) {
  CommandLine line("prog -command one -x -command \"two words\" -command");
  String value;
  EXPECT_EQ(line.GetString("command", &value), 2);
  EXPECT_EQ(value, String("one"));
  EXPECT_EQ(line.GetString("command", &value), 5);
  EXPECT_EQ(value, String("two words"));
  // The third occurrence has no value: the lookup fails there and tries nothing later.
  EXPECT_EQ(line.GetString("command", &value), 0);
  EXPECT_STREQ(line.lastError(), "option requires an argument");
  // "-x" is followed by an option, so it has no value either.
  EXPECT_EQ(line.GetString("x", &value), 0);
  EXPECT_STREQ(line.lastError(), "option requires an argument");
  EXPECT_EQ(line.GetString("Command", &value), 0);  // names are case-sensitive
  EXPECT_STREQ(line.lastError(), "option not found");
}

TEST(CommandLineTest, FlagValues) {
  struct Case {
    const char* text;
    int32_t index;
    bool on;
    const char* error;
  } cases[] = {
      {"p -check 1", 2, true, nullptr},
      {"p -check yes", 2, true, nullptr},
      {"p -check 0", 2, false, nullptr},
      {"p -check 00", 2, true, nullptr},  // only exactly "0" clears
      {"p -check", 0, false, "option requires an argument"},
      {"p -check -hash x", 0, false, "option requires an argument"},
      {"p -other 1", 0, false, "option not found"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.text);
    // Starting from the opposite of the expected value proves that GetFlag writes on in every
    // case.
    bool on = !c.on;
    EXPECT_EQ(line.GetFlag("check", &on), c.index) << c.text;
    EXPECT_EQ(on, c.on) << c.text;
    if (c.error == nullptr) {
      EXPECT_EQ(line.lastError(), nullptr) << c.text;
    } else {
      EXPECT_STREQ(line.lastError(), c.error) << c.text;
    }
  }
}

// The quoted path is entry 1 and comes back without its quotes. GetString consumes entries 2 and
// 3, so only entry 1 is left for GetFileName.
TEST(CommandLineTest, FileNameIsTheProgramPathWithoutQuotes) {
  CommandLine line("\"C:\\Games\\My Game\\updater.exe\" -language de");
  String value;
  String name;
  EXPECT_EQ(line.GetString("language", &value), 2);
  EXPECT_EQ(line.GetFileName(&name), 1);
  EXPECT_EQ(name, String("C:\\Games\\My Game\\updater.exe"));
  // The program entry is consumed now and the only other tokens belong to the option.
  EXPECT_EQ(line.GetFileName(&name), 0);
  EXPECT_STREQ(line.lastError(), "filename not found");
}

// With no program token, entry 0 is a copy of "-check" and entry 1 is the option itself. The flag
// leaves "1" at entry 2 unconsumed.
TEST(CommandLineTest, AFlagConsumesOnlyItsOptionEntry) {
  CommandLine line("-check 1");
  bool on = false;
  String name;
  EXPECT_EQ(line.GetFlag("check", &on), 1);
  EXPECT_EQ(line.GetFileName(&name), 2);
  EXPECT_EQ(name, String("1"));
}

// CR LF, a lone LF and a doubled blank all act as single separators, so both texts give the same
// entries, entry 0 included.
TEST(CommandLineTest, ConfigurationLinesParseLikeOneLine) {
  CommandLine lines("\"C:\\x y\\updater.exe\"\r\n-language en\r\n-game g\n-edition  e\r\n");
  CommandLine one("\"C:\\x y\\updater.exe\" -language en -game g -edition e");
  ASSERT_EQ(lines.count(), one.count());
  for (int32_t i = 0; i < one.count(); ++i) EXPECT_EQ(lines.entry(i), one.entry(i)) << i;
}

}  // namespace
