#ifndef UPDATER_FUZZ_FUZZ_SUPPORT_H_
#define UPDATER_FUZZ_FUZZ_SUPPORT_H_

// What the fuzz targets share: a private working folder, so that the logs and files the code under
// test writes never land in the checkout or beside another run, and a check that stops the run
// with a message (libFuzzer records the input that reached it).

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// Aborts with the message when a property the code promises does not hold.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  // The sanitizers' report channel: it stays open while the target's own standard error is
  // closed (libFuzzer's -close_fd_mask=2).
  const std::string summary = std::string("fuzz check failed: ") + what;
  __sanitizer_report_error_summary(summary.c_str());
  std::abort();
}

// A fresh folder under the system's temporary folder ($TMPDIR), the process's working folder
// from the first call on and removed when the process ends normally.
inline const std::filesystem::path& PrivateFolder() {
  // Never destroyed: the removal at exit runs after the destructors of statics made before it.
  static const std::filesystem::path* folder = [] {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "updater-fuzz-XXXXXX");
    if (mkdtemp(&pattern[0]) == nullptr || chdir(pattern.c_str()) != 0) {
      std::perror("fuzz: private folder");
      std::abort();
    }
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored_too;
      std::filesystem::current_path("/", ignored_too);
      std::filesystem::remove_all(PrivateFolder(), ignored_too);
    });
    return made;
  }();
  return *folder;
}

// Removes everything inside the private folder (the folder itself stays the working folder).
inline void ClearPrivateFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(PrivateFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace fuzz

#endif  // UPDATER_FUZZ_FUZZ_SUPPORT_H_
