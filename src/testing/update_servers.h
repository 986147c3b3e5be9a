#ifndef UPDATER_TESTING_UPDATE_SERVERS_H_
#define UPDATER_TESTING_UPDATE_SERVERS_H_

// The real servers of the update scenarios: a plain web server (Debian's nginx) serving a root
// folder on a loopback port, and an HTTP proxy (Debian's tinyproxy) on another, whose log shows
// every request that went through it.
//
// Two ways to have them:
// - Started from outside (scripts/with-test-servers.sh) and named in the environment:
//   UPDATER_TEST_HTTP_PORT, UPDATER_TEST_HTTP_ROOT (the served folder, in the form this process
//   opens files with: a Z:\ path under Wine), UPDATER_TEST_PROXY_PORT and UPDATER_TEST_PROXY_LOG.
//   The Windows test binary runs under Wine, which can start a Unix program but neither wait for
//   it nor stop it, so this is the only way there. Every test that shares them writes below a
//   folder of its own in the root and reads the proxy log's lines that name that folder.
// - Otherwise on POSIX, started here inside a scratch folder and stopped by the destructor.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"

#ifndef _WIN32
#include "testing/nginx_posix.h"
#include "testing/tinyproxy_posix.h"
#endif

namespace testing_support {

// Whether something accepts connections on 127.0.0.1:port within limit_ms.
inline bool WaitForLoopbackPort(uint16_t port, uint32_t limit_ms = 10000) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  uint32_t address = 0;
  std::memcpy(&address, loopback, sizeof address);  // network byte order
  uint32_t start = platform::TickCount();
  for (;;) {
    platform::Socket s = platform::Socket::OpenStream();
    if (s.valid() && s.Connect(address, port) == 0) return true;
    if (platform::TickCount() - start > limit_ms) return false;
    platform::SleepMs(20);
  }
}

// A loopback port that was free a moment ago (0 when none could be had).
inline uint16_t FreeLoopbackPort() {
  platform::Socket probe = platform::Socket::OpenStream();
  if (!probe.valid() || probe.ListenLoopback(0) != 0) return 0;
  return probe.LocalPort();
}

class UpdateServers {
 public:
  // scratch: an absolute, writable folder for servers started here (unused when they come from
  // the environment). The transport's socket layer must be up (NetTest does it).
  explicit UpdateServers(const std::string& scratch) {
    const char* http_port = std::getenv("UPDATER_TEST_HTTP_PORT");
    const char* http_root = std::getenv("UPDATER_TEST_HTTP_ROOT");
    const char* proxy_port = std::getenv("UPDATER_TEST_PROXY_PORT");
    const char* proxy_log = std::getenv("UPDATER_TEST_PROXY_LOG");
    if (http_port && http_root && proxy_port && proxy_log) {
      http_port_ = static_cast<uint16_t>(std::atoi(http_port));
      proxy_port_ = static_cast<uint16_t>(std::atoi(proxy_port));
      root_ = http_root;
      proxy_log_ = proxy_log;
    } else {
#ifdef _WIN32
      (void)scratch;
      problem_ = "no servers: run the tests through scripts/with-test-servers.sh";
      return;
#else
      if (!NginxServer::Installed() || !TinyproxyServer::Installed()) {
        problem_ = "nginx or tinyproxy is not installed (scripts/bootstrap.sh)";
        return;
      }
      root_ = scratch + "/www";
      for (const std::string& f : {root_, scratch + "/nginx", scratch + "/proxy"}) {
        platform::MakeFolder(f);
      }
      http_port_ = FreeLoopbackPort();
      nginx_ = std::make_unique<NginxServer>(scratch + "/nginx", root_, http_port_);
      // Each probe's port is free again once it returns: the second may repeat the first.
      for (int i = 0; i < 20 && (proxy_port_ == 0 || proxy_port_ == http_port_); ++i) {
        proxy_port_ = FreeLoopbackPort();
      }
      tinyproxy_ = std::make_unique<TinyproxyServer>(scratch + "/proxy", proxy_port_);
      proxy_log_ = tinyproxy_->log_path();
      if (!nginx_->started() || !tinyproxy_->started()) {
        problem_ = "nginx or tinyproxy could not be started";
        return;
      }
#endif
    }
    if (http_port_ == 0 || proxy_port_ == 0) {
      problem_ = "no free loopback port";
    } else if (!WaitForLoopbackPort(http_port_)) {
      problem_ = "the web server does not listen on port " + std::to_string(http_port_);
    } else if (!WaitForLoopbackPort(proxy_port_)) {
      problem_ = "the proxy does not listen on port " + std::to_string(proxy_port_);
    }
  }
  UpdateServers(const UpdateServers&) = delete;
  UpdateServers& operator=(const UpdateServers&) = delete;

  // Empty when both servers listen; else why not.
  const std::string& problem() const { return problem_; }
  uint16_t http_port() const { return http_port_; }
  uint16_t proxy_port() const { return proxy_port_; }
  const std::string& root() const { return root_; }

  // The proxy's request lines ("GET http://127.0.0.1:port/path HTTP/1.0") that contain `part`.
  std::string ProxyRequests(const std::string& part) const {
    std::string log;
    platform::ReadWholeFile(proxy_log_, &log);
    std::string lines;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      size_t request = line.find("): ");
      if (line.find("Request (") != std::string::npos && request != std::string::npos &&
          line.find(part) != std::string::npos) {
        lines += line.substr(request + 3) + "\n";
      }
      start = end + 1;
    }
    return lines;
  }

 private:
  uint16_t http_port_ = 0;
  uint16_t proxy_port_ = 0;
  std::string root_;
  std::string proxy_log_;
  std::string problem_;
#ifndef _WIN32
  // Declared last: the proxy stops first, then the web server.
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<TinyproxyServer> tinyproxy_;
#endif
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_UPDATE_SERVERS_H_
