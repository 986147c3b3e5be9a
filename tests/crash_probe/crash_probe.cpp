// crash_probe FOLDER MODE: a program that faults on purpose under the crash guard, for the crash
// handler's tests (src/watchdog/crash_handler_test.cpp). It enters FOLDER, starts logging there,
// writes "probe.txt" with the addresses of the faulting function and of its caller (hexadecimal,
// one per line), and then, by MODE:
//   main    writes to an unmapped address on the main thread
//   worker  the same on a second thread
//   dump    the same, with a hook that faults again while the dump is being made
//   abort   calls abort() where main faults (a fatal signal without a memory fault; POSIX)
//   nolog   like main, without starting the logging and with standard error sent to
//           "stderr.txt", where the crash line then goes
// Each of them should end in the crash filter; reaching the end of the guarded run exits with 3.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/files.h"
#include "watchdog/crash_handler.h"

namespace {

// Not null, so that the undefined-behaviour sanitizer lets the write through to the fault; the
// first page is never mapped.
volatile uintptr_t unmappedAddress = 0x10;
const char* mode = "";

__attribute__((noinline)) void FaultHere() {
  *reinterpret_cast<volatile int*>(unmappedAddress) = 1;
}

__attribute__((noinline)) void FaultSecondTime() {
  *reinterpret_cast<volatile int*>(unmappedAddress + 0x10) = 2;
}

__attribute__((noinline)) void CallerOfFault() {
  if (std::strcmp(mode, "abort") == 0) std::abort();
  FaultHere();
  asm volatile("");  // keeps the call from becoming a jump, so this frame stays on the stack
}

int GuardedRun() {
  if (std::strcmp(mode, "worker") == 0) {
    std::thread worker(CallerOfFault);
    worker.join();
  } else {
    if (std::strcmp(mode, "dump") == 0) crashHooks.during_dump = FaultSecondTime;
    CallerOfFault();
  }
  return 3;
}

std::string Hex(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_probe FOLDER main|worker|dump|abort|nolog\n");
    return 2;
  }
  if (!platform::SetWorkingFolder(argv[1])) return 2;
  mode = argv[2];
  std::string addresses = Hex(reinterpret_cast<const void*>(&FaultHere)) + "\n" +
                          Hex(reinterpret_cast<const void*>(&CallerOfFault)) + "\n";
  if (!platform::WriteWholeFile("probe.txt", addresses)) return 2;
  if (std::strcmp(mode, "nolog") == 0) {
    if (std::freopen("stderr.txt", "wb", stderr) == nullptr || fileno(stderr) != 2) return 2;
  } else {
    StartLogging();
  }
  int result = RunCrashGuarded(GuardedRun);
  ShutdownLogging();
  return result;
}
