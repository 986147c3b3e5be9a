/*
 * Runs one update as a state machine that its owner steps again and again. Each step dispatches on
 * status_ to one handler, which starts or polls a download and then moves on through setStatus.
 * Version files are fetched newest first, or read plain in local mode, and parsed against digests
 * of the installed files; each record that still needs packets joins version_chain_ while its
 * predecessor is fetched. The walk stops when a record needs no packets, when it reaches the base
 * release, or when the run is in check or local mode. The chosen PacketRecords then form
 * packet_list_, whose front is downloaded, unpacked and erased until the list is empty, unless the
 * newest version file names an updater with a different hash, which is downloaded and stored
 * instead.
 */
#include "update/updater.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/text.h"
#include "formats/md5.h"
#include "formats/packet_archive.h"
#include "formats/rsa.h"
#include "formats/sha256.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/texts.h"
#include "update/unpack.h"

namespace {

// The text before the first zero byte: protected data and local files are zero-terminated texts.
std::string_view UpToZero(const char* data, size_t length) {
  // Example: data "ab\0cd" with length 5 gives "ab". Without a zero byte the whole length is kept,
  // since memchr looks only within length.
  const void* zero = std::memchr(data, 0, length);
  return std::string_view(data, zero == nullptr ? length : static_cast<const char*>(zero) - data);
}

std::string AfterLastSlash(const std::string& address) {
  const size_t slash = address.rfind('/');
  return slash == std::string::npos ? std::string() : address.substr(slash + 1);
}

}  // namespace

// updater_hash_ starts as the SHA-256 hex of this program's own file, which processVersionText
// compares with the newest version file's updater hash. Both ticks start equal, so the elapsed
// time is 0 before the first step.
Updater::Updater(const UpdaterSettings& settings)
    : settings_(settings),
      file_name_(settings.own_path),
      updater_hash_(hashToHex(sha256File(settings.own_path))),
      start_tick_(platform::TickCount()),
      last_tick_(start_tick_) {}

Updater::~Updater() = default;

void Updater::setStatus(int32_t status) {
  // Setting the current status again does nothing, so the log gets one line per real change.
  if (status == status_) return;
  LogDebug("updater status %d -> %d", static_cast<int>(status_), static_cast<int>(status));
  // What the version files were judged against may be rewritten from here on.
  if (status_ == STATUS_VERSION) local_digests_.clear();
  status_ = status;
}

// Every final status except failure returns false, so the owner must also test getStatus to stop.
// STATUS_FAILED, and any unknown value, returns true on every later call.
bool Updater::step() {
  last_tick_ = platform::TickCount();
  switch (status_) {
    case STATUS_START:
      return stepStart();
    case STATUS_VERSION:
      // The local file is read and processed in one step, and each outcome of processVersionText
      // sets a new status, so it is not read twice.
      return localMode() ? stepLocalVersion() : stepVersion();
    case STATUS_PACKETS_CHOSEN:
      return stepPacketsChosen();
    case STATUS_NEW_UPDATER:
      return stepNewUpdater();
    case STATUS_PACKET_LOADING:
      return stepPacketLoading();
    case STATUS_PACKET_APPLIED:
      return stepPacketApplied();
    case STATUS_OFFLINE:
    case STATUS_UPDATER_SAVED:
    case STATUS_DONE:
      return false;
    default:  // STATUS_FAILED
      return true;
  }
}

bool Updater::stepStart() {
  if (settings_.server_host.empty()) {
    message_ = u"No update server is set.";
    setStatus(STATUS_FAILED);
    return true;
  }
  if (localMode()) {
    setStatus(STATUS_VERSION);
    return false;
  }
  setStatus(STATUS_VERSION);
  startDownload(settings_.server_host + ":" + std::to_string(settings_.server_port) +
                    settings_.version_path + "?" + makeToken(),
                kVersionFileResponseLimit);
  return false;
}

bool Updater::stepLocalVersion() {
  const std::string& path = *settings_.local_path;
  // Opening first separates a missing file from an unreadable one, so the two get different
  // messages.
  if (!platform::File::Open(path, "rb").is_open()) {
    message_ = u"local file not found: " + WidenBytes(path);
    setStatus(STATUS_FAILED);
    return false;
  }
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) {
    message_ = u"read error from local file: " + WidenBytes(path);
    setStatus(STATUS_FAILED);
    return false;
  }
  // The local file always counts as the first version file, so its text sets the version hash.
  processVersionText(UpToZero(text.data(), text.size()), true);
  return false;
}

Updater::DownloadStep Updater::stepDownload(const std::u16string& no_transfer_text) {
  net::Transfer* transfer = downloader_.transfer();
  if (transfer == nullptr) {
    message_ = no_transfer_text;
    setStatus(STATUS_FAILED);
    return DownloadStep::kEnded;
  }
  // An unfinished transfer leaves the status as it is; the next step polls it again.
  if (!transfer->step()) return DownloadStep::kBusy;
  switch (checkDownload()) {
    case 1:
      if (status_ == STATUS_PACKET_LOADING) {
        startNextPacket();
      } else {
        startDownload(downloader_.currentUrl(), downloader_.responseLimit());
      }
      return DownloadStep::kBusy;
    case 2:
      return DownloadStep::kEnded;
    default:
      return DownloadStep::kReady;
  }
}

bool Updater::stepVersion() {
  const DownloadStep download = stepDownload(texts[TEXT_NO_CONNECTION]);
  // kEnded makes step return true for both STATUS_FAILED and STATUS_OFFLINE; kBusy returns false
  // so the owner keeps stepping.
  if (download != DownloadStep::kReady) return download == DownloadStep::kEnded;
  const char* body = nullptr;
  int32_t length = 0;
  downloader_.body(&body, &length);
  std::optional<std::string> plain = decryptData(body, length);
  if (!plain.has_value()) {
    message_ = u"no data decrypted";
    setStatus(STATUS_FAILED);
    return true;
  }
  // Only the newest version file, read first, sets the version hash and is compared with this
  // program's hash; predecessors pass false.
  processVersionText(*plain, version_files_read_ == 0);
  ++version_files_read_;
  return false;
}

bool Updater::stepPacketsChosen() {
  // Negative announced sizes count as 0. Example: sizes 1200, -1 and 800 give total_bytes_ 2000
  // and packet_count_ 3.
  total_bytes_ = 0;
  for (const PacketRecord& packet : packet_list_) {
    total_bytes_ += std::max(packet.size, int32_t{0});
    ++packet_count_;
  }
  // With an empty list this goes straight to STATUS_DONE.
  startNextPacket();
  return false;
}

bool Updater::stepNewUpdater() {
  const DownloadStep download = stepDownload(texts[TEXT_FAIL_DOWN_UPDATER]);
  if (download != DownloadStep::kReady) return download == DownloadStep::kEnded;
  const bool saved = saveNewUpdater();
  // saveNewUpdater reads the transfer's body, so the transfer is deleted only after it.
  downloader_.deleteTransfer();
  setStatus(saved ? STATUS_UPDATER_SAVED : STATUS_FAILED);
  return false;
}

bool Updater::saveNewUpdater() {
  const char* body = nullptr;
  int32_t length = 0;
  downloader_.body(&body, &length);
  // Downloaded code runs only when it is the program the protected version file names.
  if (!EqualsIgnoringAsciiCase(hashToHex(sha256Buffer(body, static_cast<size_t>(length))),
                               updater_hash_)) {
    message_ = u"The downloaded updater is not the one the version file names:\n" +
               WidenBytes(downloader_.currentUrl());
    return false;
  }
  // "updater.exe" becomes makeToken's text plus "_updater.exe", which is the name getFileName
  // reports after STATUS_UPDATER_SAVED.
  file_name_ = makeToken() + "_" + file_name_;
  // The name comes from the version file; it must stay a plain file in the installation folder.
  if (!IsSafeArchiveName(file_name_) || file_name_.find_first_of("/\\") != std::string::npos) {
    message_ = texts[TEXT_FAIL_FILE_UPDATE];
    message_ += WidenBytes(file_name_);
    return false;
  }
  // The copy gives writeInstalledFile a writable buffer; an empty body passes nullptr with size 0.
  std::string bytes(body, static_cast<size_t>(length));
  if (!writeInstalledFile(std::string(), file_name_,
                          reinterpret_cast<uint8_t*>(bytes.empty() ? nullptr : &bytes[0]),
                          bytes.size())) {
    message_ += texts[TEXT_FAIL_FILE_UPDATE];
    message_ += WidenBytes(file_name_);
    return false;
  }
  return true;
}

bool Updater::stepPacketLoading() {
  const DownloadStep download = stepDownload(texts[TEXT_NO_CONNECTION]);
  if (download != DownloadStep::kReady) return download == DownloadStep::kEnded;
  net::Transfer* transfer = downloader_.transfer();
  // This status is set before applying, so that a STATUS_FAILED set after a failed apply is the
  // one that stays.
  setStatus(STATUS_PACKET_APPLIED);
  // Read before applyPacket, which deletes the transfer. done_bytes_ counts the length the
  // transfer reported, not the size the version file listed.
  const int32_t content_length = transfer->getContentLength();
  if (!applyPacket()) setStatus(STATUS_FAILED);
  done_bytes_ += content_length;
  downloader_.deleteTransfer();
  // applyPacket reads packet_list_.front(), so the finished packet is erased only after it;
  // getPacketsDone then counts it.
  packet_list_.erase(packet_list_.begin());
  return false;
}

bool Updater::stepPacketApplied() {
  startNextPacket();
  return false;
}

bool Updater::startDownload(const std::optional<std::string>& address, int32_t response_limit) {
  net::Transfer* transfer = downloader_.startDownload(address, response_limit, &message_);
  if (transfer != nullptr) {
    // The transfer's first look sends the request: taken now, the exchange runs while the owner
    // waits for its next step instead of starting only then. Whatever that look finds, the next
    // step finds again.
    transfer->step();
    return true;
  }
  setStatus(STATUS_FAILED);
  return false;
}

int Updater::checkDownload() {
  // Failure and offline set their final status here, so stepDownload only has to report kEnded for
  // code 2.
  switch (downloader_.checkDownload(&message_)) {
    case DownloadCheck::kReady:
      return 0;
    case DownloadCheck::kRetry:
      return 1;
    case DownloadCheck::kFailed:
      setStatus(STATUS_FAILED);
      return 2;
    case DownloadCheck::kOffline:
      setStatus(STATUS_OFFLINE);
      return 2;
  }
  return 2;
}

std::optional<std::string> Updater::decryptData(const char* data, int32_t length) {
  std::optional<std::vector<uint8_t>> plain = publicKeyTransform(
      reinterpret_cast<const uint8_t*>(data), length > 0 ? static_cast<size_t>(length) : 0);
  if (plain.has_value()) {
    return std::string(UpToZero(reinterpret_cast<const char*>(plain->data()), plain->size()));
  }
  // Other failures of the transform leave message_ as it was.
  if (data == nullptr || length <= 0) {
    message_ = u"no data to decrypt";
  } else if (!publicKeyReady()) {
    message_ = u"bad key to decrypt data";
  }
  return std::nullopt;
}

void Updater::processVersionText(std::string_view text, bool first) {
  if (first && !text.empty()) {
    uint8_t digest[16];
    // The 16 digest bytes become 32 hex digits. An empty text leaves version_hash_ as it was.
    versionHashBuffer(text.data(), text.size(), digest);
    version_hash_ = Md5ToHex(digest);
  }
  // The files every block names are hashed on all cores first; the parse then finds them ready.
  std::vector<std::string> named;
  // The first pass only gathers names. Its lookup answers no digest, and the record it returns is
  // discarded.
  parseVersionFile(text, [&named](const std::string& name) {
    named.push_back(name);
    return std::optional<Sha256Digest>();
  });
  local_digests_.prefetch(named);
  VersionRecord record =
      parseVersionFile(text, [this](const std::string& name) { return local_digests_(name); });
  UpdaterLog(String(("version " + std::to_string(record.update_number)).c_str()));
  if (record.failed) {
    message_ = record.error_text;
    setStatus(STATUS_FAILED);
    return;
  }
  if (first && !settings_.nohash && record.updater_hash != updater_hash_) {
    downloader_.deleteTransfer();
    setStatus(STATUS_NEW_UPDATER);
    // In check mode nothing is fetched and the hash and name stay as they were. A further step
    // would find no transfer and fail, so the owner has to stop at this status.
    if (!settings_.check_mode) {
      updater_hash_ = record.updater_hash;
      file_name_ = record.updater_file_name;
      startDownload(record.updater_address, kUpdaterResponseLimit);
    }
    return;
  }
  downloader_.deleteTransfer();

  if (record.needed_packets.empty()) {
    // An installed release: every newer one in the chain brings its patch (block 0), whether its
    // first needed block is the patch or the patch is in place and a later block is missing.
    for (const VersionRecord& newer : version_chain_) {
      // front() is safe here because only records with needed packets are pushed onto
      // version_chain_. The chain is newest first, so the newest patch is fetched first.
      const PacketRecord& first_needed = newer.needed_packets.front();
      packet_list_.push_back(first_needed.index == 0 || newer.installed_packets.empty()
                                 ? first_needed
                                 : newer.installed_packets.front());
    }
    setStatus(STATUS_PACKETS_CHOSEN);
    return;
  }
  version_chain_.push_back(std::move(record));
  const VersionRecord& last = version_chain_.back();
  // A record with no predecessor name or with update number 0 ends the walk.
  if (last.predecessor_name.empty() || last.update_number == 0) {
    // The base release: the newest release's every missing packet installs it all.
    const std::vector<PacketRecord>& newest = version_chain_.front().needed_packets;
    packet_list_.insert(packet_list_.end(), newest.begin(), newest.end());
    setStatus(STATUS_PACKETS_CHOSEN);
    return;
  }
  if (settings_.check_mode) {
    // The packets due are the answer of a check: they stay listed (nothing fetches them), so that
    // the owner's "nothing to fetch" test tells an installation that needs them from one that
    // does not.
    packet_count_ = static_cast<int32_t>(last.needed_packets.size());
    packet_list_ = last.needed_packets;
    setStatus(STATUS_PACKETS_CHOSEN);
    return;
  }
  // Local mode reads only one file. With a predecessor still named, it ends with an empty packet
  // list, and the next step reaches STATUS_DONE.
  if (localMode()) {
    setStatus(STATUS_PACKETS_CHOSEN);
    return;
  }
  // update_number_ holds the number of the last record whose predecessor had to be fetched.
  update_number_ = last.update_number;
  const std::string& url = downloader_.currentUrl();
  // Example: "h:80/g/versions/version.retail.full.txt.bin?t" keeps "h:80/g/versions" and asks for
  // "h:80/g/versions/version.2.txt.bin?" plus a token. An address without '/' becomes "/" plus the
  // name.
  const size_t slash = url.rfind('/');
  startDownload(url.substr(0, slash == std::string::npos ? 0 : slash) + "/" +
                    last.predecessor_name + "?" + makeToken(),
                kVersionFileResponseLimit);
}

void Updater::startNextPacket() {
  if (packet_list_.empty()) {
    setStatus(STATUS_DONE);
    return;
  }
  setStatus(STATUS_PACKET_LOADING);
  const PacketRecord& packet = packet_list_.front();
  // file_name_ names the packet in the log line, the messages and the unpacking.
  file_name_ = AfterLastSlash(packet.packet_address);
  startDownload(packet.packet_address, packetResponseLimit(packet.size));
}

bool Updater::applyPacket() {
  UpdaterLog(String(("paket " + file_name_).c_str()));
  char* body = nullptr;
  int32_t length = 0;
  if (downloader_.transfer() == nullptr) {
    message_ = u"Nothing to save.\n";
    return false;
  }
  // An empty body fails like a missing one.
  if (!downloader_.mutableBody(&body, &length) || length == 0) {
    message_ = u"no data to save.\n" + WidenBytes(file_name_);
    return false;
  }
  // The archive is unpacked where the download left it, so that it is held only once; the
  // download is released after that.
  const PacketRecord& packet = packet_list_.front();
  const bool applied = unpackVerifiedPacket(body, static_cast<size_t>(length), file_name_,
                                            packet.files, packet.packet_hash, &message_);
  // The transfer is released whether or not unpacking succeeded. On failure message_ keeps
  // unpackVerifiedPacket's text with the archive name added.
  downloader_.deleteTransfer();
  if (applied) return true;
  message_ += u"\nArchive: " + WidenBytes(file_name_);
  return false;
}

int32_t Updater::getStatus() { return status_; }
bool Updater::hasNoPackets() { return packet_list_.empty(); }
String Updater::getFileName() { return String(file_name_.c_str()); }
String Updater::getVersionHash() { return String(version_hash_.c_str()); }
std::u16string Updater::getMessage() { return message_; }

int32_t Updater::getTotalBytes() {
  // While the new updater downloads, progress uses that transfer's content length instead of
  // total_bytes_.
  if (status_ == STATUS_NEW_UPDATER) {
    net::Transfer* transfer = downloader_.transfer();
    // At least 1 before the length is known, as the window divides by it.
    return transfer != nullptr ? std::max(transfer->getContentLength(), int32_t{1}) : 1;
  }
  return std::max(total_bytes_, int32_t{1});
}

int32_t Updater::getDoneBytes() {
  net::Transfer* transfer = downloader_.transfer();
  // Bytes of finished packets plus what the running transfer has received; a negative count adds
  // nothing.
  return done_bytes_ + (transfer != nullptr ? std::max(transfer->getBodyReceived(), 0) : 0);
}

// Unsigned subtraction still gives the right span if the tick counter wraps between start and the
// last step.
uint32_t Updater::getElapsedTime() { return last_tick_ - start_tick_; }

int32_t Updater::getPacketsDone() const {
  // Example: packet_count_ 3 with one packet still listed gives 2.
  return packet_count_ - static_cast<int32_t>(packet_list_.size());
}
int32_t Updater::getPacketCount() const { return packet_count_; }
int32_t Updater::getUpdateNumber() const { return update_number_; }
int32_t Updater::getFirstPacketSize() const {
  return packet_list_.empty() ? 0 : packet_list_.front().size;
}
