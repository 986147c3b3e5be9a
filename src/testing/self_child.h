#ifndef UPDATER_TESTING_SELF_CHILD_H_
#define UPDATER_TESTING_SELF_CHILD_H_

// The test binary started again as a child in one of its child modes (child_mode.h), for a test
// that needs a fresh process (process-wide state that nothing resets) or one it can kill
// outright. Move-only; the destructor kills a child that still runs and reaps it. The child
// inherits the environment and the working folder; arguments must not hold double quotes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace testing_support {

class SelfChild {
 public:
  explicit SelfChild(const std::vector<std::string>& arguments) {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring line = L"\"" + std::wstring(self, length) + L"\"";
    for (const std::string& a : arguments)
      line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
#else
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(&self[0]);
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
#endif
  }
  ~SelfChild() {
    Kill();
#ifdef _WIN32
    if (process_) CloseHandle(process_);
#endif
  }
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;

  bool started() const {
#ifdef _WIN32
    return process_ != nullptr;
#else
    return pid_ != 0;
#endif
  }

  // Waits up to limit_ms for the child to end; true with its exit code when it did by itself.
  bool Wait(uint32_t limit_ms, int* exit_code) {
    uint32_t start = platform::TickCount();
    for (;;) {
      if (ended_) {
        *exit_code = code_;
        return !killed_;
      }
      if (!started()) return false;
#ifdef _WIN32
      if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        code_ = static_cast<int>(code);
        ended_ = true;
        continue;
      }
#else
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        killed_ = !WIFEXITED(status);
        ended_ = true;
        continue;
      }
      platform::SleepMs(20);
#endif
      if (platform::TickCount() - start > limit_ms) return false;
    }
  }

  // Ends the child at once, as a crash or the user would, and reaps it.
  void Kill() {
    if (!started() || ended_) return;
#ifdef _WIN32
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
#else
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
#endif
    ended_ = true;
    killed_ = true;
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = 0;
#endif
  bool ended_ = false;
  bool killed_ = false;
  int code_ = -1;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_SELF_CHILD_H_
