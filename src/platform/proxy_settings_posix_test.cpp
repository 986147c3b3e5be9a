#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/proxy_settings.h"

namespace {

// The environment as a user leaves it: both spellings of the variable, any scheme.
class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    const char* names[] = {"http_proxy", "HTTP_PROXY"};
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }
  static void Set(const char* lower, const char* upper) {
    for (auto [name, value] : {std::pair{"http_proxy", lower}, std::pair{"HTTP_PROXY", upper}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ProxyEnvironmentTest, ValuesAsUsersWriteThem) {
  struct Case {
    const char* lower;
    const char* upper;
    bool enabled;
    std::optional<std::string> server;
  } cases[] = {
      {"http://proxy.example:3128/", nullptr, true, std::string("proxy.example:3128")},
      {"HTTP://Proxy.Example:3128/some/path", nullptr, true, std::string("Proxy.Example:3128")},
      {"proxy.example:8080", nullptr, true, std::string("proxy.example:8080")},
      {"http://user:secret@proxy.example:3128", nullptr, true, std::string("proxy.example:3128")},
      {nullptr, "http://upper.example:3128", true, std::string("upper.example:3128")},
      // The lower-case spelling wins; an empty one counts as unset.
      {"http://lower.example:1", "http://upper.example:2", true, std::string("lower.example:1")},
      {"", "http://upper.example:2", true, std::string("upper.example:2")},
      {"http://", nullptr, true, std::nullopt},
      // Schemes this client cannot speak to a proxy.
      {"https://proxy.example:3128", nullptr, false, std::nullopt},
      {"socks5://proxy.example:1080", nullptr, false, std::nullopt},
      {nullptr, nullptr, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower ? c.lower : "(unset)") + " / " +
                 (c.upper ? c.upper : "(unset)"));
    Set(c.lower, c.upper);
    platform::SystemProxySetting read = platform::ReadSystemProxySetting();
    EXPECT_EQ(read.enabled, c.enabled);
    EXPECT_EQ(read.server, c.server);
  }
}

TEST_F(ProxyEnvironmentTest, WritingReplacesTheUpperCaseSpelling) {
  Set(nullptr, "http://upper.example:2");
  ASSERT_TRUE(platform::WriteSystemProxySetting({true, std::string("proxy.example:3128")}));
  EXPECT_EQ(std::getenv("HTTP_PROXY"), nullptr);
  EXPECT_STREQ(std::getenv("http_proxy"), "http://proxy.example:3128");
  ASSERT_TRUE(platform::WriteSystemProxySetting({false, std::nullopt}));
  EXPECT_EQ(std::getenv("http_proxy"), nullptr);
}

}  // namespace
