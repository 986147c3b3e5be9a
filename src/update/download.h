#ifndef UPDATER_UPDATE_DOWNLOAD_H_
#define UPDATER_UPDATE_DOWNLOAD_H_

// The fetching half of the update engine: download addresses, the user's proxy, one running
// download at a time and the judgement of a finished one with its retries. Runs on the thread
// that steps the engine (the transfer's worker does the socket work); retryDownload blocks that
// thread for two short pauses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/transfer.h"
#include "platform/proxy_settings.h"

// A download address: host, optional ':' and port, then the path from the first '/' on (a query
// included), without a scheme. A ':' after the first '/' belongs to the path.
struct DownloadAddress {
  std::string host;
  int32_t port = 80;
  std::string path;
};
// None when the address has no '/'.
std::optional<DownloadAddress> parseDownloadAddress(std::string_view address);

// The n-th field (from 0) of `text` split at `separator`; a field beyond the last is empty.
std::string fieldOf(std::string_view text, char separator, int n);

// A unique lower-case hexadecimal token ("%x%x%x" of the tick count and the two halves of the
// performance counter): it makes every request address unique and prefixes a new updater's name.
std::string makeToken();

struct ProxySettings {
  bool use_proxy = false;
  std::string host;  // empty with use_proxy: the transport goes direct
  int32_t port = 0;
};
// The text rules over the system's setting: a "protocol=address;..." list gives its "http" entry
// (compared in lower case; none: empty host), an address without ':' gets port 8080, otherwise
// the port is the leading decimal value after the first ':'. Off stays off; on without a server
// text is on with an empty host.
ProxySettings proxySettingsFrom(const platform::SystemProxySetting& system);
// proxySettingsFrom over the user's setting (downloadHooks.system_proxy when set).
ProxySettings readProxySettings();

// Response limits (header and body). A version file is a few KiB of text; a packet is its
// announced size plus room for the header; the updater and packets without a size get generous
// caps. A server that sends more ends the download as failed (status 9), not as off line.
constexpr int32_t kVersionFileResponseLimit = 4 << 20;
constexpr int32_t kHeaderRoom = 64 << 10;
constexpr int32_t kUnsizedPacketResponseLimit = 512 << 20;
constexpr int32_t kUpdaterResponseLimit = 64 << 20;
int32_t packetResponseLimit(int32_t announced_size);

// Test seam: a test assigns fields and restores them with downloadHooks = DownloadHooks().
struct DownloadHooks {
  // Each of the two pauses of a retry (around dropping the connection).
  uint32_t retry_pause_ms = 100;
  // Replaces platform::ReadSystemProxySetting when set.
  std::function<platform::SystemProxySetting()> system_proxy;
};
extern DownloadHooks downloadHooks;

// The process-wide retry count: every download of the process draws from the same six retries.
int32_t downloadRetryCount();
// For tests only: a fresh process's count (0).
void resetDownloadRetryCount();

// What a finished download came to.
enum class DownloadCheck {
  kReady,    // a 200 answer with a body: take it
  kRetry,    // a retry has been prepared: start the same download again
  kFailed,   // refused for good (status 9); the message says why
  kOffline,  // retries used up (status 1)
};

class Downloader {
 public:
  // Reads the proxy setting and logs "proxy host:port" when it is used.
  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts a GET of `address` (which becomes the current URL, logged as "download " + address)
  // whose response may have at most `response_limit` bytes; the transfer replaces any running
  // one. None, with the message set, when the address is missing or has no '/' (status 9).
  net::Transfer* startDownload(const std::optional<std::string>& address, int32_t response_limit,
                               std::u16string* message);
  // Judges the transfer after its step reported finished. Sets the message on kFailed and on a
  // retried answer without body; logs the response header of a refused request.
  DownloadCheck checkDownload(std::u16string* message);
  // True when one more attempt may be made (the transfer is then gone and the connection
  // dropped); false, with "offline" logged, when the process's retries are used up. From the
  // fourth attempt of the process on, downloads go direct.
  bool retryDownload();

  net::Transfer* transfer() const { return transfer_.get(); }
  void deleteTransfer() { transfer_.reset(); }
  // The body of a finished transfer: its content length, limited to the bytes received. False
  // when there is none.
  bool body(const char** data, int32_t* length) const;
  // The same body, to be changed in place by its taker (a packet is unscrambled where it lies
  // rather than copied); it stays owned by the transfer and lives until deleteTransfer.
  bool mutableBody(char** data, int32_t* length);
  const std::string& currentUrl() const { return current_url_; }
  int32_t responseLimit() const { return response_limit_; }
  const ProxySettings& proxy() const { return proxy_; }

 private:
  std::unique_ptr<net::Transfer> transfer_;
  std::string current_url_;
  int32_t response_limit_ = net::kDefaultResponseLimit;
  ProxySettings proxy_;
};

#endif  // UPDATER_UPDATE_DOWNLOAD_H_
