#ifndef UPDATER_APP_UPDATE_RUN_FIXTURE_H_
#define UPDATER_APP_UPDATE_RUN_FIXTURE_H_

// Test fixture of the application layer: each test runs in a scratch folder as the working
// folder, as the updater runs inside its installation, with fresh options, window mode on,
// message boxes recorded instead of shown and a scripted engine (FakeUpdater) instead of the real
// one. Every seam a test changes is restored afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/instance_mutex.h"
#include "app/renewal.h"
#include "app/run_options.h"
#include "app/schedule.h"
#include "app/startup.h"
#include "app/update_run.h"
#include "formats/scramble.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/show_error.h"
#include "update/updater.h"

namespace app_testing {

// What the next engine made by the run does: one entry per step (the last one repeats), each the
// status after the step and whether step() reports the end.
struct FakeStep {
  int32_t status;
  bool ended = false;
};
struct FakeEngineScript {
  std::vector<FakeStep> steps{{STATUS_FAILED, true}};
  bool no_packets = true;
  String version_hash = "00112233445566778899aabbccddeeff";
  const char* throw_on_create = nullptr;  // the text of a std::runtime_error from the maker
  // Filled by the run: the settings of the last engine, and the engines made.
  UpdaterSettings settings;
  int created = 0;
  std::atomic<int> stepped{0};
};
inline FakeEngineScript& fakeEngine() {
  static FakeEngineScript script;
  return script;
}

class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(const UpdaterSettings& settings) : Updater(settings) {}
  bool step() override {
    const std::vector<FakeStep>& steps = fakeEngine().steps;
    const FakeStep& now = steps[std::min<size_t>(next_++, steps.size() - 1)];
    ++fakeEngine().stepped;
    status_ = now.status;
    return now.ended;
  }
  int32_t getStatus() override { return status_; }
  bool hasNoPackets() override { return fakeEngine().no_packets; }
  String getVersionHash() override { return fakeEngine().version_hash; }
  String getFileName() override { return "updater-new.exe"; }

 private:
  size_t next_ = 0;
  int32_t status_ = STATUS_START;
};

inline std::unique_ptr<Updater> MakeFakeUpdater(const UpdaterSettings& settings) {
  FakeEngineScript& script = fakeEngine();
  if (script.throw_on_create != nullptr) throw std::runtime_error(script.throw_on_create);
  script.settings = settings;
  ++script.created;
  return std::make_unique<FakeUpdater>(settings);
}

// The updater executable as a program text that startProgramm can start. Under Wine the build
// path is a Unix path, which the Windows side reaches through drive Z:.
inline String UpdaterProgram() {
  std::string path = UPDATER_EXE_PATH;
  if (platform::FolderExists("Z:\\") && !path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return String(("\"" + path + "\"").c_str());
}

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
    FakeEngineScript& script = fakeEngine();
    script.steps = {{STATUS_FAILED, true}};
    script.no_packets = true;
    script.throw_on_create = nullptr;
    script.settings = UpdaterSettings();
    script.created = 0;
    script.stepped = 0;
    updateRunHooks.make_updater = MakeFakeUpdater;
    pendingProgram = String();
    pendingArguments = String();
  }
  void TearDown() override {
    showErrorHooks = ShowErrorHooks();
    renewalPacing = RenewalPacing();
    ReleaseInstanceMutex();
    instanceMutexHooks = InstanceMutexHooks();
    updateRunHooks = UpdateRunHooks();
    FreeRunOptions();
    StopNetworkLayer();
    pendingProgram = String();
    pendingArguments = String();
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
