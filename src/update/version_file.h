#ifndef UPDATER_UPDATE_VERSION_FILE_H_
#define UPDATER_UPDATE_VERSION_FILE_H_

// The version file of one release, as plain text: which updater belongs to it, its update number,
// the name of the previous release's version file, and its packets with the files each writes.
// A pure parser: what the installation holds comes in through a lookup, so that the same text
// can be judged against any folder (or none). Any thread; nothing is shared between calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/sha256.h"

struct PacketRecord {
  std::string packet_hash;         // 64 hex digits: the XOR of the installed forms' digests
  std::string packet_address;      // host[:port]/path, without a scheme
  int32_t size = 0;                // announced archive size in bytes; 0 when not given
  int32_t index = 0;               // position among the file's blocks; block 0 is the patch
  std::vector<std::string> files;  // relative paths with '/', as the client opens them
};

struct VersionRecord {
  std::string updater_hash;
  std::string updater_address;
  std::string updater_file_name;  // the address after its last '/'
  int32_t update_number = 0;
  std::string predecessor_name;  // the previous release's version file; empty for a base release
  std::vector<PacketRecord> needed_packets;     // the installation does not hold their result
  std::vector<PacketRecord> installed_packets;  // it does
  bool failed = false;
  std::u16string error_text;  // why, when failed; the other fields are then not to be used
};

// The digest of one installed file, or none when it contributes nothing to a packet hash: a file
// that cannot be opened, and an empty one (the release build gives an empty file the hash text
// "0", which changes no packet hash, so the client must leave it out as well).
using LocalDigestLookup = std::function<std::optional<Sha256Digest>(const std::string& name)>;

// The lookup over the working folder: the file's bytes as they lie there (its installed form).
std::optional<Sha256Digest> localFileDigest(const std::string& name);

// A lookup that asks the one it wraps once per name and then answers from memory: a file that
// several packet blocks name (a patch and an install archive), or that every version file of a
// chain names, is read and hashed once. Valid only while the installation stays as it was; the
// owner clears it before anything is written. One thread at a time.
class CachedDigestLookup {
 public:
  explicit CachedDigestLookup(LocalDigestLookup lookup = localFileDigest)
      : lookup_(std::move(lookup)) {}
  std::optional<Sha256Digest> operator()(const std::string& name);
  // Reads and hashes the names not yet known on every core at once, so that the lookups that
  // follow find them ready; the lookup must then be safe to call from several threads (the
  // installation's own is).
  void prefetch(const std::vector<std::string>& names);
  void clear() { digests_.clear(); }

 private:
  LocalDigestLookup lookup_;
  std::unordered_map<std::string, std::optional<Sha256Digest>> digests_;
};

// Parses a version text: lines end with CR (a line feed right after it is dropped; a run of CRs
// is one separator). Every packet block's listed files are looked up when its empty closing line
// is read, and the block lands in installed_packets when the XOR of their digests equals its
// packet hash, else in needed_packets. Failures set failed and an error text
// "Bad VersionFile! (<cause>) line <n>" and stop at once.
VersionRecord parseVersionFile(std::string_view text,
                               const LocalDigestLookup& lookup = localFileDigest);

// The leading decimal value of a text: blanks, an optional sign, then digits up to the first
// other character; 0 without a digit. Saturates at the int32 range.
int32_t leadingDecimal(std::string_view text);

#endif  // UPDATER_UPDATE_VERSION_FILE_H_
