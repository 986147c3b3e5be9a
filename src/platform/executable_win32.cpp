/*
 * Windows needs no permission bit to run a file, so this always succeeds.
 */
#include "platform/executable.h"

namespace platform {

bool MakeExecutable(const std::string&) { return true; }

}  // namespace platform
