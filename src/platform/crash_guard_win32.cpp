#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "platform/crash_guard.h"

namespace platform {

namespace {

CrashFilterFunction installedFilter = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  CrashInfo crash{static_cast<uint32_t>(pointers->ExceptionRecord->ExceptionCode),
                  reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress),
                  pointers->ContextRecord};
  CrashFilterFunction filter = installedFilter;
  if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  filter(crash);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int RunCrashGuarded(int (*body)(), CrashFilterFunction filter) {
  installedFilter = filter;
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(OnUnhandledException);
  int result = body();
  SetUnhandledExceptionFilter(previous);
  installedFilter = nullptr;
  return result;
}

#if defined(__x86_64__) || defined(_M_X64)

__attribute__((noinline)) size_t CaptureCrashFrames(const void* context, CrashFrame* frames,
                                                    size_t capacity) {
  CONTEXT registers;
  bool own = context == nullptr;
  if (own) {
    RtlCaptureContext(&registers);
  } else {
    registers = *static_cast<const CONTEXT*>(context);
  }
  // Each unwinding step turns the registers of one function into its caller's: Rip becomes the
  // return address and Rsp the frame's canonical address. With our own registers the first step
  // only leaves this function.
  size_t count = 0;
  bool skip = own;
  while (count < capacity) {
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(registers.Rip, &image_base, nullptr);
    if (entry != nullptr) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, registers.Rip, entry, &registers,
                       &handler_data, &establisher, nullptr);
    } else {
      // A leaf function without unwind data: the return address is on top of the stack.
      registers.Rip = *reinterpret_cast<const DWORD64*>(registers.Rsp);
      registers.Rsp += 8;
    }
    if (skip) {
      skip = false;
      continue;
    }
    frames[count++] = {static_cast<uintptr_t>(registers.Rsp), static_cast<uintptr_t>(registers.Rsp),
                       0, static_cast<uintptr_t>(registers.Rip)};
    if (registers.Rip == 0) break;
  }
  for (size_t i = 0; i + 1 < count; ++i) frames[i].caller = frames[i + 1].frame;
  return count;
}

#else

// 32-bit code keeps its frame pointers: each frame holds the caller's frame pointer in its first
// word and the return address in its second, the arguments follow.
__attribute__((noinline)) size_t CaptureCrashFrames(const void* context, CrashFrame* frames,
                                                    size_t capacity) {
  // Without a context the walk starts at the caller's frame, the one our own frame links to.
  uintptr_t frame = context != nullptr
                        ? static_cast<uintptr_t>(static_cast<const CONTEXT*>(context)->Ebp)
                        : *reinterpret_cast<const uintptr_t*>(__builtin_frame_address(0));
  size_t count = 0;
  while (frame != 0 && count < capacity) {
    const uintptr_t* words = reinterpret_cast<const uintptr_t*>(frame);
    frames[count++] = {frame, frame + 2 * sizeof(uintptr_t), words[0], words[1]};
    if (words[1] == 0) break;
    frame = words[0];
  }
  return count;
}

#endif

uint8_t ReadCrashByte(uintptr_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}

bool DebuggerTakesCrash() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;  // the wide structure: 276 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bool known = GetVersionExW(&version) != 0;
#pragma GCC diagnostic pop
  bool recent =
      version.dwMajorVersion > 4 || (version.dwMajorVersion == 4 && version.dwMinorVersion >= 10);
  return known && recent && IsDebuggerPresent();
}

void ExitAfterCrash(int code) { std::exit(code); }

void WriteCrashBytes(int descriptor, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int n = _write(descriptor, p, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void CrashDebugOutput(const char16_t* text, size_t length) {
  // OutputDebugStringW wants a terminated text; long texts go in pieces.
  wchar_t piece[2048];
  while (length > 0) {
    size_t n = length < 2047 ? length : 2047;
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<wchar_t>(text[i]);
    piece[n] = L'\0';
    OutputDebugStringW(piece);
    text += n;
    length -= n;
  }
}

}  // namespace platform
