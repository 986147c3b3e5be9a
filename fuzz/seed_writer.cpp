// fuzz_seeds OUT_FOLDER PRIVATE_KEY_FILE: writes the starting corpus of every fuzz target into
// OUT_FOLDER/<target>/, made by the project's own code: a release built by the release build
// (its version file, hash list and a second release naming the first), the version file
// protected with the development key, packet archives from the archive writer, a configuration
// text, protocol lines, a rotated log. Works in a private temporary folder; exit code 1 when
// anything could not be made.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/string.h"
#include "core/tarray.h"
#include "formats/hash_list.h"
#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "platform/files.h"
#include "release/protect.h"
#include "release/release_build.h"
#include "watchdog/protocol.h"

namespace {

namespace fs = std::filesystem;

// Cleared by Fail and never set again, so one failure anywhere makes main return 1 while the
// remaining seeds are still written.
bool ok = true;

// Reports and carries on; nothing stops on a failure, so later steps may work on empty or partial
// results.
void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  ok = false;
}

// Made absolute in main, so it keeps naming the caller's folder after LogSeeds moves the working
// folder.
fs::path out_folder;

// Writes one seed: an optional mode byte, then the bytes.
void Seed(const std::string& target, const std::string& name, const std::string& bytes,
          int mode = -1) {
  // The create_directories error is ignored; a folder that could not be made shows up as a failed
  // write below.
  const fs::path folder = out_folder / target;
  std::error_code error;
  fs::create_directories(folder, error);
  // With a mode the byte goes first: mode 1 and "abc" give "\x01abc"; the default -1 writes the
  // bytes unchanged.
  std::string content = mode >= 0 ? std::string(1, static_cast<char>(mode)) + bytes : bytes;
  if (!platform::WriteWholeFile((folder / name).string(), content)) Fail("cannot write " + name);
}

// On a failed read this returns whatever text holds, so callers go on with it instead of stopping.
std::string Read(const std::string& path) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) Fail("cannot read " + path);
  return text;
}

void Write(const std::string& path, const std::string& text) {
  if (!platform::WriteWholeFile(path, text)) Fail("cannot write " + path);
}

// Two releases by the release build; returns their version texts and hash lists.
void Releases(std::vector<std::string>* versions, std::vector<std::string>* hashes) {
  platform::MakeFolder("game");
  platform::MakeFolder("game/data");
  platform::MakeFolder("out");
  // The files cover a nested folder, a name with a space, a file of 3009 bytes and an empty file.
  Write("game/game.exe", "MZ the game's program");
  Write("game/readme.txt", "Orvelane Vantric\r\n");
  Write("game/data/level 1.dat", std::string(3000, 'x') + "level one");
  Write("game/empty.txt", "");
  // A hand-written version text serves as release 1's old version; main also seeds it as it
  // stands.
  Write("version.0.txt", "MagicVersionFile\r\n" + std::string(64, 'a') +
                             " updates.example.com/vantric/updater.exe\r\n0\r\n\r\n\r\n");
  for (int release = 1; release <= 2; ++release) {
    // Between the builds one file changes, one is added and one is removed, so the second release
    // has all three kinds of change.
    if (release == 2) {
      Write("game/readme.txt", "Orvelane Vantric, second release\r\n");
      Write("game/data/new.dat", "new");
      platform::RemoveFile("game/empty.txt");
    }
    ReleaseInputs inputs;
    inputs.old_version = "version." + std::to_string(release - 1) + ".txt";
    // Release 1 has no earlier hash list, so it gets an empty name.
    inputs.old_hashes = release == 1 ? "" : "hashes.1.txt";
    inputs.new_version = "version." + std::to_string(release) + ".txt";
    inputs.new_hashes = "hashes." + std::to_string(release) + ".txt";
    inputs.source = "game/";
    inputs.target = "out/";
    inputs.tag = "r" + std::to_string(release);
    inputs.url = "updates.example.com/vantric/files";
    inputs.workers = 1;
    std::u16string errors;
    if (!BuildRelease(inputs, &errors)) Fail("release build " + std::to_string(release));
    versions->push_back(Read(inputs.new_version));
    hashes->push_back(Read(inputs.new_hashes));
  }
}

void ArchiveSeeds() {
  // The empty set yields an archive with no files at all.
  const std::vector<std::vector<ArchiveFile>> sets = {
      {{"readme.txt", "Orvelane Vantric\r\n"}, {"data/level 1.dat", std::string(500, 'x')}},
      {{"empty.txt", ""}},
      {},
  };
  int n = 0;
  for (const auto& files : sets) {
    std::string archive;
    std::string error;
    if (!WritePacketArchive(files, "r1_data.oxa", &archive, &error)) Fail("archive: " + error);
    // Each archive is seeded twice: as the writer made it with mode 3, then after scrambleBuffer
    // under the same archive name with mode 2.
    Seed("packet_archive", "scrambled-" + std::to_string(n), archive, 3);
    // For an empty archive, null and zero size are passed.
    scrambleBuffer("r1_data.oxa", archive.empty() ? nullptr : &archive[0], archive.size());
    Seed("packet_archive", "plain-" + std::to_string(n), archive, 2);
    ++n;
  }
}

void ProtectedSeeds(const std::string& key_file, const std::vector<std::string>& versions) {
  PrivateKeyNumbers key;
  std::string error;
  if (!ParsePrivateKeyText(Read(key_file), &key, &error)) Fail("private key: " + error);
  for (size_t i = 0; i < versions.size(); ++i) {
    std::string protected_text;
    if (!ProtectVersionText(key, versions[i], &protected_text, &error)) Fail("protect: " + error);
    // Mode 1 has bit 0 set, which the rsa target reads as a protected version file to open with
    // the built-in key.
    Seed("rsa", "version." + std::to_string(i + 1) + ".txt.bin", protected_text, 1);
  }
  // Mode 0 takes the key-text path instead: the key text, its terminating zero byte, then 130
  // bytes to transform, more than the 128 bytes of one block.
  Seed("rsa", "key", std::string(settings::kPublicKeyText) + '\0' + std::string(130, '\x5a'), 0);
  // 254 is twice 127, the plain room of a 128-byte block under the rsa target's size check, so
  // this is a two-block text and the next one a single block.
  Seed("protect_roundtrip", "version.1.txt", versions[0].substr(0, 254));
  Seed("protect_roundtrip", "one-block", versions[0].substr(0, 127));
}

void OptionSeeds() {
  const std::string config =
      "-language en -edition retail -endowment full -game vantric\r\n"
      "-execute \"game.exe\" -installation 1a2b3c4d\r\n-server updates.example.com:8080\r\n";
  // One seed for each of the mode bytes 0, 1 and 2.
  Seed("options", "config", config, 1);
  Seed("options", "check-line",
       "updater.exe -check 1 -language de -edition retail -endowment full -game vantric "
       "-nohash 1 -local version.txt -server 127.0.0.1",
       0);
  Seed("options", "release-line",
       "\"C:\\Games\\Vantric\\updater.exe\" -language en -edition retail -endowment full "
       "-game vantric -release 1 -old_version version.0.txt -old_hashes \"\" -new_version v1.txt "
       "-new_hashes h1.txt -source game -target out -tag r1 -url host/files",
       2);
}

void ProtocolSeeds() {
  TArray<String> arguments;
  arguments.Append("game.exe");
  arguments.Append("-gameexit 3;x=y&z\\");
  arguments.Append("log\nname");
  // The protocol's own EncodeField and JoinFields build two of the fields; the rest mixes "\r\n"
  // and "\n" endings, answers, an unknown command, a line without prefix, an empty line and a
  // backslash escape.
  const std::string lines = "<GetParameter;versionhash\n<SetParameter;commandline;" +
                            std::string(watchdog::EncodeField("-a 1;b=2").view()) + "\r\n" +
                            "<Execute;helper;" +
                            std::string(watchdog::JoinFields(arguments).view()) + "\n" +
                            "<Schedule;later;a.exe;;log.txt\n<LogToConsole;hello\n" +
                            ">OK;0123456789abcdef\n>FAILED\n<Nope\nplain\n\n<GetParameter;\\99\n";
  // The target cuts its input into pieces of 1 + mode % 64 bytes: mode 5 gives 6-byte pieces, 0
  // single bytes and 63 pieces of 64.
  Seed("watchdog_protocol", "session", lines, 5);
  Seed("watchdog_protocol", "one-byte-pieces", lines, 0);
  Seed("watchdog_protocol", "request-line",
       std::string(watchdog::ServerRequestLine("versionhash", TArray<String>()).view()), 63);
}

void LogSeeds() {
  platform::MakeFolder("log");
  std::error_code error;
  const fs::path here = fs::current_path(error);
  // Errors are ignored; if "log" cannot be entered, the log is read from the starting folder.
  fs::current_path("log", error);
  // Three start and shutdown cycles write into the same "watchdog.log", each with a line of more
  // than 1100 characters and a wide line.
  for (int start = 0; start < 3; ++start) {
    StartLogging();
    LogInfo("Starting System");
    LogError("start %d: a line with a long text %s", start, std::string(1100, 'x').c_str());
    LogErrorW(u"wide %s", u"\u00e4\u20ac");
    ShutdownLogging();
  }
  const std::string log = Read("watchdog.log");
  fs::current_path(here, error);
  Seed("log_rotation", "three-starts", log, 1);
  // Division binds before |, so the length is half the size made odd: a 1000-byte log gives 501
  // bytes.
  Seed("log_rotation", "cut-odd", log.substr(0, log.size() / 2 | 1), 1);
  std::string narrow;
  // Keeps bytes 2, 4, 6 and so on while a byte follows each of them: an 8-byte log yields bytes 2,
  // 4 and 6.
  for (size_t i = 2; i + 1 < log.size(); i += 2) narrow.push_back(log[i]);
  Seed("log_rotation", "as-text", narrow, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_FOLDER PRIVATE_KEY_FILE\n");
    return 2;
  }
  std::error_code error;
  // Both paths are made absolute before fuzz::PrivateFolder, and errors from fs::absolute are
  // ignored.
  out_folder = fs::absolute(argv[1], error);
  const std::string key_file = fs::absolute(argv[2], error).string();
  fuzz::PrivateFolder();

  std::vector<std::string> versions;
  std::vector<std::string> hashes;
  Releases(&versions, &hashes);
  // For each release: a version_file seed, version_engine seeds for a check run (mode 1) and an
  // update run (mode 0), and its hash list.
  for (size_t i = 0; i < versions.size(); ++i) {
    const std::string name = "version." + std::to_string(i + 1) + ".txt";
    Seed("version_file", name, versions[i]);
    Seed("version_engine", name + "-check", versions[i], 1);
    Seed("version_engine", name + "-update", versions[i], 0);
    Seed("hash_list", "hashes." + std::to_string(i + 1) + ".txt", hashes[i]);
  }
  Seed("version_file", "version.0.txt", Read("version.0.txt"));
  // Mode 3 sets both bits: a check run that skips the updater comparison.
  Seed("version_engine", "version.0.txt-check-nohash", Read("version.0.txt"), 3);
  // The entries give WriteHashList a name with a space, one beginning with a quote and one holding
  // a tab, plus a "0" hash.
  std::vector<HashListEntry> quoted = {{std::string(64, 'c'), "data/level 1.dat"},
                                       {"0", "\"quoted.txt"},
                                       {std::string(64, 'd'), "tab\tname"}};
  if (!WriteHashList("quoted.txt", quoted)) Fail("hash list");
  Seed("hash_list", "quoted.txt", Read("quoted.txt"));

  ArchiveSeeds();
  ProtectedSeeds(key_file, versions);
  // Content-Length 12 matches the 12 bytes of body taken from release 1's version text.
  Seed("http_response", "ok",
       "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Tue, 15 Dec 2026 17:00:00 GMT\r\n"
       "Content-Type: application/octet-stream\r\nContent-Length: 12\r\nConnection: close\r\n"
       "Accept-Ranges: bytes\r\n\r\n" +
           versions[0].substr(0, 12));
  Seed("http_response", "not-found",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  // This response has no blank line ending its headers.
  Seed("http_response", "header-only", "HTTP/1.1 302 Found\r\nLocation: /x\r\n");
  OptionSeeds();
  ProtocolSeeds();
  LogSeeds();
  return ok ? 0 : 1;
}
