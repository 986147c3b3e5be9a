#ifndef UPDATER_TESTING_PIPE_CHILD_H_
#define UPDATER_TESTING_PIPE_CHILD_H_

// The "--pipe-child" mode of the test binary: a child that talks through its standard streams as
// a supervised game would. It uses the system's own calls on the standard handles, so that no
// text-mode translation touches the bytes. Modes (the word after the flag):
//   echo               copies its input to its output until end of file, exits 0
//   exit-on-eof CODE   reads its input until end of file, exits with CODE
//   write N CODE       writes N bytes (byte i is i % 251), exits with CODE
//   hold               reads nothing and sleeps for a minute
//   args ...           writes every further argument as "[argument]\n"
//   fds                POSIX: "N TARGET\n" for each open descriptor, standard ones included
//   handle VALUE ID    Windows: "inherited\n" when VALUE is a handle here of the file whose
//                      PipeChildFileIdentity is ID, else "not inherited\n"; then "pipes\n" when
//                      its three standard handles are pipes

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "testing/child_mode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace testing_support {

inline constexpr char kPipeChildFlag[] = "--pipe-child";

inline long PipeChildRead(char* buffer, unsigned size) {
#ifdef _WIN32
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, size, &n, nullptr)) return 0;
  return static_cast<long>(n);
#else
  return static_cast<long>(::read(0, buffer, size));
#endif
}

inline bool PipeChildWrite(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    DWORD n = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
      return false;
    }
#else
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
#endif
    done += static_cast<size_t>(n);
  }
  return true;
}

#ifdef _WIN32
// The identity of the file behind a handle, comparable across processes; empty when the handle
// is no file here.
inline std::string PipeChildFileIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::string();
  return std::to_string(info.dwVolumeSerialNumber) + "-" + std::to_string(info.nFileIndexHigh) +
         "-" + std::to_string(info.nFileIndexLow);
}
#endif

inline int PipeChildMain(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[2];
  char buffer[16384];
  if (mode == "echo" || mode == "exit-on-eof") {
    for (long n; (n = PipeChildRead(buffer, sizeof buffer)) > 0;) {
      if (mode == "echo" && !PipeChildWrite(std::string(buffer, static_cast<size_t>(n)))) {
        return 101;
      }
    }
    return mode == "echo" ? 0 : (argc > 3 ? std::atoi(argv[3]) : 102);
  }
  if (mode == "write" && argc > 4) {
    std::string bytes(std::strtoul(argv[3], nullptr, 10), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return PipeChildWrite(bytes) ? std::atoi(argv[4]) : 103;
  }
  if (mode == "hold") {
    platform::SleepMs(60000);
    return 0;
  }
  if (mode == "args") {
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string("[") + argv[i] + "]\n";
    return PipeChildWrite(text) ? 0 : 104;
  }
#ifdef _WIN32
  if (mode == "handle" && argc > 4) {
    HANDLE handle =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[3], nullptr, 10)));
    // The value alone could name some other object of the child by chance.
    std::string text = PipeChildFileIdentity(handle) == argv[4] ? "inherited\n" : "not inherited\n";
    bool pipes = true;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      pipes = pipes && GetFileType(GetStdHandle(which)) == FILE_TYPE_PIPE;
    }
    if (pipes) text += "pipes\n";
    return PipeChildWrite(text) ? 0 : 105;
  }
#else
  if (mode == "fds") {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 106;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
      char target[4096];
      ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      text += name + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    }
    ::closedir(dir);
    return PipeChildWrite(text) ? 0 : 107;
  }
#endif
  return 110;
}

// An inline variable: registered once however many test files include this header.
inline ChildModeRegistration pipeChildRegistration(kPipeChildFlag, PipeChildMain);

// The command line that starts this test binary in the pipe-child mode with `arguments` (taken
// as they are, quotes included), program path in double quotes.
inline std::u16string PipeChildCommand(const std::string& arguments) {
  std::u16string self;
#ifdef _WIN32
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  self.assign(path, path + n);
#else
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.assign(path, path + n);
#endif
  std::string rest = std::string(" ") + kPipeChildFlag + " " + arguments;
  return u"\"" + self + u"\"" + std::u16string(rest.begin(), rest.end());
}

// Everything a started child writes until it ends (at most 20 s), and its exit code; -1 when the
// pipe or the exit code could not be read.
inline std::string OutputUntilExit(platform::ChildProcess* child, int* exit_code) {
  std::string got;
  uint32_t start = platform::TickCount();
  int code = platform::kStillActive;
  for (;;) {
    char buffer[4096];
    size_t n = 0;
    if (!child->Read(buffer, sizeof buffer, &n)) {
      code = -1;
      break;
    }
    got.append(buffer, n);
    if (n > 0) continue;
    // Known to have ended before an empty read: nothing it wrote can still be on the way.
    if (code != platform::kStillActive) break;
    if (!child->ExitCode(&code)) {
      code = -1;
      break;
    }
    if (code == platform::kStillActive) {
      if (platform::TickCount() - start > 20000) break;
      platform::SleepMs(5);
    }
  }
  *exit_code = code;
  return got;
}

}  // namespace testing_support

#endif  // UPDATER_TESTING_PIPE_CHILD_H_
