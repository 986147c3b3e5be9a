#ifndef UPDATER_PLATFORM_DEBUG_OUTPUT_H_
#define UPDATER_PLATFORM_DEBUG_OUTPUT_H_

// The debugger-output channel. On Windows a text goes to OutputDebugStringW, which an attached
// debugger (or a viewer of debug output) shows and which costs nothing when none listens. POSIX
// has no such channel: there the text goes to standard error, but only while the environment
// variable UPDATER_DEBUG_OUTPUT is set and not empty, so that a normal run prints nothing.
// Any thread may call; failures are ignored.

#include <string>

namespace platform {

void DebugOutput(const std::u16string& text);

}  // namespace platform

#endif  // UPDATER_PLATFORM_DEBUG_OUTPUT_H_
