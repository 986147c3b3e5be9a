#include "watchdog/error_report.h"

#include <bzlib.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/tokenizer.h"
#include "formats/md5.h"

namespace watchdog {
namespace {

// The compressed tail never needs more: 16 KB of Base64 is far beyond what a URL carries.
constexpr unsigned int kCompressedCapacity = 16384;
// Cutting stops once the text would start past the first half of the read data.
constexpr size_t kCutWindowUnits = kLogTailBytes / 2;

// False when bzip2 fails or the result does not fit kCompressedCapacity.
bool Compress(const std::string& text, std::string* packed) {
  packed->assign(kCompressedCapacity, '\0');
  unsigned int length = kCompressedCapacity;
  char empty = '\0';
  char* source = text.empty() ? &empty : const_cast<char*>(text.data());
  int result = BZ2_bzBuffToBuffCompress(&(*packed)[0], &length, source,
                                        static_cast<unsigned int>(text.size()), 9, 0, 30);
  if (result != BZ_OK) return false;
  packed->resize(length);
  return true;
}

}  // namespace

String SettingsToQuery(const char* settings_text) {
  std::vector<std::string> tokens;
  if (settings_text != nullptr) {
    std::string work(settings_text);
    char* cursor = nullptr;
    for (char* token = NextToken(&work[0], " \t\r\n", &cursor); token != nullptr;
         token = NextToken(nullptr, " \t\r\n", &cursor)) {
      tokens.emplace_back(token);
    }
  }
  String query;
  for (size_t i = 1; i < tokens.size(); i += 2) {
    const std::string& name = tokens[i];
    const std::string& value = i + 1 < tokens.size() ? tokens[i + 1] : name;
    query += "&";
    query += name.c_str() + (name[0] == '-' ? 1 : 0);
    query += "=";
    query += UrlEscape(value);
  }
  return query;
}

String ReportCheckValue(std::string_view salt, int32_t exit_code,
                        std::string_view installation_id) {
  std::string checked(salt);
  checked += std::to_string(exit_code);
  checked += installation_id;
  uint8_t digest[16];
  md5Buffer(checked.data(), checked.size(), digest);
  return HexEncode(digest, sizeof digest);
}

String LogTailValue(std::string_view tail, bool from_start, size_t available) {
  std::u16string units(tail.size() / 2, u'\0');  // an odd last byte is no unit
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(tail[2 * i]) |
                                     (static_cast<unsigned char>(tail[2 * i + 1]) << 8));
  }
  size_t start = 0;
  if (!from_start) {
    // The read began inside a line; a tail without any line break is kept whole.
    size_t lf = units.find(u'\n');
    if (lf != std::u16string::npos) start = lf + 1;
  }
  size_t end = units.find(u'\0', start);
  if (end == std::u16string::npos) end = units.size();
  if (end <= start) return String("error");

  std::string utf8;
  std::string packed;
  while (start < kCutWindowUnits) {
    Utf16ToUtf8(std::u16string_view(units).substr(start, end - start), &utf8);
    if (!Compress(utf8, &packed)) return String("bz2error");
    size_t b64 = (packed.size() + 2) / 3 * 4;
    if (b64 <= available) return Base64Encode(packed.data(), packed.size());
    // Shrink in proportion to the overshoot, then move on to the next line start.
    size_t keep = (end - start) * available / b64;
    size_t lf = units.find(u'\n', end - keep);
    if (lf == std::u16string::npos || lf >= end) return String("error");
    start = lf + 1;
  }
  return String("error");
}

String ReportUrl(const ReportInput& input) {
  String url = input.page;
  url += "exitcode=";
  url += std::to_string(input.exit_code).c_str();
  url += "&versionhash=";
  url += UrlEscape(input.version_hash.empty() ? "unknown" : input.version_hash.view());
  url += SettingsToQuery(input.settings_text.text());
  url += "&r=";
  url += ReportCheckValue(input.salt, input.exit_code, input.installation_id.view());
  url += "&log=";
  size_t length = static_cast<size_t>(url.length());
  if (length >= kReportUrlLimit) return url;
  if (!input.log.opened) {
    url += UrlEscape(input.log.error_text);
    return url;
  }
  url += LogTailValue(input.log.bytes, input.log.from_start, kReportUrlLimit - length);
  return url;
}

}  // namespace watchdog
