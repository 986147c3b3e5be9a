#ifndef UPDATER_TESTING_NGINX_POSIX_H_
#define UPDATER_TESTING_NGINX_POSIX_H_

// Debian's nginx as a real web server for transport tests and benchmarks (POSIX only): started in
// the foreground on a free loopback port with its own configuration and prefix inside a scratch
// folder, serving one root folder, and stopped (SIGTERM, then reaped) by the destructor. No test
// framework inside, so that the benchmarks can use it too.

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"

extern char** environ;

namespace testing_support {

class NginxServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  static bool Installed() { return access(kProgram, X_OK) == 0; }

  // A loopback port that was free a moment ago (0 when none could be had).
  static uint16_t FreeLoopbackPort() {
    platform::Socket probe = platform::Socket::OpenStream();
    if (!probe.valid() || probe.ListenLoopback(0) != 0) return 0;
    return probe.LocalPort();
  }

  // Serves root_folder on 127.0.0.1:port; prefix is a writable absolute folder of its own.
  NginxServer(const std::string& prefix, const std::string& root_folder, uint16_t port)
      : port_(port) {
    std::string conf = prefix + "/nginx.conf";
    std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    text += "pid " + prefix + "/nginx.pid;\nerror_log " + prefix + "/error.log;\n";
    text += "events { worker_connections 16; }\n";
    text += "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      text += std::string("  ") + temp + "_temp_path " + prefix + "/" + temp + ";\n";
    }
    text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    text += "    root " + root_folder + ";\n  }\n}\n";
    if (!platform::WriteWholeFile(conf, text)) return;
    std::string error_log = prefix + "/error.log";
    const char* argv[] = {"nginx",      "-p", prefix.c_str(),    "-c",
                          conf.c_str(), "-e", error_log.c_str(), nullptr};
    started_ =
        posix_spawn(&pid_, kProgram, nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
  }
  ~NginxServer() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool started() const { return started_; }

  // Waits until the server accepts connections; false when it did not within limit_ms.
  bool WaitUntilListening(uint32_t limit_ms = 10000) const {
    uint32_t start = platform::TickCount();
    while (started_) {
      platform::Socket s = platform::Socket::OpenStream();
      if (s.Connect(htonl(0x7f000001), port_) == 0) return true;
      if (platform::TickCount() - start > limit_ms) return false;
      platform::SleepMs(20);
    }
    return false;
  }

 private:
  uint16_t port_;
  pid_t pid_ = 0;
  bool started_ = false;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_NGINX_POSIX_H_
