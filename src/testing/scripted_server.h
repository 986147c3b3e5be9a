#ifndef UPDATER_TESTING_SCRIPTED_SERVER_H_
#define UPDATER_TESTING_SCRIPTED_SERVER_H_

// A misbehaving web server for transport tests, benchmarks and the end-to-end fault checks: a
// listener on 127.0.0.1 with a free port, whose thread takes one connection at a time, reads the
// request up to its empty line and then answers by a script (a fixed reply such as an error
// status, a redirect, an HTML page, garbage or a body shorter than its announced length; a reply
// cut by a connection reset; a slow drip; an endless body; a huge announced length; a header
// that never ends; silence). The script is chosen by the connection's number or by the request.
// Built on the platform socket layer alone, so it runs on both targets and needs no test
// framework.
//
// Every endless script is bounded (max_bytes) and stops as soon as the client goes away or the
// server is destroyed; the destructor returns within a few milliseconds. The server's sockets are
// non-blocking, so a client that stops reading cannot hold the server thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace testing_support {

struct ServerScript {
  enum class Kind {
    kReply,          // send `text`, then close
    kEndlessBody,    // send `text` (a header), then body bytes until the bound
    kEndlessHeader,  // send `text` (a status line), then header lines that never end
    kSilence,        // send nothing and keep the connection open until the client closes it
  };
  Kind kind = Kind::kReply;
  std::string text;
  // What an endless script sends at most after `text`, so that no run goes on for ever.
  int64_t max_bytes = int64_t{1} << 30;
  // Pause after each piece of an endless script (0: as fast as the client reads).
  int pause_ms = 0;
  // Silence before the first byte of the answer.
  int delay_ms = 0;
  // A reply's text goes out in pieces of this many bytes with pause_ms after each (0: at once),
  // the first `slow_bytes` of it only; the rest follows at once.
  size_t piece_size = 0;
  size_t slow_bytes = static_cast<size_t>(-1);
  // The connection ends with a reset instead of an orderly close.
  bool reset = false;

  static ServerScript Reply(std::string text) { return {Kind::kReply, std::move(text)}; }
  // A status line other than 200 with a small HTML page, as web servers send with errors.
  static ServerScript Status(int code, const std::string& extra_header = std::string()) {
    const std::string page = "<html><body>" + std::to_string(code) + "</body></html>";
    return Reply("HTTP/1.0 " + std::to_string(code) + " Scripted\r\n" + extra_header +
                 "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                 "\r\n\r\n" + page);
  }
  static ServerScript Redirect(const std::string& location) {
    return Status(302, "Location: " + location + "\r\n");
  }
  // 200 with a page instead of the file, as a captive portal or a misconfigured server answers.
  static ServerScript HtmlPage() {
    return Reply(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html>\n<html><body>Sign in "
        "to continue</body></html>\n");
  }
  // Bytes that are no HTTP at all.
  static ServerScript Garbage() {
    std::string bytes;
    uint32_t x = 2463534242u;
    for (int i = 0; i < 3000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      bytes.push_back(static_cast<char>(x));
    }
    return Reply(bytes);
  }
  // A 200 answer announcing `body`'s length but closing after the first `sent` bytes of it.
  static ServerScript ShortBody(const std::string& body, size_t sent) {
    return Reply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                 body.substr(0, sent));
  }
  // The same, but the connection is reset after those bytes.
  static ServerScript ResetMidBody(const std::string& body, size_t sent) {
    ServerScript script = ShortBody(body, sent);
    script.reset = true;
    return script;
  }
  // A whole 200 answer with `body`, one byte every `pause_ms`.
  static ServerScript Drip(const std::string& body, int pause_ms) {
    ServerScript script = Reply(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    script.piece_size = 1;
    script.pause_ms = pause_ms;
    return script;
  }
  static ServerScript EndlessBody() { return {Kind::kEndlessBody, "HTTP/1.0 200 OK\r\n\r\n"}; }
  // 2 GiB announced, then body bytes for as long as the client reads.
  static ServerScript HugeContentLength() {
    return {Kind::kEndlessBody, "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n"};
  }
  static ServerScript EndlessHeader() { return {Kind::kEndlessHeader, "HTTP/1.0 200 OK\r\n"}; }
  static ServerScript Silence() { return {Kind::kSilence, ""}; }
};

class ScriptedServer {
 public:
  // Connection i is answered by scripts[i], the last script answering every later one.
  explicit ScriptedServer(std::vector<ServerScript> scripts) : scripts_(std::move(scripts)) {
    Start();
  }
  explicit ScriptedServer(ServerScript script)
      : ScriptedServer(std::vector<ServerScript>{std::move(script)}) {}
  // Every connection is answered by the script `choose` picks for its request (the text up to
  // and including the empty line). Called on the server's thread.
  using Chooser = std::function<ServerScript(const std::string& request)>;
  explicit ScriptedServer(Chooser choose) : choose_(std::move(choose)) { Start(); }
  ~ScriptedServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    listener_.Close();
    if (started_up_) platform::SocketCleanup();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool listening() const { return listening_; }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Bytes sent to all clients so far.
  int64_t bytesSent() const { return bytes_sent_.load(); }
  // Connections whose script has ended (completed, bounded, or the client went away).
  int finished() const { return finished_.load(); }
  std::string lastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
  }

 private:
  void Start() {
    int error = 0;
    started_up_ = platform::SocketStartup(&error);
    listener_ = platform::Socket::OpenStream();
    listening_ = listener_.valid() && listener_.ListenLoopback(0) == 0;
    port_ = listening_ ? listener_.LocalPort() : 0;
    if (listening_) thread_ = std::thread([this] { Run(); });
  }

  void Run() {
    while (!stop_.load()) {
      if (listener_.WaitReadable(10) <= 0) continue;
      platform::Socket client = listener_.Accept();
      if (!client.valid()) continue;
      int index = accepted_.fetch_add(1);
      if (client.SetNonBlocking() != 0) continue;
      std::string request = ReadRequest(client);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_request_ = request;
      }
      const ServerScript script =
          choose_ ? choose_(request)
                  : scripts_[std::min(static_cast<size_t>(index), scripts_.size() - 1)];
      Play(client, script);
      if (script.reset) client.CloseWithReset();
      finished_.fetch_add(1);
    }
  }

  std::string ReadRequest(platform::Socket& client) {
    std::string request;
    uint32_t start = platform::TickCount();
    while (!stop_.load() && request.find("\r\n\r\n") == std::string::npos &&
           platform::TickCount() - start < 5000) {
      char buffer[4096];
      int n = client.Receive(buffer, sizeof(buffer));
      if (n > 0) {
        request.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || platform::SocketLastError() != platform::kSocketWouldBlock) {
        break;
      } else {
        platform::SleepMs(1);
      }
    }
    return request;
  }

  // All bytes, waiting while the client's window is full; false when the client went away or
  // the server is stopping.
  bool SendAll(platform::Socket& client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (stop_.load()) return false;
      int n = client.Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        bytes_sent_.fetch_add(n);
      } else if (n < 0 && platform::SocketLastError() == platform::kSocketWouldBlock) {
        platform::SleepMs(1);
      } else {
        return false;
      }
    }
    return true;
  }

  // Sleeps up to ms; false when the server is stopping.
  bool Pause(int ms) {
    for (uint32_t start = platform::TickCount();
         platform::TickCount() - start < static_cast<uint32_t>(ms);) {
      if (stop_.load()) return false;
      platform::SleepMs(1);
    }
    return true;
  }

  void Play(platform::Socket& client, const ServerScript& script) {
    if (!Pause(script.delay_ms)) return;
    if (script.piece_size == 0) {
      if (!SendAll(client, script.text)) return;
    } else {
      const size_t slow = std::min(script.slow_bytes, script.text.size());
      for (size_t at = 0; at < slow; at += script.piece_size) {
        if (!SendAll(client, script.text.substr(at, std::min(script.piece_size, slow - at))) ||
            !Pause(script.pause_ms)) {
          return;
        }
      }
      if (!SendAll(client, script.text.substr(slow))) return;
    }
    switch (script.kind) {
      case ServerScript::Kind::kReply:
        return;
      case ServerScript::Kind::kEndlessBody:
      case ServerScript::Kind::kEndlessHeader: {
        const std::string piece = script.kind == ServerScript::Kind::kEndlessBody
                                      ? std::string(65536, 'x')
                                      : "X-Filler: " + std::string(1000, 'f') + "\r\n";
        for (int64_t sent = 0; sent < script.max_bytes;
             sent += static_cast<int64_t>(piece.size())) {
          if (!SendAll(client, piece) || !Pause(script.pause_ms)) return;
        }
        return;
      }
      case ServerScript::Kind::kSilence:
        while (!stop_.load()) {
          char byte;
          int n = client.Receive(&byte, 1);
          if (n == 0 || (n < 0 && platform::SocketLastError() != platform::kSocketWouldBlock)) {
            return;  // the client closed its end
          }
          platform::SleepMs(5);
        }
        return;
    }
  }

  std::vector<ServerScript> scripts_;
  Chooser choose_;
  bool started_up_ = false;
  platform::Socket listener_;
  bool listening_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::atomic<int64_t> bytes_sent_{0};
  std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_SCRIPTED_SERVER_H_
