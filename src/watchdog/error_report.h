#ifndef UPDATER_WATCHDOG_ERROR_REPORT_H_
#define UPDATER_WATCHDOG_ERROR_REPORT_H_

// The error report of a failed client: one URL of the error-handler page carrying the exit code,
// the version hash, the run's settings, a check value and the compressed tail of the game's log.
// These functions only build the URL from inputs already read; reading the log and opening the
// URL belong to the caller.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/string.h"

namespace watchdog {

// Browsers and servers refuse longer addresses; the log value gets what the rest leaves.
inline constexpr size_t kReportUrlLimit = 2048;
// How much of the end of the game log is read for the report.
inline constexpr size_t kLogTailBytes = 32768;

// The settings as query fields: the tokens of the run's command text (blank, tab, CR and LF
// separate them, as in the option parser) after the first, taken as name/value pairs, each
// "&name=value" with one leading '-' dropped from the name and the value URL-escaped. An odd last
// name is paired with itself.
String SettingsToQuery(const char* settings_text);

// 32 lower-case hex digits of the MD5 of salt + exit code in decimal + installation id (empty
// when the settings have none). The page checks it with the same salt.
String ReportCheckValue(std::string_view salt, int32_t exit_code, std::string_view installation_id);

// The log value for the last bytes of a UTF-16LE game log (`tail`, at most kLogTailBytes) that
// must fit into `available` characters: the Base64 text of the bzip2-compressed UTF-8 text,
// shortened at line starts until it fits. `from_start` says the bytes begin at the start of the
// file; otherwise the partial first line is dropped. "error" when nothing fits or there is no
// text, "bz2error" when compression fails.
String LogTailValue(std::string_view tail, bool from_start, size_t available);

// What the caller read of the game log.
struct GameLogTail {
  bool opened = false;
  std::string error_text;  // the system's text when the file could not be opened
  std::string bytes;       // the last bytes of the file, at most kLogTailBytes
  bool from_start = true;  // the bytes begin at the file's first byte
};

struct ReportInput {
  String page;  // the error-handler address, ending in '?'
  int32_t exit_code = 0;
  String version_hash;     // empty: "unknown"
  String settings_text;    // the run's command text
  String installation_id;  // empty when the settings have none
  std::string salt;
  GameLogTail log;
};

// page + "exitcode=" code + "&versionhash=" hash + settings + "&r=" check + "&log=" value. When
// the address already fills kReportUrlLimit before the log, the log value stays empty; a log that
// could not be opened gives its escaped error text.
String ReportUrl(const ReportInput& input);

}  // namespace watchdog

#endif  // UPDATER_WATCHDOG_ERROR_REPORT_H_
