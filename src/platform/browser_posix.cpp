#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/browser.h"
#include "platform/errors.h"
#include "platform/files.h"

extern char** environ;

namespace platform {
namespace {

// The program BROWSER names (the first of its ':'-separated entries), else xdg-open. The value is
// a program name only: it is never handed to a shell, so it cannot smuggle in a command.
std::string BrowserName() {
  const char* value = std::getenv("BROWSER");
  std::string name = value != nullptr ? value : "";
  name = name.substr(0, name.find(':'));
  return name.empty() ? "xdg-open" : name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Found as the child processes are: a name with a folder as it is, a bare name in the working
// folder first, then along PATH. The search happens here, before the fork, because the forked
// child of a threaded process may only make async-signal-safe calls.
bool FindProgram(const std::string& name, std::string* path) {
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  if (FileExists(name)) {
    *path = "./" + name;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string folders = search != nullptr && *search != '\0' ? search : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (IsExecutableFile(candidate)) {
      *path = candidate;
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  errno = ENOENT;
  return false;
}

// A close-on-exec descriptor above standard error, so that the child's dup2 onto 0 is never a
// no-op that would leave it close-on-exec.
int HighDescriptor(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

void CloseRange(int first, int last, long max_fd) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
      0) {
    return;
  }
#endif
  for (long fd = first; fd <= last && fd < max_fd; ++fd) ::close(static_cast<int>(fd));
}

// The browser's own process, in the grandchild: only async-signal-safe calls. A failed exec
// sends its errno through `report`, which the exec closes otherwise.
[[noreturn]] void RunBrowser(const char* program, char* const* argv, int null_input, int report,
                             long max_fd) {
  ::setsid();  // its own session: a terminal's Ctrl+C for the updater does not reach it
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &standard, nullptr);
  int error = 0;
  if (::dup2(null_input, 0) < 0) {
    error = errno;
  } else {
    CloseRange(3, report - 1, max_fd);
    CloseRange(report + 1, static_cast<int>(~0U >> 1), max_fd);
    ::execve(program, argv, environ);
    error = errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

bool Fail(const std::string& what, int code, std::string* error) {
  std::string text;
  Utf16ToUtf8(ErrorText(code), &text);
  *error = what + ": " + text;
  SetLastErrorCode(code);
  return false;
}

}  // namespace

bool OpenInBrowser(const std::string& url, std::string* error) {
  if (!IsWebAddress(url)) {
    *error = "Only http and https addresses are opened in the browser, not: " + url;
    return false;
  }
  const std::string name = BrowserName();
  const std::string what = "Could not start the browser \"" + name + "\"";
  std::string program;
  if (!FindProgram(name, &program)) return Fail(what, errno, error);

  // Everything the children use is made here: after the fork only async-signal-safe calls.
  std::string argument = url;
  char* argv[] = {&program[0], &argument[0], nullptr};
  const long max_fd = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;
  int null_input = HighDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_input < 0) return Fail(what, errno, error);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(null_input);
    return Fail(what, code, error);
  }
  report[1] = HighDescriptor(report[1]);

  // Two forks: the middle process ends at once and is reaped here, so the browser belongs to
  // init and never lingers as this process's zombie, however long it runs.
  pid_t middle = report[1] < 0 ? -1 : ::fork();
  if (middle == 0) {
    ::close(report[0]);
    pid_t browser = ::fork();
    if (browser == 0) RunBrowser(program.c_str(), argv, null_input, report[1], max_fd);
    if (browser < 0) {
      int code = errno;
      while (::write(report[1], &code, sizeof code) < 0 && errno == EINTR) {
      }
    }
    ::_exit(0);
  }
  int code = middle < 0 ? errno : 0;
  if (report[1] >= 0) ::close(report[1]);
  ::close(null_input);
  if (middle > 0) {
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file: the exec succeeded and closed the browser's end. Otherwise its errno.
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof code)) code = 0;
  }
  ::close(report[0]);
  if (code != 0) return Fail(what, code, error);
  error->clear();
  return true;
}

}  // namespace platform
