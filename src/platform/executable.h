#ifndef UPDATER_PLATFORM_EXECUTABLE_H_
#define UPDATER_PLATFORM_EXECUTABLE_H_

#include <string>

namespace platform {

// Lets a just-written program or library be run. POSIX adds the execute permission wherever the
// file is readable; Windows needs nothing and always succeeds. False when the permission could not
// be changed (the OS error stays in LastErrorCode()).
bool MakeExecutable(const std::string& path);

}  // namespace platform

#endif  // UPDATER_PLATFORM_EXECUTABLE_H_
