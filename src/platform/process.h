#ifndef UPDATER_PLATFORM_PROCESS_H_
#define UPDATER_PLATFORM_PROCESS_H_

// Starting other programs.

#include <string>

namespace platform {

// Starts a program from a whole command line (program first; double quotes group blanks) that
// then runs on independently: it inherits no handle or descriptor beyond standard input, output
// and error (Windows: bInheritHandles is FALSE; POSIX: every descriptor above 2 is closed in the
// child, whether or not it was opened close-on-exec); the environment and working folder are
// this process's. The program is looked for as Windows does for a bare name: the working folder
// first, then the search path. False when no process could be created; the OS error is left in
// LastErrorCode().
//
// Windows passes the line to CreateProcessW unchanged. POSIX narrows each unit to its low 8 bits
// (the inverse of Widen), splits it like the option tokenizer and runs the program with those
// arguments; the child is not waited for.
bool StartDetachedProcess(const std::u16string& command_line);

}  // namespace platform

#endif  // UPDATER_PLATFORM_PROCESS_H_
