#ifndef UPDATER_UPDATE_UPDATER_H_
#define UPDATER_UPDATE_UPDATER_H_

// The update engine: one object per run, stepped by its owner (the window's timer or the check
// loop) until its status is final. Each step does a little work and returns at once; downloads
// run on the transport's worker. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/string.h"

// Statuses, in the order a run meets them.
enum UpdateStatus : int32_t {
  STATUS_START = 0,           // nothing done yet
  STATUS_OFFLINE = 1,         // downloads failed after all retries (final)
  STATUS_VERSION = 2,         // version files are being fetched
  STATUS_PACKETS_CHOSEN = 3,  // the packet list is known; the next step starts the first packet
  STATUS_NEW_UPDATER = 4,     // this program is not the release's updater; fetching the new one
  STATUS_UPDATER_SAVED = 5,   // the new updater is written under getFileName() (final)
  STATUS_PACKET_LOADING = 6,  // a packet is downloading
  STATUS_PACKET_APPLIED = 7,  // a packet is installed; the next step starts the next one
  STATUS_DONE = 8,            // no packet left: up to date (final)
  STATUS_FAILED = 9,          // failed; getMessage() says why (final)
};

// What the owner decides for a run; the engine reads no process-wide option itself.
struct UpdaterSettings {
  std::string server_host;   // the update server: the build setting, or "-server"
  int32_t server_port = 80;
  std::string version_path;  // the first version file's path (the normal or the test folder)
  std::optional<std::string> local_path;  // "local": the first version file, plain, from here
  bool nohash = false;       // skip the comparison with the release's updater
  bool check_mode = false;   // decide and count only: no new updater, no older version files
  std::string own_path;      // this program's file, hashed for the updater comparison
};

class Updater {
 public:
  // Hashes own_path and reads the proxy setting (logging "proxy host:port" when one is used).
  explicit Updater(const UpdaterSettings& settings);
  virtual ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One step; true when the update has ended in a way the owner must handle now (a failure).
  virtual bool step();
  virtual int32_t getStatus();
  virtual bool hasNoPackets();
  // The file being fetched; after a new updater was saved, the name it was saved under.
  virtual String getFileName();
  // 32 lower-case hex digits of the first version file; empty before it arrived.
  virtual String getVersionHash();
  virtual std::u16string getMessage();
  virtual int32_t getTotalBytes();
  virtual int32_t getDoneBytes();
  virtual uint32_t getElapsedTime();

  int32_t getPacketsDone() const;
  int32_t getPacketCount() const;
  int32_t getUpdateNumber() const;

 private:
  struct State;
  State* state_;  // everything else lives in updater.cpp
};

#endif  // UPDATER_UPDATE_UPDATER_H_
