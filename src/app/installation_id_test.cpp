#include "app/installation_id.h"

#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/update_run.h"
#include "app/update_run_fixture.h"

namespace {

using app_testing::UpdateRunTest;

bool IsId(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstallationIdTest, MakeInstallationIdIs32HexDigits) {
  EXPECT_TRUE(IsId(std::string(MakeInstallationId().view())));
}

// A configuration whose "-installation" has no value must not gain one more line at every start:
// after the next start it holds one valid id, no bare "-installation", and keeps it from then on.
TEST_F(UpdateRunTest, InstallationWithoutValueIsReplacedOnce) {
  const std::string options = "-language en\r\n-edition e\r\n-endowment f\r\n-game g\r\n";
  const std::string kept = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string config;
    std::string id;  // the id that must stay, or empty for a new one
  } cases[] = {
      {options + "-execute game.exe\r\n-installation", ""},
      {options + "-execute game.exe\r\n-installation\r\n", ""},
      {"-installation\r\n" + options + "-execute game.exe", ""},
      {options + "-installation -execute game.exe", ""},
      {options + "-execute game.exe\r\n\"-installation\"\r\n", ""},
      {options + "-execute game.exe\n-installation\n-installation " + kept, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    WritePlainConfig("config.bin", c.config);
    std::string first;
    for (int start = 0; start < 2; ++start) {
      FreeRunOptions();
      EXPECT_TRUE(UpdateRun("updater.exe"));
      FinishRun();
      EXPECT_EQ(*runOptions.execute, String("game.exe"));  // the other options are all there
      String text;
      ASSERT_TRUE(ReadConfig(&text));
      if (start == 0) first = std::string(text.view());
      EXPECT_EQ(std::string(text.view()), first) << "the second start changed the file";

      CommandLine parsed(text.text());
      int options_found = 0;
      for (int32_t i = 1; i < parsed.count(); ++i) {
        if (parsed.entry(i) != String("-installation")) continue;
        ++options_found;
        ASSERT_LT(i + 1, parsed.count()) << "a bare -installation at the end";
        std::string value(parsed.entry(i + 1).view());
        EXPECT_TRUE(IsId(value)) << value;
        if (!c.id.empty()) {
          EXPECT_EQ(value, c.id);
        }
      }
      EXPECT_EQ(options_found, 1) << first;
      EXPECT_EQ(first.find("\r\n\r\n"), std::string::npos) << "an emptied line was left";
    }
  }
}

}  // namespace
