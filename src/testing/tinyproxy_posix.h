#ifndef UPDATER_TESTING_TINYPROXY_POSIX_H_
#define UPDATER_TESTING_TINYPROXY_POSIX_H_

// Debian's tinyproxy as a real HTTP proxy for the update scenarios (POSIX only): started in the
// foreground on a free loopback port with its own configuration in a scratch folder, accepting
// 127.0.0.1 only, logging every request line to a file there (the proof that a request went out
// in proxy form), and stopped (SIGTERM, then reaped) by the destructor.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

extern char** environ;

namespace testing_support {

class TinyproxyServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  static bool Installed() { return access(kProgram, X_OK) == 0; }

  // Listens on 127.0.0.1:port; prefix is a writable absolute folder of its own.
  TinyproxyServer(const std::string& prefix, uint16_t port) : log_path_(prefix + "/tinyproxy.log") {
    std::string conf = prefix + "/tinyproxy.conf";
    std::string text = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n";
    text += "Allow 127.0.0.1\nMaxClients 16\nLogLevel Info\n";
    text += "LogFile \"" + log_path_ + "\"\n";
    if (!platform::WriteWholeFile(conf, text)) return;
    // Its start-up notices go to a file too, so that a test's output stays readable.
    std::string output = prefix + "/tinyproxy.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"tinyproxy", "-d", "-c", conf.c_str(), nullptr};
    started_ =
        posix_spawn(&pid_, kProgram, &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TinyproxyServer() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;

  bool started() const { return started_; }
  const std::string& log_path() const { return log_path_; }

 private:
  std::string log_path_;
  pid_t pid_ = 0;
  bool started_ = false;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_TINYPROXY_POSIX_H_
