#ifndef UPDATER_TESTING_NET_FIXTURE_H_
#define UPDATER_TESTING_NET_FIXTURE_H_

// Helpers for transport tests: a TCP server on 127.0.0.1 with an ephemeral port that runs one
// handler per accepted client on its own thread, and a fixture that starts the transport in a
// scratch working folder (so "logNet.txt" is private to the test) with short step times.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/connection.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "testing/temp_folder.h"

namespace testing_support {

class LoopbackServer {
 public:
  // Called with the accepted client and the request read so far (up to the empty line); the
  // client is closed when the handler returns. Handlers must return soon after stop is set.
  using Handler = std::function<void(platform::Socket& client, const std::string& request,
                                     const std::atomic<bool>& stop)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = platform::Socket::OpenStream();
    EXPECT_EQ(listener_.ListenLoopback(0), 0);
    port_ = listener_.LocalPort();
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    stop_.store(true);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  std::string lastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
  }

  // Sends all bytes (blocking); false when the peer went away.
  static bool SendAll(platform::Socket& client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int n = client.Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  static Handler Respond(std::string response) {
    return [response](platform::Socket& client, const std::string&, const std::atomic<bool>&) {
      SendAll(client, response);
    };
  }

  static Handler Silent() {
    return [](platform::Socket&, const std::string&, const std::atomic<bool>& stop) {
      while (!stop.load()) platform::SleepMs(10);
    };
  }

 private:
  void Run() {
    while (!stop_.load()) {
      if (listener_.WaitReadable(20) <= 0) continue;
      platform::Socket client = listener_.Accept();
      if (!client.valid()) continue;
      accepted_.fetch_add(1);
      std::string request;
      while (!stop_.load() && request.find("\r\n\r\n") == std::string::npos) {
        int ready = client.WaitReadable(20);
        if (ready < 0) break;
        if (ready == 0) continue;
        char buffer[4096];
        int n = client.Receive(buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_request_ = request;
      }
      handler_(client, request, stop_);
    }
  }

  Handler handler_;
  platform::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// Starts the transport in a scratch folder with a 20 ms step; shuts it down afterwards.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::GetWorkingFolder();
    ASSERT_TRUE(platform::SetWorkingFolder(folder_.path()));
    // The test's own servers keep the socket layer up while the transport starts and stops it.
    int error = 0;
    ASSERT_TRUE(platform::SocketStartup(&error));
    net::transportLimits().step_interval_ms = 20;
    net::transportLimits().shutdown_poll_ms = 20;
    net::transportLimits().disconnect_retry_ms = 20;
    net::HTTPConnection::startup();
  }
  void TearDown() override {
    net::HTTPConnection::shutdown();
    net::resetTransportLimits();
    platform::SocketCleanup();
    platform::SetWorkingFolder(before_);
  }

  // The network log with line ends as "\n" (the file is written in text mode, so Windows has
  // "\r\n").
  static std::string NetLog() {
    std::string text;
    platform::ReadWholeFile("logNet.txt", &text);
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    }
    return lines;
  }

  // Polls until the predicate holds or the limit passes; returns the predicate's last value.
  template <typename Predicate>
  static bool WaitFor(Predicate predicate, uint32_t limit_ms = 10000) {
    uint32_t start = platform::TickCount();
    while (!predicate()) {
      if (platform::TickCount() - start > limit_ms) return false;
      platform::SleepMs(5);
    }
    return true;
  }

  TempFolder folder_;
  std::string before_;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_NET_FIXTURE_H_
