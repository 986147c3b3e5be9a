#ifndef UPDATER_TESTING_TEMP_FOLDER_H_
#define UPDATER_TESTING_TEMP_FOLDER_H_

// A fresh folder below the working folder for one test, removed with everything in it when the
// test ends. Paths are built with '/', which every platform takes.

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace testing_support {

inline void RemoveTree(const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(path, &entries)) {
    for (const auto& e : entries) {
      std::string child = path + "/" + e.name;
      if (e.is_folder && !e.is_link) {
        RemoveTree(child);
      } else if (!platform::RemoveFile(child)) {
        platform::RemoveFolder(child);  // a folder link on Windows goes like a folder
      }
    }
  }
  platform::RemoveFolder(path);
}

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    for (;;) {
      path_ = "test-tmp-" + std::to_string(platform::PerformanceCounter() % 1000000007) + "-" +
              std::to_string(counter++);
      if (platform::MakeFolder(path_) == platform::MakeFolderResult::kCreated) break;
    }
  }
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_TEMP_FOLDER_H_
