#ifndef UPDATER_TESTING_RELEASE_SERVER_H_
#define UPDATER_TESTING_RELEASE_SERVER_H_

// Helpers for tests of the update engine: version texts protected with the development key, packet
// archives with their packet hashes, and a loopback web server that serves files from a map
// (the query after '?' ignored, 404 for anything else) and records the paths it was asked for.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "formats/packet_archive.h"
#include "formats/scramble.h"
#include "formats/sha256.h"
#include "platform/files.h"
#include "release/protect.h"
#include "testing/net_fixture.h"

namespace testing_support {

// The plain text protected with tests/fixtures/development-private-key.txt, which the build's
// default public key opens.
inline std::string ProtectWithDevelopmentKey(const std::string& plain) {
  std::string key_text;
  EXPECT_TRUE(platform::ReadWholeFile(
      std::string(UPDATER_SOURCE_DIR) + "/tests/fixtures/development-private-key.txt", &key_text));
  PrivateKeyNumbers key;
  std::string error, data;
  EXPECT_TRUE(ParsePrivateKeyText(key_text, &key, &error)) << error;
  EXPECT_TRUE(ProtectVersionText(key, plain, &data, &error)) << error;
  return data;
}

// A file's installed form, as it lies in the installation folder.
inline std::string InstalledForm(const std::string& name, std::string data) {
  ToInstalledForm(name, data.empty() ? nullptr : &data[0], data.size());
  return data;
}

// The packet hash of files as the release build computes it (an empty file adds nothing).
inline std::string PacketHashOf(const std::vector<ArchiveFile>& files) {
  Sha256Digest combined{};
  for (const ArchiveFile& file : files) {
    if (file.data.empty()) continue;
    const std::string installed = InstalledForm(file.name, file.data);
    combinedHash(&combined, sha256Buffer(installed.data(), installed.size()));
  }
  return hashToHex(combined);
}

inline std::string PackArchive(const std::vector<ArchiveFile>& files, const std::string& key) {
  std::string archive, error;
  EXPECT_TRUE(WritePacketArchive(files, key, &archive, &error)) << error;
  return archive;
}

class FileServer {
 public:
  FileServer()
      : sockets_(),
        server_([this](platform::Socket& client, const std::string& request,
                       const std::atomic<bool>&) { Answer(client, request); }) {}

  uint16_t port() const { return server_.port(); }
  void Put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = body;
  }
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    targets_.clear();
  }
  // The paths asked for so far, without their queries, in order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The full request targets (with queries), in order.
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  void Answer(platform::Socket& client, const std::string& request) {
    // "GET <target> HTTP/1.0"
    const size_t start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    std::string response;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
      targets_.push_back(target);
      auto it = files_.find(path);
      response = it == files_.end()
                     ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                     : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                           "\r\n\r\n" + it->second;
    }
    LoopbackServer::SendAll(client, response);
  }

  // The socket layer, up before the listener is made (a fixture's member is built before its
  // SetUp starts the layer) and down after it is gone.
  struct SocketLayer {
    SocketLayer() {
      int error = 0;
      started = platform::SocketStartup(&error);
    }
    ~SocketLayer() {
      if (started) platform::SocketCleanup();
    }
    bool started = false;
  };

  SocketLayer sockets_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
  std::vector<std::string> targets_;
  LoopbackServer server_;  // last: its thread stops before the map goes
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_RELEASE_SERVER_H_
