// What the update engine does with a version text: the text is the local version file of a
// "-local" run (the same processing as a decrypted download), stepped until the engine has chosen
// its packets, wants a new updater or failed. Nothing reaches the network: a run that is not a
// check skips the updater comparison, the only step of that processing that starts a download.
//
// The first byte chooses: bit 0 a check run, bit 1 (check runs only) skip the updater comparison.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "log/log.h"
#include "platform/files.h"
#include "update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PrivateFolder();
  static const bool installed = [] {
    // A little installation for the packet blocks to be judged against.
    return platform::WriteWholeFile("a.txt", "A") &&
           platform::MakeFolder("sub") != platform::MakeFolderResult::kFailed &&
           platform::WriteWholeFile("sub/b.txt", "B");
  }();
  fuzz::Check(installed, "installation written");
  if (!platform::WriteWholeFile("version.txt",
                                std::string(reinterpret_cast<const char*>(data) + 1, size - 1))) {
    fuzz::Check(false, "version text written");
  }

  logHooks.updater_log_first_line = true;  // "updater.log" holds this run's lines only
  UpdaterSettings settings;
  settings.server_host = "127.0.0.1";
  settings.server_port = 9;
  settings.version_path = "/versions/version.txt.bin";
  settings.local_path = "version.txt";
  settings.check_mode = (data[0] & 1) != 0;
  settings.nohash = !settings.check_mode || (data[0] & 2) != 0;
  settings.own_path = "updater.exe";
  Updater updater(settings);
  for (int steps = 0; steps < 8; ++steps) {
    const int32_t status = updater.getStatus();
    if (status != STATUS_START && status != STATUS_VERSION) break;
    updater.step();
  }
  const int32_t status = updater.getStatus();
  fuzz::Check(status == STATUS_PACKETS_CHOSEN || status == STATUS_FAILED ||
                  (status == STATUS_NEW_UPDATER && settings.check_mode),
              "a local version text ends in a decision");
  if (status == STATUS_FAILED) fuzz::Check(!updater.getMessage().empty(), "a failure says why");
  updater.hasNoPackets();
  updater.getFirstPacketSize();
  updater.getVersionHash();
  return 0;
}
