// Downloads through a real web server: Debian's nginx, started on a free loopback port with its
// own configuration and prefix inside the test's scratch folder, and stopped by the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/connection.h"
#include "net/transfer.h"
#include "testing/net_fixture.h"

extern char** environ;

namespace {

const char kNginx[] = "/usr/sbin/nginx";

class NginxServer {
 public:
  // Serves root_folder on 127.0.0.1:port; prefix is a writable absolute folder of its own.
  NginxServer(const std::string& prefix, const std::string& root_folder, uint16_t port) {
    std::string conf = prefix + "/nginx.conf";
    std::string text =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid " +
        prefix + "/nginx.pid;\nerror_log " + prefix +
        "/error.log;\n"
        "events { worker_connections 16; }\n"
        "http {\n  access_log off;\n"
        "  client_body_temp_path " +
        prefix +
        "/body;\n"
        "  proxy_temp_path " +
        prefix +
        "/proxy;\n"
        "  fastcgi_temp_path " +
        prefix +
        "/fastcgi;\n"
        "  uwsgi_temp_path " +
        prefix +
        "/uwsgi;\n"
        "  scgi_temp_path " +
        prefix +
        "/scgi;\n"
        "  server {\n    listen 127.0.0.1:" +
        std::to_string(port) +
        ";\n"
        "    root " +
        root_folder + ";\n  }\n}\n";
    EXPECT_TRUE(platform::WriteWholeFile(conf, text));
    std::string error_log = prefix + "/error.log";
    const char* argv[] = {"nginx",      "-p", prefix.c_str(),    "-c",
                          conf.c_str(), "-e", error_log.c_str(), nullptr};
    started_ = posix_spawn(&pid_, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
  }
  ~NginxServer() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

class NginxTest : public testing_support::NetTest {};

TEST_F(NginxTest, DownloadsAFileByteForByte) {
  if (access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
  uint16_t port;
  {
    platform::Socket probe = platform::Socket::OpenStream();
    ASSERT_EQ(probe.ListenLoopback(0), 0);
    port = probe.LocalPort();
  }
  std::string here = platform::GetWorkingFolder();
  ASSERT_EQ(platform::MakeFolder("www"), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder("www/pub"), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder("nginx"), platform::MakeFolderResult::kCreated);
  // Several chunks of bytes of every value, zeros included.
  std::string file;
  uint32_t x = 12345;
  for (int i = 0; i < 300001; ++i) {
    x = x * 1103515245u + 12345u;
    file += static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(platform::WriteWholeFile("www/pub/packet.bin", file));

  NginxServer nginx(here + "/nginx", here + "/www", port);
  ASSERT_TRUE(nginx.started());
  ASSERT_TRUE(WaitFor(
      [port] {
        platform::Socket s = platform::Socket::OpenStream();
        return s.Connect(htonl(0x7f000001), port) == 0;
      },
      10000))
      << "nginx did not start";

  net::Transfer t("127.0.0.1", port, "/pub/packet.bin?00ff3a", "", "", 0);
  ASSERT_TRUE(WaitFor([&t] { return t.step(); }, 20000));
  EXPECT_EQ(t.getStatusCode(), 200);
  ASSERT_EQ(t.getContentLength(), static_cast<int32_t>(file.size()));
  ASSERT_NE(t.getBody(), nullptr);
  EXPECT_EQ(std::memcmp(t.getBody(), file.data(), file.size()), 0);
  EXPECT_EQ(t.getData() + t.getDataLength(), t.getBody() + file.size());
  EXPECT_FALSE(t.getErrorText().has_value());

  net::Transfer missing("127.0.0.1", port, "/pub/none.bin", "", "", 0);
  ASSERT_TRUE(WaitFor([&missing] { return missing.step(); }, 20000));
  EXPECT_EQ(missing.getStatusCode(), 404);
}

}  // namespace
