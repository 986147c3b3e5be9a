/*
 * Implements the socket layer on BSD sockets with its own per-thread error code, which Fail()
 * fills from errno after a failing call. Sends, receives, accepts and waits interrupted by a
 * signal are repeated, and a wait continues only for what is left of its time-out. Descriptors get
 * close-on-exec in the call that creates them. Startup, cleanup and the online test do nothing and
 * report success.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/sockets.h"

namespace platform {
namespace {

// Windows keeps the socket error apart from errno; so do we, so that a log write between a
// socket call and the error query cannot change the answer.
thread_local int last_error = 0;

// Turns errno into the layer's codes: EWOULDBLOCK or EAGAIN become 10035, EMSGSIZE becomes 10040,
// and anything else is kept. It always returns -1, so callers can return its result directly.
int Fail() {
  int code = errno;
  if (code == EWOULDBLOCK || code == EAGAIN) {
    code = kSocketWouldBlock;
  } else if (code == EMSGSIZE) {
    code = kSocketMessageSize;
  }
  last_error = code;
  return -1;
}

}  // namespace

bool SocketStartup(int* error) {
  *error = 0;
  return true;
}

bool SocketCleanup() { return true; }

int SocketLastError() { return last_error; }

void SocketSetLastError(int code) { last_error = code; }

bool ResolveHostV4(const char* host, uint32_t* address) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &result);
  // getaddrinfo reports failure in its return value, not in errno, so the layer's error is set
  // here instead of through Fail().
  if (rc != 0 || result == nullptr) {
    // The Windows codes of the same outcomes: host not found, try again, no recovery.
    last_error = rc == EAI_AGAIN ? 11002 : rc == EAI_FAIL ? 11003 : 11001;
    return false;
  }
  *address = reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

bool InternetOnLineTest(uint32_t* flags) {
  *flags = 0;
  return true;
}

Socket::~Socket() {
  if (valid()) ::close(handle_);
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

Socket Socket::OpenStream() {
  // SOCK_CLOEXEC sets the flag in the same call, leaving no moment in which an exec on another
  // thread could inherit the descriptor.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail();
    return Socket();
  }
  return Socket(fd);
}

int Socket::Connect(uint32_t address, uint16_t port) {
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  // No retry after EINTR: the attempt goes on in the background and a second call would fail.
  int rc = ::connect(handle_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
  return rc < 0 ? Fail() : 0;
}

int Socket::SetNonBlocking() {
  int on = 1;
  return ::ioctl(handle_, FIONBIO, &on) < 0 ? Fail() : 0;
}

int Socket::Send(const char* bytes, int length) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    n = ::send(handle_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Fail() : static_cast<int>(n);
}

int Socket::Receive(char* bytes, int length) {
  ssize_t n;
  do {
    n = ::recv(handle_, bytes, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Fail() : static_cast<int>(n);
}

int Socket::WaitReadable(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  struct pollfd entry;
  entry.fd = handle_;
  entry.events = POLLIN;
  for (;;) {
    entry.revents = 0;
    int rc = ::poll(&entry, 1, timeout_ms);
    // poll reports a descriptor that is not open through POLLNVAL with a positive count rather
    // than by failing, so that case is turned into an error here.
    if (rc > 0 && (entry.revents & POLLNVAL) != 0) {
      errno = EBADF;  // as select() reports a descriptor that is not open
      return Fail();
    }
    if (rc >= 0) return rc;
    if (errno != EINTR) return Fail();
    // Interrupted by a signal: wait again for what is left of the time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Example: a 1000 ms wait interrupted after 300 ms polls again for about 700 ms; once the
    // deadline has passed it polls with 0, which just looks.
    timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
}

int Socket::Close() {
  if (!valid()) return 0;
  int rc = ::close(handle_);
  // The handle is dropped whatever close returns, so neither a second Close nor the destructor
  // closes it again.
  handle_ = kInvalid;
  return rc < 0 ? Fail() : 0;
}

int Socket::CloseWithReset() {
  if (!valid()) return 0;
  // Linger on with a zero time makes close discard unsent data and send a reset. A failure to set
  // the option is ignored, and the close then ends normally.
  struct linger abort_now = {1, 0};
  ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &abort_now, sizeof(abort_now));
  return Close();
}

int Socket::ListenLoopback(uint16_t port) {
  int on = 1;
  ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(handle_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) return Fail();
  return ::listen(handle_, 16) < 0 ? Fail() : 0;
}

uint16_t Socket::LocalPort() const {
  struct sockaddr_in addr;
  socklen_t size = sizeof(addr);
  if (::getsockname(handle_, reinterpret_cast<struct sockaddr*>(&addr), &size) < 0) return 0;
  return ntohs(addr.sin_port);
}

Socket Socket::Accept() {
  int fd;
  do {
    fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail();
    return Socket();
  }
  return Socket(fd);
}

}  // namespace platform
