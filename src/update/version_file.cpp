/*
 * Reads a release's version text into a VersionRecord and sorts its packet blocks into installed
 * or needed by comparing each block's combined file digest with the installation, which a
 * caller-given lookup reaches. Tokens cuts the text into CR-separated lines and a block header
 * into blank-separated words. parseVersionFile reads five head lines by position, then packet
 * blocks; each block's empty closing line triggers PacketHashOf. Failed ends the parse with a
 * cause and a line number. CachedDigestLookup remembers every answer of the lookup it wraps, and
 * prefetch fills that memory on several threads before a parse.
 */
#include "update/version_file.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/parallel.h"
#include "core/text.h"
#include "platform/files.h"

namespace {

// Splits at runs of `separator`, as the publisher's files have always been read: leading and
// repeated separators make no empty pieces.
class Tokens {
 public:
  Tokens(std::string_view text, char separator) : text_(text), separator_(separator) {}
  // The separator run is skipped first, so "a,,b" split at ',' yields "a" then "b", and a text of
  // only separators yields nothing. at_ is left on the separator after the token, and the next
  // call skips it.
  bool Next(std::string_view* token) {
    while (at_ < text_.size() && text_[at_] == separator_) ++at_;
    if (at_ >= text_.size()) return false;
    size_t end = text_.find(separator_, at_);
    if (end == std::string_view::npos) end = text_.size();
    *token = text_.substr(at_, end - at_);
    at_ = end;
    return true;
  }

 private:
  std::string_view text_;
  char separator_;
  size_t at_ = 0;
};

// Marks the record failed with the parser's text for `cause` at `line`, and hands it back.
VersionRecord Failed(VersionRecord* record, const char* cause, int32_t line) {
  record->failed = true;
  record->error_text =
      u"Bad VersionFile! (" + WidenBytes(cause) + u") line " + WidenBytes(std::to_string(line));
  // The record is moved out, so each call site returns this result at once and does not touch its
  // local again.
  return std::move(*record);
}

// Starts from a zero digest and combines in the digest of every listed file the lookup answers.
// Files without a digest are skipped, so a block with no answered files yields the zero digest's
// text.
std::string PacketHashOf(const std::vector<std::string>& files, const LocalDigestLookup& lookup) {
  Sha256Digest combined{};
  for (const std::string& name : files) {
    std::optional<Sha256Digest> digest = lookup(name);
    if (digest.has_value()) combinedHash(&combined, *digest);
  }
  return hashToHex(combined);
}

}  // namespace

int32_t leadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits stop adding up once the value passes INT32_MAX. The int64 cannot overflow, because
    // the largest value multiplied is INT32_MAX, so "99999999999" ends clamped to INT32_MAX below.
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  }
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

std::optional<Sha256Digest> localFileDigest(const std::string& name) {
  int64_t size = 0;
  if (!platform::FileSize(name, &size) || size == 0) return std::nullopt;
  return sha256File(name);
}

std::optional<Sha256Digest> CachedDigestLookup::operator()(const std::string& name) {
  auto found = digests_.find(name);
  // An absent answer (nullopt) is stored as well, so a file that cannot be read is asked for once
  // until clear.
  if (found == digests_.end()) found = digests_.emplace(name, lookup_(name)).first;
  return found->second;
}

void CachedDigestLookup::prefetch(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    // Skips names already cached and repeats within names, so the wrapped lookup is asked once for
    // each new name.
    if (digests_.count(name) == 0 && seen.insert(name).second) missing.push_back(name);
  }
  std::vector<std::optional<Sha256Digest>> found(missing.size());
  // Each task writes only its own slot of found. The map is filled afterwards on the calling
  // thread, so digests_ is only touched by that thread.
  ParallelFor(missing.size(), 0, [&](size_t i) { found[i] = lookup_(missing[i]); });
  for (size_t i = 0; i < missing.size(); ++i) digests_.emplace(missing[i], found[i]);
}

VersionRecord parseVersionFile(std::string_view text, const LocalDigestLookup& lookup) {
  VersionRecord record;
  std::optional<PacketRecord> open;
  int32_t block = 0;
  int32_t number = 0;
  // A run of CRs is one separator. An LF after a CR stays at the start of the next line and is
  // stripped below, so "a\r\nb" gives "a" then "b".
  Tokens lines(text, '\r');
  std::string_view line;
  // number counts every line read, empty ones included. It is the line given in error texts and in
  // the short-file check.
  for (; lines.Next(&line); ++number) {
    if (!line.empty() && line[0] == '\n') line.remove_prefix(1);
    switch (number) {
      case 0:
        if (line != "MagicVersionFile") return Failed(&record, "no magic", 0);
        continue;
      case 1: {
        // The hash must be non-empty and followed by a blank. Everything after the first blank is
        // the address, which needs a '/': "abc localhost:8080/dl/updater.exe" gives "updater.exe".
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank == 0) {
          return Failed(&record, "no space", 1);
        }
        record.updater_hash = std::string(line.substr(0, blank));
        record.updater_address = std::string(line.substr(blank + 1));
        const size_t slash = record.updater_address.rfind('/');
        if (slash == std::string::npos) return Failed(&record, "no slash", 1);
        record.updater_file_name = record.updater_address.substr(slash + 1);
        continue;
      }
      case 2:
        // Only a leading digit passes, so " 12" fails here although leadingDecimal would skip the
        // blank.
        if (line.empty() || line[0] < '0' || line[0] > '9') {
          return Failed(&record, "update number", 2);
        }
        record.update_number = leadingDecimal(line);
        continue;
      case 3:
        record.predecessor_name = std::string(line);
        continue;
      case 4:
        // The fifth head line is read but its content is not checked.
        continue;
      default:
        break;
    }
    // An empty line closes the open block; between blocks it is ignored.
    if (line.empty()) {
      if (!open.has_value()) continue;
      const bool installed = PacketHashOf(open->files, lookup) == open->packet_hash;
      (installed ? record.installed_packets : record.needed_packets).push_back(std::move(*open));
      open.reset();
    } else if (open.has_value()) {
      open->files.emplace_back(line);
    } else {
      // A block header is a hash, an address and an optional size. Words past the third are
      // ignored, and a size without a leading digit gives 0.
      Tokens words(line, ' ');
      std::string_view hash, address, size;
      if (!words.Next(&hash)) return Failed(&record, "no paket hash", number);
      if (!words.Next(&address)) return Failed(&record, "no paket url", number);
      open.emplace();
      open->packet_hash = std::string(hash);
      open->packet_address = std::string(address);
      open->size = words.Next(&size) ? leadingDecimal(size) : 0;
      // block numbers headers in file order, whichever list each block later lands in.
      open->index = block++;
    }
  }
  if (number < 5) return Failed(&record, "short file", number);
  if (open.has_value()) return Failed(&record, "end of file", number);
  return record;
}
