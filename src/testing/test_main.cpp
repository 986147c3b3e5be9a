// The entry point of the test binary. Every test runs with a private temporary folder as the
// working folder, so that whatever a test writes there ("updater.log", "watchdog.log",
// "logNet.txt", scratch folders) never lands where the binary was started, such as the checkout.
// Started with a registered child-mode flag, the binary runs that child instead (child_mode.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "testing/child_mode.h"

namespace {

namespace fs = std::filesystem;

class PrivateWorkingFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    ASSERT_FALSE(error) << "no temporary folder: " << error.message();
    std::random_device random;
    for (;;) {
      fs::path candidate = base / ("updater-tests-" + std::to_string(random()));
      if (fs::create_directory(candidate, error)) {
        folder_ = candidate;
        break;
      }
      ASSERT_FALSE(error) << "cannot create " << candidate << ": " << error.message();
    }
#ifndef _WIN32
    // The user's runtime folder too (where the single-instance lock file lives): the tests' lock
    // files go with the folder.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
#endif
    previous_ = fs::current_path(error);
    fs::current_path(folder_, error);
    ASSERT_FALSE(error) << "cannot enter " << folder_ << ": " << error.message();
  }

  void TearDown() override {
    std::error_code error;
    if (!previous_.empty()) fs::current_path(previous_, error);
    // A child a test started may still hold a file on Windows; what is left then stays in the
    // system's temporary folder.
    if (!folder_.empty()) fs::remove_all(folder_, error);
  }

 private:
  fs::path folder_;
  fs::path previous_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (const auto& mode : testing_support::ChildModes()) {
      if (mode.first == argv[1]) return mode.second(argc, argv);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new PrivateWorkingFolder);  // gtest owns it
  return RUN_ALL_TESTS();
}
