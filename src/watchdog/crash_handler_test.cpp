/*
 * Tests the crash handler from its pieces up to a real fault. The formatter is checked against
 * vsnprintf and for cutting, CrashText for order and its fixed capacity, the frame walk against
 * fake memory whose every byte is the low byte of its address, and CrashExitCode with worked
 * addresses. The probe tests start a separate probe process through crash_probe::Run in a
 * temporary folder. They read back probe.txt (the start addresses of the faulting function and its
 * caller) and either the UTF-16LE "watchdog.log" or stderr.txt, then check the logged line, the
 * stack dump and the exit code against those addresses.
 */
#include "watchdog/crash_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "watchdog/crash_probe_runner.h"

namespace {

// Hex digits of a full address: 16 in 64-bit builds, 8 in 32-bit ones, the width the handler
// prints addresses with.
const int kDigits = static_cast<int>(2 * sizeof(uintptr_t));

std::string CrashFormat(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Formats with the crash formatter into 256 bytes; the returned full length must equal the written
// length, so none of the cases here may be cut.
std::string CrashFormat(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  size_t length = FormatCrashTextV(out, sizeof out, format, args);
  va_end(args);
  EXPECT_EQ(length, std::strlen(out)) << format;
  return out;
}

std::string StandardFormat(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// The reference result from the C library's vsnprintf with the same arguments.
std::string StandardFormat(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

// The crash formatter must agree with printf on every conversion the handler and its callers use.
#define EXPECT_LIKE_PRINTF(...) EXPECT_EQ(CrashFormat(__VA_ARGS__), StandardFormat(__VA_ARGS__))

TEST(CrashFormatTest, AgreesWithPrintf) {
  // The handler's own fault line form, with the address width passed through '*'.
  EXPECT_LIKE_PRINTF("code=%08X, address=%0*llX\n", 0xC0000005u, 16, 0x7FF612345678ULL);
  EXPECT_LIKE_PRINTF("%08X|%08X", 0u, 0xFFFFFFFFu);
  // A width is only a minimum: 123 under %2d prints as "123".
  EXPECT_LIKE_PRINTF("*** %2d called from|%2d|%2d", 0, 42, 123);
  EXPECT_LIKE_PRINTF("%02X %02X %02X ", 0x0, 0xA, 0xFF);
  EXPECT_LIKE_PRINTF("%i %d %+d % d %5d %-5d| %05d %.3d", -17, 0, 3, 4, -12, 7, -42, 9);
  EXPECT_LIKE_PRINTF("%u %lu %llu %zu", 4294967295u, 123456789ul, 18446744073709551615ull,
                     static_cast<size_t>(77));
  // Size modifiers narrow the value first: %hx of 0x12345 prints "2345" and %hhu of 300 prints
  // "44".
  EXPECT_LIKE_PRINTF("%x %#x %#X %o %#o %hx %hhu", 255u, 255u, 0xABu, 8u, 8u, 0x12345u, 300u);
  // The most negative 64-bit value, whose magnitude does not fit a signed 64-bit integer.
  EXPECT_LIKE_PRINTF("%lld %lli %jd", -9223372036854775807LL - 1, 5LL, static_cast<intmax_t>(-3));
  EXPECT_LIKE_PRINTF("[%s] [%5s] [%-5s] [%.2s] [%*s] [%c] %%", "abc", "ab", "ab", "abc", 4, "x",
                     'z');
}

// Takes the 5-byte buffer by reference so that sizeof gives its real capacity.
size_t FormatSmall(char (&out)[5], const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = FormatCrashTextV(out, sizeof out, format, args);
  va_end(args);
  return length;
}

TEST(CrashFormatTest, CutsAtTheCapacityAndCountsTheWholeLength) {
  char out[5];
  // "0123456789!" has 11 characters; only 4 fit beside the terminating zero, so "0123" is written
  // while 11 is returned.
  EXPECT_EQ(FormatSmall(out, "%s!", "0123456789"), 11u);
  EXPECT_STREQ(out, "0123");
  const char* volatile missing = nullptr;  // hidden from the compiler's format check
  EXPECT_EQ(CrashFormat("%s", missing), "(null)");
}

TEST(CrashTextTest, AppendsInOrderAndCutsWhatNoLongerFits) {
  // On the heap, since the block is over 32 KB.
  auto text = std::make_unique<CrashText>();
  text->Append("UNCAUGHT %08X\n", 0xC0000005u);
  text->Append("%s", "next");
  // 0xC0000005 under %08X is "C0000005", so the first text takes 18 bytes and "next" 4.
  EXPECT_EQ(std::string(text->data(), text->size()), "UNCAUGHT C0000005\nnext");
  EXPECT_EQ(text->count(), 2u);
  std::string block(1000, 'x');
  // 40 appends of 1000 bytes (40000) overrun the 32768-byte block: it fills exactly to kCapacity,
  // the earlier 22 bytes stay as they were and the byte past the capacity stays the terminating
  // zero.
  for (int i = 0; i < 40; ++i) text->Append("%s", block.c_str());
  EXPECT_EQ(text->size(), CrashText::kCapacity);
  EXPECT_EQ(std::string(text->data(), 22), "UNCAUGHT C0000005\nnext");
  EXPECT_EQ(text->data()[CrashText::kCapacity], '\0');

  // The process's list: joining does not clear it.
  AppendCrashText("first %i|", 1);
  // The process-wide list may already hold texts from other tests, so the check looks for the two
  // texts anywhere in the joined result.
  AppendCrashText("second %s|", "two");
  std::string joined = JoinCrashText().text();
  EXPECT_NE(joined.find("first 1|second two|"), std::string::npos);
  // A second join gives the same text, so joining left the list as it was.
  EXPECT_EQ(std::string(JoinCrashText().text()), joined);
}

// Fake memory for the walk: every byte is the low byte of its address.
uint8_t FakeByte(uintptr_t address) { return static_cast<uint8_t>(address); }

// Walks `frames` into a fresh list, reading bytes through FakeByte, and returns the appended text.
std::string Walk(const std::vector<platform::CrashFrame>& frames, bool fault_given) {
  auto text = std::make_unique<CrashText>();
  AppendFrameWalk(text.get(), frames.data(), frames.size(), fault_given, FakeByte);
  return std::string(text->data(), text->size());
}

// The expected line for one depth, with the return address padded to kDigits.
std::string CalledFrom(int depth, uintptr_t address) {
  char line[128];
  std::snprintf(line, sizeof line, "*** %2d called from $ADDRESS:%0*llX\n", depth, kDigits,
                static_cast<unsigned long long>(address));
  return line;
}

TEST(CrashWalkTest, ShowsFrameBytesBelowTheCallerUpToTwentyAndTheReturnAddresses) {
  // Each frame's bytes are read from its second value up to its third (the caller's frame), here
  // 0x1010 to 0x1013, printed as their low bytes; the fourth value is the return address.
  std::vector<platform::CrashFrame> frames = {
      {0x1000, 0x1010, 0x1014, 0x401000},  // 4 bytes up to the caller's frame
      {0x1014, 0x1020, 0x2000, 0x401100},  // far below: 20 bytes at most
      {0x2000, 0x2010, 0x1800, 0x401200},  // the caller's frame lies below: no bytes
  };
  // Frame 1 starts at 0x1020 with its caller at 0x2000, so the 20-byte cap stops at 0x1033; frame
  // 2's caller at 0x1800 lies below 0x2010, so its "with" gets no bytes.
  std::string expected = "         with 10 11 12 13 \n\n" + CalledFrom(0, 0x401000) +
                         "         with 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 "
                         "32 33 \n\n" +
                         CalledFrom(1, 0x401100) + "         with \n\n" + CalledFrom(2, 0x401200);
  EXPECT_EQ(Walk(frames, true), expected);

  // Without a fault context the walk began at the dumper itself: the fault is the caller's.
  std::string banner =
      "****************************************************\n         Fault Occured Here:\n";
  // Without a fault context the banner comes just before the depth-1 line and is the only
  // difference in length.
  std::string unguided = Walk(frames, false);
  size_t depth1 = unguided.find(CalledFrom(1, 0x401100));
  ASSERT_NE(depth1, std::string::npos);
  EXPECT_EQ(unguided.substr(depth1 - banner.size(), banner.size()), banner);
  EXPECT_EQ(unguided.size(), expected.size() + banner.size());
}

TEST(CrashWalkTest, EndsAtDepth99AtAZeroReturnAddressOrAtANullFrame) {
  std::vector<platform::CrashFrame> chain;
  // 150 frames whose caller value 0 shows no bytes and whose return addresses are all nonzero, so
  // only the frame limit ends the walk.
  for (uintptr_t i = 0; i < 150; ++i) chain.push_back({0x1000 + i, 0x1000 + i, 0, 0x500000 + i});
  std::string walk = Walk(chain, true);
  EXPECT_NE(walk.find(CalledFrom(99, 0x500000 + 99)), std::string::npos);
  EXPECT_EQ(walk.find("*** 100 called"), std::string::npos);
  // 100 lines for depths 0 to 99, each of the same length since %2d gives two characters for every
  // one of them.
  EXPECT_EQ(walk.size(),
            100 * (std::string("         with \n\n").size() + CalledFrom(99, 0).size()));

  // The zero return address at depth 1 is still printed, then the walk stops before the third
  // frame.
  std::vector<platform::CrashFrame> zero = {
      {0x10, 0x10, 0, 0x401000}, {0x20, 0x20, 0, 0}, {0x30, 0x30, 0, 0x401200}};
  EXPECT_EQ(Walk(zero, true), "         with \n\n" + CalledFrom(0, 0x401000) +
                                  "         with \n\n" + CalledFrom(1, 0));

  // A frame address of 0 ends the walk before that frame gets any line.
  std::vector<platform::CrashFrame> null_frame = {{0x10, 0x10, 0, 0x401000}, {0, 0, 0, 0x401100}};
  EXPECT_EQ(Walk(null_frame, true), "         with \n\n" + CalledFrom(0, 0x401000));
}

TEST(CrashExitCodeTest, LowThirtyTwoBitsOfTheAddressWithBit27) {
  // 0x00401234 with 0x08000000 set is 0x08401234; an address that already has the bit, as in the
  // next case, keeps its value.
  EXPECT_EQ(CrashExitCode(0x00401234), 0x08401234);
  EXPECT_EQ(CrashExitCode(0x08401234), 0x08401234);
  // 0xC8001000 has bit 31 set, so the int result is compared as an unsigned 32-bit value.
  EXPECT_EQ(static_cast<uint32_t>(CrashExitCode(0xC0001000u)), 0xC8001000u);
  EXPECT_EQ(CrashExitCode(static_cast<uintptr_t>(0x1234567u)), 0x09234567);
  if (sizeof(uintptr_t) == 8) {
    // Only the low 32 bits 0x12345678 remain; setting bit 27 gives 0x1A345678.
    EXPECT_EQ(CrashExitCode(static_cast<uintptr_t>(0x7FF612345678ULL)), 0x1A345678);
  }
}

// --- the crash probe: a real fault under the guard -------------------------------------------

struct ProbeRun {
  // The exit code as Run reports it, limited on POSIX to what a parent sees.
  uint32_t exit_code = 0;
  std::vector<std::string> messages;  // "watchdog.log" lines without stamp and CR LF
  // Start addresses of the probe's faulting function and of its caller, read from probe.txt.
  uintptr_t fault_function = 0;
  uintptr_t caller_function = 0;
};

// Runs the probe in a private folder and reads back its lines: from "watchdog.log", or in mode
// "nolog" from standard error, which then must be the only place the line went.
bool RunProbe(const std::string& mode, ProbeRun* run) {
  testing_support::TempFolder dir;
  // The probe gets the working folder joined with the temporary folder's path.
  std::string folder = platform::GetWorkingFolder() + "/" + dir.path();
  // The probe is started with the folder and the mode as its two arguments.
  if (!crash_probe::Run({folder, mode}, &run->exit_code)) {
    ADD_FAILURE() << "the probe did not run to an exit code (" << mode << ")";
    return false;
  }
  std::string addresses, log;
  if (!platform::ReadWholeFile(dir / "probe.txt", &addresses)) {
    ADD_FAILURE() << "no probe.txt (" << mode << ")";
    return false;
  }
  char* end = nullptr;
  // probe.txt holds two hexadecimal numbers; `end` marks where the first stopped, so the second is
  // parsed from there.
  run->fault_function = static_cast<uintptr_t>(std::strtoull(addresses.c_str(), &end, 16));
  run->caller_function = static_cast<uintptr_t>(std::strtoull(end, nullptr, 16));
  std::string text;
  if (mode == "nolog") {
    // Without a logger no "watchdog.log" may be created; the line is read from stderr.txt instead.
    EXPECT_FALSE(platform::FileExists(dir / "watchdog.log"));
    if (!platform::ReadWholeFile(dir / "stderr.txt", &text)) {
      ADD_FAILURE() << "no stderr.txt";
      return false;
    }
  } else {
    // The log must begin with the UTF-16LE byte order mark FF FE.
    if (!platform::ReadWholeFile(dir / "watchdog.log", &log) || log.size() < 2 ||
        log.compare(0, 2, "\xFF\xFE") != 0) {
      ADD_FAILURE() << "no watchdog.log (" << mode << ")";
      return false;
    }
    std::u16string wide;
    // Pairs of bytes after the mark form little-endian UTF-16 units; an odd last byte is dropped.
    for (size_t i = 2; i + 1 < log.size(); i += 2) {
      wide += static_cast<char16_t>(static_cast<unsigned char>(log[i]) |
                                    static_cast<unsigned char>(log[i + 1]) << 8);
    }
    Utf16ToUtf8(wide, &text);
  }
  size_t start = 0;
  // Splits the text at each CR LF; text after the last CR LF is not taken as a line.
  for (size_t end_of_line; (end_of_line = text.find("\r\n", start)) != std::string::npos;
       start = end_of_line + 2) {
    std::string line = text.substr(start, end_of_line - start);
    // Each line has a 14-character stamp and then "||"; the message starts at character 16, and a
    // line of only the stamp gives an empty message.
    EXPECT_EQ(line.substr(14, 2), "||") << line;
    run->messages.push_back(line.size() > 16 ? line.substr(16) : "");
  }
  // `start` reaches the end only when the text ended in CR LF.
  EXPECT_EQ(start, text.size()) << "a line without CR LF";
  return true;
}

// Reads kDigits hex digits right after the first `label`; 0 when the label is missing.
uintptr_t HexAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  std::string digits = text.substr(at + label.size(), static_cast<size_t>(kDigits));
  return static_cast<uintptr_t>(std::strtoull(digits.c_str(), nullptr, 16));
}

// The fault's line: code and address, the call-stack block with the fault address and the
// faulting function's caller at depth 0. Returns the fault address.
uintptr_t ExpectFaultDump(const std::string& message, const ProbeRun& run) {
  char code[32];
  std::snprintf(code, sizeof code, "%08X", crash_probe::kAccessViolation);
  EXPECT_EQ(
      message.rfind(std::string("UNCAUGHT EXCEPTION, exception code=") + code + ", address=", 0),
      0u)
      << message;
  uintptr_t address = HexAfter(message, ", address=");
  // The fault must lie inside the faulting function, taken as within 256 bytes of its start.
  EXPECT_GE(address, run.fault_function) << message;
  EXPECT_LT(address, run.fault_function + 256) << message;
  std::string stars(52, '*');
  EXPECT_NE(message.find("\n" + stars + "\n*** CallStack:\n" + stars + "\n"), std::string::npos)
      << message;
  EXPECT_EQ(HexAfter(message, "\n  Fault Occured At $ADDRESS:"), address) << message;
  // Depth 0 is the return address into the caller, so it lies past the caller's start, within 512
  // bytes here.
  uintptr_t depth0 = HexAfter(message, "\n***  0 called from $ADDRESS:");
  EXPECT_GT(depth0, run.caller_function) << message;
  EXPECT_LT(depth0, run.caller_function + 512) << message;
  // A walk of at most 100 frames prints depths 0 to 99 only.
  EXPECT_EQ(message.find("*** 100 called"), std::string::npos);
  return address;
}

// Without a logger the line goes to standard error, in the same form.
TEST(CrashProbeTest, FaultOnTheMainOrAWorkerThreadIsLoggedAndEndsWithTheAddressCode) {
  // "main" and "worker" fault on the main thread or on a worker thread with a logger, "nolog"
  // without one.
  for (const char* mode : {"main", "worker", "nolog"}) {
    SCOPED_TRACE(mode);
    ProbeRun run;
    if (!RunProbe(mode, &run)) continue;
    ASSERT_EQ(run.messages.size(), 1u);
    const std::string& message = run.messages[0];
    uintptr_t address = ExpectFaultDump(message, run);
    // A complete dump ends with 60 stars and three line breaks.
    std::string closing = std::string(60, '*') + "\n\n\n";
    ASSERT_GE(message.size(), closing.size());
    EXPECT_EQ(message.substr(message.size() - closing.size()), closing);
    // A POSIX parent sees only the low 8 bits of the exit code, so the expected code is masked the
    // same way.
    EXPECT_EQ(run.exit_code,
              static_cast<uint32_t>(CrashExitCode(address)) & crash_probe::kExitCodeMask);
  }
}

TEST(CrashProbeTest, FaultInsideTheDumpLogsWhatWasCollectedAndKeepsTheFirstAddress) {
  ProbeRun run;
  // In "dump" mode the probe faults a second time while the dump is being made.
  if (!RunProbe("dump", &run)) return;
  ASSERT_EQ(run.messages.size(), 2u);
  uintptr_t address = ExpectFaultDump(run.messages[0], run);
  // Cut off by the second fault before the closing stars.
  EXPECT_EQ(run.messages[0].find(std::string(60, '*')), std::string::npos);
  EXPECT_EQ(run.messages[1], "*** Recursive Stack Dump skipped ***");
  // The exit code comes from the first fault's address, not from the second's.
  EXPECT_EQ(run.exit_code,
            static_cast<uint32_t>(CrashExitCode(address)) & crash_probe::kExitCodeMask);
}

TEST(CrashProbeTest, AbortIsCaughtAsAFatalSignal) {
  // kAbortCode is 0 on Windows.
  if (crash_probe::kAbortCode == 0) GTEST_SKIP() << "abort() raises no exception here";
  ProbeRun run;
  if (!RunProbe("abort", &run)) return;
  ASSERT_EQ(run.messages.size(), 1u);
  const std::string& message = run.messages[0];
  char code[32];
  std::snprintf(code, sizeof code, "%08X", crash_probe::kAbortCode);
  EXPECT_EQ(message.rfind(std::string("UNCAUGHT EXCEPTION, exception code=") + code, 0), 0u)
      << message;
  // The signal is raised inside the C library; the probe's function is a caller further out.
  bool caller_shown = false;
  // Every called-from address is checked; one within 512 bytes after the caller's start is enough.
  for (size_t at = 0; (at = message.find(" called from $ADDRESS:", at)) != std::string::npos;) {
    at += std::strlen(" called from $ADDRESS:");
    uintptr_t address = static_cast<uintptr_t>(
        std::strtoull(message.substr(at, static_cast<size_t>(kDigits)).c_str(), nullptr, 16));
    caller_shown |= address > run.caller_function && address < run.caller_function + 512;
  }
  EXPECT_TRUE(caller_shown) << message;
  // The expected exit code is derived from the address the line reports for the signal.
  EXPECT_EQ(run.exit_code, static_cast<uint32_t>(CrashExitCode(HexAfter(message, ", address="))) &
                               crash_probe::kExitCodeMask);
}

}  // namespace
