#include "update/updater.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/md5.h"
#include "formats/rsa.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testing/net_fixture.h"
#include "testing/release_server.h"
#include "ui/texts.h"

namespace {

using testing_support::FileServer;
using testing_support::InstalledForm;
using testing_support::PackArchive;
using testing_support::PacketHashOf;
using testing_support::ProtectWithDevelopmentKey;

const char kOwnProgram[] = "MZ the running updater";
const char kVersionPath[] = "/g/versions/version.e.x.txt.bin";

// One published release: its patch (block 0) and one installation archive (block 1).
struct Release {
  std::vector<ArchiveFile> patch;
  std::vector<ArchiveFile> install;
};

// Three releases: 2 changes a.txt, 3 changes b.txt; empty.txt is in every one of them.
const std::vector<Release>& History() {
  static const std::vector<Release> history = {
      {{{"a.txt", "A1"}, {"sub/b.txt", "B1"}, {"empty.txt", ""}},
       {{"a.txt", "A1"}, {"sub/b.txt", "B1"}, {"empty.txt", ""}}},
      {{{"a.txt", "A2"}}, {{"a.txt", "A2"}, {"sub/b.txt", "B1"}, {"empty.txt", ""}}},
      {{{"sub/b.txt", "B3"}}, {{"a.txt", "A2"}, {"sub/b.txt", "B3"}, {"empty.txt", ""}}},
  };
  return history;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class UpdaterTest : public testing_support::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    logHooks.updater_log_first_line = true;
    resetDownloadRetryCount();
    downloadHooks.retry_pause_ms = 0;
    downloadHooks.system_proxy = [] { return platform::SystemProxySetting{}; };
    loadPublicKey();
    ASSERT_TRUE(platform::WriteWholeFile("updater.exe", kOwnProgram));
    settings_.server_host = "127.0.0.1";
    settings_.server_port = server_.port();
    settings_.version_path = kVersionPath;
    settings_.own_path = "updater.exe";
    updater_hash_ = hashToHex(sha256Buffer(kOwnProgram, sizeof kOwnProgram - 1));
  }
  void TearDown() override {
    downloadHooks = DownloadHooks();
    resetDownloadRetryCount();
    NetTest::TearDown();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // The plain version text of release `n` (1-based) with its archives put on the server.
  std::string Publish(int n, const std::vector<ArchiveFile>* patch_override = nullptr) {
    const Release& release = History()[n - 1];
    std::string text = "MagicVersionFile\r\n" + updater_hash_ + " " + Host() +
                       "/dl/updater.exe\r\n" + std::to_string(n) + "\r\n" +
                       (n == 1 ? "" : "version" + std::to_string(n - 1) + ".txt.bin") + "\r\n\r\n";
    const std::vector<ArchiveFile>* blocks[] = {&release.patch, &release.install};
    const char* names[] = {"patch", "1"};
    for (int b = 0; b < 2; ++b) {
      const std::string name = "v" + std::to_string(n) + "_" + names[b] + ".oxa";
      const std::vector<ArchiveFile>& served =
          b == 0 && patch_override ? *patch_override : *blocks[b];
      const std::string archive = PackArchive(served, name);
      server_.Put("/dl/" + name, archive);
      text += PacketHashOf(*blocks[b]) + " " + Host() + "/dl/" + name + " " +
              std::to_string(archive.size()) + "\r\n";
      for (const ArchiveFile& file : *blocks[b]) text += file.name + "\r\n";
      text += "\r\n";
    }
    return text;
  }

  // Publishes releases 1..n, the newest under the current version path; returns its plain text.
  std::string PublishAll(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      text = Publish(i);
      const std::string path = i == n ? std::string(kVersionPath)
                                      : "/g/versions/version" + std::to_string(i) + ".txt.bin";
      server_.Put(path, ProtectWithDevelopmentKey(text));
    }
    return text;
  }

  // Writes the installation of release n (0: nothing installed).
  static void Install(int n) {
    if (n == 0) return;
    for (const ArchiveFile& file : History()[n - 1].install) {
      platform::MakeFolder("sub");
      ASSERT_TRUE(platform::WriteWholeFile(file.name, InstalledForm(file.name, file.data)));
    }
  }

  static void ExpectInstalled(int n) {
    for (const ArchiveFile& file : History()[n - 1].install) {
      std::string data;
      EXPECT_TRUE(platform::ReadWholeFile(file.name, &data)) << file.name;
      EXPECT_EQ(data, InstalledForm(file.name, file.data)) << file.name;
    }
  }

  // Steps as the window does until the status is one the owner acts on; returns the statuses
  // seen, in order, without repeats.
  std::vector<int32_t> Run(Updater* updater, std::set<int32_t> stop = {1, 5, 8, 9}) {
    std::vector<int32_t> seen;
    net::TransferWatch watch;
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < 20000) {
      updater->step();
      const int32_t status = updater->getStatus();
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      if (stop.count(status) != 0) break;
      watch.wait(20);
    }
    return seen;
  }

  // The paths asked for, beyond the current version file, without their queries.
  std::vector<std::string> Fetched() {
    std::vector<std::string> paths = server_.Requests();
    if (!paths.empty() && paths.front() == kVersionPath) paths.erase(paths.begin());
    return paths;
  }

  static std::vector<std::string> FolderNames() {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(".", &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  FileServer server_;
  UpdaterSettings settings_;
  std::string updater_hash_;
};

TEST_F(UpdaterTest, UpToDateFetchesNothingAndGivesTheVersionHash) {
  const std::string text = PublishAll(3);
  Install(3);  // empty.txt is listed, but an empty file adds nothing to a packet hash
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 3, 8}));
  EXPECT_TRUE(Fetched().empty());
  EXPECT_TRUE(updater.hasNoPackets());
  uint8_t digest[16];
  versionHashBuffer(text.data(), text.size(), digest);
  EXPECT_EQ(std::string(updater.getVersionHash().text()), Md5ToHex(digest));
  EXPECT_EQ(updater.getPacketCount(), 0);
  // The version file's address is unique per request.
  ASSERT_FALSE(server_.Targets().empty());
  const std::string target = server_.Targets().front();
  EXPECT_EQ(target.substr(0, target.find('?') + 1), std::string(kVersionPath) + "?");
  EXPECT_GT(target.size(), std::string(kVersionPath).size() + 1);
}

TEST_F(UpdaterTest, WalksBackToTheInstalledReleaseAndAppliesNewestFirst) {
  struct Case {
    int installed;
    std::vector<std::string> fetched;
  } cases[] = {
      {2, {"/g/versions/version2.txt.bin", "/dl/v3_patch.oxa"}},
      {1,
       {"/g/versions/version2.txt.bin", "/g/versions/version1.txt.bin", "/dl/v3_patch.oxa",
        "/dl/v2_patch.oxa"}},
      // Fresh: the walk reaches the base release and takes every block of the newest one.
      {0,
       {"/g/versions/version2.txt.bin", "/g/versions/version1.txt.bin", "/dl/v3_patch.oxa",
        "/dl/v3_1.oxa"}},
  };
  PublishAll(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    testing_support::TempFolder folder;
    ASSERT_TRUE(platform::SetWorkingFolder(folder.path()));
    ASSERT_TRUE(platform::WriteWholeFile("updater.exe", kOwnProgram));
    Install(c.installed);
    server_.ClearRequests();
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater).back(), STATUS_DONE) << Narrow(updater.getMessage());
    EXPECT_EQ(Fetched(), c.fetched);
    EXPECT_EQ(updater.getPacketCount(), c.installed == 2 ? 1 : 2);
    EXPECT_EQ(updater.getPacketsDone(), updater.getPacketCount());
    EXPECT_EQ(updater.getDoneBytes(), updater.getTotalBytes());
    ExpectInstalled(3);
    ASSERT_TRUE(platform::SetWorkingFolder(".."));
  }
}

TEST_F(UpdaterTest, NewUpdaterIsSavedOnlyWhenItIsTheOneTheVersionFileNames) {
  const std::string new_program = "MZ the release's updater";
  updater_hash_ = hashToHex(sha256Buffer(new_program.data(), new_program.size()));
  PublishAll(3);
  Install(2);  // packets are needed too: the updater comes first

  server_.Put("/dl/updater.exe", "MZ a tampered updater");
  {
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 4, 9}));
    EXPECT_EQ(updater.getMessage(),
              u"The downloaded updater is not the one the version file names:\n" +
                  Wide(Host() + "/dl/updater.exe"));
    for (const std::string& name : FolderNames()) {
      EXPECT_EQ(name.find("_updater.exe"), std::string::npos) << name;
    }
  }

  server_.Put("/dl/updater.exe", new_program);
  server_.ClearRequests();
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(Fetched(), std::vector<std::string>{"/dl/updater.exe"});
  const std::string name = updater.getFileName().text();
  const size_t underscore = name.find('_');
  ASSERT_NE(underscore, std::string::npos) << name;
  EXPECT_EQ(name.substr(underscore), "_updater.exe");
  EXPECT_EQ(name.substr(0, underscore).find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string saved;
  ASSERT_TRUE(platform::ReadWholeFile(name, &saved));
  EXPECT_EQ(saved, new_program);  // a program is written as it arrived
}

TEST_F(UpdaterTest, UpdaterComparisonSkippedOrOnlyReported) {
  updater_hash_ = std::string(64, 'f');  // not this program
  PublishAll(3);
  Install(2);
  {
    // nohash: the packets are fetched as if the updater were the release's.
    settings_.nohash = true;
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater).back(), STATUS_DONE);
    ExpectInstalled(3);
  }
  Install(2);
  server_.ClearRequests();
  settings_.nohash = false;
  settings_.check_mode = true;
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater, {3, 4, 9}), (std::vector<int32_t>{2, 4}));
  EXPECT_TRUE(Fetched().empty());
}

TEST_F(UpdaterTest, CheckModeCountsWithoutFetching) {
  PublishAll(3);
  Install(1);
  settings_.check_mode = true;
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater, {3, 9}), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(updater.getPacketCount(), 2);  // the newest release's needed blocks
  EXPECT_FALSE(updater.hasNoPackets());     // what tells the check's owner that packets are due
  EXPECT_TRUE(Fetched().empty());          // no predecessor, no packet
}

TEST_F(UpdaterTest, LocalVersionFile) {
  ASSERT_TRUE(platform::WriteWholeFile("local.txt", PublishAll(3)));
  Install(2);
  settings_.local_path = "local.txt";
  {
    // Needed packets and a predecessor: a local run decides but fetches nothing.
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 3, 8}));
    EXPECT_TRUE(server_.Requests().empty());
  }
  settings_.local_path = "missing.txt";
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 9}));
  EXPECT_EQ(updater.getMessage(), u"local file not found: missing.txt");
}

TEST_F(UpdaterTest, BadVersionFilesAndNoServer) {
  PublishAll(3);
  struct Case {
    std::string body;
    std::u16string message;
  } cases[] = {
      {"", u"no data decrypted"},
      {ProtectWithDevelopmentKey("MagicVersionFile\r\nno-blank\r\n"),
       u"Bad VersionFile! (no space) line 1"},
      {std::string(128, '\x5a'), u"Bad VersionFile! (no magic) line 0"},  // not protected
  };
  for (const Case& c : cases) {
    server_.Put(kVersionPath, c.body);
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 9}));
    EXPECT_EQ(updater.getMessage(), c.message);
  }
  settings_.server_host.clear();
  Updater updater(settings_);
  EXPECT_TRUE(updater.step());
  EXPECT_EQ(updater.getStatus(), STATUS_FAILED);
}

TEST_F(UpdaterTest, ServerWithoutAnswerEndsOffline) {
  testing_support::LoopbackServer silent(testing_support::LoopbackServer::Respond(""));
  settings_.server_port = silent.port();
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(silent.accepted(), 7);  // the first attempt and six retries
  std::string log;
  ASSERT_TRUE(platform::ReadWholeFile("updater.log", &log));
  EXPECT_NE(log.find("offline"), std::string::npos);
}

// A packet is written only when it carries exactly the announced files with the announced
// contents; otherwise nothing of it lands in the installation.
TEST_F(UpdaterTest, TamperedPacketWritesNothing) {
  const std::vector<ArchiveFile> tampered[] = {
      {{"sub/b.txt", "evil"}},                     // other contents
      {{"sub/b.txt", "B3"}, {"extra.dll", "MZ"}},  // a file more
      {{"sub/c.txt", "B3"}},                       // another name
  };
  const std::u16string causes[] = {
      u"Packet check failed: its contents do not match the version file's packet hash",
      u"Packet check failed: its files are not the ones the version file lists",
      u"Packet check failed: its files are not the ones the version file lists",
  };
  Install(2);
  PublishAll(3);
  for (int i = 0; i < 3; ++i) {
    server_.Put(kVersionPath, ProtectWithDevelopmentKey(Publish(3, &tampered[i])));
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater).back(), STATUS_FAILED);
    EXPECT_EQ(updater.getMessage(), causes[i] + u"\nArchive: v3_patch.oxa");
    ExpectInstalled(2);
    EXPECT_FALSE(platform::FileExists("extra.dll"));
    EXPECT_FALSE(platform::FileExists("sub/c.txt"));
  }
}

TEST_F(UpdaterTest, OversizedPacketFailsWithoutRetries) {
  PublishAll(3);
  Install(2);
  // Far more than the announced size and the room for a header.
  std::string noise(3 * kHeaderRoom, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  server_.Put("/dl/v3_patch.oxa", noise);
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater).back(), STATUS_FAILED);
  EXPECT_EQ(updater.getMessage().substr(0, 46), u"The download is larger than this file may be:\n");
  EXPECT_EQ(downloadRetryCount(), 0);
  ExpectInstalled(2);
}

// An update that stops half-way (here: a missing archive after the first was written) leaves
// whole files only, and the next run completes it.
TEST_F(UpdaterTest, InterruptedUpdateIsCompletedByTheNextRun) {
  PublishAll(3);
  server_.Remove("/dl/v3_1.oxa");
  {
    Updater updater(settings_);
    EXPECT_EQ(Run(&updater).back(), STATUS_FAILED);
    EXPECT_EQ(updater.getMessage().substr(0, 30), u"Server did not have the file:\n");
    std::string b;
    ASSERT_TRUE(platform::ReadWholeFile("sub/b.txt", &b));  // the patch was written
    EXPECT_EQ(b, InstalledForm("sub/b.txt", "B3"));
  }
  // A partial file that a killed writer left behind is no obstacle either.
  ASSERT_TRUE(platform::WriteWholeFile("a.txt.partial", "half"));
  PublishAll(3);
  Updater updater(settings_);
  EXPECT_EQ(Run(&updater).back(), STATUS_DONE);
  ExpectInstalled(3);
  for (const std::string& name : FolderNames()) {
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
  }
}

}  // namespace
