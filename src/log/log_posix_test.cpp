// The log's own descriptors stay in this process: programs it starts do not inherit them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log/log.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace {

// Close-on-exec flags of the open descriptors whose file name is `name`.
std::vector<bool> CloseOnExecOf(const std::string& name) {
  std::vector<bool> flags;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return flags;
  while (struct dirent* entry = ::readdir(dir)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string path(target, static_cast<size_t>(n));
    if (path.size() < name.size() + 1 ||
        path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) != 0) {
      continue;
    }
    int fd_flags = ::fcntl(std::atoi(entry->d_name), F_GETFD);
    flags.push_back(fd_flags != -1 && (fd_flags & FD_CLOEXEC) != 0);
  }
  ::closedir(dir);
  return flags;
}

TEST(LogPosixTest, MainLogIsCloseOnExec) {
  testing_support::TempFolder dir;
  std::string before = platform::GetWorkingFolder();
  ASSERT_TRUE(platform::SetWorkingFolder(dir.path()));
  ASSERT_TRUE(platform::WriteWholeFile("watchdog.log", "\xFF\xFE"));  // rotated: read, rewritten
  ASSERT_TRUE(StartLogging());
  std::vector<bool> flags = CloseOnExecOf("watchdog.log");
  ShutdownLogging();
  platform::SetWorkingFolder(before);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(flags[0]);
}

}  // namespace
