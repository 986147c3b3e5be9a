// Windows-only behaviour of the socket layer.

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include "platform/sockets.h"

namespace {

using platform::Socket;

// Builds a listener, a client and the connection accepted over loopback, so both OpenStream and
// Accept are covered, and checks that none of them carries the inherit flag.
TEST(SocketsWin32Test, NoSocketIsInheritedByChildren) {
  int error = 0;
  ASSERT_TRUE(platform::SocketStartup(&error));
  {
    Socket listener = Socket::OpenStream();
    ASSERT_EQ(listener.ListenLoopback(0), 0);
    Socket client = Socket::OpenStream();
    ASSERT_EQ(client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort()), 0);
    Socket accepted = listener.Accept();
    ASSERT_TRUE(accepted.valid());
    for (const Socket* socket : {&listener, &client, &accepted}) {
      DWORD flags = 0;
      ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket->native_handle()), &flags));
      EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
  }
  // Cleanup comes after the block, once the destructors have closed all three sockets.
  platform::SocketCleanup();
}

}  // namespace
