/*
 * Checks WriteHashList, ReadHashList and IsHashListName against exact file text. The first test
 * fixes the CR LF layout, the empty file and the missing-file case. The second test gives the
 * reader hand-written lists to check quoting, blank skipping and syntax errors. The third test
 * writes awkward names, reads them back, then confirms that every name IsHashListName refuses
 * makes WriteHashList fail without creating a file.
 */
#include "formats/hash_list.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

TEST(HashList, WriteThenReadRoundTrips) {
  testing_support::TempFolder folder;
  // The second entry uses the "0" hash, which stands for an empty or unreadable file, so the
  // reader must keep a one-character hash as it is.
  const std::vector<HashListEntry> entries = {{std::string(64, 'a'), "data/one.dat"},
                                              {"0", "empty.dat"}};
  ASSERT_TRUE(WriteHashList(folder / "hashes.txt", entries));
  std::string text;
  ASSERT_TRUE(platform::ReadWholeFile(folder / "hashes.txt", &text));
  EXPECT_EQ(text, std::string(64, 'a') + " data/one.dat\r\n0 empty.dat\r\n");

  std::vector<HashListEntry> read;
  std::string error;
  EXPECT_TRUE(ReadHashList(folder / "hashes.txt", &read, &error));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].hash, "0");
  EXPECT_EQ(read[1].name, "empty.dat");

  // No entries gives a zero-byte file. The next call reads a file that was never written, which
  // counts as success with no entries, and `error` stays as it was.
  ASSERT_TRUE(WriteHashList(folder / "none.txt", {}));
  ASSERT_TRUE(platform::ReadWholeFile(folder / "none.txt", &text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(ReadHashList(folder / "missing.txt", &read, &error));
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(error, "");
}

TEST(HashList, QuotedTokensAndSyntaxErrors) {
  testing_support::TempFolder folder;
  struct Case {
    std::string text;
    bool ok;
    std::string error;  // after the path
    size_t entries;
  };
  const std::string path = folder / "old.txt";
  const Case cases[] = {
      {"\"a b\" c.dat extra\r\n  h2   x\r\n", true, "", 2},
      {"h1 one.dat\r\nonlyhash\r\nh3 three.dat\r\n", false,
       "Syntax Error: no filename found in old_hashes '" + path + "' at line 2", 1},
      {"h1 one.dat\n\nh3 three.dat\n", false,
       "Syntax Error: no hash found in old_hashes '" + path + "' at line 2", 1},
      // A 2047-character cut: the rest of the long line is read as line 2.
      {std::string(2047, 'h') + " name\r\n", false,
       "Syntax Error: no filename found in old_hashes '" + path + "' at line 1", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::WriteWholeFile(path, c.text));
    std::vector<HashListEntry> read;
    // Filled beforehand so the error cases show that the message replaces the old text rather than
    // being appended to it.
    std::string error = "earlier text";
    EXPECT_EQ(ReadHashList(path, &read, &error), c.ok);
    EXPECT_EQ(read.size(), c.entries);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
  }
  // The loop checks only counts, so the first case is read again to check that the quotes are gone
  // and the blanks are skipped.
  ASSERT_TRUE(platform::WriteWholeFile(path, cases[0].text));
  std::vector<HashListEntry> read;
  std::string error;
  ASSERT_TRUE(ReadHashList(path, &read, &error));
  EXPECT_EQ(read[0].hash, "a b");
  EXPECT_EQ(read[0].name, "c.dat");
  EXPECT_EQ(read[1].hash, "h2");
  EXPECT_EQ(read[1].name, "x");
}

// Names that a plain "hash name" line would cut come back whole: the writer quotes them.
TEST(HashList, NamesWithBlanksTabsAndQuotesRoundTrip) {
  testing_support::TempFolder folder;
  const std::string hash(64, 'e');
  struct Case {
    std::string name;
    std::string line;  // as written
  } cases[] = {
      {"maps/My Map.dat", hash + " \"maps/My Map.dat\"\r\n"},
      {"tab\there.txt", hash + " \"tab\there.txt\"\r\n"},
      {"\"quoted.txt", hash + " \"\"quoted.txt\"\r\n"},
      {"trailing ", hash + " \"trailing \"\r\n"},
      {"a\"b c\"", hash + " \"a\"b c\"\"\r\n"},
      {"plain/name.dat", hash + " plain/name.dat\r\n"},
      {"end\"", hash + " end\"\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsHashListName(c.name)) << c.name;
    // A second entry follows so the test shows that a quoted name ends at its own line and leaves
    // "after.txt" whole.
    ASSERT_TRUE(WriteHashList(folder / "list.txt", {{hash, c.name}, {"0", "after.txt"}})) << c.name;
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(folder / "list.txt", &text));
    EXPECT_EQ(text, c.line + "0 after.txt\r\n");
    std::vector<HashListEntry> read;
    std::string error;
    ASSERT_TRUE(ReadHashList(folder / "list.txt", &read, &error)) << error;
    ASSERT_EQ(read.size(), 2u) << c.name;
    EXPECT_EQ(read[0].hash, hash);
    EXPECT_EQ(read[0].name, c.name);
    EXPECT_EQ(read[1].name, "after.txt");
  }
  // No line carries these back as they are: the writer refuses them and writes nothing.
  for (const std::string& name :
       {std::string(), std::string("a\" b"), std::string("cr\rname"), std::string("lf\nname"),
        std::string(" leading"), std::string("zero\0name", 9), std::string(2000, 'n')}) {
    // Each name is refused for its own reason: an empty name, a quote before a blank, CR, LF, a
    // leading blank, an embedded zero byte (the length-9 constructor keeps it), and a line longer
    // than the reader's 2047-character limit.
    EXPECT_FALSE(IsHashListName(name)) << name;
    EXPECT_FALSE(WriteHashList(folder / "refused.txt", {{hash, name}})) << name;
    // A refused entry must leave no file at all, not an empty or partial one.
    EXPECT_FALSE(platform::FileExists(folder / "refused.txt"));
  }
}

}  // namespace
