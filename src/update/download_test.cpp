/*
 * Checks the pure helpers with tables of cases, then drives Downloader against loopback servers.
 * Each fixture test resets the shared retry counter, sets zero-length pauses and a disabled system
 * proxy, and restores all of these afterwards. Fetch starts a download, steps its transfer to the
 * end and returns checkDownload's verdict, so on kRetry the test has to Fetch again. The updater
 * log file is read back to see and count what the engine reported.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log.h"
#include "platform/files.h"
#include "testing/net_fixture.h"
#include "ui/texts.h"

namespace {

using testing_support::LoopbackServer;

// "h:/x" gets port 0 because leadingDecimal reads "/x". "h:81x/p?q=1" stops at the 'x' and gets
// 81.
TEST(DownloadAddress, SplitsHostPortAndPath) {
  struct Case {
    const char* address;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"h:8080/dir/file", "h", 8080, "/dir/file"},
      {"h/dir/a:b", "h", 80, "/dir/a:b"},  // a ':' after the first '/' is the path's
      {"h:/x", "h", 0, "/x"},
      {"h:81x/p?q=1", "h", 81, "/p?q=1"},
      {"/only/path", "", 80, "/only/path"},
  };
  for (const Case& c : cases) {
    std::optional<DownloadAddress> a = parseDownloadAddress(c.address);
    ASSERT_TRUE(a.has_value()) << c.address;
    EXPECT_EQ(a->host, c.host) << c.address;
    EXPECT_EQ(a->port, c.port) << c.address;
    EXPECT_EQ(a->path, c.path) << c.address;
  }
  // A port alone is not enough: without a '/' there is no address.
  EXPECT_FALSE(parseDownloadAddress("h:8080").has_value());
}

TEST(DownloadAddress, FieldOf) {
  EXPECT_EQ(fieldOf("a;b;c", ';', 0), "a");
  EXPECT_EQ(fieldOf("a;b;c", ';', 2), "c");
  // Index 3 is beyond the last of three fields; an empty middle field, checked next, also gives
  // empty text.
  EXPECT_EQ(fieldOf("a;b;c", ';', 3), "");
  EXPECT_EQ(fieldOf("a;;c", ';', 1), "");
  EXPECT_EQ(fieldOf("", ';', 0), "");
}

TEST(DownloadAddress, TokenIsLowerCaseHex) {
  const std::string token = makeToken();
  // Each of the three %x conversions prints at least one digit, so three characters is the
  // minimum.
  EXPECT_GE(token.size(), 3u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

// Covers a list matched in any case, http at any position, a missing http entry, a list cut short
// at an empty entry, the 8080 default, an empty port, an empty or absent server text, and a proxy
// that is switched off.
TEST(ProxyText, Rules) {
  struct Case {
    bool enabled;
    std::optional<std::string> server;
    bool use;
    const char* host;
    int32_t port;
  } cases[] = {
      {true, "proxy:3128", true, "proxy", 3128},
      {true, "HTTP=proxy:3128;ftp=other:21", true, "proxy", 3128},
      {true, "ftp=other:21;http=proxy:8", true, "proxy", 8},
      {true, "ftp=other:21", true, "", 0},
      {true, "ftp=other:21;;http=late:1", true, "", 0},  // the list ends at an empty entry
      {true, "proxy", true, "proxy", 8080},
      {true, "proxy:", true, "proxy", 0},
      {true, "", true, "", 0},
      {true, std::nullopt, true, "", 0},
      {false, "proxy:3128", false, "", 0},  // off: the server text is not read
  };
  for (const Case& c : cases) {
    const ProxySettings p = proxySettingsFrom({c.enabled, c.server});
    const std::string name = c.server.value_or("<none>");
    EXPECT_EQ(p.use_proxy, c.use) << name;
    EXPECT_EQ(p.host, c.host) << name;
    EXPECT_EQ(p.port, c.port) << name;
  }
}

TEST(ProxyText, ReadThroughTheHook) {
  downloadHooks.system_proxy = [] {
    return platform::SystemProxySetting{true, std::string("http=p.example:81")};
  };
  const ProxySettings p = readProxySettings();
  // Restored before the checks so the hook cannot leak into later tests whatever the outcome.
  downloadHooks = DownloadHooks();
  EXPECT_TRUE(p.use_proxy);
  EXPECT_EQ(p.host, "p.example");
  EXPECT_EQ(p.port, 81);
}

TEST(DownloadLimit, PacketsGetTheirSizeAndRoomForTheHeader) {
  EXPECT_EQ(packetResponseLimit(1000), 1000 + kHeaderRoom);
  EXPECT_EQ(packetResponseLimit(0), kUnsizedPacketResponseLimit);
  EXPECT_EQ(packetResponseLimit(-5), kUnsizedPacketResponseLimit);
  // A size at the maximum would pass it once header room is added, so the limit is capped at the
  // maximum.
  EXPECT_EQ(packetResponseLimit(net::kMaxResponseBytes), net::kMaxResponseBytes);
}

class DownloadTest : public testing_support::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    logHooks.updater_log_first_line = true;
    resetDownloadRetryCount();
    downloadHooks.retry_pause_ms = 0;
    // A disabled proxy, so the setting of the machine running the tests cannot route requests
    // elsewhere.
    downloadHooks.system_proxy = [] { return platform::SystemProxySetting{}; };
  }
  void TearDown() override {
    downloadHooks = DownloadHooks();
    resetDownloadRetryCount();
    NetTest::TearDown();
  }

  // Starts `address` and steps the transfer until it has finished; then judges it.
  DownloadCheck Fetch(Downloader* downloader, const std::string& address,
                      int32_t limit = net::kDefaultResponseLimit) {
    // A refused start never reaches the network and is reported like a final failure.
    if (downloader->startDownload(address, limit, &message_) == nullptr)
      return DownloadCheck::kFailed;
    net::TransferWatch watch;
    while (!downloader->transfer()->step()) watch.wait(50);
    return downloader->checkDownload(&message_);
  }

  static std::string UpdaterLogText() {
    std::string text;
    platform::ReadWholeFile("updater.log", &text);
    return text;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::u16string message_;
};

TEST_F(DownloadTest, BodyOfAGoodAnswerIsLimitedToWhatArrived) {
  LoopbackServer server(
      LoopbackServer::Respond("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));
  Downloader downloader;
  const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/v/file?abc";
  ASSERT_EQ(Fetch(&downloader, address), DownloadCheck::kReady);
  const char* body = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(downloader.body(&body, &length));
  EXPECT_EQ(std::string(body, length), "only this");
  // The query after the path reaches the server unchanged.
  EXPECT_NE(server.lastRequest().find("GET /v/file?abc HTTP/1.0"), std::string::npos);
  EXPECT_NE(UpdaterLogText().find("download " + address), std::string::npos);
}

// Every refused answer ends the download on its first connection and spends no retry. This covers
// a 404, an HTML page, and a body over a 1000-byte limit, both announced and unannounced.
TEST_F(DownloadTest, RefusedAnswersFailAtOnce) {
  struct Case {
    std::string response;
    std::u16string message_start;
    int32_t limit;
  } cases[] = {
      {"HTTP/1.0 404 Not Found\r\nX-Mark: here\r\n\r\nnot found",
       u"Server did not have the file:\n", net::kDefaultResponseLimit},
      {"HTTP/1.0 200 OK\r\n\r\n<!DOCTYPE html><html></html>", texts[TEXT_NO_DATA],
       net::kDefaultResponseLimit},
      // Announced beyond the limit, and sent beyond it without announcing it.
      {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       u"The download is larger than this file may be:\n", 1000},
      {"HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'),
       u"The download is larger than this file may be:\n", 1000},
  };
  for (const Case& c : cases) {
    LoopbackServer server(LoopbackServer::Respond(c.response));
    Downloader downloader;
    const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/f";
    message_.clear();
    EXPECT_EQ(Fetch(&downloader, address, c.limit), DownloadCheck::kFailed) << c.response;
    EXPECT_EQ(message_.substr(0, c.message_start.size()), c.message_start) << c.response;
    // A single connection shows that no retry was made.
    EXPECT_EQ(server.accepted(), 1) << c.response;
  }
  EXPECT_EQ(downloadRetryCount(), 0);
  const std::string log = UpdaterLogText();
  // The log for the 404 must show its header but not its body.
  EXPECT_NE(log.find("X-Mark: here"), std::string::npos);  // the refused answer's header
  EXPECT_EQ(log.find("not found"), std::string::npos);     // not its body
}

TEST_F(DownloadTest, NotFoundMessageNamesTheAddressAndCode) {
  LoopbackServer server(LoopbackServer::Respond("HTTP/1.0 404 Not Found\r\n\r\n"));
  Downloader downloader;
  const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/gone";
  EXPECT_EQ(Fetch(&downloader, address), DownloadCheck::kFailed);
  EXPECT_EQ(message_, u"Server did not have the file:\n" +
                          std::u16string(address.begin(), address.end()) + u"\nHTTP 404");
}

TEST_F(DownloadTest, AddressWithoutSlashNeverReachesTheNetwork) {
  Downloader downloader;
  // "host:80" has no '/', so startDownload stops with the bad-format message; the missing address
  // after it gets the no-url message.
  EXPECT_EQ(downloader.startDownload(std::string("host:80"), 100, &message_), nullptr);
  EXPECT_EQ(message_, u"Couldn't download URL: bad format.\nhost:80");
  EXPECT_EQ(downloader.startDownload(std::nullopt, 100, &message_), nullptr);
  EXPECT_EQ(message_, u"Couldn't download URL: no url.\n");
  // Neither refused start opened a connection.
  EXPECT_EQ(net::currentConnection, nullptr);
}

// Six retries in the life of the process, shared by every download; the last three go direct
// when a proxy is set.
TEST_F(DownloadTest, SilentServerIsRetriedSixTimesInAllThenOffline) {
  // Trace: the first Downloader's two fetches go through the proxy (counter 0 to 2). The second
  // still starts with the proxy, as 2 < 3. Its first fetch retries with the proxy (3) and its
  // second is the fourth through the proxy. The retry after that switches the proxy off (4), two
  // direct retries follow (5, 6), and the third direct fetch finds the count spent and is offline.
  LoopbackServer server(LoopbackServer::Respond(""));  // closes without an answer
  LoopbackServer proxy(LoopbackServer::Respond(""));
  const uint16_t proxy_port = proxy.port();
  downloadHooks.system_proxy = [proxy_port] {
    return platform::SystemProxySetting{true, "127.0.0.1:" + std::to_string(proxy_port)};
  };
  const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/v";
  {
    Downloader first;
    EXPECT_EQ(Fetch(&first, address), DownloadCheck::kRetry);
    EXPECT_EQ(Fetch(&first, address), DownloadCheck::kRetry);
  }
  Downloader second;  // a later download of the same process
  int attempts = 0;
  DownloadCheck check;
  do {
    check = Fetch(&second, address);
    ++attempts;
  } while (check == DownloadCheck::kRetry && attempts < 10);
  EXPECT_EQ(check, DownloadCheck::kOffline);
  // Five fetches by the second Downloader: four return kRetry and the fifth returns kOffline.
  EXPECT_EQ(attempts, 5);  // 4 more retries, then the attempt that gives up
  EXPECT_EQ(downloadRetryCount(), 6);
  EXPECT_EQ(proxy.accepted(), 4);   // the first attempt and three retries
  EXPECT_EQ(server.accepted(), 3);  // the last three retries
  const std::string log = UpdaterLogText();
  EXPECT_EQ(Count(log, "retry with proxy"), 3);
  EXPECT_EQ(Count(log, "retry without proxy"), 3);
  EXPECT_EQ(Count(log, "offline"), 1);
  // Both Downloaders log the proxy when made, even though the second one ends up going direct.
  EXPECT_EQ(Count(log, "proxy 127.0.0.1:" + std::to_string(proxy_port)), 2);
}

}  // namespace
