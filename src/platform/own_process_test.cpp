/*
 * Checks that the command line names the test program and that each wide unit's low 8 bits equal
 * the narrow byte at the same place.
 */
#include "platform/own_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OwnProcessTest, CommandLineNamesTheTestProgram) {
  std::string line = platform::OwnCommandLine();
  EXPECT_NE(line.find("updater_tests"), std::string::npos) << line;
  std::u16string wide = platform::OwnCommandLineWide();
  ASSERT_EQ(wide.size(), line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(wide[i] & 0xFF), static_cast<unsigned char>(line[i]));
  }
}

}  // namespace
