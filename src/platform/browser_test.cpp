#include "platform/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/browser_capture.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::BrowserCapture;
using testing_support::TempFolder;

// Only web addresses reach the browser. Every refused one is tried before the accepted ones, and
// the capture must then hold exactly the accepted ones: a refused address that started anything
// would have left its line too.
TEST(BrowserTest, OnlyHttpAndHttpsAddressesStartTheBrowser) {
  TempFolder folder;
  BrowserCapture capture(folder.path());
  ASSERT_TRUE(capture.ok());
  const std::string refused[] = {"file:///etc/passwd",
                                 "cmd:calc",
                                 "javascript:x",
                                 "",
                                 "http",
                                 "https",
                                 " http://lead.example/",
                                 "httpx://example.com/",
                                 "mailto:a@example.com",
                                 "C:\\Windows\\System32\\calc.exe",
                                 std::string("http://a.example/\0calc", 22)};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    std::string error;
    EXPECT_FALSE(platform::OpenInBrowser(url, &error));
    EXPECT_FALSE(error.empty());
  }
  const std::string accepted[] = {"HTTP://ok", "hTtPs://ok.example/x", "http:relative"};
  std::vector<std::string> lines;
  for (size_t i = 0; i < sizeof accepted / sizeof accepted[0]; ++i) {
    std::string error;
    ASSERT_TRUE(platform::OpenInBrowser(accepted[i], &error)) << accepted[i] << ": " << error;
    // One at a time: two capture programs running side by side could append in either order.
    ASSERT_TRUE(capture.WaitForLines(i + 1, &lines)) << accepted[i];
  }
  platform::SleepMs(300);  // a late straggler would show up now
  ASSERT_TRUE(capture.WaitForLines(3, &lines));
#ifdef _WIN32
  // Wine's launcher hands on the canonical form: scheme and host in lower case, "/" for an
  // empty path.
  const std::vector<std::string> expected = {"http://ok/", "https://ok.example/x", "http:relative"};
#else
  const std::vector<std::string> expected(std::begin(accepted), std::end(accepted));
#endif
  EXPECT_EQ(lines, expected);
}

// An error report's address: query marks, escapes and a long tail arrive as they were given.
TEST(BrowserTest, AddressArrivesByteForByte) {
  TempFolder folder;
  BrowserCapture capture(folder.path());
  ASSERT_TRUE(capture.ok());
  std::string url =
      "http://127.0.0.1:8080/errorHandler.aspx?exitcode=-1073741819&versionhash=ab%2Fc%3D&x=a=b"
      "&r=0123456789abcdef&log=";
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; url.size() < 2100; ++i) url += alphabet[(i * 7) % 64];
  url += "==";
  const std::string urls[] = {"https://example.com/a?b=1&c=%41%20x&d=e=f", url};
#ifdef _WIN32
  // Wine's launcher rewrites the address into its canonical form before it hands it on: an
  // escaped character that needs no escape is written plainly (%41 becomes A).
  const std::string expected[] = {"https://example.com/a?b=1&c=A%20x&d=e=f", url};
#else
  const std::string(&expected)[2] = urls;
#endif
  std::vector<std::string> lines;
  for (size_t i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(platform::OpenInBrowser(urls[i], &error)) << error;
    ASSERT_TRUE(capture.WaitForLines(i + 1, &lines));
    EXPECT_EQ(lines[i], expected[i]);
  }
}

}  // namespace
