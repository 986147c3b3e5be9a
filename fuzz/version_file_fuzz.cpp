// The version text of a release, as it comes out of a protected version file: the pure parser,
// with an installation made up from the names it asks for (so that both the installed and the
// needed side of every packet block are reached without touching the disk).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/sha256.h"
#include "fuzz_support.h"
#include "update/version_file.h"

namespace {

// Names beginning with a digit or "a" are installed, holding their own name; the rest are missing.
std::optional<Sha256Digest> MadeUpInstallation(const std::string& name) {
  if (name.empty() || !(name[0] == 'a' || (name[0] >= '0' && name[0] <= '9'))) return std::nullopt;
  return sha256Buffer(name.data(), name.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const VersionRecord record = parseVersionFile(text, MadeUpInstallation);
  if (record.failed) {
    fuzz::Check(record.error_text.rfind(u"Bad VersionFile! (", 0) == 0, "failure has its text");
    return 0;
  }
  fuzz::Check(record.error_text.empty(), "no failure text without a failure");
  fuzz::Check(record.updater_address.size() >= record.updater_file_name.size(),
              "updater file name is part of its address");
  for (const auto* list : {&record.needed_packets, &record.installed_packets}) {
    for (const PacketRecord& packet : *list) {
      fuzz::Check(packet.index >= 0, "block index is a position");
    }
  }
  leadingDecimal(text);
  return 0;
}
