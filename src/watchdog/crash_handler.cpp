/*
 * Collects a crash report in fixed static storage and logs it without allocating once a fault has
 * happened. RunCrashGuarded runs a body under CrashFilter. On a first fault, the filter sets
 * dumping and appends the exception line. DumpCallStack then captures frames and AppendFrameWalk
 * writes them into crashText, after which LogCrashLine writes the whole text as one log line. All
 * text passes through FormatCrashTextV, a printf subset writing into a caller's buffer, and
 * through CrashText, which appends into its fixed capacity. A fault during the dump logs what was
 * collected plus a skipped note, and the exit code comes from the first fault's address.
 */
#include "watchdog/crash_handler.h"

#include <cstring>
#include <ctime>

#include "core/text.h"
#include "log/log.h"

// DumpCallStack calls during_dump after the frame walk whenever it is set.
CrashHooks crashHooks;

namespace {

// Addresses in full: 8 digits for 32-bit, 16 for 64-bit code.
const int kAddressDigits = static_cast<int>(2 * sizeof(uintptr_t));

const char kStars52[] = "****************************************************\n";
const char kStars60[] = "************************************************************\n";
// kFaultHere is written between depth 0 and depth 1 of a walk that had no fault context.
const char kFaultHere[] =
    "****************************************************\n         Fault Occured Here:\n";
// Logged after the partial text when the dump itself faults.
const char kSkipped[] = "*** Recursive Stack Dump skipped ***";

// The process-wide crash state. Static storage: nothing is created after a fault.
CrashText crashText;
// True only while the first fault is being dumped, so a fault inside that dump takes the short
// path in CrashFilter. It is volatile so every access is really made.
volatile bool dumping = false;
// Set only on the first fault, so a fault during the dump still exits with the first fault's code.
volatile uintptr_t crashAddress = 0;
// The capture gets one slot beyond kCrashDumpFrames; AppendFrameWalk prints at most
// kCrashDumpFrames of them.
platform::CrashFrame walkFrames[kCrashDumpFrames + 1];

// A bounded writer that still counts what did not fit.
struct Sink {
  char* out;
  size_t capacity;
  size_t length;

  // Stores a character only while a byte is left for the terminator, yet always counts it, so
  // length is the full formatted size. Capacity 4 and "12345" store "123" and count 5.
  void Put(char c) {
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void Repeat(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  void Text(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(text[i]);
  }
};

// One integer conversion: sign or "0x" prefix, zero or blank padding, precision as minimum digits.
void PutInteger(Sink* sink, unsigned long long magnitude, bool negative, char conversion,
                const char* flags, int width, int precision) {
  bool left = std::strchr(flags, '-') != nullptr;
  // As with printf, the '0' flag is ignored when '-' or a precision is given.
  bool zero = std::strchr(flags, '0') != nullptr && !left && precision < 0;
  char digits[32];
  int n = 0;
  unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits are gathered least significant first and written in reverse below. Zero gives no
  // digits; minimum then prints "0", unless the precision is 0.
  while (magnitude != 0) {
    digits[n++] = symbols[magnitude % base];
    magnitude /= base;
  }
  int minimum = precision < 0 ? 1 : precision;
  int zeros = n < minimum ? minimum - n : 0;
  char prefix[3] = {0, 0, 0};
  if (negative) {
    prefix[0] = '-';
  } else if ((conversion == 'd' || conversion == 'i') && std::strchr(flags, '+') != nullptr) {
    prefix[0] = '+';
  } else if ((conversion == 'd' || conversion == 'i') && std::strchr(flags, ' ') != nullptr) {
    prefix[0] = ' ';
  } else if (std::strchr(flags, '#') != nullptr && n > 0) {
    if (base == 16) {
      prefix[0] = '0';
      prefix[1] = conversion;
    } else if (base == 8 && zeros == 0) {
      zeros = 1;
    }
  }
  int prefix_length = static_cast<int>(std::strlen(prefix));
  int body = prefix_length + zeros + n;
  // "%08X" of 0x1234 has four digits, no prefix and pad 4, written as zeros, giving "00001234".
  // "%-6d" of -5 gives "-5" and then four blanks.
  int pad = width > body ? width - body : 0;
  if (!left && !zero) sink->Repeat(' ', pad);
  sink->Text(prefix, static_cast<size_t>(prefix_length));
  if (zero) sink->Repeat('0', pad);
  sink->Repeat('0', zeros);
  while (n > 0) sink->Put(digits[--n]);
  if (left) sink->Repeat(' ', pad);
}

// Same contract as FormatCrashTextV, for callers whose arguments are at hand.
size_t FormatCrashText(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = FormatCrashTextV(out, capacity, format, args);
  va_end(args);
  return length;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long days, int* year, int* month, int* day) {
  // For days 0: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10. That gives day 1,
  // month 1 and year 369 + 1600 + 1 = 1970. Years are counted from March (mp 0 is month 3), hence
  // the extra year for January and February.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// Static, so nothing is allocated after a fault. Three bytes per unit cover both the two-byte log
// form and the at most two-byte UTF-8 form.
char16_t lineUnits[CrashText::kCapacity + 64];
unsigned char lineBytes[3 * (CrashText::kCapacity + 64)];

// Writes one "watchdog.log" line, as LogError would, without allocating.
void LogCrashLine(const char* message, size_t length) {
  // A negative threshold switches logging off, crash lines included.
  if (defaultLogCategory.threshold < 0) return;
  const size_t max_units = sizeof lineUnits / sizeof lineUnits[0];
  long long seconds = static_cast<long long>(std::time(nullptr));
  // Floor division keeps second_of_day within 0..86399 even before 1970. For 90061 seconds, days
  // is 1 and second_of_day 3661, stamped "19700102010101||".
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long second_of_day = seconds - days * 86400;
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  char stamp[64];
  size_t stamp_length = FormatCrashText(stamp, sizeof stamp, "%04i%02i%02i%02i%02i%02i||", year,
                                        month, day, static_cast<int>(second_of_day / 3600),
                                        static_cast<int>(second_of_day / 60 % 60),
                                        static_cast<int>(second_of_day % 60));
  size_t units = 0;
  for (size_t i = 0; i < stamp_length && units < max_units; ++i) lineUnits[units++] = stamp[i];
  // Stops two units early so the CR LF below always fits; a longer message is cut off.
  for (size_t i = 0; i < length && units + 2 < max_units; ++i) {
    lineUnits[units++] = AnsiUnit(static_cast<unsigned char>(message[i]));
  }
  lineUnits[units++] = u'\r';
  lineUnits[units++] = u'\n';

  int descriptor = MainLogDescriptor();
  size_t bytes = 0;
  if (descriptor >= 0) {
    // The log file gets each unit as two bytes, low byte first.
    for (size_t i = 0; i < units; ++i) {
      lineBytes[bytes++] = static_cast<unsigned char>(lineUnits[i] & 0xFF);
      lineBytes[bytes++] = static_cast<unsigned char>(lineUnits[i] >> 8);
    }
  } else {
    // No logger: standard error as UTF-8 (every unit here is below 0x100).
    descriptor = 2;
    for (size_t i = 0; i < units; ++i) {
      char16_t unit = lineUnits[i];
      if (unit < 0x80) {
        lineBytes[bytes++] = static_cast<unsigned char>(unit);
      } else {
        // Units 0x80 to 0xFF take two bytes, so 0xE9 becomes 0xC3 0xA9.
        lineBytes[bytes++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        lineBytes[bytes++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      }
    }
  }
  platform::WriteCrashBytes(descriptor, lineBytes, bytes);
  // The same units also go to the platform's debug output.
  platform::CrashDebugOutput(lineUnits, units);
}

}  // namespace

size_t FormatCrashTextV(char* out, size_t capacity, const char* format, va_list args) {
  // Handles flags, width and precision (either may be '*'), length modifiers, and the conversions
  // d i u x X o p c s and %.
  Sink sink{out, capacity, 0};
  const char* p = format;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (*p != '\0') {
    if (*p != '%') {
      sink.Put(*p++);
      continue;
    }
    ++p;
    // At most seven flags are kept, so flags stays terminated for strchr; any further flags are
    // read and dropped.
    char flags[8] = {};
    size_t flag_count = 0;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
      if (flag_count + 1 < sizeof flags) flags[flag_count++] = *p;
      ++p;
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // A negative '*' width means left-justify, as with printf.
      if (width < 0) {
        if (flag_count + 1 < sizeof flags) flags[flag_count++] = '-';
        width = -width;
      }
      ++p;
    } else {
      while (digit(*p)) width = (width < 0 ? 0 : width * 10) + (*p++ - '0');
    }
    int precision = -1;
    // A '.' with no digits gives precision 0. A negative '*' precision stays negative and counts
    // as no precision.
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (digit(*p)) precision = precision * 10 + (*p++ - '0');
      }
    }
    int longs = 0;  // -2 hh, -1 h, 0 int, 1 long, 2 long long, 3 intmax, 4 size, 5 ptrdiff
    // hh and ll come from a repeated letter; otherwise the last letter read decides.
    for (;;) {
      if (*p == 'h') {
        longs = longs == -1 ? -2 : -1;
      } else if (*p == 'l') {
        longs = longs == 1 ? 2 : 1;
      } else if (*p == 'L' || *p == 'q') {
        longs = 2;
      } else if (*p == 'j') {
        longs = 3;
      } else if (*p == 'z') {
        longs = 4;
      } else if (*p == 't') {
        longs = 5;
      } else {
        break;
      }
      ++p;
    }
    char conversion = *p;
    // A format that ends inside a conversion stops the output there.
    if (conversion == '\0') break;
    ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        long long value;
        switch (longs) {
          case -2:
            value = static_cast<signed char>(va_arg(args, int));
            break;
          case -1:
            value = static_cast<short>(va_arg(args, int));
            break;
          case 1:
            value = va_arg(args, long);
            break;
          case 2:
            value = va_arg(args, long long);
            break;
          case 3:
            value = static_cast<long long>(va_arg(args, intmax_t));
            break;
          case 4:
            value = static_cast<long long>(va_arg(args, ptrdiff_t));
            break;
          case 5:
            value = static_cast<long long>(va_arg(args, ptrdiff_t));
            break;
          default:
            value = va_arg(args, int);
            break;
        }
        // The negation is done in unsigned arithmetic, so LLONG_MIN yields its magnitude without
        // signed overflow.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        PutInteger(&sink, magnitude, value < 0, conversion, flags, width, precision);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long value;
        switch (longs) {
          case -2:
            value = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case -1:
            value = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case 1:
            value = va_arg(args, unsigned long);
            break;
          case 2:
            value = va_arg(args, unsigned long long);
            break;
          case 3:
            value = static_cast<unsigned long long>(va_arg(args, uintmax_t));
            break;
          case 4:
            value = va_arg(args, size_t);
            break;
          case 5:
            value = static_cast<unsigned long long>(va_arg(args, ptrdiff_t));
            break;
          default:
            value = va_arg(args, unsigned);
            break;
        }
        PutInteger(&sink, value, false, conversion, flags, width, precision);
        break;
      }
      case 'p': {
        uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        // %p prints lowercase hex after "0x"; a null pointer prints "0" with no prefix.
        PutInteger(&sink, value, false, 'x', "#", width, precision);
        break;
      }
      case 'c':
      case 's': {
        char one = 0;
        const char* text;
        size_t n;
        if (conversion == 'c') {
          one = static_cast<char>(va_arg(args, int));
          text = &one;
          n = 1;
        } else {
          text = va_arg(args, const char*);
          // A null string prints "(null)". A precision caps how many characters are read.
          if (text == nullptr) text = "(null)";
          n = 0;
          while (text[n] != '\0' && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
        }
        int pad = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
        bool left = std::strchr(flags, '-') != nullptr;
        if (!left) sink.Repeat(' ', pad);
        sink.Text(text, n);
        if (left) sink.Repeat(' ', pad);
        break;
      }
      case '%':
        sink.Put('%');
        break;
      default:  // an unknown conversion is kept as written
        sink.Put('%');
        sink.Put(conversion);
        break;
    }
  }
  // The terminator goes right after the text, or on the last byte when the text was cut. Capacity
  // 0 writes nothing and still returns the full length.
  if (capacity > 0) out[sink.length < capacity ? sink.length : capacity - 1] = '\0';
  return sink.length;
}

void CrashText::AppendV(const char* format, va_list args) {
  // Passing room + 1 lets the terminator land at most at text_[kCapacity], and size_ never passes
  // kCapacity. count_ rises on every append, even one cut short or dropped entirely.
  size_t room = kCapacity - size_;
  size_t length = FormatCrashTextV(text_ + size_, room + 1, format, args);
  size_ += length < room ? length : room;
  ++count_;
}

void CrashText::Append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(format, args);
  va_end(args);
}

void AppendFrameWalk(CrashText* out, const platform::CrashFrame* frames, size_t count,
                     bool fault_given, CrashByteReader read_byte) {
  // The walk stops at a zero frame, after kCrashDumpFrames frames, or right after printing a frame
  // whose return address is zero.
  for (size_t depth = 0; depth < count && depth < static_cast<size_t>(kCrashDumpFrames); ++depth) {
    const platform::CrashFrame& frame = frames[depth];
    if (frame.frame == 0) break;
    out->Append("         with ");
    uintptr_t byte = frame.arguments;
    // Prints up to kCrashDumpFrameBytes bytes from the arguments address, stopping before the
    // caller's address, each read through read_byte and shown as two hex digits.
    for (int n = 0; n < kCrashDumpFrameBytes && byte < frame.caller; ++n, ++byte) {
      out->Append("%02X ", read_byte(byte));
    }
    out->Append("\n\n");
    if (depth == 1 && !fault_given) out->Append("%s", kFaultHere);
    out->Append("*** %2d called from $ADDRESS:%0*llX\n", static_cast<int>(depth), kAddressDigits,
                static_cast<unsigned long long>(frame.return_address));
    if (frame.return_address == 0) break;
  }
}

void AppendCrashText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  crashText.AppendV(format, args);
  va_end(args);
}

// Builds the result from the collected text's size and data.
String JoinCrashText() { return String(static_cast<int32_t>(crashText.size()), crashText.data()); }

// Not inlined: without a context the walk starts at this function's own frame.
__attribute__((noinline)) void DumpCallStack(uintptr_t address, const void* context) {
  AppendCrashText("%s*** CallStack:\n%s", kStars52, kStars52);
  if (context != nullptr) {
    AppendCrashText("\n  Fault Occured At $ADDRESS:%0*llX\n", kAddressDigits,
                    static_cast<unsigned long long>(address));
  }
  // With a null context the capture starts at the current frame. AppendFrameWalk trusts count but
  // also stops at a zero frame.
  size_t count = platform::CaptureCrashFrames(context, walkFrames, kCrashDumpFrames + 1);
  AppendFrameWalk(&crashText, walkFrames, count, context != nullptr, platform::ReadCrashByte);
  if (crashHooks.during_dump != nullptr) crashHooks.during_dump();
  AppendCrashText("%s\n\n", kStars60);
}

int CrashFilter(const platform::CrashInfo& info) {
  // Already dumping means this fault came from inside the dump below, so the dump is not started
  // again.
  if (dumping) {
    // The dump itself faulted: keep what it collected; the exit code stays the first fault's.
    LogCrashLine(crashText.data(), crashText.size());
    LogCrashLine(kSkipped, sizeof kSkipped - 1);
  } else {
    dumping = true;
    crashAddress = info.address;
    AppendCrashText("UNCAUGHT EXCEPTION, exception code=%08X, address=%0*llX\n", info.code,
                    kAddressDigits, static_cast<unsigned long long>(info.address));
    DumpCallStack(info.address, info.context);
    LogCrashLine(crashText.data(), crashText.size());
    dumping = false;
  }
  // A debugger that takes the crash gets 0. Otherwise the process exits with the code derived from
  // the first fault's address.
  if (platform::DebuggerTakesCrash()) return 0;
  platform::ExitAfterCrash(CrashExitCode(crashAddress));
}

int CrashExitCode(uintptr_t address) {
  // The low 32 bits of the address with bit 0x08000000 set, so 0x1234 gives 0x08001234.
  return static_cast<int>(static_cast<uint32_t>(address) | 0x08000000u);
}

// CrashFilter handles any fault that occurs while body runs.
int RunCrashGuarded(int (*body)()) { return platform::RunCrashGuarded(body, CrashFilter); }
