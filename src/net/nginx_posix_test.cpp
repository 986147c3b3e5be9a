// Downloads through a real web server: Debian's nginx, started on a free loopback port with its
// own configuration and prefix inside the test's scratch folder, and stopped by the test.

#include "testing/nginx_posix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/connection.h"
#include "net/transfer.h"
#include "testing/net_fixture.h"

namespace {

using testing_support::NginxServer;

class NginxTest : public testing_support::NetTest {};

TEST_F(NginxTest, DownloadsAFileByteForByte) {
  if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
  uint16_t port = NginxServer::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  std::string here = platform::GetWorkingFolder();
  ASSERT_EQ(platform::MakeFolder("www"), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder("www/pub"), platform::MakeFolderResult::kCreated);
  ASSERT_EQ(platform::MakeFolder("nginx"), platform::MakeFolderResult::kCreated);
  // Several chunks of bytes of every value, zeros included.
  std::string file;
  uint32_t x = 12345;
  for (int i = 0; i < 300001; ++i) {
    x = x * 1103515245u + 12345u;
    file += static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(platform::WriteWholeFile("www/pub/packet.bin", file));

  NginxServer nginx(here + "/nginx", here + "/www", port);
  ASSERT_TRUE(nginx.started());
  ASSERT_TRUE(nginx.WaitUntilListening()) << "nginx did not start";

  net::Transfer t("127.0.0.1", port, "/pub/packet.bin?00ff3a", "", "", 0);
  ASSERT_TRUE(WaitFor([&t] { return t.step(); }, 20000));
  EXPECT_EQ(t.getStatusCode(), 200);
  ASSERT_EQ(t.getContentLength(), static_cast<int32_t>(file.size()));
  ASSERT_NE(t.getBody(), nullptr);
  EXPECT_EQ(std::memcmp(t.getBody(), file.data(), file.size()), 0);
  EXPECT_EQ(t.getData() + t.getDataLength(), t.getBody() + file.size());
  EXPECT_FALSE(t.getErrorText().has_value());

  net::Transfer missing("127.0.0.1", port, "/pub/none.bin", "", "", 0);
  ASSERT_TRUE(WaitFor([&missing] { return missing.step(); }, 20000));
  EXPECT_EQ(missing.getStatusCode(), 404);
}

}  // namespace
