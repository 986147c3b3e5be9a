// POSIX-only behaviour of the socket layer: signals and descriptor flags.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace {

using platform::Socket;

void IgnoreSignal(int) {}

// A connected pair over loopback: client, and the server side's accepted socket.
struct Pair {
  Socket listener = Socket::OpenStream();
  Socket client = Socket::OpenStream();
  Socket accepted;
  Pair() {
    EXPECT_EQ(listener.ListenLoopback(0), 0);
    EXPECT_EQ(client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort()), 0);
    accepted = listener.Accept();
    EXPECT_TRUE(accepted.valid());
  }
};

TEST(SocketsPosixTest, SignalsDuringAWaitOrABlockingReadAreNotErrors) {
  // A handler without SA_RESTART, as a program may install: blocked calls fail with EINTR.
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  Pair pair;
  pthread_t reader = pthread_self();
  std::atomic<bool> reading{false};
  std::thread pest([&] {
    auto interrupt = [reader] {
      for (int i = 0; i < 20; ++i) {
        pthread_kill(reader, SIGUSR1);
        platform::SleepMs(10);
      }
    };
    // Signals while the reader waits, then a byte; again while it reads, then another byte.
    interrupt();
    pair.accepted.Send("a", 1);
    while (!reading.load()) platform::SleepMs(1);
    interrupt();
    pair.accepted.Send("b", 1);
  });
  EXPECT_EQ(pair.client.WaitReadable(10000), 1);
  char byte = 0;
  EXPECT_EQ(pair.client.Receive(&byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  reading.store(true);
  EXPECT_EQ(pair.client.Receive(&byte, 1), 1);  // blocking
  EXPECT_EQ(byte, 'b');
  pest.join();
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST(SocketsPosixTest, EverySocketIsCloseOnExec) {
  Pair pair;
  for (const Socket* socket : {&pair.listener, &pair.client, &pair.accepted}) {
    int flags = fcntl(socket->native_handle(), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
  }
}

}  // namespace
