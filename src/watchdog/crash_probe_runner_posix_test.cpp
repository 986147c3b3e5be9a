/*
 * Starts the crash probe with posix_spawn and waits for it, passing a copy of the environment in
 * which ASAN_OPTIONS and TSAN_OPTIONS are extended so that the sanitizers leave the fatal signals
 * to the probe's guard. Only a normal exit counts, and its status carries the low 8 bits of the
 * code.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "watchdog/crash_probe_runner.h"

extern char** environ;

namespace crash_probe {

const uint32_t kExitCodeMask = 0xFF;
const uint32_t kAccessViolation = SIGSEGV;
const uint32_t kAbortCode = SIGABRT;

bool Run(const std::vector<std::string>& arguments, uint32_t* exit_code) {
  // The sanitizers' own handlers would take the fatal signals first.
  const char kHandOver[] =
      "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0";
  std::string asan = "ASAN_OPTIONS=", tsan = "TSAN_OPTIONS=";
  std::vector<std::string> environment;
  // An existing sanitizer entry is taken out and kept with a trailing ':', so "ASAN_OPTIONS=a=1"
  // becomes "ASAN_OPTIONS=a=1:handle_segv=0:..."; without one, the entry is just the name and the
  // options.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, asan.c_str(), asan.size()) == 0) {
      asan = std::string(*e) + ":";
    } else if (std::strncmp(*e, tsan.c_str(), tsan.size()) == 0) {
      tsan = std::string(*e) + ":";
    } else {
      environment.push_back(*e);
    }
  }
  environment.push_back(asan + kHandOver);
  environment.push_back(tsan + kHandOver);
  std::vector<char*> envp;
  // These pointers point into `environment` and `args`, which must stay unchanged until
  // posix_spawn returns.
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string program = CRASH_PROBE_PATH;
  std::vector<std::string> args = arguments;
  // argv[0] is the program path.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return false;
  }
  int status = 0;
  // A child ended by a signal gives no exit code and counts as a failed run.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
  *exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
  return true;
}

}  // namespace crash_probe
