#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/instance_lock.h"

namespace platform {

namespace {

// The lock file: the runtime folder is private to the user; the shared temporary folder gets the
// user id in the name so that two users never compete for one file.
std::string LockPath(const std::u16string& name) {
  std::string narrow(name.begin(), name.end());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + narrow;
  const char* temp = std::getenv("TMPDIR");
  std::string folder = (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
  return folder + "/" + narrow + "-" + std::to_string(getuid());
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool InstanceLock::TryAcquire(const std::u16string& name) {
  Release();
  // Close-on-exec: a started game must not keep the updater's lock alive. No links followed, so
  // another user cannot point the name elsewhere.
  int fd = open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // flock locks belong to the open file description: a second open in this process competes too,
  // and the kernel drops the lock when the last descriptor goes, at the latest when the process
  // dies.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it would let a later process lock a fresh file while an older one
  // still holds the removed one.
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

bool InstanceLock::held() const { return fd_ >= 0; }

}  // namespace platform
