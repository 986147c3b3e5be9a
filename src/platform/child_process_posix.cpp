#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/tokenizer.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace platform {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// A pipe whose both ends are close-on-exec and above standard error: a descriptor that already
// sits where the child expects its standard stream would be left close-on-exec by the dup2 onto
// itself.
bool MakePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2) continue;
    int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(ends[i]);
    ends[i] = moved;
    if (moved < 0) {
      CloseFd(&ends[1 - i]);
      errno = error;
      return false;
    }
  }
  return true;
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end this process; the signal
// is held back for the one write and swallowed when that write caused it.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    const struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

ChildProcess::~ChildProcess() { Close(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      ended_(other.ended_),
      code_(other.code_) {
  other.pid_ = 0;
  other.input_ = -1;
  other.output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = other.pid_;
    input_ = other.input_;
    output_ = other.output_;
    ended_ = other.ended_;
    code_ = other.code_;
    other.pid_ = 0;
    other.input_ = -1;
    other.output_ = -1;
  }
  return *this;
}

void ChildProcess::Close() {
  CloseFd(&input_);
  CloseFd(&output_);
  if (pid_ != 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
  }
  pid_ = 0;
  ended_ = false;
  code_ = 0;
}

bool ChildProcess::started() const { return pid_ != 0; }

bool ChildProcess::Start(const std::u16string& command_line) {
  Close();
  SpawnArguments spawn;
  if (!spawn.Split(command_line)) return false;

  int input[2];   // the child reads [0], we write [1]
  int output[2];  // we read [0], the child writes [1]
  if (!MakePipe(input)) return false;
  if (!MakePipe(output)) {
    int error = errno;
    CloseFd(&input[0]);
    CloseFd(&input[1]);
    errno = error;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  // Descriptors that someone opened without close-on-exec (a library, an embedding program) must
  // not reach the child either.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  int error = posix_spawnp(&pid, spawn.program(), &actions, nullptr, spawn.argv(), environ);
  posix_spawn_file_actions_destroy(&actions);
  CloseFd(&input[0]);
  CloseFd(&output[1]);
  if (error == 0 && !(SetNonBlocking(input[1]) && SetNonBlocking(output[0]))) error = errno;
  pid_ = error == 0 || pid > 0 ? pid : 0;
  input_ = input[1];
  output_ = output[0];
  if (error != 0) {
    Close();  // a child that did start is ended and reaped again
    errno = error;
    return false;
  }
  return true;
}

bool ChildProcess::Available(size_t* bytes) {
  int n = 0;
  if (output_ < 0 || ::ioctl(output_, FIONREAD, &n) != 0) return false;
  *bytes = static_cast<size_t>(n);
  return true;
}

bool ChildProcess::Read(char* buffer, size_t size, size_t* read) {
  *read = 0;
  if (output_ < 0) {
    errno = EBADF;
    return false;
  }
  if (size == 0) return true;
  for (;;) {
    ssize_t n = ::read(output_, buffer, size);
    if (n >= 0) {
      *read = static_cast<size_t>(n);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno != EINTR) return false;
  }
}

bool ChildProcess::Write(const char* data, size_t size, size_t* written) {
  *written = 0;
  if (input_ < 0) {
    errno = EBADF;
    return false;
  }
  while (*written < size) {
    ssize_t n = WriteWithoutSigpipe(input_, data + *written, size - *written);
    if (n > 0) {
      *written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Full: the rest waits for the caller's next try. (A rest of at most PIPE_BUF bytes is
    // refused whole rather than cut, as pipes keep such writes in one piece.)
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

void ChildProcess::CloseInput() { CloseFd(&input_); }

bool ChildProcess::ExitCode(int* code) {
  if (pid_ == 0) {
    errno = ESRCH;
    return false;
  }
  if (!ended_) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == -1 && errno == EINTR) {
    }
    if (r == -1) return false;
    if (r == 0) {
      *code = kStillActive;
      return true;
    }
    ended_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  *code = code_;
  return true;
}

}  // namespace platform
