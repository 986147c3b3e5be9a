// The top of libupdater_check.so, the POSIX form of the version check for host programs: the
// same sources as updater.exe, showing only CheckVersion and CancelCheckVersion (app/check_api.h).
// Referring to them here makes the linker take them from the core library.
#include "app/check_api.h"

extern "C" {
__attribute__((used)) const void* const kCheckLibraryExports[] = {
    reinterpret_cast<const void*>(&CheckVersion),
    reinterpret_cast<const void*>(&CancelCheckVersion),
};
}
