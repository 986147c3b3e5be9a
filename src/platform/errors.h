#ifndef UPDATER_PLATFORM_ERRORS_H_
#define UPDATER_PLATFORM_ERRORS_H_

// The calling thread's last OS error (GetLastError / errno) and its text, in one place.

#include <cstdint>
#include <string>

namespace platform {

int LastErrorCode();
void SetLastErrorCode(int code);
// The system's message for an error code, without trailing line breaks; on Windows in the given
// language id (0: neutral), falling back to the neutral language. Empty when the system has none.
std::u16string ErrorText(int code, uint16_t language_id = 0);

}  // namespace platform

#endif  // UPDATER_PLATFORM_ERRORS_H_
