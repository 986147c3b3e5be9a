/*
 * Checks both logs byte for byte. Each LogTest runs in its own scratch folder with a fixed clock,
 * so time stamps and archive names are known in advance, and whole files are compared against
 * expectations built with Bytes and kBom. The rotation cases feed an old log, and sometimes an old
 * archive, to StartLogging. They check what is kept, what is archived, and where the next line
 * lands.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

// The fourth and eighth values appear in neither log. UTC prints as "20260307090501" and local
// time as "11/23/26 22:33:44".
platform::CalendarTime FixedClock(bool utc) {
  if (utc) return platform::CalendarTime{2026, 3, 7, 6, 9, 5, 1, 250};
  return platform::CalendarTime{2026, 11, 23, 1, 22, 33, 44, 0};
}

// Units are written little-endian, low byte first, as WriteUnits stores them. No byte-order mark
// is added.
std::string Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

const std::string kBom("\xFF\xFE", 2);

// A missing file gives nullopt, so a test can tell an absent archive from an empty one.
std::optional<std::string> Contents(const std::string& path) {
  std::string data;
  if (!platform::ReadWholeFile(path, &data)) return std::nullopt;
  return data;
}

// Runs each test inside its own scratch folder, since the logs live in the working folder.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::GetWorkingFolder();
    ASSERT_TRUE(platform::SetWorkingFolder(folder_.path()));
    logHooks.clock = FixedClock;
    // The flag is process-wide, so it is reset here; otherwise only the first test that logs would
    // see updater.log emptied.
    logHooks.updater_log_first_line = true;
  }
  void TearDown() override {
    ShutdownLogging();
    logHooks = LogHooks();
    platform::SetWorkingFolder(previous_);
  }

 private:
  TempFolder folder_;
  std::string previous_;
};

TEST_F(LogTest, FirstStartCreatesLogAndLinesFollowInFormat) {
  ASSERT_TRUE(StartLogging());
  EXPECT_EQ(Contents("watchdog.log"), kBom);

  LogInfo("exitcode %i", 3);
  LogDebug("System::Load(%s) file does not exist", "x");  // level 3: above the threshold
  LogError("caf\xE9 f\xFCr %08X", 0xBEEFu);  // 0xE9 has no place in the table, 0xFC has
  LogErrorW(u"WinWatchdogServer: %s %hs %i|%c", u"\u20AC", "gr\xFC\xDF", -7, u'\u00DF');
  std::string expected =
      kBom + Bytes(u"20260307090501||exitcode 3\r\n") +
      Bytes(u"20260307090501||caf? f\u00FCr 0000BEEF\r\n") +
      Bytes(u"20260307090501||WinWatchdogServer: \u20AC gr\u00FC\u00DF -7|\u00DF\r\n");
  EXPECT_EQ(Contents("watchdog.log"), expected);
  EXPECT_EQ(defaultLogCategory.name, String("default"));
  EXPECT_EQ(defaultLogCategory.threshold, 2);
  // The index is 0 because defaultLogCategory registers itself as the only category.
  EXPECT_EQ(defaultLogCategory.index, 0);
  EXPECT_EQ(logCategories.count(), 1);
}

TEST_F(LogTest, LongMessagesAreNotTruncated) {
  ASSERT_TRUE(StartLogging());
  std::string long_text(5000, 'a');
  LogInfo("%s", long_text.c_str());
  EXPECT_EQ(Contents("watchdog.log"),
            kBom + Bytes(u"20260307090501||" + std::u16string(5000, u'a') + u"\r\n"));
}

TEST_F(LogTest, RotationKeepsTheTwoNewestSections) {
  const std::u16string s1 = u"x Starting System 1\r\none\r\n";
  const std::u16string s2 = u"Starting System 2\r\ntwo\r\n";
  const std::u16string s3 = u"Starting System 3\r\n";
  const std::u16string s4 = u"Starting System 4\r\nfour\r\n";
  const std::u16string s5 = u"Starting System 5\r\nfive";  // the last piece has no line end
  const std::u16string bom = u"\uFEFF";
  // A line reaching exactly to the end of a 1023-unit piece, and one whose marker is cut by it.
  const std::u16string fits = std::u16string(1008, u'x') + u"Starting System\n";
  // Here 1015 + 15 = 1030 units, so the 1023-unit piece ends 8 units into the marker; neither
  // piece holds it, and the line stays in s1's section. In fits, 1008 + 15 = 1023, so the piece
  // ends exactly after the marker.
  const std::u16string cut = std::u16string(1015, u'x') + u"Starting System\n";
  struct Case {
    const char* name;
    std::u16string old_log;
    std::optional<std::u16string> old_archive;
    std::u16string kept;  // after the byte-order mark
    std::optional<std::u16string> archive;
  };
  // In the appended case the old archive keeps its own mark and s1 follows with none. With no
  // marker at all, only the byte-order mark is kept.
  const Case cases[] = {
      {"no marker: emptied", bom + u"a line\r\nanother\r\n", std::nullopt, u"", std::nullopt},
      {"text before the first marker is dropped", bom + u"early\r\n" + s1 + s2, std::nullopt,
       s1 + s2, std::nullopt},
      {"three sections, new archive", bom + u"early\r\n" + s1 + s2 + s3, std::nullopt, s2 + s3,
       bom + s1},
      {"three sections, archive appended", bom + s1 + s2 + s3, bom + u"old\r\n", s2 + s3,
       bom + u"old\r\n" + s1},
      {"five sections", bom + s1 + s2 + s3 + s4 + s5, std::nullopt, s4 + s5, bom + s1 + s2 + s3},
      {"marks at piece starts removed", bom + bom + s1 + bom + bom + s2 + bom + u"tail\r\n",
       std::nullopt, s1 + s2 + u"tail\r\n", std::nullopt},
      {"marker at the end of a piece counts", bom + s1 + fits + s2, std::nullopt, fits + s2,
       bom + s1},
      {"marker cut by the piece boundary", bom + s1 + cut + s2, std::nullopt, s1 + cut + s2,
       std::nullopt},
  };
  // Each case starts with no logger and no archive, so a file left by the previous case cannot
  // leak into it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShutdownLogging();
    platform::RemoveFile("20260307.log");
    ASSERT_TRUE(platform::WriteWholeFile("watchdog.log", Bytes(c.old_log)));
    if (c.old_archive) {
      ASSERT_TRUE(platform::WriteWholeFile("20260307.log", Bytes(*c.old_archive)));
    }
    ASSERT_TRUE(StartLogging());
    EXPECT_EQ(Contents("watchdog.log"), kBom + Bytes(c.kept));
    EXPECT_EQ(Contents("20260307.log"),
              c.archive ? std::optional<std::string>(Bytes(*c.archive)) : std::nullopt);
    // The new line must follow the kept text, so the logger's stream must end where the rewrite
    // ended.
    LogInfo("next");
    EXPECT_EQ(Contents("watchdog.log"), kBom + Bytes(c.kept) + Bytes(u"20260307090501||next\r\n"));
  }
}

TEST_F(LogTest, FailedStartLeavesNoLoggerAndKeepsTheLog) {
  // The day's archive cannot be opened: the old log stays as it was.
  const std::string old_log =
      Bytes(u"\uFEFFStarting System 1\r\nStarting System 2\r\nStarting System 3\r\n");
  ASSERT_TRUE(platform::WriteWholeFile("watchdog.log", old_log));
  // A folder with the archive's name makes the archive fail to open after the old log has been
  // read.
  ASSERT_EQ(platform::MakeFolder("20260307.log"), platform::MakeFolderResult::kCreated);
  EXPECT_FALSE(StartLogging());
  // With no logger this line goes to standard error, so watchdog.log stays unchanged.
  LogError("goes to the fallback");
  EXPECT_EQ(Contents("watchdog.log"), old_log);
  platform::RemoveFolder("20260307.log");

  // "watchdog.log" cannot be created at all.
  platform::RemoveFile("watchdog.log");
  // A folder where the log should be means StartLogging cannot create the file.
  ASSERT_EQ(platform::MakeFolder("watchdog.log"), platform::MakeFolderResult::kCreated);
  EXPECT_FALSE(StartLogging());
  LogError("goes to the fallback too");
  platform::RemoveFolder("watchdog.log");
}

TEST_F(LogTest, UpdaterLogIsEmptiedByTheFirstLineAndPrefixedWithLocalTime) {
  ASSERT_TRUE(platform::WriteWholeFile("updater.log", "an earlier process\r\n"));
  UpdaterLog("init");
  UpdaterLog(String(5, "a\0b\nc"));  // the length counts, not the first NUL
  // ß (0xDF) becomes that byte; the euro sign (0x20AC) becomes '?'.
  UpdaterLogW(u"gro\u00DF \u20AC");
  const std::string expected = std::string("11/23/26 22:33:44 init\r\n") + "11/23/26 22:33:44 " +
                               std::string("a\0b\nc", 5) + "\r\n" +
                               "11/23/26 22:33:44 gro\xDF ?\r\n";
  EXPECT_EQ(Contents("updater.log"), expected);
}

TEST(FormatWideTest, ConversionsFollowPrintf) {
  auto format = [](const char16_t* f, ...) {
    va_list args;
    va_start(args, f);
    std::u16string out = FormatWideV(f, args);
    va_end(args);
    return out;
  };
  // %lld reads a long long (-5000000000), %x prints 255 as "ff", and %.2s keeps two units of
  // "xyz".
  EXPECT_EQ(format(u"%5s|%-4s|%.2s|%%|%u|%lld|%x", u"ab", u"c", u"xyz", 7u, -5000000000LL, 255),
            u"   ab|c   |xy|%|7|-5000000000|ff");
  // Each * argument is read before its value. Width 3 pads the one-unit ü with two spaces, and
  // %-*i with 3 and 4 gives "4  ". A null wide text prints "(null)".
  EXPECT_EQ(format(u"%*s|%-*i|%s", 3, u"\u00FC", 3, 4, static_cast<const char16_t*>(nullptr)),
            u"  \u00FC|4  |(null)");
}

}  // namespace
