#ifndef UPDATER_TESTING_PUBLISHED_GAME_H_
#define UPDATER_TESTING_PUBLISHED_GAME_H_

// A small game published the way a publisher does it, for the update scenarios: three states of
// a source tree, each turned into a release by the project's own release build (the first from a
// bootstrap version file and no old hash list), the version files protected with a private key,
// and everything laid out in a web server's root:
//
//   <root>/<game>/versions/version.<edition>.<endowment>.txt.bin   the newest release
//   <root>/<game>/versions/version.<k>.txt.bin                     every older one, under the
//                                                                  name the next one names
//   <root>/<game>/test/...                                         the same for the test folder
//   <root>/<game>/files/r<k>_patch.oxa, r<k>_install_<n>.oxa       the archives ("url")
//   <root>/<game>/updater/updater.exe                              the release's updater
//
// All addresses name 127.0.0.1 and the server's port. The releases:
//   1: game.exe, engine.dll, readme.txt, data/lore/book.txt, data/maps/harbour.map (large enough
//      to fill an install archive of its own), data/maps/forest.map
//   2: game.exe and readme.txt changed, data/maps/glacier.map new, forest.map deleted
//   3: engine.dll changed, data/lore/epilogue.txt new
// Releases 2 and 3 change different files, so that one run from release 1 (patches applied
// newest first) ends equal to release 3.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/hash_list.h"
#include "formats/md5.h"
#include "formats/sha256.h"
#include "platform/files.h"
#include "release/protect.h"
#include "release/release_build.h"

namespace testing_support {

inline std::string DevelopmentKeyPath() {
  return std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/development-private-key.txt";
}
// A second pair whose public half the updater does not hold.
inline std::string OtherKeyPath() {
  return std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/other-private-key.txt";
}

// Bytes that do not compress, the same for the same seed.
inline std::string NoiseBytes(uint32_t seed, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 23);
  }
  return bytes;
}

// Protects a plain version file with the private key in key_path; empty text on failure.
inline std::string ProtectFile(const std::string& key_path, const std::string& plain_path,
                               std::string* error) {
  std::string key_text, plain, out;
  PrivateKeyNumbers key;
  if (!platform::ReadWholeFile(key_path, &key_text) ||
      !ParsePrivateKeyText(key_text, &key, error) || !platform::ReadWholeFile(plain_path, &plain) ||
      !ProtectVersionText(key, plain, &out, error)) {
    if (error->empty()) *error = "cannot read " + key_path + " or " + plain_path;
    return std::string();
  }
  return out;
}

class PublishedGame {
 public:
  static constexpr int kReleases = 3;
  static constexpr const char* kEdition = "retail";
  static constexpr const char* kEndowment = "full";

  // work: an absolute folder of the test's own for the source trees and the publisher's files;
  // root: the web server's root; game: a name no other test uses with the same root.
  // updater: the bytes of the release's updater (by default a small made-up program).
  PublishedGame(const std::string& work, const std::string& root, uint16_t port, std::string game,
                std::string updater = std::string())
      : work_(work),
        root_(root),
        port_(port),
        game_(std::move(game)),
        updater_(std::move(updater)) {
    if (updater_.empty()) updater_ = "MZ the release's updater for " + game_ + "\n";
  }

  const std::string& game() const { return game_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
  // Paths as the engine requests them (the test folder's with "test" in place of "versions").
  static std::string CurrentName() {
    return std::string("version.") + kEdition + "." + kEndowment + ".txt.bin";
  }
  std::string VersionPath(const std::string& folder = "versions") const {
    return "/" + game_ + "/" + folder + "/" + CurrentName();
  }
  std::string ServerPath(const std::string& path) const { return root_ + path; }
  // The plain version file of release k, and its files.
  std::string PlainVersion(int k) const { return Publisher() + "/version." + Num(k) + ".txt"; }
  std::string HashesPath(int k) const { return Publisher() + "/hashes." + Num(k) + ".txt"; }
  std::string FilesFolder() const { return root_ + "/" + game_ + "/files"; }
  // The release's updater as published, and the running program's file that equals it.
  const std::string& UpdaterBytes() const { return updater_; }
  std::string CurrentUpdaterPath() const { return work_ + "/current/updater.exe"; }
  // An older updater: the comparison with the release's fails for it.
  std::string OldUpdaterPath() const { return work_ + "/old/updater.exe"; }
  std::string UpdaterPath() const { return "/" + game_ + "/updater/updater.exe"; }

  // Builds the source trees and publishes releases 1 .. kReleases; the versions folder offers
  // `newest_in_versions`, the test folder the last release. False with `error` set on failure.
  bool Publish(int newest_in_versions, std::string* error) {
    for (const std::string& f :
         {Publisher(), work_ + "/current", work_ + "/old", root_ + "/" + game_,
          root_ + "/" + game_ + "/versions", root_ + "/" + game_ + "/test", FilesFolder(),
          root_ + "/" + game_ + "/updater"}) {
      if (platform::MakeFolder(f) == platform::MakeFolderResult::kFailed) {
        *error = "cannot create " + f;
        return false;
      }
    }
    if (!platform::WriteWholeFile(CurrentUpdaterPath(), UpdaterBytes()) ||
        !platform::WriteWholeFile(OldUpdaterPath(), "MZ an older updater\n") ||
        !platform::WriteWholeFile(ServerPath(UpdaterPath()), UpdaterBytes())) {
      *error = "cannot write the updaters";
      return false;
    }
    std::string updater_hash =
        hashToHex(sha256Buffer(UpdaterBytes().data(), UpdaterBytes().size()));
    std::string bootstrap = "MagicVersionFile\r\n" + updater_hash + " " + host_port() +
                            UpdaterPath() + "\r\n0\r\n\r\n\r\n";
    if (!platform::WriteWholeFile(PlainVersion(0), bootstrap)) {
      *error = "cannot write the bootstrap version file";
      return false;
    }
    for (int k = 1; k <= kReleases; ++k) {
      if (!WriteTree(k, error) || !Release(k, error)) return false;
    }
    return PublishVersionFiles("versions", newest_in_versions, error) &&
           PublishVersionFiles("test", kReleases, error);
  }

  // Archive names of release k as published ("r2_patch.oxa", "r2_install_1.oxa", ...).
  std::vector<std::string> Archives(int k) const {
    std::vector<platform::FolderEntry> entries;
    std::vector<std::string> names;
    platform::ListFolder(FilesFolder(), &entries);
    std::string prefix = "r" + Num(k) + "_";
    for (const auto& e : entries) {
      if (e.name.rfind(prefix, 0) == 0) names.push_back(e.name);
    }
    return names;
  }

  // Installs every archive of release k into the working folder, as "-install" does (the
  // archive is copied in and unpacked under its published name). False with `error` set.
  bool InstallRelease(int k, std::string* error) const {
    for (const std::string& name : Archives(k)) {
      std::u16string errors;
      bool ok = platform::CopyFileTo(FilesFolder() + "/" + name, name) &&
                InstallLocalArchive(name, &errors);
      platform::RemoveFile(name);
      if (!ok) {
        *error = "cannot install " + name;
        return false;
      }
    }
    return true;
  }

  // The names in the working folder whose content differs from release k's hash list (a missing
  // file counts as different), sorted, each followed by a blank; empty when the installation
  // equals the release.
  std::string DifferencesFrom(int k) const {
    std::vector<HashListEntry> entries;
    std::string error;
    if (!ReadHashList(HashesPath(k), &entries, &error) || entries.empty()) {
      return "no hash list of release " + Num(k) + " " + error;
    }
    std::vector<std::string> names;
    for (const HashListEntry& e : entries) {
      if (hashToHex(sha256File(e.name)) != e.hash) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());  // the list's order follows the folder walk's
    std::string differences;
    for (const std::string& name : names) differences += name + " ";
    return differences;
  }

  // 32 hex digits of release k's plain version file, as the engine reports it.
  std::string VersionHash(int k) const { return versionHashFile(PlainVersion(k)); }

 private:
  static std::string Num(int k) { return std::to_string(k); }
  std::string Publisher() const { return work_ + "/publisher"; }
  std::string Tree(int k) const { return work_ + "/game-" + Num(k); }

  bool WriteTree(int k, std::string* error) const {
    std::string t = Tree(k);
    bool ok = true;
    for (const std::string& f : {t, t + "/data", t + "/data/maps", t + "/data/lore"}) {
      ok = ok && platform::MakeFolder(f) != platform::MakeFolderResult::kFailed;
    }
    std::string book;
    for (int i = 0; i < 300; ++i) book += "Chapter " + Num(i) + ": the tides turn again.\n";
    ok = ok && platform::WriteWholeFile(t + "/data/lore/book.txt", book) &&
         platform::WriteWholeFile(t + "/data/maps/harbour.map", NoiseBytes(1, 1100000)) &&
         platform::WriteWholeFile(t + "/game.exe", k >= 2 ? "MZ game v2" : "MZ game v1") &&
         platform::WriteWholeFile(t + "/readme.txt", k >= 2 ? "Season two.\n" : "Welcome.\n") &&
         platform::WriteWholeFile(t + "/engine.dll", k >= 3 ? "MZ engine v3" : "MZ engine v1");
    if (k == 1)
      ok = ok && platform::WriteWholeFile(t + "/data/maps/forest.map", NoiseBytes(2, 60000));
    if (k >= 2)
      ok = ok && platform::WriteWholeFile(t + "/data/maps/glacier.map", NoiseBytes(3, 50000));
    if (k >= 3) ok = ok && platform::WriteWholeFile(t + "/data/lore/epilogue.txt", "The end.\n");
    if (!ok) *error = "cannot write the source tree of release " + Num(k);
    return ok;
  }

  bool Release(int k, std::string* error) const {
    ReleaseInputs in;
    in.old_version = PlainVersion(k - 1);
    in.old_hashes = k == 1 ? "" : HashesPath(k - 1);
    in.new_version = PlainVersion(k);
    in.new_hashes = HashesPath(k);
    in.source = Tree(k) + "/";
    in.target = FilesFolder() + "/";
    in.tag = "r" + Num(k);
    in.url = host_port() + "/" + game_ + "/files";
    std::u16string errors;
    if (!BuildRelease(in, &errors)) {
      *error = "release " + Num(k) + " failed";
      return false;
    }
    return true;
  }

  // Release `newest` under the current name in <game>/<folder>, its predecessors under the
  // names the version files give.
  bool PublishVersionFiles(const std::string& folder, int newest, std::string* error) const {
    std::string base = root_ + "/" + game_ + "/" + folder + "/";
    for (int k = 1; k <= newest; ++k) {
      std::string data = ProtectFile(DevelopmentKeyPath(), PlainVersion(k), error);
      if (data.empty()) return false;
      std::string name = k == newest ? CurrentName() : "version." + Num(k) + ".txt.bin";
      if (!platform::WriteWholeFile(base + name, data)) {
        *error = "cannot write " + base + name;
        return false;
      }
    }
    return true;
  }

  std::string work_;
  std::string root_;
  uint16_t port_;
  std::string game_;
  std::string updater_;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_PUBLISHED_GAME_H_
