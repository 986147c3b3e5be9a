/*
 * Writes the process's two logs. StartLogging rotates the previous "watchdog.log": it keeps the
 * two newest "Starting System" sections, appends older ones to a dated archive, then hands the
 * rewritten stream to a WinLogger. WriteLogLine stamps each message and sends it there, or to
 * standard error and the debugger output while no logger exists. UpdaterLog reopens "updater.log"
 * for each line. Both logs take their time from Now, which logHooks.clock can replace.
 */
#include "log/log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/text.h"
#include "platform/debug_output.h"
#include "platform/files.h"

TArray<LogCategory*> logCategories;
LogHooks logHooks;
// The category registers itself while it is initialised. logCategories is defined earlier in this
// file, so it is already constructed. The index is the count before the append, which is 0 for
// this first category.
LogCategory defaultLogCategory = {"default", 2, [] {
                                    int32_t index = logCategories.count();
                                    logCategories.Append(&defaultLogCategory);
                                    return index;
                                  }()};

namespace {

const char kMainLog[] = "watchdog.log";
const char kUpdaterLog[] = "updater.log";
const char16_t kSectionMarker[] = u"Starting System";
// The number of units in kSectionMarker. A piece shorter than this cannot hold the marker, so it
// is skipped without a search.
const size_t kSectionMarkerLength = 15;
// A piece of the old log ends after a line feed or after this many units.
const size_t kPieceUnits = 1023;

WinLogger* logger = nullptr;
int mainLogDescriptor = -1;

platform::CalendarTime Now(bool utc) {
  if (logHooks.clock != nullptr) return logHooks.clock(utc);
  return utc ? platform::UtcTime() : platform::LocalTime();
}

// The text goes out as UTF-16LE bytes. The streams are opened in binary modes, so "\r\n" in a line
// reaches the file unchanged.
void WriteUnits(std::FILE* stream, const std::u16string& text) {
  std::string bytes;
  AppendUtf16Le(text, &bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

void WriteByteOrderMark(std::FILE* stream) { std::fwrite("\xFF\xFE", 1, 2, stream); }

// The old log as the wide line reader hands it out: pieces that end after a line feed or after
// kPieceUnits units, each without its leading byte-order marks. An odd last byte is no unit.
std::vector<std::u16string> ReadPieces(std::FILE* stream) {
  std::string bytes;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
  std::vector<std::u16string> pieces;
  std::u16string piece;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    piece += unit;
    // A piece is cut at kPieceUnits units even in the middle of a line. A marker that straddles
    // the cut is then found in neither half.
    if (unit == u'\n' || piece.size() == kPieceUnits) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  // Marks are stripped after the split, so a piece made only of marks stays in the list as an
  // empty string and writes nothing.
  for (std::u16string& p : pieces) {
    size_t marks = 0;
    while (marks < p.size() && p[marks] == u'\xFEFF') ++marks;
    p.erase(0, marks);
  }
  return pieces;
}

std::string ArchiveName() {
  platform::CalendarTime now = Now(true);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.log", now.year % 10000, now.month % 100,
                now.day % 100);
  return name;
}

void AppendPieces(std::FILE* stream, std::vector<std::u16string>* pieces) {
  for (const std::u16string& piece : *pieces) WriteUnits(stream, piece);
  pieces->clear();
}

}  // namespace

WinLogger::~WinLogger() {
  if (stream_ != nullptr) std::fclose(stream_);
}

void WinLogger::Write(const std::u16string& line) {
  WriteUnits(stream_, line);
  std::fflush(stream_);
  platform::DebugOutput(line);
}

bool StartLogging() {
  // Any previous logger is closed first, so its stream is released before the file is read and
  // rewritten. Lines logged during the rotation take WriteLogLine's fallback.
  ShutdownLogging();
  std::FILE* old_log = platform::OpenFile(kMainLog, "rb");
  std::FILE* stream = nullptr;
  if (old_log == nullptr) {
    stream = platform::OpenFile(kMainLog, "wb");
    if (stream == nullptr) return false;
    WriteByteOrderMark(stream);
  } else {
    // Two alternating buffers hold the last two sections. section is the index of the buffer being
    // filled, and -1 before the first marker.
    std::vector<std::u16string> buffers[2];
    int section = -1;
    bool archiving = false;
    platform::File archive;
    const std::string archive_name = ArchiveName();
    for (std::u16string& piece : ReadPieces(old_log)) {
      if (piece.size() >= kSectionMarkerLength &&
          piece.find(kSectionMarker) != std::u16string::npos) {
        // On the third marker the index wraps to 0 and archiving starts. From then on, each marker
        // first moves the buffer about to be reused, which holds the section two back, into the
        // archive. With s1..s5, s3 flushes s1, s4 flushes s2, s5 flushes s3, and s4 and s5 remain.
        if (++section == 2) {
          section = 0;
          archiving = true;
        }
        if (archiving) {
          // The archive is opened at the first flush, so no file is made unless something is
          // archived. The mark goes only into a file that did not exist, so an appended archive
          // keeps a single mark.
          if (!archive.is_open()) {
            bool existed = platform::FileExists(archive_name);
            archive = platform::File::Open(archive_name, "ab");
            if (!archive.is_open()) {
              // This failure leaves "watchdog.log" untouched, because it is rewritten only after
              // the loop. No logger exists either, because ShutdownLogging ran at the start.
              std::fclose(old_log);
              return false;
            }
            if (!existed) WriteByteOrderMark(archive.get());
          }
          AppendPieces(archive.get(), &buffers[section]);
        }
      }
      // The marker piece is pushed after the flush, so it opens the new section. Pieces that come
      // before the first marker, while section is still -1, are dropped.
      if (section >= 0) buffers[section].push_back(std::move(piece));
    }
    archive.Close();
    std::fclose(old_log);

    stream = platform::OpenFile(kMainLog, "wb");
    if (stream == nullptr) return false;
    WriteByteOrderMark(stream);
    // The older section is written first; (section + 1) % 2 is the other buffer. With no marker at
    // all, section is -1, both indices name empty buffers, and the file keeps only the byte-order
    // mark.
    AppendPieces(stream, &buffers[(section + 1) % 2]);
    AppendPieces(stream, &buffers[(section + 2) % 2]);
  }
  std::fflush(stream);  // the rotated log is on disk even if nothing is ever logged
  logger = new WinLogger(stream);
  mainLogDescriptor = fileno(stream);
  return true;
}

void ShutdownLogging() {
  // The descriptor is withdrawn before the delete closes the stream, so it is never handed out
  // after it is closed.
  mainLogDescriptor = -1;
  delete logger;
  logger = nullptr;
}

int MainLogDescriptor() { return mainLogDescriptor; }

void WriteLogLine(const std::u16string& message) {
  platform::CalendarTime now = Now(true);
  char stamp[64];
  // The empty %s leaves an empty field between the bars. For example, 2026-03-07 09:05:01 UTC
  // becomes "20260307090501||".
  std::snprintf(stamp, sizeof stamp, "%04i%02i%02i%02i%02i%02i|%s|", now.year, now.month, now.day,
                now.hour, now.minute, now.second, "");
  std::u16string line = WidenBytes(stamp) + message + u"\r\n";
  if (logger != nullptr) {
    logger->Write(line);
    return;
  }
  std::string utf8;
  Utf16ToUtf8(line, &utf8);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
  platform::DebugOutput(line);
}

void LogFormatV(int32_t level, const char* format, va_list args) {
  if (level > defaultLogCategory.threshold) return;
  va_list measure;
  va_copy(measure, args);
  // The length is measured on a copy, because a va_list can be used only once. The buffer is then
  // sized to the exact length plus the terminator, so no message is truncated. A negative length
  // drops the message.
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  std::u16string wide;
  AnsiToWide(text, &wide);
  WriteLogLine(wide);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatV(0, format, args);
  va_end(args);
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatV(2, format, args);
  va_end(args);
}

void LogDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatV(3, format, args);
  va_end(args);
}

void LogErrorW(const char16_t* format, ...) {
  if (defaultLogCategory.threshold < 0) return;
  va_list args;
  va_start(args, format);
  std::u16string message = FormatWideV(format, args);
  va_end(args);
  WriteLogLine(message);
}

std::u16string FormatWideV(const char16_t* format, va_list args) {
  std::u16string out;
  const char16_t* p = format;
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  while (*p != u'\0') {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    ++p;
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    std::string spec = "%";
    bool left = false;
    // The NUL check comes first because strchr would match the string's terminator. Units from
    // 0x80 up are excluded so that the narrowing cast cannot turn one of them into a flag
    // character.
    while (*p != u'\0' && *p < 0x80 && std::strchr("-+ #0", static_cast<char>(*p)) != nullptr) {
      if (*p == u'-') left = true;
      spec += static_cast<char>(*p++);
    }
    int width = -1;  // none
    if (*p == u'*') {
      int given = va_arg(args, int);
      if (given < 0) left = true;  // a negative width means left-justified, as in printf
      width = given < 0 ? -given : given;
      ++p;
    } else if (digit(*p)) {
      width = 0;
      while (digit(*p)) width = width * 10 + (*p++ - u'0');
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (digit(*p)) precision = precision * 10 + (*p++ - u'0');
      }
    }
    if (left && spec.find('-') == std::string::npos) spec += '-';
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    std::string length;
    while (*p == u'h' || *p == u'l' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'L') {
      length += static_cast<char>(*p++);
    }
    char16_t conversion = *p;
    if (conversion == u'\0') break;
    ++p;
    char buffer[128];
    buffer[0] = '\0';
    switch (conversion) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        std::string s = spec + length + static_cast<char>(conversion);
        if (length == "l") {
          std::snprintf(buffer, sizeof buffer, s.c_str(), va_arg(args, long));
        } else if (length == "ll" || length == "j") {
          std::snprintf(buffer, sizeof buffer, s.c_str(), va_arg(args, long long));
        } else if (length == "z" || length == "t") {
          std::snprintf(buffer, sizeof buffer, s.c_str(), va_arg(args, size_t));
        } else {
          // Any length letters other than l, ll, j, z or t (h and L among them) are left out, and
          // the value is read as int.
          std::snprintf(buffer, sizeof buffer, (spec + static_cast<char>(conversion)).c_str(),
                        va_arg(args, int));
        }
        out += WidenBytes(buffer);
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'E':
      case u'G':
        std::snprintf(buffer, sizeof buffer, (spec + static_cast<char>(conversion)).c_str(),
                      va_arg(args, double));
        out += WidenBytes(buffer);
        break;
      case u'p':
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out += WidenBytes(buffer);
        break;
      case u'c':
      case u's': {
        std::u16string text;
        if (conversion == u'c') {
          text = std::u16string(1, static_cast<char16_t>(va_arg(args, int)));
        } else if (length == "h") {
          const char* narrow = va_arg(args, const char*);
          AnsiToWide(narrow == nullptr ? "(null)" : narrow, &text);
        } else {
          const char16_t* wide = va_arg(args, const char16_t*);
          text = wide == nullptr ? u"(null)" : wide;
        }
        // Precision truncates only %s. Widths count UTF-16 units and pad with spaces, on the right
        // when - was given or a * width was negative.
        if (conversion == u's' && precision >= 0 && text.size() > static_cast<size_t>(precision)) {
          text.resize(static_cast<size_t>(precision));
        }
        size_t pad = width > 0 && text.size() < static_cast<size_t>(width)
                         ? static_cast<size_t>(width) - text.size()
                         : 0;
        if (left) {
          out += text + std::u16string(pad, u' ');
        } else {
          out += std::u16string(pad, u' ') + text;
        }
        break;
      }
      default:  // an unknown conversion is kept as written
        // Flags, width and precision that were already read are not kept, and no argument is
        // consumed, so "%5q" becomes "%q".
        out += u'%';
        out += conversion;
        break;
    }
  }
  return out;
}

void UpdaterLog(const String& text) {
  if (logHooks.updater_log_first_line) {
    platform::File::Open(kUpdaterLog, "wb");  // empties the previous process's lines
    logHooks.updater_log_first_line = false;
  }
  platform::File file = platform::File::Open(kUpdaterLog, "ab");
  if (!file.is_open()) return;
  platform::CalendarTime now = Now(false);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02d/%02d/%02d %02d:%02d:%02d ", now.month % 100,
                now.day % 100, now.year % 100, now.hour % 100, now.minute % 100, now.second % 100);
  std::string line = prefix;
  line.append(text.text(), static_cast<size_t>(text.length()));
  line += "\r\n";
  file.Write(line.data(), line.size());
}

void UpdaterLogW(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  // Each unit maps to one byte: 0xDF stays 0xDF, while 0x20AC becomes '?'.
  for (char16_t unit : text) bytes += unit < 256 ? static_cast<char>(unit) : '?';
  UpdaterLog(String(static_cast<int32_t>(bytes.size()), bytes.data()));
}
