/*
 * Turns download addresses and the system proxy setting into the parameters of a net::Transfer,
 * runs one transfer per Downloader and sorts the finished result into ready, retry, failed or
 * offline. A caller starts a download, steps the returned transfer until it finishes, then calls
 * checkDownload; on kRetry it starts the same address again. Retries draw from one counter for the
 * whole process: the first three keep the proxy, later ones go direct, and after six the check
 * reports offline. Downloaders share only that counter and downloadHooks, which tests use to
 * replace the pause length and the proxy source.
 */
#include "update/download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/string.h"
#include "core/text.h"
#include "log/log.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "ui/texts.h"
#include "update/version_file.h"

DownloadHooks downloadHooks;

namespace {

// Shared by every download of the process and never reset by the engine, so that retries spent
// on the version file are gone for the packets too.
int32_t retryCounter = 0;

// Retries made once kRetriesThroughProxy have been spent go direct; once kRetriesInAll have been
// spent, retryDownload refuses.
constexpr int32_t kRetriesThroughProxy = 3;
constexpr int32_t kRetriesInAll = 6;

void Log(const std::string& text) { UpdaterLog(String(text.c_str())); }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // ASCII only, with no locale involved, so "HTTP" and "http" compare equal.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

// Example "h:81x/p?q=1": the slash at 5 gives path "/p?q=1"; the colon at 1 comes before it, so
// host is "h" and port is leadingDecimal("81x/p?q=1") = 81. "/only/path" gives an empty host and
// keeps port 80.
std::optional<DownloadAddress> parseDownloadAddress(std::string_view address) {
  const size_t slash = address.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  DownloadAddress parsed;
  parsed.path = std::string(address.substr(slash));
  const size_t colon = address.find(':');
  // A colon after the first slash is part of the path, as in "h/dir/a:b".
  if (colon != std::string_view::npos && colon < slash) {
    parsed.host = std::string(address.substr(0, colon));
    parsed.port = leadingDecimal(address.substr(colon + 1));
  } else {
    parsed.host = std::string(address.substr(0, slash));
  }
  return parsed;
}

// Skips n separators from the front. Running out of them gives empty text, and so does an empty
// field, so callers cannot tell the two apart.
std::string fieldOf(std::string_view text, char separator, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t next = text.find(separator, start);
    if (next == std::string_view::npos) return std::string();
    start = next + 1;
  }
  const size_t end = text.find(separator, start);
  // The last field runs to the end of the text: npos as the count takes the rest, e.g. "c" from
  // "a;b;c" with n = 2.
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string makeToken() {
  const uint64_t counter = static_cast<uint64_t>(platform::PerformanceCounter());
  // Each %x prints one 32-bit value in at most 8 digits, so the three values and the terminator
  // fit in 32 bytes.
  char token[32];
  std::snprintf(token, sizeof token, "%x%x%x", static_cast<unsigned>(platform::TickCount()),
                static_cast<unsigned>(counter & 0xffffffffu), static_cast<unsigned>(counter >> 32));
  return token;
}

ProxySettings proxySettingsFrom(const platform::SystemProxySetting& system) {
  ProxySettings proxy;
  if (!system.enabled) return proxy;
  proxy.use_proxy = true;
  if (!system.server.has_value()) return proxy;
  std::string text = *system.server;
  // Only a '=' makes the text a list; a plain "host:port" goes straight to the port split below.
  if (text.find('=') != std::string::npos) {
    // "http=host:port;ftp=..." names a proxy per protocol: only the one for http serves here.
    const std::string list = std::move(text);
    text.clear();
    for (int n = 0;; ++n) {
      const std::string entry = fieldOf(list, ';', n);
      // An empty entry ends the search, so "ftp=a;;http=b" finds no http entry and leaves the host
      // empty.
      if (entry.empty()) break;
      const size_t equals = entry.find('=');
      // Without a '=' the whole entry, up to 255 characters, is taken as the protocol.
      const std::string protocol = entry.substr(0, std::min<size_t>(equals, 255));
      if (Lower(protocol) == "http") {
        if (equals != std::string::npos) text = entry.substr(equals + 1);
        break;
      }
    }
  }
  // With no server text or no http entry the proxy stays on, with an empty host and port 0.
  if (text.empty()) return proxy;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    proxy.host = text;
    proxy.port = 8080;
  } else {
    proxy.host = text.substr(0, colon);
    // "proxy:3128" gives 3128; "proxy:" gives 0.
    proxy.port = leadingDecimal(std::string_view(text).substr(colon + 1));
  }
  return proxy;
}

ProxySettings readProxySettings() {
  return proxySettingsFrom(downloadHooks.system_proxy ? downloadHooks.system_proxy()
                                                      : platform::ReadSystemProxySetting());
}

int32_t packetResponseLimit(int32_t announced_size) {
  if (announced_size <= 0) return kUnsizedPacketResponseLimit;
  // Written as a subtraction so the comparison cannot overflow int32, as adding kHeaderRoom to a
  // size near the maximum could. Example: 1000 gives 1000 + 65536 = 66536.
  if (announced_size > net::kMaxResponseBytes - kHeaderRoom) return net::kMaxResponseBytes;
  return announced_size + kHeaderRoom;
}

int32_t downloadRetryCount() { return retryCounter; }
void resetDownloadRetryCount() { retryCounter = 0; }

Downloader::Downloader() : proxy_(readProxySettings()) {
  // Logged before the check below, so a Downloader made after the proxy retries are spent still
  // logs the proxy even though it goes direct.
  if (proxy_.use_proxy) Log("proxy " + proxy_.host + ":" + std::to_string(proxy_.port));
  // The process already gave up on the proxy in an earlier run of the engine.
  if (retryCounter >= kRetriesThroughProxy) proxy_.use_proxy = false;
}

Downloader::~Downloader() = default;

net::Transfer* Downloader::startDownload(const std::optional<std::string>& address,
                                         int32_t response_limit, std::u16string* message) {
  if (!address.has_value()) {
    *message = u"Couldn't download URL: no url.\n";
    return nullptr;
  }
  // Kept even when parsing fails below, so currentUrl and the message name the refused address.
  current_url_ = *address;
  response_limit_ = response_limit;
  Log("download " + current_url_);
  std::optional<DownloadAddress> parsed = parseDownloadAddress(current_url_);
  if (!parsed.has_value()) {
    *message = u"Couldn't download URL: bad format.\n" + WidenBytes(current_url_);
    return nullptr;
  }
  // The old transfer goes first: the new one may take over the current connection.
  transfer_.reset();
  transfer_ =
      std::make_unique<net::Transfer>(parsed->host, parsed->port, parsed->path, std::string(),
                                      proxy_.use_proxy ? proxy_.host : std::string(),
                                      proxy_.use_proxy ? proxy_.port : 0, response_limit);
  return transfer_.get();
}

bool Downloader::body(const char** data, int32_t* length) const {
  if (!transfer_) return false;
  const char* bytes = transfer_->getBody();
  if (bytes == nullptr) return false;
  // The announced length may promise more than arrived before the server closed.
  const int32_t received =
      transfer_->getDataLength() - static_cast<int32_t>(bytes - transfer_->getData());
  *data = bytes;
  *length = std::min(transfer_->getContentLength(), std::max(received, int32_t{0}));
  return true;
}

bool Downloader::mutableBody(char** data, int32_t* length) {
  const char* bytes = nullptr;
  if (!body(&bytes, length)) return false;
  // The transfer has finished and reads its response buffer no more; the buffer itself is
  // writable memory that the transfer hands out read-only for its other users.
  *data = const_cast<char*>(bytes);
  return true;
}

DownloadCheck Downloader::checkDownload(std::u16string* message) {
  // A missing transfer (never started, or deleted) counts as a failed attempt.
  if (!transfer_) return retryDownload() ? DownloadCheck::kRetry : DownloadCheck::kOffline;
  // A response beyond the limit is what the server sent, not a sign of being off line: retrying
  // (and finally reporting "offline") would hide a broken or hostile server.
  std::optional<std::string> error = transfer_->getErrorText();
  if (error.has_value() && error->compare(0, 4, "E407") == 0) {
    *message = u"The download is larger than this file may be:\n" + WidenBytes(current_url_) +
               u"\nmore than " + WidenBytes(std::to_string(response_limit_)) + u" bytes";
    return DownloadCheck::kFailed;
  }
  // An idle transfer and an answer without a body are both treated as passing failures and
  // retried.
  bool retry = transfer_->isIdle();
  if (!retry && transfer_->getBody() == nullptr) {
    *message = texts[TEXT_NO_DATA];
    retry = true;
  }
  if (!retry && transfer_->getStatusCode() != 200) {
    const int32_t code = transfer_->getStatusCode();
    *message = u"Server did not have the file:\n" + WidenBytes(current_url_) + u"\nHTTP " +
               WidenBytes(std::to_string(code));
    // A real status other than 200 is final. A code of 0 or less means no status was read, so it
    // falls through to a retry and keeps the message.
    if (code > 0) {
      const char* header = transfer_->getData();
      UpdaterLog(String(header != nullptr ? header : ""));
      return DownloadCheck::kFailed;
    }
    retry = true;
  }
  if (!retry) {
    const char* bytes = transfer_->getBody();
    int32_t length = 0;
    body(&bytes, &length);
    // An HTML page under status 200 is refused as no data. The length check keeps memcmp inside
    // the body.
    if (length >= 9 && std::memcmp(bytes, "<!DOCTYPE", 9) == 0) {
      *message = texts[TEXT_NO_DATA];
      return DownloadCheck::kFailed;
    }
    return DownloadCheck::kReady;
  }
  // The message may still hold the no-data or HTTP text set above.
  return retryDownload() ? DownloadCheck::kRetry : DownloadCheck::kOffline;
}

bool Downloader::retryDownload() {
  // Checked before anything changes, so the seventh call leaves the counter at 6.
  if (retryCounter >= kRetriesInAll) {
    UpdaterLog("offline");
    return false;
  }
  // The counter is read before it is raised. Calls at counts 0, 1 and 2 keep the proxy; those at
  // 3, 4 and 5 switch it off for this Downloader from then on.
  if (retryCounter >= kRetriesThroughProxy) proxy_.use_proxy = false;
  ++retryCounter;
  UpdaterLog(proxy_.use_proxy ? "retry with proxy" : "retry without proxy");
  transfer_.reset();
  // The transfer is released first, and the connection is dropped between the two pauses; tests
  // set retry_pause_ms to 0.
  platform::SleepMs(downloadHooks.retry_pause_ms);
  net::dropCurrentConnection();
  platform::SleepMs(downloadHooks.retry_pause_ms);
  return true;
}
