#ifndef UPDATER_APP_UPDATE_RUN_FIXTURE_H_
#define UPDATER_APP_UPDATE_RUN_FIXTURE_H_

// Test fixture of the application layer: each test runs in a scratch folder as the working
// folder, as the updater runs inside its installation, with fresh options, window mode on and
// message boxes recorded instead of shown. Every seam a test changes is restored afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/instance_mutex.h"
#include "app/renewal.h"
#include "app/run_options.h"
#include "app/startup.h"
#include "app/update_run.h"
#include "formats/scramble.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/show_error.h"

namespace app_testing {

// The text of the last message box, for the test that runs now.
inline std::u16string& ShownText() {
  static std::u16string text;
  return text;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::GetWorkingFolder();
    ASSERT_TRUE(platform::SetWorkingFolder(dir_.path()));
    FreeRunOptions();
    windowMode = true;
    showErrorHooks.message_box = [](void*, const std::u16string&, const std::u16string& text) {
      ShownText() = text;
    };
    ShownText().clear();
    // A lock of its own, so that tests running side by side (and a real updater) never meet.
    std::string suffix = std::to_string(platform::PerformanceCounter() % 1000000007);
    instanceMutexHooks.name =
        u"OrvelaneVantricUpdaterTestMutex" + std::u16string(suffix.begin(), suffix.end());
    instanceMutexHooks.attempts = 2;
    instanceMutexHooks.pause_ms = 10;
  }
  void TearDown() override {
    showErrorHooks = ShowErrorHooks();
    renewalPacing = RenewalPacing();
    ReleaseInstanceMutex();
    instanceMutexHooks = InstanceMutexHooks();
    updateRunHooks = UpdateRunHooks();
    FreeRunOptions();
    windowMode = true;
    platform::SetWorkingFolder(before_);
  }
  static std::string Read(const std::string& path) {
    std::string data;
    platform::ReadWholeFile(path, &data);
    return data;
  }
  static void WritePlainConfig(const std::string& path, const std::string& text) {
    std::string bytes = text;
    scrambleBuffer(path, bytes.empty() ? nullptr : &bytes[0], bytes.size());
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes));
  }
  // The names in the working folder, sorted.
  static std::vector<std::string> Names() {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(".", &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::TempFolder dir_;
  std::string before_;
};

}  // namespace app_testing

#endif  // UPDATER_APP_UPDATE_RUN_FIXTURE_H_
