#ifndef UPDATER_PLATFORM_CHILD_PROCESS_H_
#define UPDATER_PLATFORM_CHILD_PROCESS_H_

// A supervised child program that talks to this process through two anonymous pipes: one is its
// standard input, the other its standard output and standard error together.
//
// The child gets nothing of this process but its own two pipe ends: this process's ends are
// never inheritable, and neither are the child's ends in any later child (Windows: the child's
// ends are handed over through an explicit handle list; POSIX: every descriptor is close-on-exec
// and the child closes everything above standard error before it runs). It starts in this
// process's working folder with this process's environment.
//
// Nothing here blocks: reads take only what already waits, writes put into the pipe what fits,
// the exit code is asked for without waiting. So a child that writes much while nobody reads
// merely stalls until this process gets round to reading.
//
// Move-only; one thread at a time. The object owns the process and this process's pipe ends.
// Destroying (or assigning over) an object whose child still runs closes the pipes, then ends the
// child at once and waits for it: a POSIX child that nobody waits for would stay a zombie, and
// ending it on both targets keeps them alike. A child whose exit code has been seen is gone
// already and is left alone.

#include <cstddef>
#include <string>

namespace platform {

// The exit code reported while the child still runs (Windows' STILL_ACTIVE). A child that really
// ends with this code cannot be told from a running one.
constexpr int kStillActive = 259;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program named first in `command_line` (a child this object still holds is ended
  // first, as on destruction); a bare program name is looked for as Windows does: the working
  // folder first, then the search path. On failure the object stays empty, the OS error is left
  // in LastErrorCode() and nothing is left open.
  //
  // Windows hands the text to CreateProcessW as it is. POSIX narrows each unit to its low 8 bits
  // (the inverse of WidenBytes), splits the text with the project's quote-aware tokenizer at
  // blanks and tabs and runs the program with those arguments, never through a shell.
  bool Start(const std::u16string& command_line);
  bool started() const;

  // How many bytes wait in the output pipe (0 as well once the child has ended and everything
  // it wrote has been read). False when the pipe cannot be asked (the object is empty).
  bool Available(size_t* bytes);
  // Reads up to `size` bytes that already wait; `*read` is 0 when none does. False on an error.
  bool Read(char* buffer, size_t size, size_t* read);
  // Writes what fits into the input pipe now; `*written` says how much (possibly 0, when the
  // child does not read). False when the child can no longer read (it ended or closed its input)
  // or on another error; no signal is raised for that.
  bool Write(const char* data, size_t size, size_t* written);
  // Closes the input pipe, so that the child reads end of file.
  void CloseInput();

  // The child's exit code, or kStillActive while it runs, without waiting. A POSIX child ended by
  // a signal reports 128 plus the signal's number, as shells do. False when the system cannot
  // tell (the object is empty).
  bool ExitCode(int* code);

 private:
  void Close();

#ifdef _WIN32
  void* process_ = nullptr;
  void* input_ = nullptr;   // write end of the child's standard input
  void* output_ = nullptr;  // read end of the child's standard output and error
#else
  int pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;  // reaped; code_ holds its exit code
  int code_ = 0;
#endif
};

}  // namespace platform

#endif  // UPDATER_PLATFORM_CHILD_PROCESS_H_
