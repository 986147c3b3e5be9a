#include "platform/proxy_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Works on the real setting (the user's registry values, the process environment) and puts the
// one found before back afterwards.
class ProxySettingTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = platform::ReadSystemProxySetting(); }
  void TearDown() override { platform::WriteSystemProxySetting(before_); }

  platform::SystemProxySetting before_;
};

TEST_F(ProxySettingTest, WhatIsWrittenIsReadBack) {
  struct Case {
    bool enabled;
    std::optional<std::string> server;
  } cases[] = {
      {true, std::string("proxy.example:3128")},
      {true, std::string("proxy.example")},
      // The text rules for protocol lists belong to the engine: the text comes back as it is.
      {true, std::string("http=proxy.example:8080;ftp=other:21")},
      // On without a server.
      {true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.value_or("(none)"));
    ASSERT_TRUE(platform::WriteSystemProxySetting({c.enabled, c.server}));
    platform::SystemProxySetting read = platform::ReadSystemProxySetting();
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.server, c.server);
  }
}

TEST_F(ProxySettingTest, TurnedOffMeansNoProxyWhateverTheServer) {
  ASSERT_TRUE(platform::WriteSystemProxySetting({true, std::string("proxy.example:3128")}));
  ASSERT_TRUE(platform::WriteSystemProxySetting({false, std::string("proxy.example:3128")}));
  platform::SystemProxySetting read = platform::ReadSystemProxySetting();
  EXPECT_FALSE(read.enabled);
  EXPECT_FALSE(read.server.has_value());
}

}  // namespace
