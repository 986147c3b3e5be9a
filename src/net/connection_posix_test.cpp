// The transport with descriptor numbers that select() cannot take.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/connection.h"
#include "net/transfer.h"
#include "testing/net_fixture.h"
#include "testing/scripted_server.h"

namespace {

// Holds the lowest descriptors of the process until every new one lies above FD_SETSIZE, with the
// soft descriptor limit raised for it when needed; gives both back on destruction.
class HighDescriptors {
 public:
  HighDescriptors() {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const rlim_t needed = FD_SETSIZE + 256;
    if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur < needed) {
      if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < needed) return;
      struct rlimit raised = saved_;
      raised.rlim_cur = needed;
      if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
      raised_ = true;
    }
    for (;;) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      held_.push_back(fd);
      if (fd >= FD_SETSIZE) break;
    }
    ready_ = true;
  }
  ~HighDescriptors() {
    for (int fd : held_) close(fd);
    if (raised_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ready() const { return ready_; }

 private:
  struct rlimit saved_ {};
  bool raised_ = false;
  bool ready_ = false;
  std::vector<int> held_;
};

class ConnectionPosixTest : public testing_support::NetTest {};

TEST_F(ConnectionPosixTest, ExchangeWorksWithDescriptorsAboveFdSetSize) {
  HighDescriptors high;
  if (!high.ready()) GTEST_SKIP() << "the descriptor limit cannot be raised above FD_SETSIZE";
  // Listener, accepted client and the connection's socket all lie above FD_SETSIZE; each of them
  // is waited on.
  testing_support::ScriptedServer server(
      testing_support::ServerScript::Reply("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nhigh"));
  ASSERT_TRUE(server.listening());
  net::Transfer t("127.0.0.1", server.port(), "/high", "", "", 0);
  ASSERT_TRUE(WaitFor([&t] { return t.step(); }));
  EXPECT_EQ(t.getStatusCode(), 200);
  ASSERT_NE(t.getBody(), nullptr);
  EXPECT_STREQ(t.getBody(), "high");
  EXPECT_FALSE(t.getErrorText().has_value());
}

}  // namespace
