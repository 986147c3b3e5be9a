#ifndef UPDATER_PLATFORM_SOCKETS_H_
#define UPDATER_PLATFORM_SOCKETS_H_

// IPv4 TCP sockets: Windows Sockets 1.1 on Windows, BSD sockets elsewhere. Error codes are the
// system's own (WSAGetLastError / errno), except that "would block" and "message too long" are
// reported as kSocketWouldBlock and kSocketMessageSize on both, so that callers branch alike.
// None of these functions locks anything; callers that share the layer between threads serialise
// the calls themselves. The last error is per thread.
//
// Every socket is close-on-exec (POSIX) or not inheritable (Windows) from the moment it exists:
// a child process that the updater starts must not keep a connection or a listener open. On
// POSIX, calls interrupted by a signal (EINTR) are repeated rather than reported, and waiting
// uses poll(), which has no limit on descriptor numbers (select() is kept on Windows, where the
// set holds handles, not a bit per descriptor number).

#include <cstdint>

namespace platform {

constexpr int kSocketWouldBlock = 10035;   // WSAEWOULDBLOCK
constexpr int kSocketMessageSize = 10040;  // WSAEMSGSIZE

// Starts the socket layer (WSAStartup asking for version 1.0). On failure returns false and
// leaves the cause in *error.
bool SocketStartup(int* error);
// Stops the socket layer once per successful start. False when the system reports a failure.
bool SocketCleanup();

int SocketLastError();
void SocketSetLastError(int code);

// First IPv4 address of a host name, in network byte order (gethostbyname). False when the name
// does not resolve; the cause is then the last socket error.
bool ResolveHostV4(const char* host, uint32_t* address);

// Whether the machine reports a network connection (InternetGetConnectedState); *flags receives
// the system's connection flags (0 where the system has none).
bool InternetOnLineTest(uint32_t* flags);

// One TCP socket. Move-only; the destructor closes a socket that is still open.
class Socket {
 public:
#if defined(_WIN64)
  using Handle = unsigned long long;
#elif defined(_WIN32)
  using Handle = unsigned int;
#else
  using Handle = int;
#endif

  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new blocking AF_INET stream socket; invalid() on failure.
  static Socket OpenStream();

  bool valid() const { return handle_ != kInvalid; }
  // The system's descriptor (SOCKET on Windows), still owned by this object.
  Handle native_handle() const { return handle_; }

  // Each returns -1 on failure (cause: SocketLastError()).
  int Connect(uint32_t address, uint16_t port);  // blocking connect; 0 on success
  int SetNonBlocking();                          // 0 on success
  int Send(const char* bytes, int length);       // bytes sent
  int Receive(char* bytes, int length);          // bytes read, 0 when the peer closed
  // Waits for readability with a time-out in milliseconds (0: just look): 1 when readable (or
  // closed by the peer), 0 when the time passed.
  int WaitReadable(int timeout_ms);
  int Close();  // 0 on success; the socket is invalid afterwards either way
  // Closes with a reset instead of an orderly end, as a crashing server or a dropped line does;
  // the peer's next read fails. 0 on success; the socket is invalid afterwards.
  int CloseWithReset();

  // Server side, used by tests: bind to 127.0.0.1 on the given port (0: any free one) and listen.
  int ListenLoopback(uint16_t port);
  uint16_t LocalPort() const;
  Socket Accept();  // blocking (unless the listener is non-blocking); invalid() on failure

 private:
  static constexpr Handle kInvalid = static_cast<Handle>(-1);
  explicit Socket(Handle handle) : handle_(handle) {}
  Handle handle_ = kInvalid;
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_SOCKETS_H_
