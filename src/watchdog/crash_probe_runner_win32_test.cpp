/*
 * Starts the crash probe with CreateProcessW, waits up to 60 seconds and returns its full 32-bit
 * exit code. A probe that has not ended by then is terminated and the run fails.
 */
#include <windows.h>

#include "platform/files.h"
#include "watchdog/crash_probe_runner.h"

namespace crash_probe {

const uint32_t kExitCodeMask = 0xFFFFFFFF;
const uint32_t kAccessViolation = EXCEPTION_ACCESS_VIOLATION;
const uint32_t kAbortCode = 0;

bool Run(const std::vector<std::string>& arguments, uint32_t* exit_code) {
  // Under Wine the build path is a Unix path, which the Windows side reaches through drive Z:.
  std::string program = CRASH_PROBE_PATH;
  // When drive Z: exists and the path starts with '/', "/build/probe" becomes "Z:\build\probe".
  if (platform::FolderExists("Z:\\") && !program.empty() && program[0] == '/') {
    for (char& c : program) {
      if (c == '/') c = '\\';
    }
    program = "Z:" + program;
  }
  std::string line = "\"" + program + "\"";
  for (const std::string& a : arguments) line += " \"" + a + "\"";
  std::wstring wide(line.begin(), line.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the writable wide buffer.
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  // The wait is 60000 ms; the process handle is closed on every path after it.
  bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD code = 0;
  bool known = ended && GetExitCodeProcess(process.hProcess, &code);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hProcess);
  *exit_code = code;
  return known;
}

}  // namespace crash_probe
