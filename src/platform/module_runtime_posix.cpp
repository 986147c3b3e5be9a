#include "platform/module_runtime.h"

namespace platform {

// dlopen runs the library's constructors before it returns.
bool EnsureModuleRuntime() { return true; }

}  // namespace platform
