#include "app/installation_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstallationIdTest, MakeInstallationIdIs32HexDigits) {
  String id = MakeInstallationId();
  EXPECT_EQ(id.length(), 32);
  EXPECT_EQ(std::string(id.view()).find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
