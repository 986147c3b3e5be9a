#ifndef UPDATER_UPDATE_UPDATER_H_
#define UPDATER_UPDATE_UPDATER_H_

// The update engine: one object per run, stepped by its owner (the window's timer or the check
// loop) until its status is final. Each step does a little work and returns at once; downloads
// run on the transport's worker. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string.h"
#include "update/download.h"
#include "update/version_file.h"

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
  std::string server_host;  // the update server: the build setting, or "-server"
  int32_t server_port = 80;
  std::string version_path;  // the first version file's path (the normal or the test folder)
  std::optional<std::string> local_path;  // "local": the first version file, plain, from here
  bool nohash = false;                    // skip the comparison with the release's updater
  bool check_mode = false;  // decide and count only: no new updater, no older version files
  std::string own_path;     // this program's file, hashed for the updater comparison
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
  // True when no packet is listed. A check lists the packets due without fetching them.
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
  // Announced size of the packet at the head of the list (the one being fetched); 0 when the
  // list is empty or the version file gave no size.
  int32_t getFirstPacketSize() const;

 private:
  // The one place where the status changes (traced at detail level in "watchdog.log").
  void setStatus(int32_t status);
  // One handler per status that has work; each returns what step returns.
  bool stepStart();
  bool stepVersion();
  bool stepLocalVersion();
  bool stepPacketsChosen();
  bool stepNewUpdater();
  bool stepPacketLoading();
  bool stepPacketApplied();

  // What stepping the running download found.
  enum class DownloadStep {
    kBusy,   // still running, or started again for a retry
    kEnded,  // the update has ended (status and message set)
    kReady,  // the body is ready
  };
  // Steps the running download and judges it once finished; without a download the update ends
  // with `no_transfer_text`. A retry fetches the current address again, or the first packet anew
  // while a packet loads.
  DownloadStep stepDownload(const std::u16string& no_transfer_text);
  // Downloads: a failed start (no address, no '/') ends the update with status 9.
  bool startDownload(const std::optional<std::string>& address, int32_t response_limit);
  // 0: the body is ready; 1: a retry has been prepared; 2: ended (status 9 or 1 set).
  int checkDownload();
  // The plain text of protected data, up to its terminating zero; none with the message set.
  std::optional<std::string> decryptData(const char* data, int32_t length);
  void processVersionText(std::string_view text, bool first);
  void startNextPacket();
  // Installs the finished download of the first packet; false with the message set.
  bool applyPacket();
  // Writes the finished download of the new updater when it is the one the version file names.
  bool saveNewUpdater();
  bool localMode() const { return settings_.local_path.has_value(); }

  UpdaterSettings settings_;
  Downloader downloader_;
  int32_t status_ = STATUS_START;
  std::u16string message_;
  std::string file_name_;
  std::string updater_hash_;  // this program's; the release's once a new updater is fetched
  std::string version_hash_;
  int32_t version_files_read_ = 0;
  int32_t update_number_ = 0;
  std::vector<VersionRecord> version_chain_;  // newest first
  // The installation's digests while the version files are read (the files do not change then);
  // emptied when the engine leaves that status.
  CachedDigestLookup local_digests_;
  std::vector<PacketRecord> packet_list_;  // the first is the one being fetched
  int32_t packet_count_ = 0;
  int32_t total_bytes_ = 1;
  int32_t done_bytes_ = 0;
  uint32_t start_tick_ = 0;
  uint32_t last_tick_ = 0;
};

#endif  // UPDATER_UPDATE_UPDATER_H_
