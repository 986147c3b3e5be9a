/*
 * Drives a child program on Windows through two anonymous pipes. Start creates both pipes and
 * hands the child its two ends through an explicit handle list. It keeps the write end of the
 * child's input in input_, the read end of its output in output_ and the process handle in
 * process_. Available peeks at the output pipe, and Read asks for no more than that count; Write
 * relies on the no-wait mode Start sets on the input pipe, and ExitCode asks without waiting.
 * Close, shared by the destructor, move assignment and Start, releases everything and ends a child
 * still running; a moved-from object holds three null handles, so its own Close does nothing.
 */
#include <windows.h>

#include <vector>

#include "platform/child_process.h"

namespace platform {
namespace {

// Resets the handle to null after closing, so a later call on the same field, as Close after
// CloseInput, closes nothing twice.
void CloseIfOpen(void** handle) {
  if (*handle != nullptr) CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

ChildProcess::~ChildProcess() { Close(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_), input_(other.input_), output_(other.output_) {
  other.process_ = nullptr;
  other.input_ = nullptr;
  other.output_ = nullptr;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Close();
    process_ = other.process_;
    input_ = other.input_;
    output_ = other.output_;
    other.process_ = nullptr;
    other.input_ = nullptr;
    other.output_ = nullptr;
  }
  return *this;
}

void ChildProcess::Close() {
  CloseIfOpen(&input_);
  CloseIfOpen(&output_);
  // The pipes are closed before the child is ended; a child that has already exited makes the
  // zero-timeout wait return signaled, so it is not terminated and only its handle is closed.
  if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  CloseIfOpen(&process_);
}

bool ChildProcess::started() const { return process_ != nullptr; }

bool ChildProcess::Start(const std::u16string& command_line) {
  Close();
  // All four ends are made non-inheritable; only the child's two become inheritable, and only
  // for the one CreateProcessW below, which is told to pass on nothing else.
  HANDLE child_input = nullptr, input = nullptr, output = nullptr, child_output = nullptr;
  if (!CreatePipe(&child_input, &input, nullptr, 0)) return false;
  if (!CreatePipe(&output, &child_output, nullptr, 0)) {
    DWORD error = GetLastError();
    CloseHandle(child_input);
    CloseHandle(input);
    SetLastError(error);
    return false;
  }
  HANDLE handed_over[2] = {child_input, child_output};
  DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SIZE_T list_size = 0;
  // This call only reports the size needed for a list of one attribute and fails by design, so its
  // result is not checked; a size of 0 marks a real failure.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  PROCESS_INFORMATION info = {};
  bool ok = list_size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &list_size);
  if (ok) {
    ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_over,
                                   sizeof handed_over, nullptr, nullptr) &&
         SetHandleInformation(child_input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
         SetHandleInformation(child_output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
         // A child that does not read must not block our writes.
         SetNamedPipeHandleState(input, &no_wait, nullptr, nullptr);
    if (ok) {
      STARTUPINFOEXW startup = {};
      startup.StartupInfo.cb = sizeof startup;
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = child_input;
      startup.StartupInfo.hStdOutput = child_output;
      startup.StartupInfo.hStdError = child_output;
      startup.lpAttributeList = list;
      // CreateProcessW may write into the command line, so it gets a private copy.
      std::vector<wchar_t> text(command_line.begin(), command_line.end());
      text.push_back(L'\0');
      ok =
          CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                         nullptr, nullptr, &startup.StartupInfo, &info);
    }
    // Saved around the delete so that the caller sees the error of the step that failed, not one
    // from the cleanup.
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    SetLastError(error);
  }
  DWORD error = GetLastError();
  // This process's copies of the child's ends are closed on success as well: while they stay open,
  // the output pipe never reports the broken pipe that Available turns into end of file, and the
  // child never reads end of file after CloseInput.
  CloseHandle(child_input);
  CloseHandle(child_output);
  if (!ok) {
    CloseHandle(input);
    CloseHandle(output);
    SetLastError(error);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = input;
  output_ = output;
  return true;
}

bool ChildProcess::Available(size_t* bytes) {
  DWORD available = 0;
  if (output_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
    // The child is gone and everything it wrote has been read: end of file, as on POSIX.
    if (GetLastError() != ERROR_BROKEN_PIPE) return false;
    available = 0;
  }
  *bytes = available;
  return true;
}

bool ChildProcess::Read(char* buffer, size_t size, size_t* read) {
  *read = 0;
  size_t available = 0;
  if (!Available(&available)) return false;
  // Asking for no more than waits is what keeps ReadFile from blocking.
  DWORD wanted = static_cast<DWORD>(available < size ? available : size);
  if (wanted > 0x40000000) wanted = 0x40000000;
  // For example, size 8192 with 100 bytes waiting asks ReadFile for 100; with nothing waiting it
  // returns true with *read left at 0.
  if (wanted == 0) return true;
  DWORD got = 0;
  if (!ReadFile(output_, buffer, wanted, &got, nullptr)) return false;
  *read = got;
  return true;
}

bool ChildProcess::Write(const char* data, size_t size, size_t* written) {
  *written = 0;
  if (input_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (*written < size) {
    size_t rest = size - *written;
    DWORD piece = static_cast<DWORD>(rest < 0x40000000 ? rest : 0x40000000);
    DWORD n = 0;
    // In no-wait mode a full pipe takes what fits and reports it.
    if (!WriteFile(input_, data + *written, piece, &n, nullptr)) return false;
    *written += n;
    // A short write means the no-wait pipe is full; the rest is left for the caller's next try,
    // and *written tells how much went.
    if (n < piece) break;
  }
  return true;
}

void ChildProcess::CloseInput() { CloseIfOpen(&input_); }

bool ChildProcess::ExitCode(int* code) {
  DWORD value = 0;
  if (process_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // While the child still runs this yields STILL_ACTIVE, the value kStillActive stands for.
  if (!GetExitCodeProcess(process_, &value)) return false;
  *code = static_cast<int>(value);
  return true;
}

}  // namespace platform
