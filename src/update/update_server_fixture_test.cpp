// The scenario harness itself, without the engine: releases published by the release build and
// protected with the publisher's key come back from the real web server as the engine will see
// them, directly and through the real proxy, whose log shows the request in proxy form.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/rsa.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "testing/net_fixture.h"
#include "testing/published_game.h"
#include "testing/update_servers.h"

namespace {

using testing_support::PublishedGame;
using testing_support::UpdateServers;

class UpdateServerFixtureTest : public testing_support::NetTest {
 protected:
  // The whole response body, or "<failed>".
  static std::string Fetch(uint16_t port, const std::string& path, const std::string& proxy_host,
                           int32_t proxy_port) {
    net::Transfer t("127.0.0.1", port, path, "", proxy_host, proxy_port);
    net::TransferWatch watch;
    uint32_t start = platform::TickCount();
    while (!t.step()) {
      if (platform::TickCount() - start > 30000) return "<failed>";
      watch.wait(100);
    }
    if (t.getStatusCode() != 200 || t.getBody() == nullptr) return "<failed>";
    return std::string(t.getBody(), static_cast<size_t>(t.getContentLength()));
  }
};

TEST_F(UpdateServerFixtureTest, ServesPublishedReleasesDirectlyAndThroughTheProxy) {
  std::string work = platform::GetWorkingFolder();
  UpdateServers servers(work);
  ASSERT_EQ(servers.problem(), "");
  PublishedGame game(work, servers.root(), servers.http_port(), folder_.path());
  std::string error;
  ASSERT_TRUE(game.Publish(2, &error)) << error;

  std::string data = Fetch(servers.http_port(), game.VersionPath() + "?1a2b", "", 0);
  if (!publicKeyReady()) loadPublicKey();
  auto plain = publicKeyTransform(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_TRUE(plain.has_value());
  std::string text(reinterpret_cast<const char*>(plain->data()));
  std::string published;
  ASSERT_TRUE(platform::ReadWholeFile(game.PlainVersion(2), &published));
  EXPECT_EQ(text, published);
  EXPECT_EQ(text.rfind("MagicVersionFile\r\n", 0), 0u);
  // The update number and the predecessor's published name, which lies beside it.
  EXPECT_NE(text.find("\r\n1\r\nversion.1.txt.bin\r\n"), std::string::npos);
  std::string predecessor =
      Fetch(servers.http_port(), "/" + game.game() + "/versions/version.1.txt.bin?3c", "", 0);
  EXPECT_NE(predecessor, "<failed>");
  // The updater line and the archives name this server.
  EXPECT_NE(
      text.find(" 127.0.0.1:" + std::to_string(servers.http_port()) + game.UpdaterPath() + "\r\n"),
      std::string::npos);
  EXPECT_NE(text.find(" " + game.host_port() + "/" + game.game() + "/files/r2_patch.oxa "),
            std::string::npos);
  EXPECT_EQ(Fetch(servers.http_port(), game.VersionPath("test") + "?4d", "", 0).size() > 0, true);

  std::string archive;
  ASSERT_TRUE(platform::ReadWholeFile(game.FilesFolder() + "/r1_install_1.oxa", &archive));
  ASSERT_GT(archive.size(), 1000000u);
  std::string path = "/" + game.game() + "/files/r1_install_1.oxa";
  EXPECT_TRUE(Fetch(servers.http_port(), path + "?5e", "", 0) == archive);
  EXPECT_EQ(servers.ProxyRequests(game.game()), "");

  EXPECT_TRUE(Fetch(servers.http_port(), path + "?6f", "127.0.0.1", servers.proxy_port()) ==
              archive);
  EXPECT_EQ(servers.ProxyRequests(game.game()),
            "GET http://" + game.host_port() + path + "?6f HTTP/1.0\n");
}

TEST_F(UpdateServerFixtureTest, PublishesThreeReleasesThatInstallExactly) {
  std::string work = platform::GetWorkingFolder();
  PublishedGame game(work, work + "/www", 1, "vantric");
  ASSERT_EQ(platform::MakeFolder(work + "/www"), platform::MakeFolderResult::kCreated);
  std::string error;
  ASSERT_TRUE(game.Publish(PublishedGame::kReleases, &error)) << error;
  // The first release goes wholly into install archives, the large map filling one of its own.
  EXPECT_EQ(game.Archives(1).size(), 3u);
  ASSERT_EQ(platform::MakeFolder("installation"), platform::MakeFolderResult::kCreated);
  ASSERT_TRUE(platform::SetWorkingFolder("installation"));
  ASSERT_TRUE(game.InstallRelease(1, &error)) << error;
  EXPECT_EQ(game.DifferencesFrom(1), "");
  EXPECT_EQ(game.DifferencesFrom(3),
            "data/lore/epilogue.txt data/maps/glacier.map engine.dll game.exe readme.txt ");
  ASSERT_TRUE(game.InstallRelease(3, &error)) << error;
  EXPECT_EQ(game.DifferencesFrom(3), "");
  EXPECT_EQ(game.VersionHash(3).size(), 32u);
  ASSERT_TRUE(platform::SetWorkingFolder(work));
}

}  // namespace
