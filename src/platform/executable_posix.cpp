#include <sys/stat.h>

#include <algorithm>

#include "platform/executable.h"

namespace platform {

bool MakeExecutable(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return false;
  // Execute follows read: whoever may read the file may also run it.
  const mode_t mode = st.st_mode & 07777;
  const mode_t execute = ((mode & S_IRUSR) ? S_IXUSR : 0) | ((mode & S_IRGRP) ? S_IXGRP : 0) |
                         ((mode & S_IROTH) ? S_IXOTH : 0);
  if ((mode | execute) == mode) return true;
  return ::chmod(native.c_str(), mode | execute) == 0;
}

}  // namespace platform
