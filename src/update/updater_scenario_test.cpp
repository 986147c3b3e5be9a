// The update engine end to end: releases published by the project's own release build and
// protected with the publisher's key, served by a real nginx on a loopback port, reached directly
// or through a real tinyproxy, and an installation compared with the newest release's hash list
// afterwards. Runs that need a fresh process (the retry counter lives as long as the process) or
// one that can be killed run in a child of the test binary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/rsa.h"
#include "formats/sha256.h"
#include "log/log.h"
#include "net/connection.h"
#include "net/transfer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/proxy_settings.h"
#include "platform/sockets.h"
#include "testing/child_mode.h"
#include "testing/net_fixture.h"
#include "testing/published_game.h"
#include "testing/self_child.h"
#include "testing/update_servers.h"
#include "ui/texts.h"
#include "update/updater.h"

namespace {

using testing_support::PublishedGame;
using testing_support::SelfChild;
using testing_support::UpdateServers;

struct Outcome {
  int32_t status = -1;
  std::vector<int32_t> statuses;  // each status the owner saw, once per change
  std::u16string message;
  std::string version_hash;
  std::string file_name;
  bool no_packets = true;
  int32_t packet_count = 0;
  int32_t packets_done = 0;
  int32_t done_bytes = 0;
  int32_t total_bytes = 0;
};

// Steps the engine as its owners do until a status the owner acts on (in check mode the owner
// stops at 3 and 4 too). With hang_at set the run stops there for good, to be killed.
Outcome RunUpdater(const UpdaterSettings& settings, int32_t hang_at = -1) {
  Outcome out;
  Updater updater(settings);
  net::TransferWatch watch;
  uint32_t start = platform::TickCount();
  for (;;) {
    bool ended = updater.step();
    int32_t status = updater.getStatus();
    if (out.statuses.empty() || out.statuses.back() != status) out.statuses.push_back(status);
    while (status == hang_at) platform::SleepMs(1000);
    bool final =
        status == STATUS_OFFLINE || status == STATUS_UPDATER_SAVED || status == STATUS_DONE ||
        status >= STATUS_FAILED ||
        (settings.check_mode && (status == STATUS_PACKETS_CHOSEN || status == STATUS_NEW_UPDATER));
    if (ended || final || platform::TickCount() - start > 120000) break;
    watch.wait(100);
  }
  out.status = updater.getStatus();
  out.message = updater.getMessage();
  out.version_hash = std::string(updater.getVersionHash().text());
  out.file_name = std::string(updater.getFileName().text());
  out.no_packets = updater.hasNoPackets();
  out.packet_count = updater.getPacketCount();
  out.packets_done = updater.getPacketsDone();
  out.done_bytes = updater.getDoneBytes();
  out.total_bytes = updater.getTotalBytes();
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) bytes += unit < 128 ? static_cast<char>(unit) : '?';
  return bytes;
}

// Child mode: runs the engine in a folder and writes "outcome.txt" there (status, then the
// message). Arguments: folder, server port, version path, own path, the status to hang at.
constexpr const char kChildFlag[] = "--update-scenario-child";
int RunUpdaterChild(int argc, char** argv) {
  if (argc != 7 || !platform::SetWorkingFolder(argv[2])) return 2;
  int error = 0;
  if (!platform::SocketStartup(&error)) return 2;
  loadPublicKey();  // the built-in key, as the update run loads it
  net::transportLimits().step_interval_ms = 20;
  net::HTTPConnection::startup();
  UpdaterSettings settings;
  settings.server_host = "127.0.0.1";
  settings.server_port = std::atoi(argv[3]);
  settings.version_path = argv[4];
  settings.own_path = argv[5];
  Outcome out = RunUpdater(settings, std::atoi(argv[6]));
  net::HTTPConnection::shutdown();
  platform::SocketCleanup();
  return platform::WriteWholeFile("outcome.txt",
                                  std::to_string(out.status) + "\n" + Narrow(out.message))
             ? 0
             : 2;
}
testing_support::ChildModeRegistration updaterChild(kChildFlag, RunUpdaterChild);

// Child mode for scripts that run the real updater.exe against published releases: publishes
// a game into the web server named by UPDATER_TEST_HTTP_ROOT / UPDATER_TEST_HTTP_PORT (see
// testing/update_servers.h) and installs one release into WORK/installation.
//   updater_tests --publish-game WORK GAME INSTALLED [UPDATER]
// UPDATER: the program whose bytes the releases name as their updater (default: made-up bytes).
int PublishGameChild(int argc, char** argv) {
  const char* root = std::getenv("UPDATER_TEST_HTTP_ROOT");
  const char* port = std::getenv("UPDATER_TEST_HTTP_PORT");
  if ((argc != 5 && argc != 6) || !root || !port) return 2;
  std::string work = argv[2], updater, error;
  if (argc == 6 && !platform::ReadWholeFile(argv[5], &updater)) return 2;
  PublishedGame game(work, root, static_cast<uint16_t>(std::atoi(port)), argv[3], updater);
  if (platform::MakeFolder(work) == platform::MakeFolderResult::kFailed ||
      !game.Publish(PublishedGame::kReleases, &error) ||
      platform::MakeFolder(work + "/installation") == platform::MakeFolderResult::kFailed ||
      !platform::SetWorkingFolder(work + "/installation")) {
    std::fprintf(stderr, "publishing failed: %s\n", error.c_str());
    return 1;
  }
  for (int k = 1; k <= std::atoi(argv[4]); ++k) {
    if (!game.InstallRelease(k, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
testing_support::ChildModeRegistration publishGameChild("--publish-game", PublishGameChild);

// Child mode beside --publish-game: what a hostile or broken server might offer instead of a
// published game's files, written into the web server's <GAME>/faults folder:
//   updater_tests --fault-files WORK GAME
//   other-key.bin    the newest version file, protected with a key the updater does not hold
//   hostile.oxa      the newest patch's name and key, holding a name that climbs out of the
//                    installation beside a good file
//   other-files.oxa  the same, holding a file the version file does not list and not one it does
int FaultFilesChild(int argc, char** argv) {
  const char* root = std::getenv("UPDATER_TEST_HTTP_ROOT");
  const char* port = std::getenv("UPDATER_TEST_HTTP_PORT");
  if (argc != 4 || !root || !port) return 2;
  PublishedGame game(argv[2], root, static_cast<uint16_t>(std::atoi(port)), argv[3]);
  const std::string faults = std::string(root) + "/" + argv[3] + "/faults/";
  const std::string key = "r" + std::to_string(PublishedGame::kReleases) + "_patch.oxa";
  std::string error, hostile, other_files;
  const std::string other_key = testing_support::ProtectFile(
      testing_support::OtherKeyPath(), game.PlainVersion(PublishedGame::kReleases), &error);
  std::vector<ArchiveFile> climbing, unlisted;
  climbing.push_back(ArchiveFile{"engine.dll", "MZ engine v3"});
  climbing.push_back(ArchiveFile{"../escaped.txt", "out"});
  unlisted.push_back(ArchiveFile{"engine.dll", "MZ engine v3"});
  unlisted.push_back(ArchiveFile{"bonus.dll", "MZ not listed"});
  bool ok = !other_key.empty() && WritePacketArchive(climbing, key, &hostile, &error) &&
            WritePacketArchive(unlisted, key, &other_files, &error);
  ok = ok && platform::MakeFolder(faults) != platform::MakeFolderResult::kFailed &&
       platform::WriteWholeFile(faults + "other-key.bin", other_key) &&
       platform::WriteWholeFile(faults + "hostile.oxa", hostile) &&
       platform::WriteWholeFile(faults + "other-files.oxa", other_files);
  if (!ok) {
    std::fprintf(stderr, "fault files: %s\n", error.empty() ? "cannot write" : error.c_str());
  }
  return ok ? 0 : 1;
}
testing_support::ChildModeRegistration faultFilesChild("--fault-files", FaultFilesChild);

// Every file below `folder` with its SHA-256, the logs left out.
void Snapshot(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::string>* files) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder, &entries);
  for (const auto& e : entries) {
    std::string name = prefix + e.name;
    if (e.is_folder) {
      Snapshot(folder + "/" + e.name, name + "/", files);
    } else if (name != "updater.log" && name != "watchdog.log" && name != "logNet.txt" &&
               name != "outcome.txt") {
      (*files)[name] = hashToHex(sha256File(folder + "/" + e.name));
    }
  }
}

class UpdaterScenarioTest : public testing_support::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    if (HasFatalFailure()) return;
    loadPublicKey();  // the built-in key, whatever an earlier test left
    base_ = platform::GetWorkingFolder();
    servers_ = std::make_unique<UpdateServers>(base_);
    ASSERT_EQ(servers_->problem(), "");
    // No proxy unless a test sets one (a developer's or a CI machine's setting must not count).
    platform::WriteSystemProxySetting(platform::SystemProxySetting());
    // A port that nothing listens on: the unreachable server or proxy.
    closed_port_ = testing_support::FreeLoopbackPort();
  }
  void TearDown() override {
    platform::WriteSystemProxySetting(platform::SystemProxySetting());
    platform::SetWorkingFolder(base_);
    servers_.reset();
    NetTest::TearDown();
  }

  // Publishes the releases as a game of its own (each call a new one, so that a table's rows do
  // not meet), installs release `installed` (0: none) into its "installation" and enters it.
  void Prepare(int installed, int newest_in_versions = PublishedGame::kReleases) {
    std::string name = "c" + std::to_string(++cases_);
    std::string work = base_ + "/" + name;
    ASSERT_TRUE(platform::SetWorkingFolder(base_));
    ASSERT_EQ(platform::MakeFolder(work), platform::MakeFolderResult::kCreated);
    game_ = std::make_unique<PublishedGame>(work, servers_->root(), servers_->http_port(),
                                            folder_.path() + name);
    std::string error;
    ASSERT_TRUE(game_->Publish(newest_in_versions, &error)) << error;
    installation_ = work + "/installation";
    ASSERT_EQ(platform::MakeFolder(installation_), platform::MakeFolderResult::kCreated);
    ASSERT_TRUE(platform::SetWorkingFolder(installation_));
    for (int k = 1; k <= installed; ++k) ASSERT_TRUE(game_->InstallRelease(k, &error)) << error;
    if (installed > 0) {
      ASSERT_EQ(game_->DifferencesFrom(installed), "");
    }
    // The run's log starts empty (installing logs too).
    platform::RemoveFile("updater.log");
    logHooks.updater_log_first_line = true;
    before_.clear();
    Snapshot(installation_, "", &before_);
  }

  UpdaterSettings Settings() const {
    UpdaterSettings s;
    s.server_host = "127.0.0.1";
    s.server_port = servers_->http_port();
    s.version_path = game_->VersionPath();
    s.own_path = game_->CurrentUpdaterPath();
    return s;
  }

  bool Unchanged() const {
    std::map<std::string, std::string> now;
    Snapshot(installation_, "", &now);
    return now == before_;
  }

  static std::string UpdaterLogText() {
    std::string text;
    platform::ReadWholeFile("updater.log", &text);
    return text;
  }
  static int CountLines(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  // What the run downloaded, from the "download <address>" lines, each address without the
  // server, the game's folder and the query: "versions/version.2.txt.bin", "files/r3_patch.oxa".
  std::vector<std::string> Downloads() const {
    std::vector<std::string> paths;
    std::string log = UpdaterLogText();
    std::string marker = "download " + game_->host_port() + "/" + game_->game() + "/";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      size_t begin = at + marker.size();
      size_t end = log.find_first_of("?\r\n", begin);
      paths.push_back(log.substr(begin, end - begin));
    }
    return paths;
  }

  std::string ServerFile(const std::string& under_game) const {
    return servers_->root() + "/" + game_->game() + "/" + under_game;
  }

  // Runs the engine in a fresh child process in the installation.
  Outcome RunInChild(const UpdaterSettings& s) {
    Outcome out;
    SelfChild child({kChildFlag, installation_, std::to_string(s.server_port), s.version_path,
                     s.own_path, "-1"});
    int code = -1;
    EXPECT_TRUE(child.Wait(180000, &code));
    EXPECT_EQ(code, 0);
    std::string text;
    platform::ReadWholeFile("outcome.txt", &text);
    size_t nl = text.find('\n');
    if (nl == std::string::npos) return out;
    out.status = std::atoi(text.substr(0, nl).c_str());
    std::string message = text.substr(nl + 1);
    out.message.assign(message.begin(), message.end());
    return out;
  }

  std::string base_;
  int cases_ = 0;
  std::string installation_;
  std::unique_ptr<UpdateServers> servers_;
  std::unique_ptr<PublishedGame> game_;
  std::map<std::string, std::string> before_;
  uint16_t closed_port_ = 0;
};

// The statuses of a run that fetches `packets` packets after the version files.
std::vector<int32_t> PacketRun(int packets) {
  std::vector<int32_t> statuses = {STATUS_VERSION, STATUS_PACKETS_CHOSEN};
  for (int i = 0; i < packets; ++i) {
    statuses.push_back(STATUS_PACKET_LOADING);
    statuses.push_back(STATUS_PACKET_APPLIED);
  }
  statuses.push_back(STATUS_DONE);
  return statuses;
}

struct UpdateCase {
  const char* name;
  int installed;           // release in the installation before the run (0: none)
  int newest_in_versions;  // what the normal folder offers (the test folder offers 3)
  bool test_folder;
  std::vector<std::string> downloads;  // in order; "install*" stands for every install archive
};

TEST_F(UpdaterScenarioTest, UpdatesToTheNewestReleaseFetchingOnlyWhatIsMissing) {
  const std::string current = "versions/" + PublishedGame::CurrentName();
  const std::string test_current = "test/" + PublishedGame::CurrentName();
  const UpdateCase cases[] = {
      {"up to date", 3, 3, false, {current}},
      {"one behind: the newest patch",
       2,
       3,
       false,
       {current, "versions/version.2.txt.bin", "files/r3_patch.oxa"}},
      {"two behind: the patches newest first",
       1,
       3,
       false,
       {current, "versions/version.2.txt.bin", "versions/version.1.txt.bin", "files/r3_patch.oxa",
        "files/r2_patch.oxa"}},
      {"fresh: every archive of the newest release",
       0,
       3,
       false,
       {current, "versions/version.2.txt.bin", "versions/version.1.txt.bin", "files/r3_patch.oxa",
        "install*"}},
      {"the test folder offers a release the normal one does not",
       2,
       2,
       true,
       {test_current, "test/version.2.txt.bin", "files/r3_patch.oxa"}},
      {"the normal folder without it", 2, 2, false, {current}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.installed, c.newest_in_versions);
    if (HasFatalFailure()) return;
    std::vector<std::string> expected;
    for (const std::string& d : c.downloads) {
      if (d != "install*") {
        expected.push_back(d);
        continue;
      }
      for (int n = 1;
           platform::FileExists(game_->FilesFolder() + "/r3_install_" + std::to_string(n) + ".oxa");
           ++n) {
        expected.push_back("files/r3_install_" + std::to_string(n) + ".oxa");
      }
    }
    int newest = c.test_folder ? 3 : c.newest_in_versions;
    int packets = 0;
    int32_t bytes = 0;
    for (const std::string& d : expected) {
      if (d.rfind("files/", 0) != 0) continue;
      ++packets;
      int64_t size = 0;
      platform::FileSize(ServerFile(d), &size);
      bytes += static_cast<int32_t>(size);
    }

    UpdaterSettings s = Settings();
    if (c.test_folder) s.version_path = game_->VersionPath("test");
    Outcome out = RunUpdater(s);
    EXPECT_EQ(out.statuses, PacketRun(packets)) << Narrow(out.message);
    EXPECT_EQ(out.message, u"");
    EXPECT_EQ(Downloads(), expected);
    EXPECT_EQ(out.version_hash, game_->VersionHash(newest));
    EXPECT_EQ(out.packet_count, packets);
    EXPECT_EQ(out.packets_done, packets);
    EXPECT_EQ(out.done_bytes, bytes);
    EXPECT_EQ(out.total_bytes, packets == 0 ? 1 : bytes);
    EXPECT_EQ(game_->DifferencesFrom(newest), "");
    EXPECT_EQ(CountLines(UpdaterLogText(), "retry"), 0);
  }
}

TEST_F(UpdaterScenarioTest, FetchesTheNewUpdaterUnlessNohash) {
  Prepare(2);
  if (HasFatalFailure()) return;
  UpdaterSettings s = Settings();
  s.own_path = game_->OldUpdaterPath();
  Outcome out = RunUpdater(s);
  EXPECT_EQ(out.statuses,
            (std::vector<int32_t>{STATUS_VERSION, STATUS_NEW_UPDATER, STATUS_UPDATER_SAVED}))
      << Narrow(out.message);
  EXPECT_EQ(Downloads(), (std::vector<std::string>{"versions/" + PublishedGame::CurrentName(),
                                                   "updater/updater.exe"}));
  // Saved as token + "_" + its name, as it is (a program is not scrambled), and nothing else.
  size_t underscore = out.file_name.find('_');
  ASSERT_NE(underscore, std::string::npos) << out.file_name;
  EXPECT_GT(underscore, 0u);
  EXPECT_EQ(out.file_name.find_first_not_of("0123456789abcdef"), underscore);
  EXPECT_EQ(out.file_name.substr(underscore), "_updater.exe");
  std::string written;
  EXPECT_TRUE(platform::ReadWholeFile(out.file_name, &written));
  EXPECT_EQ(written, game_->UpdaterBytes());
  platform::RemoveFile(out.file_name);
  EXPECT_TRUE(Unchanged());

  // "nohash": the comparison is skipped and the update goes on as usual.
  ASSERT_TRUE(platform::RemoveFile("updater.log"));
  logHooks.updater_log_first_line = true;
  s.nohash = true;
  out = RunUpdater(s);
  EXPECT_EQ(out.statuses, PacketRun(1)) << Narrow(out.message);
  EXPECT_EQ(Downloads(),
            (std::vector<std::string>{"versions/" + PublishedGame::CurrentName(),
                                      "versions/version.2.txt.bin", "files/r3_patch.oxa"}));
  EXPECT_EQ(game_->DifferencesFrom(3), "");
}

TEST_F(UpdaterScenarioTest, CheckModeDecidesFromTheFirstVersionFileAlone) {
  struct Case {
    const char* name;
    int installed;
    bool old_updater;
    int32_t status;
    bool no_packets;
    int32_t packet_count;
  };
  const Case cases[] = {
      {"up to date", 3, false, STATUS_PACKETS_CHOSEN, true, 0},
      {"packets due: counted, no predecessor requested", 2, false, STATUS_PACKETS_CHOSEN, false, 1},
      {"fresh: every needed packet counted", 0, false, STATUS_PACKETS_CHOSEN, false, 0},
      {"a new updater: not fetched", 2, true, STATUS_NEW_UPDATER, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.installed);
    if (HasFatalFailure()) return;
    UpdaterSettings s = Settings();
    s.check_mode = true;
    if (c.old_updater) s.own_path = game_->OldUpdaterPath();
    Outcome out = RunUpdater(s);
    EXPECT_EQ(out.status, c.status) << Narrow(out.message);
    EXPECT_EQ(Downloads(), std::vector<std::string>{"versions/" + PublishedGame::CurrentName()});
    EXPECT_EQ(out.version_hash, game_->VersionHash(3));
    if (c.status == STATUS_PACKETS_CHOSEN) {
      // Check mode counts the packets without listing them, so only "up to date" is sure to
      // have none.
      if (c.no_packets) {
        EXPECT_TRUE(out.no_packets);
      }
      int32_t expected_count = c.packet_count;
      if (c.installed == 0) expected_count = static_cast<int32_t>(game_->Archives(3).size());
      EXPECT_EQ(out.packet_count, expected_count);
    }
    EXPECT_TRUE(Unchanged());
  }
}

TEST_F(UpdaterScenarioTest, LocalModeReadsThePlainFileAndFetchesNothing) {
  Prepare(2);
  if (HasFatalFailure()) return;
  UpdaterSettings s = Settings();
  s.local_path = game_->PlainVersion(3);
  Outcome out = RunUpdater(s);
  // It needs packets and names a predecessor: the walk stops there with nothing to fetch.
  EXPECT_EQ(out.statuses, PacketRun(0)) << Narrow(out.message);
  EXPECT_TRUE(out.no_packets);
  EXPECT_EQ(out.version_hash, game_->VersionHash(3));
  EXPECT_TRUE(Downloads().empty());
  EXPECT_TRUE(Unchanged());

  s.local_path = base_ + "/no-such-version.txt";
  out = RunUpdater(s);
  EXPECT_EQ(out.status, STATUS_FAILED);
  EXPECT_EQ(out.message,
            u"local file not found: " + std::u16string(s.local_path->begin(), s.local_path->end()));
  EXPECT_TRUE(Unchanged());
}

TEST_F(UpdaterScenarioTest, GoesThroughTheSystemProxyInProxyForm) {
  Prepare(2);
  if (HasFatalFailure()) return;
  platform::SystemProxySetting proxy;
  proxy.enabled = true;
  proxy.server = "127.0.0.1:" + std::to_string(servers_->proxy_port());
  ASSERT_TRUE(platform::WriteSystemProxySetting(proxy));
  Outcome out = RunUpdater(Settings());
  EXPECT_EQ(out.statuses, PacketRun(1)) << Narrow(out.message);
  EXPECT_EQ(game_->DifferencesFrom(3), "");
  std::string log = UpdaterLogText();
  EXPECT_NE(log.find("proxy " + *proxy.server), std::string::npos) << log;
  // Every request went through the proxy, with the whole address in the request line.
  std::string requests = servers_->ProxyRequests("/" + game_->game() + "/");
  std::string prefix = "GET http://" + game_->host_port() + "/" + game_->game() + "/";
  EXPECT_EQ(CountLines(requests, "\n"), 3) << requests;
  EXPECT_EQ(CountLines(requests, prefix), 3) << requests;
  // Version files carry a token after "?"; packets are asked for by their address as published.
  for (const char* path : {"versions/version.retail.full.txt.bin?", "versions/version.2.txt.bin?",
                           "files/r3_patch.oxa HTTP/1.0"}) {
    EXPECT_NE(requests.find(prefix + path), std::string::npos) << path << "\n" << requests;
  }
  EXPECT_EQ(CountLines(requests, " HTTP/1.0\n"), 3) << requests;
}

struct FailureCase {
  const char* name;
  // Spoils what the server offers (paths below the game's folder); the installation holds
  // release 2.
  std::vector<std::pair<std::string, std::string>> replace;  // file, new content ("" removes)
  bool old_updater;
  std::string message_starts;  // "=" + text: exactly this text
  std::string log_holds;
};

TEST_F(UpdaterScenarioTest, RefusedOrSpoiledAnswersFailAndLeaveTheInstallationAlone) {
  const std::string current = "versions/" + PublishedGame::CurrentName();
  std::string html = "<!DOCTYPE html><html><body>Moved</body></html>";
  const FailureCase cases[] = {
      {"404 for the predecessor: no retry, the header logged",
       {{"versions/version.2.txt.bin", ""}},
       false,
       "Server did not have the file:\n",
       "HTTP/1.1 404 Not Found"},
      {"an HTML page for the version file",
       {{current, html}},
       false,
       "=" + Narrow(texts[TEXT_NO_DATA]),
       ""},
      {"an empty version file", {{current, "\x01"}}, false, "=no data decrypted", ""},
      {"a version file protected with another key",
       {{current, "\x02"}},
       false,
       "=Bad VersionFile! (no magic) line 0",
       ""},
      {"a tampered packet: nothing written",
       {{"files/r3_patch.oxa", "\x03"}},
       false,
       "Decompression Error",
       "paket r3_patch.oxa"},
      {"a tampered updater: not written", {{"updater/updater.exe", "MZ tampered\n"}}, true, "", ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(2);
    if (HasFatalFailure()) return;
    for (const auto& r : c.replace) {
      std::string path = ServerFile(r.first);
      std::string content = r.second;
      if (content == "\x01") {
        content.clear();
      } else if (content == "\x02") {
        std::string error;
        content = testing_support::ProtectFile(testing_support::OtherKeyPath(),
                                               game_->PlainVersion(3), &error);
        ASSERT_FALSE(content.empty()) << error;
      } else if (content == "\x03") {
        ASSERT_TRUE(platform::ReadWholeFile(path, &content));
        for (size_t i = content.size() / 2; i < content.size() / 2 + 8; ++i) content[i] ^= 0x5a;
      }
      if (r.second.empty()) {
        ASSERT_TRUE(platform::RemoveFile(path));
      } else {
        ASSERT_TRUE(platform::WriteWholeFile(path, content));
      }
    }
    UpdaterSettings s = Settings();
    if (c.old_updater) s.own_path = game_->OldUpdaterPath();
    Outcome out = RunUpdater(s);
    EXPECT_EQ(out.status, STATUS_FAILED);
    std::string message = Narrow(out.message);
    if (c.message_starts.rfind("=", 0) == 0) {
      EXPECT_EQ(message, c.message_starts.substr(1));
    } else {
      EXPECT_EQ(message.rfind(c.message_starts, 0), 0u) << message;
      EXPECT_FALSE(message.empty());
    }
    std::string log = UpdaterLogText();
    if (!c.log_holds.empty()) {
      EXPECT_NE(log.find(c.log_holds), std::string::npos) << log;
    }
    EXPECT_EQ(CountLines(log, "retry"), 0) << log;
    EXPECT_TRUE(Unchanged());
  }
}

TEST_F(UpdaterScenarioTest, The404MessageNamesTheAddressAndTheCode) {
  Prepare(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(platform::RemoveFile(ServerFile("versions/version.2.txt.bin")));
  Outcome out = RunUpdater(Settings());
  std::string message = Narrow(out.message);
  std::string head = "Server did not have the file:\n" + game_->host_port() + "/" + game_->game() +
                     "/versions/version.2.txt.bin?";
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  EXPECT_EQ(message.size() - message.rfind("\nHTTP 404"), 9u) << message;
  EXPECT_EQ(Downloads().size(), 2u);
}

TEST_F(UpdaterScenarioTest, UnreachableServerIsRetriedSixTimesThenOffline) {
  Prepare(2);
  if (HasFatalFailure()) return;
  UpdaterSettings s = Settings();
  s.server_port = closed_port_;
  Outcome out = RunInChild(s);
  EXPECT_EQ(out.status, STATUS_OFFLINE) << Narrow(out.message);
  std::string log = UpdaterLogText();
  EXPECT_EQ(CountLines(log, "retry without proxy"), 6) << log;
  EXPECT_EQ(CountLines(log, "retry with proxy"), 0) << log;
  EXPECT_EQ(CountLines(log, "offline"), 1) << log;
  EXPECT_TRUE(Unchanged());
}

TEST_F(UpdaterScenarioTest, UnreachableProxyIsLeftAfterThreeRetries) {
  Prepare(2);
  if (HasFatalFailure()) return;
  platform::SystemProxySetting proxy;
  proxy.enabled = true;
  proxy.server = "127.0.0.1:" + std::to_string(closed_port_);
  ASSERT_TRUE(platform::WriteSystemProxySetting(proxy));
  Outcome out = RunInChild(Settings());
  EXPECT_EQ(out.status, STATUS_DONE) << Narrow(out.message);
  std::string log = UpdaterLogText();
  // Four attempts through the proxy, then directly.
  EXPECT_EQ(CountLines(log, "retry with proxy"), 3) << log;
  EXPECT_EQ(CountLines(log, "retry without proxy"), 1) << log;
  EXPECT_EQ(game_->DifferencesFrom(3), "");
}

TEST_F(UpdaterScenarioTest, OversizedPacketFailsAndWritesNothing) {
  Prepare(2);
  if (HasFatalFailure()) return;
  // Larger than any response the transport takes.
  ASSERT_TRUE(platform::WriteWholeFile(ServerFile("files/r3_patch.oxa"),
                                       std::string(net::kDefaultResponseLimit + 4096, 'B')));
  Outcome out = RunInChild(Settings());
  // Refused by the transport as soon as the header announces more than the packet's size: the
  // server's own answer, so it ends the update at once instead of being retried as no answer.
  EXPECT_THAT(Downloads(), ::testing::Contains("files/r3_patch.oxa"))
      << out.status << " " << Narrow(out.message);
  EXPECT_EQ(out.status, STATUS_FAILED);
  EXPECT_EQ(Narrow(out.message).rfind("The download is larger than this file may be:", 0), 0u)
      << Narrow(out.message);
  EXPECT_EQ(CountLines(UpdaterLogText(), "retry"), 0);
  EXPECT_TRUE(Unchanged());
}

TEST_F(UpdaterScenarioTest, AnUpdateKilledBetweenPacketsIsCompletedByTheNextRun) {
  Prepare(1);
  if (HasFatalFailure()) return;
  UpdaterSettings s = Settings();
  {
    SelfChild child({kChildFlag, installation_, std::to_string(s.server_port), s.version_path,
                     s.own_path, std::to_string(STATUS_PACKET_APPLIED)});
    ASSERT_TRUE(child.started());
    // The first packet (the newest patch) is in when engine.dll has its newest content; the
    // child then waits to be killed.
    int code = 0;
    bool patched = WaitFor(
        [&] {
          return game_->DifferencesFrom(3).find("engine.dll") == std::string::npos ||
                 child.Wait(0, &code);
        },
        60000);
    ASSERT_TRUE(patched && !child.Wait(0, &code)) << "the child ended with " << code;
    child.Kill();
  }
  EXPECT_NE(game_->DifferencesFrom(3), "");
  // The newest patch's files are in, so release 1 no longer counts as installed: the walk goes
  // down to the base release and fetches what release 3 still needs.
  logHooks.updater_log_first_line = true;
  Outcome out = RunUpdater(s);
  ASSERT_GE(out.statuses.size(), 3u) << Narrow(out.message);
  EXPECT_EQ(out.statuses[0], STATUS_VERSION);
  EXPECT_EQ(out.statuses[1], STATUS_PACKETS_CHOSEN);
  EXPECT_EQ(out.statuses.back(), STATUS_DONE) << Narrow(out.message);
  EXPECT_EQ(game_->DifferencesFrom(3), "");
}

}  // namespace
