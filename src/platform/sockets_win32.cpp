/*
 * Implements the socket layer on Windows Sockets, where the system keeps the last error itself, so
 * a failing call only returns -1. OpenStream and Accept pass each new socket through
 * NotInheritable before wrapping it, so a Socket never holds an inheritable handle. Unlike the
 * POSIX side, interrupted calls are not repeated, and WaitReadable uses select.
 */
#include <windows.h>
#include <wininet.h>
#include <winsock2.h>

#include <cstring>

#include "platform/sockets.h"

namespace platform {

// Handle is a 64- or 32-bit unsigned type chosen by _WIN64. Since handles are cast both ways, this
// check stops the build if SOCKET matches neither size.
static_assert(sizeof(SOCKET) == sizeof(unsigned long long) ||
                  sizeof(SOCKET) == sizeof(unsigned int),
              "socket handle size");

bool SocketStartup(int* error) {
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(1, 0), &data);
  *error = rc == 0 ? 0 : (WSAGetLastError() != 0 ? WSAGetLastError() : rc);
  return rc == 0;
}

bool SocketCleanup() { return WSACleanup() == 0; }

int SocketLastError() { return WSAGetLastError(); }

void SocketSetLastError(int code) { WSASetLastError(code); }

bool ResolveHostV4(const char* host, uint32_t* address) {
  struct hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    // When entry is null, gethostbyname has set the error itself; a name found without an IPv4
    // address is reported as host not found.
    if (entry != nullptr) WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  // The h_addr_list entries are already in network byte order, so the four bytes are copied
  // unchanged.
  std::memcpy(address, entry->h_addr_list[0], sizeof(*address));
  return true;
}

bool InternetOnLineTest(uint32_t* flags) {
  DWORD state = 0;
  BOOL ok = InternetGetConnectedState(&state, 0);
  *flags = state;
  return ok != FALSE;
}

Socket::~Socket() {
  if (valid()) closesocket(static_cast<SOCKET>(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) closesocket(static_cast<SOCKET>(handle_));
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

namespace {

// Sockets are inheritable by default; a child process must not keep ours open. A socket whose
// flag cannot be cleared is closed and reported as a failure rather than leaked to children.
SOCKET NotInheritable(SOCKET s) {
  if (s == INVALID_SOCKET) return s;
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    // GetLastError is read before closesocket, which could overwrite it, and is then moved into
    // the socket error so callers find it through SocketLastError.
    DWORD error = GetLastError();
    closesocket(s);
    WSASetLastError(static_cast<int>(error));
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

Socket Socket::OpenStream() {
  SOCKET s = NotInheritable(socket(AF_INET, SOCK_STREAM, 0));
  if (s == INVALID_SOCKET) return Socket();
  return Socket(static_cast<Handle>(s));
}

int Socket::Connect(uint32_t address, uint16_t port) {
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  return connect(static_cast<SOCKET>(handle_), reinterpret_cast<struct sockaddr*>(&addr),
                 sizeof(addr)) == SOCKET_ERROR
             ? -1
             : 0;
}

int Socket::SetNonBlocking() {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(handle_), FIONBIO, &on) == SOCKET_ERROR ? -1 : 0;
}

int Socket::Send(const char* bytes, int length) {
  int n = send(static_cast<SOCKET>(handle_), bytes, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int Socket::Receive(char* bytes, int length) {
  int n = recv(static_cast<SOCKET>(handle_), bytes, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int Socket::WaitReadable(int timeout_ms) {
  fd_set read_set;
  FD_ZERO(&read_set);
  FD_SET(static_cast<SOCKET>(handle_), &read_set);
  struct timeval tv;
  // Example: 2500 ms becomes tv_sec 2 and tv_usec 500000.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  // Windows ignores select's first argument; the result is the count of ready sockets, here 0 or
  // 1.
  int rc = select(0, &read_set, nullptr, nullptr, &tv);
  return rc == SOCKET_ERROR ? -1 : rc;
}

int Socket::Close() {
  if (!valid()) return 0;
  int rc = closesocket(static_cast<SOCKET>(handle_));
  // The handle is cleared whatever closesocket returns, so neither the destructor nor a second
  // Close touches it again.
  handle_ = kInvalid;
  return rc == SOCKET_ERROR ? -1 : 0;
}

int Socket::CloseWithReset() {
  if (!valid()) return 0;
  // A zero linger time makes closesocket discard unsent data and reset the connection. The
  // setsockopt result is not checked, so Close runs either way.
  struct linger abort_now = {1, 0};
  setsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_LINGER,
             reinterpret_cast<const char*>(&abort_now), sizeof(abort_now));
  return Close();
}

int Socket::ListenLoopback(uint16_t port) {
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(static_cast<SOCKET>(handle_), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) ==
      SOCKET_ERROR) {
    return -1;
  }
  return listen(static_cast<SOCKET>(handle_), 16) == SOCKET_ERROR ? -1 : 0;
}

uint16_t Socket::LocalPort() const {
  struct sockaddr_in addr;
  int size = sizeof(addr);
  if (getsockname(static_cast<SOCKET>(handle_), reinterpret_cast<struct sockaddr*>(&addr), &size) ==
      SOCKET_ERROR) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

Socket Socket::Accept() {
  SOCKET s = NotInheritable(accept(static_cast<SOCKET>(handle_), nullptr, nullptr));
  if (s == INVALID_SOCKET) return Socket();
  return Socket(static_cast<Handle>(s));
}

}  // namespace platform
