#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/tokenizer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace platform {

bool StartDetachedProcess(const std::u16string& command_line) {
  SpawnArguments spawn;
  if (!spawn.Split(command_line)) return false;
  // Descriptors that someone opened without close-on-exec (a library, an embedding program) must
  // not reach the child either.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid;
  int error = posix_spawnp(&pid, spawn.program(), &actions, nullptr, spawn.argv(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace platform
