#include "platform/module_runtime.h"

namespace platform {

// dlopen runs the library's constructors before it returns.
void EnsureModuleRuntime() {}

}  // namespace platform
