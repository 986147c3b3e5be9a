// check_host MODULE COMMANDLINE [--cancel-after-ms N] [--twice]
//
// A host program of the version check, as a game launcher would be one: loads MODULE
// (updater.exe on Windows, libupdater_check.so on POSIX), finds CheckVersion and
// CancelCheckVersion by name and runs one check (two with --twice) on COMMANDLINE. With
// --cancel-after-ms another thread cancels each check after N milliseconds. For each check it
// prints "result=<true|false> code=<N> hash=<version hash>"; the code is the check's result code,
// read from the "check N" line the check writes to "updater.log" in the working folder. The exit
// code is the last check's code (9 when the module or a function is missing).
//
// The module stays loaded until the process ends: on Windows the check registers the executable's
// destructors with the process's exit.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/string.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CheckVersionFunction = bool (*)(String& version_hash, const char* command_line);
using CancelCheckVersionFunction = void (*)();

bool LoadCheck(const char* module, CheckVersionFunction* check,
               CancelCheckVersionFunction* cancel) {
#ifdef _WIN32
  int units = MultiByteToWideChar(CP_ACP, 0, module, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, module, -1, &wide[0], units);
  HMODULE handle = LoadLibraryW(wide.c_str());
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", module, GetLastError());
    return false;
  }
  *check = reinterpret_cast<CheckVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(handle, "CheckVersion")));
  *cancel = reinterpret_cast<CancelCheckVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(handle, "CancelCheckVersion")));
#else
  void* handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", module, dlerror());
    return false;
  }
  *check = reinterpret_cast<CheckVersionFunction>(dlsym(handle, "CheckVersion"));
  *cancel = reinterpret_cast<CancelCheckVersionFunction>(dlsym(handle, "CancelCheckVersion"));
#endif
  if (*check == nullptr || *cancel == nullptr) {
    std::fprintf(stderr, "%s does not export CheckVersion and CancelCheckVersion\n", module);
    return false;
  }
  return true;
}

// The code of the last "check N" line of "updater.log"; -1 when there is none.
int LastCheckCode() {
  std::ifstream log("updater.log", std::ios::binary);
  std::string line;
  int code = -1;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = line.rfind(" check ");
    if (at == std::string::npos || at + 7 >= line.size()) continue;
    std::string digits = line.substr(at + 7);
    if (digits.find_first_not_of("0123456789") == std::string::npos)
      code = std::atoi(digits.c_str());
  }
  return code;
}

int Usage() {
  std::fprintf(stderr, "usage: check_host MODULE COMMANDLINE [--cancel-after-ms N] [--twice]\n");
  return 9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  int cancel_after_ms = -1;
  int checks = 1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--twice") == 0) {
      checks = 2;
    } else if (std::strcmp(argv[i], "--cancel-after-ms") == 0 && i + 1 < argc) {
      cancel_after_ms = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  CheckVersionFunction check = nullptr;
  CancelCheckVersionFunction cancel = nullptr;
  if (!LoadCheck(argv[1], &check, &cancel)) return 9;

  int code = 9;
  for (int run = 0; run < checks; ++run) {
    std::thread canceller;
    if (cancel_after_ms >= 0) {
      canceller = std::thread([cancel, cancel_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
        cancel();
      });
    }
    String hash = "not set by the check";
    bool result = check(hash, argv[2]);
    if (canceller.joinable()) canceller.join();
    code = LastCheckCode();
    std::printf("result=%s code=%d hash=%s\n", result ? "true" : "false", code, hash.text());
    std::fflush(stdout);
  }
  return code;
}
