#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstring>

#include "platform/crash_guard.h"

namespace platform {

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

CrashFilterFunction installedFilter = nullptr;
struct sigaction previousActions[kSignalCount];
bool debugOutputWanted = false;
// Large enough for the unwinder and the handler's formatting (a stack overflow leaves nothing of
// the thread's own stack).
alignas(16) char alternateStack[256 * 1024];

uintptr_t InstructionAddress(const void* context, const siginfo_t* info) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  (void)info;  // the data address: only where the instruction pointer is not known
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return reinterpret_cast<uintptr_t>(info->si_addr);
#endif
}

void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  CrashInfo crash{static_cast<uint32_t>(signal_number), InstructionAddress(context, info), context};
  // A fault inside the filter must enter it again. SA_NODEFER asks for that, but a wrapper around
  // the handler (a sanitizer's) may still block the signal, and a blocked fault kills at once.
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int fatal_signal : kFatalSignals) sigaddset(&fatal, fatal_signal);
  pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
  CrashFilterFunction filter = installedFilter;
  if (filter != nullptr) filter(crash);
  // The filter passed the fault on: end as if nothing had caught it.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);  // the handler runs with SA_NODEFER, so this is delivered at once
}

// The unwinder's view of one frame.
struct RawFrame {
  uintptr_t ip;
  uintptr_t cfa;
  bool interrupted;  // the frame a signal interrupted: ip is the faulting instruction itself
};

struct WalkState {
  RawFrame* frames;
  size_t count;
  size_t capacity;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
  WalkState* state = static_cast<WalkState*>(argument);
  if (state->count == state->capacity) return _URC_END_OF_STACK;
  int before_instruction = 0;
  uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  state->frames[state->count++] = {ip, _Unwind_GetCFA(context), before_instruction != 0};
  return _URC_NO_REASON;
}

// Room for the chain plus the frames of the handler and the unwinder above the fault.
RawFrame rawFrames[256];

}  // namespace

int RunCrashGuarded(int (*body)(), CrashFilterFunction filter) {
  installedFilter = filter;
  const char* wanted = getenv("UPDATER_DEBUG_OUTPUT");
  debugOutputWanted = wanted != nullptr && *wanted != '\0';
  // The first unwind may initialise the unwinder's caches; after a fault it must only walk.
  CrashFrame warm_up[2];
  CaptureCrashFrames(nullptr, warm_up, 2);

  stack_t alternate;
  alternate.ss_sp = alternateStack;
  alternate.ss_size = sizeof alternateStack;
  alternate.ss_flags = 0;
  stack_t previous_stack;
  bool stack_set = sigaltstack(&alternate, &previous_stack) == 0;

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a fault inside the handler enters it again, which then finds the dump under way.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kFatalSignals[i], &action, &previousActions[i]);
  }

  int result = body();

  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kFatalSignals[i], &previousActions[i], nullptr);
  }
  if (stack_set) sigaltstack(&previous_stack, nullptr);
  installedFilter = nullptr;
  return result;
}

__attribute__((noinline)) size_t CaptureCrashFrames(const void* context, CrashFrame* frames,
                                                    size_t capacity) {
  // Not strictly async-signal-safe: _Unwind_Backtrace looks the code up with dl_iterate_phdr,
  // which takes the loader's lock. A fault inside the dynamic loader could hang here; every other
  // fault unwinds.
  WalkState state{rawFrames, 0, sizeof rawFrames / sizeof rawFrames[0]};
  _Unwind_Backtrace(CollectFrame, &state);

  // The first frame is this function's; with a context the chain starts at the frame the signal
  // interrupted, found by its instruction address (or, failing that, by the unwinder's mark).
  size_t start = 1;
  if (context != nullptr) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    siginfo_t none;
    std::memset(&none, 0, sizeof none);
    uintptr_t fault = InstructionAddress(uc, &none);
    size_t found = state.count;
    for (size_t i = 0; i < state.count && found == state.count; ++i) {
      if (rawFrames[i].interrupted && rawFrames[i].ip == fault) found = i;
    }
    for (size_t i = 0; i < state.count && found == state.count; ++i) {
      if (rawFrames[i].interrupted) found = i;
    }
    start = found == state.count ? 0 : found;
  }

  size_t count = 0;
  for (size_t i = start; i + 1 < state.count && count < capacity; ++i) {
    frames[count++] = {rawFrames[i].cfa, rawFrames[i].cfa, rawFrames[i + 1].cfa,
                       rawFrames[i + 1].ip};
  }
  return count;
}

__attribute__((no_sanitize("address"))) uint8_t ReadCrashByte(uintptr_t address) {
  return *reinterpret_cast<const volatile uint8_t*>(address);
}

bool DebuggerTakesCrash() { return false; }

void ExitAfterCrash(int code) { _exit(code); }

void WriteCrashBytes(int descriptor, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(descriptor, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void CrashDebugOutput(const char16_t* text, size_t length) {
  if (!debugOutputWanted) return;
  char buffer[1024];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (used + 4 > sizeof buffer) {
      WriteCrashBytes(2, buffer, used);
      used = 0;
    }
    uint32_t unit = text[i];  // the crash text holds no surrogates: 8-bit text widened
    if (unit < 0x80) {
      buffer[used++] = static_cast<char>(unit);
    } else if (unit < 0x800) {
      buffer[used++] = static_cast<char>(0xC0 | (unit >> 6));
      buffer[used++] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      buffer[used++] = static_cast<char>(0xE0 | (unit >> 12));
      buffer[used++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  WriteCrashBytes(2, buffer, used);
}

}  // namespace platform
