/*
 * Tests ReportClientExit with a hook that records each address instead of opening a browser. The
 * fixture fixes the page, the log name and the settings text, Head rebuilds the expected address
 * up to the log value, and the log value is decoded and compared with the game log's tail.
 */
#include "app/error_reporting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_run_fixture.h"
#include "build_settings.h"
#include "core/bytes.h"
#include "core/text.h"
#include "formats/md5.h"
#include "log/log.h"
#include "platform/files.h"
#include "testing/report_decoding.h"

namespace app_testing {
namespace {

// A function-local static, because RecordUrl must be a plain function pointer and cannot capture
// anything.
std::vector<std::string>& OpenedUrls() {
  static std::vector<std::string> urls;
  return urls;
}
bool RecordUrl(const std::string& url, std::string*) {
  OpenedUrls().push_back(url);
  return true;
}

class ErrorReportingTest : public UpdateRunTest {
 protected:
  // The report source is set directly rather than through CaptureErrorReportSource. TearDown
  // restores the hook and the defaults so that later tests see the build's page.
  void SetUp() override {
    UpdateRunTest::SetUp();
    OpenedUrls().clear();
    errorReportHooks.open = RecordUrl;
    errorReportSource.page = String("http://errors.example/errorHandler.aspx?");
    errorReportSource.game_log = String("game.log");
    // -x stands last with no value, and the expected head below lists it as "x=-x".
    errorReportSource.settings_text =
        String("updater.exe -game dice -installation 0a1b2c -execute game.exe -x");
  }
  void TearDown() override {
    errorReportHooks = ErrorReportHooks();
    ResetErrorReportSource();
    UpdateRunTest::TearDown();
  }
  // The r parameter is the MD5 hex of the build's salt, the exit code in decimal and the
  // installation id. For code 1 the hashed text is the salt, then "1", then "0a1b2c".
  static std::string Head(int32_t code, const std::string& hash) {
    std::string salted = std::string(settings::kErrorReportSalt) + std::to_string(code) + "0a1b2c";
    uint8_t digest[16];
    md5Buffer(salted.data(), salted.size(), digest);
    return "http://errors.example/errorHandler.aspx?exitcode=" + std::to_string(code) +
           "&versionhash=" + hash +
           "&game=dice&installation=0a1b2c&execute=game.exe&x=-x&r=" + Md5ToHex(digest) + "&log=";
  }
  // The one address opened, its head checked, its log value decoded.
  static void ExpectReport(int32_t code, const std::string& hash, std::string* log_text) {
    // Exactly one address must be opened per report; ASSERT stops the test before indexing an
    // empty list.
    ASSERT_EQ(OpenedUrls().size(), 1u);
    const std::string& url = OpenedUrls()[0];
    std::string head = Head(code, hash);
    ASSERT_EQ(url.substr(0, head.size()), head);
    ASSERT_TRUE(testing_support::DecodeLogValue(String(url.substr(head.size()).c_str()), log_text));
  }
};

// The short log has a non-ASCII character to exercise UTF-16 to UTF-8 conversion. The long one
// grows to at least 20000 UTF-16 units, which is over 40000 bytes, past the 32768-byte tail.
TEST_F(ErrorReportingTest, ReportsTheExitWithTheGameLogsTail) {
  // A short log travels whole; a long one from the first line break of its last 32 768 bytes.
  std::u16string short_log = u"started\nwei\u00DF\n";
  std::u16string long_log;
  for (int i = 0; long_log.size() < 20000; ++i) {
    long_log += u"line " + std::u16string(Widen(std::to_string(i).c_str())) + u"\n";
  }
  struct Case {
    const char* name;
    std::u16string log;
    int32_t code;
    const char* hash;
  } cases[] = {{"short", short_log, 1, "0123abcd"}, {"long", long_log, 7, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedUrls().clear();
    std::string bytes;
    AppendUtf16Le(c.log, &bytes);
    ASSERT_TRUE(platform::WriteWholeFile("game.log", bytes));
    ReportClientExit(c.code, String(c.hash));
    std::string text;
    // An empty version hash is expected to travel as "unknown".
    ExpectReport(c.code, *c.hash ? c.hash : "unknown", &text);
    std::string expected;
    // The expected text is the whole log when it fits in 32768 bytes. Otherwise it is the last
    // 32768 bytes read as UTF-16LE pairs, starting after their first line break.
    if (bytes.size() <= 32768) {
      Utf16ToUtf8(c.log, &expected);
    } else {
      std::string tail = bytes.substr(bytes.size() - 32768);
      std::u16string units;
      // The tail length is even, so every byte falls into one little-endian pair.
      for (size_t i = 0; i + 1 < tail.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(tail[i]) |
                                              static_cast<uint8_t>(tail[i + 1]) << 8));
      }
      Utf16ToUtf8(units.substr(units.find(u'\n') + 1), &expected);
    }
    // The whole tail may not fit the address: what travels is its end, cut at a line start.
    ASSERT_FALSE(text.empty());
    // What travels must be a suffix of the expected text, starting at its beginning or just after
    // a line feed, and the whole address must stay within 2048 characters.
    EXPECT_EQ(expected.substr(expected.size() - text.size()), text);
    EXPECT_TRUE(text.size() == expected.size() ||
                expected[expected.size() - text.size() - 1] == '\n');
    EXPECT_LE(OpenedUrls()[0].size(), 2048u);
  }
}

// No game.log is written in this test, so opening it fails and the system's error text becomes the
// log value.
TEST_F(ErrorReportingTest, AMissingLogSendsTheSystemsTextAndLogsIt) {
  StartLogging();
  ReportClientExit(-1000, String());
  ShutdownLogging();
  ASSERT_EQ(OpenedUrls().size(), 1u);
  std::string head = Head(-1000, "unknown");
  const std::string& url = OpenedUrls()[0];
  ASSERT_EQ(url.substr(0, head.size()), head);
  std::string value = url.substr(head.size());
  EXPECT_FALSE(value.empty());
  // Escaped: the system's text has blanks, an address none.
  EXPECT_EQ(value.find(' '), std::string::npos);
  EXPECT_NE(value.find('%'), std::string::npos);
  // The watchdog log is UTF-16LE, so each searched line is encoded the same way before find.
  std::string log = Read("watchdog.log");
  std::string wide_line;
  AppendUtf16Le(u"gamelogfile 'game.log': ", &wide_line);
  EXPECT_NE(log.find(wide_line), std::string::npos);
  std::string code_line;
  AppendUtf16Le(u"exitcode -1000", &code_line);
  EXPECT_NE(log.find(code_line), std::string::npos);
}

TEST_F(ErrorReportingTest, OnlyWebAddressesAreHandedToTheSystem) {
  // The page comes from the options: one that names a file or a program is never opened.
  errorReportHooks = ErrorReportHooks();
  for (const char* page : {"file:///etc/passwd?", "cmd:calc?"}) {
    SCOPED_TRACE(page);
    errorReportSource.page = String(page);
    StartLogging();
    ReportClientExit(3, String());
    ShutdownLogging();
    std::string refused;
    AppendUtf16Le(u"error report not opened: ", &refused);
    EXPECT_NE(Read("watchdog.log").find(refused), std::string::npos);
    // Removing the log between cases makes each search see only that case's run.
    platform::RemoveFile("watchdog.log");
  }
}

}  // namespace
}  // namespace app_testing
