#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/tokenizer.h"
#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

bool StartDetachedProcess(const std::u16string& command_line) {
  std::string line = NarrowUnits(command_line);
  std::vector<std::string> arguments;
  if (!line.empty()) {
    char* cursor = nullptr;
    for (char* t = NextToken(&line[0], " \t", &cursor); t != nullptr;
         t = NextToken(nullptr, " \t", &cursor)) {
      arguments.emplace_back(t);
    }
  }
  if (arguments.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string program = arguments[0];
  for (char& c : program) {
    if (c == '\\') c = '/';
  }
  // A bare name in the working folder wins over the search path, as on Windows.
  if (program.find('/') == std::string::npos && FileExists(program)) program = "./" + program;

  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // Descriptors that someone opened without close-on-exec (a library, an embedding program) must
  // not reach the child either.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid;
  int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace platform
