// Peak memory of the update engine applying one downloaded packet, against the packet's size, in
// one run. The packet holds one incompressible file (256 MiB by default), written with the
// project's own archive writer and announced by a version file protected with the development
// key; one local nginx serves both. A fresh process (this program, "--apply") then runs an
// Updater on an empty installation until it is done, checks the installed file's digest and
// reports its own peak resident memory (VmHWM), so that nothing the preparation held counts.
//
// Usage: packet_memory_bench [MiB]   (needs /usr/sbin/nginx; the release preset's build)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/rsa.h"
#include "formats/scramble.h"
#include "formats/sha256.h"
#include "net/connection.h"
#include "net/transfer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "release/protect.h"
#include "testing/nginx_posix.h"
#include "testing/temp_folder.h"
#include "update/updater.h"

// Passed whole to posix_spawn so the applying process inherits this process's environment.
extern char** environ;

namespace {

const char kFileName[] = "data/big.map";
const char kPacketName[] = "p1_patch.oxa";
const char kVersionPath[] = "/g/versions/version.e.x.txt.bin";
// Written as game/updater.exe and hashed into the version file's first entry, so the announced
// digest and the installed file hold the same bytes.
const char kOwnProgram[] = "MZ the benchmark's updater";

// A kibibyte figure of /proc/self/status ("VmHWM", "VmRSS"); -1 when missing.
long StatusKib(const char* field) {
  // A file of /proc has no size to read it by: it is read to its end.
  std::string status;
  if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
    char buffer[4096];
    // Reads in 4096-byte pieces until fread returns 0, at end of file or on error.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) status.append(buffer, n);
    std::fclose(file);
  }
  const size_t at = status.find(std::string(field) + ":");
  // atol skips the blanks after the colon and stops at " kB": "VmHWM:   123456 kB" gives 123456.
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field) + 1);
}

// The applying process: runs the engine in the installation folder `game` against the server on
// `port`; prints "<peak KiB> <seconds> <installed digest>" on standard output.
int Apply(const std::string& game, int port) {
  // Every relative path below (updater.exe, the logs, kFileName) is then resolved inside the
  // installation folder.
  if (!platform::SetWorkingFolder(game)) return 2;
  net::HTTPConnection::startup();
  loadPublicKey();
  UpdaterSettings settings;
  settings.server_host = "127.0.0.1";
  settings.server_port = port;
  settings.version_path = kVersionPath;
  settings.own_path = "updater.exe";
  const auto start = std::chrono::steady_clock::now();
  int32_t status = STATUS_START;
  {
    // The Updater lives in its own scope so that it is destroyed before HTTPConnection::shutdown,
    // while the networking layer is still up.
    Updater updater(settings);
    net::TransferWatch watch;
    for (;;) {
      updater.step();
      status = updater.getStatus();
      // Any of these four statuses ends the loop; only STATUS_DONE counts as success, and the
      // others print the message and both logs.
      if (status == STATUS_DONE || status == STATUS_FAILED || status == STATUS_OFFLINE ||
          status == STATUS_UPDATER_SAVED) {
        break;
      }
      // Waits at most 20 ms for the TransferWatch to report a change before the next step.
      watch.wait(20);
    }
    if (status != STATUS_DONE) {
      const std::u16string message = updater.getMessage();
      std::fprintf(stderr, "update ended with status %d: %s\n", status,
                   std::string(message.begin(), message.end()).c_str());
      std::string log;
      platform::ReadWholeFile("updater.log", &log);
      std::string net_log;
      platform::ReadWholeFile("logNet.txt", &net_log);
      std::fprintf(stderr, "updater.log:\n%s\nlogNet.txt:\n%s\n", log.c_str(), net_log.c_str());
      return 1;
    }
  }
  net::HTTPConnection::shutdown();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = StatusKib("VmHWM");
  // The digest is of the file as installed on disk, which main compares with its own expected
  // digest.
  std::printf("%ld %.2f %s\n", peak, seconds, hashToHex(sha256File(kFileName)).c_str());
  return 0;
}

// An xorshift generator with a fixed seed, so every run packs the same bytes. The byte is taken
// from bits 7 to 14 of the state.
std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 7);
  }
  return bytes;
}

bool Protect(const std::string& plain, std::string* out) {
  std::string key_text, error;
  PrivateKeyNumbers key;
  // UPDATER_SOURCE_DIR comes from the build, so the key is found wherever the program runs.
  const std::string key_path =
      std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/development-private-key.txt";
  if (!platform::ReadWholeFile(key_path, &key_text) ||
      !ParsePrivateKeyText(key_text, &key, &error) ||
      !ProtectVersionText(key, plain, out, &error)) {
    std::fprintf(stderr, "cannot protect the version file: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The parent spawns itself with exactly these three arguments; any other argument count runs the
  // measurement.
  if (argc == 4 && std::string(argv[1]) == "--apply") return Apply(argv[2], std::atoi(argv[3]));
  // A missing or non-numeric argument to atol gives 0 MiB; 256 gives 256 << 20 = 268435456 bytes.
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 256;
  if (!testing_support::NginxServer::Installed()) {
    std::fprintf(stderr, "%s is missing\n", testing_support::NginxServer::kProgram);
    return 2;
  }
  testing_support::TempFolder scratch;
  const std::string base = platform::GetWorkingFolder() + "/" + scratch.path();
  for (const char* folder : {"/www", "/www/g", "/www/g/versions", "/www/dl", "/nginx", "/game"}) {
    platform::MakeFolder(base + folder);
  }
  const uint16_t port = testing_support::NginxServer::FreeLoopbackPort();
  const std::string host = "127.0.0.1:" + std::to_string(port);

  size_t packet_size = 0;
  std::string expected_digest;
  {
    // The scope frees the file's bytes and the archive before the child runs, although the child's
    // peak is its own anyway.
    std::vector<ArchiveFile> files = {{kFileName, Noise(mib << 20)}};
    std::string archive, error;
    if (!WritePacketArchive(files, kPacketName, &archive, &error)) {
      std::fprintf(stderr, "cannot write the packet: %s\n", error.c_str());
      return 2;
    }
    packet_size = archive.size();
    std::string& data = files[0].data;
    // Runs only after the archive has been written from the raw bytes, so the buffer can be
    // converted in place without a second copy. The expected digest must describe the file in its
    // installed form.
    ToInstalledForm(kFileName, &data[0], data.size());
    expected_digest = hashToHex(sha256Buffer(data.data(), data.size()));
    const std::string own_hash = hashToHex(sha256Buffer(kOwnProgram, sizeof kOwnProgram - 1));
    // The packet line carries the installed digest, the packet's URL and its byte size, followed
    // by the name of the file it installs.
    const std::string text = "MagicVersionFile\r\n" + own_hash + " " + host +
                             "/dl/updater.exe\r\n1\r\n\r\n\r\n" + expected_digest + " " + host +
                             "/dl/" + kPacketName + " " + std::to_string(packet_size) + "\r\n" +
                             kFileName + "\r\n\r\n";
    std::string version;
    if (!Protect(text, &version) ||
        !platform::WriteWholeFile(base + "/www" + kVersionPath, version) ||
        !platform::WriteWholeFile(base + "/www/dl/" + kPacketName, archive) ||
        !platform::WriteWholeFile(base + "/game/updater.exe", kOwnProgram)) {
      std::fprintf(stderr, "cannot lay out the server\n");
      return 2;
    }
  }

  // Serves base/www, so kVersionPath and /dl/p1_patch.oxa map onto the files written above.
  testing_support::NginxServer nginx(base + "/nginx", base + "/www", port);
  if (!nginx.started() || !nginx.WaitUntilListening(5000)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 2;
  }
  const std::string report = base + "/apply.out";
  const std::string port_text = std::to_string(port);
  const std::string game = base + "/game";
  const char* child_argv[] = {argv[0], "--apply", game.c_str(), port_text.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to apply.out, which is read once waitpid has returned.
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // /proc/self/exe re-runs this very binary whatever argv[0] holds.
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr,
                                  const_cast<char**>(child_argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the applying process failed\n");
    return 1;
  }
  std::string out;
  platform::ReadWholeFile(report, &out);
  long peak_kib = 0;
  double seconds = 0;
  char digest[80] = {};
  // %79s leaves room for the terminating zero in digest[80]; a SHA-256 hex digest takes 64
  // characters.
  if (std::sscanf(out.c_str(), "%ld %lf %79s", &peak_kib, &seconds, digest) != 3 ||
      expected_digest != digest) {
    std::fprintf(stderr, "the installed file is not the packet's: %s\n", out.c_str());
    return 1;
  }
  // Both figures are in MiB, so a 300 MiB peak against a 256.1 MiB packet prints a ratio of 1.17.
  const double packet_mib = static_cast<double>(packet_size) / (1 << 20);
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  std::printf("packet      %zu bytes (%.1f MiB, one %zu MiB incompressible file)\n", packet_size,
              packet_mib, mib);
  std::printf("peak RSS    %.1f MiB (VmHWM of the applying process)\n", peak_mib);
  std::printf("ratio       %.2f (peak / packet)\n", peak_mib / packet_mib);
  std::printf("apply time  %.1f s (download, check and install)\n", seconds);
  return 0;
}
