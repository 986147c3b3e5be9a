// What a started program inherits, seen from inside a real child: the test binary started again
// in a child mode that lists its open descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/child_mode.h"
#include "testing/temp_folder.h"

namespace {

const char kReportFlag[] = "--report-descriptors";

// Child: writes "FD TARGET" for every open descriptor above 2 (the one reading the list aside),
// then "end", into the file named by argv[2].
int ReportDescriptors(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string report;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    int fd = std::atoi(name.c_str());
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    char target[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    report += name + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
  }
  ::closedir(dir);
  report += "end\n";
  std::string part = std::string(argv[2]) + ".part";
  if (!platform::WriteWholeFile(part, report)) return 4;
  return std::rename(part.c_str(), argv[2]) == 0 ? 0 : 5;
}
testing_support::ChildModeRegistration reportDescriptors(kReportFlag, ReportDescriptors);

std::string OwnExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::u16string Widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool CloseOnExec(std::FILE* stream) {
  int flags = ::fcntl(::fileno(stream), F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

TEST(InheritanceTest, OpenedFilesAreCloseOnExec) {
  testing_support::TempFolder dir;
  ASSERT_TRUE(platform::WriteWholeFile(dir / "f.bin", "x"));
  for (const char* mode : {"rb", "wb", "ab", "r+b", "w"}) {
    platform::File file = platform::File::Open(dir / "f.bin", mode);
    ASSERT_TRUE(file.is_open()) << mode;
    EXPECT_TRUE(CloseOnExec(file.get())) << mode;
  }
}

TEST(InheritanceTest, DetachedChildGetsNoDescriptorOfOurs) {
  testing_support::TempFolder dir;
  const std::string folder = platform::GetWorkingFolder() + "/" + dir.path();
  platform::File held = platform::File::Open(folder + "/held.bin", "wb");
  ASSERT_TRUE(held.is_open());
  // As a library might open one: without close-on-exec.
  int raw = ::open((folder + "/raw.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(raw, 0);

  const std::string result = folder + "/report.txt";
  bool started = platform::StartDetachedProcess(
      Widened("\"" + OwnExecutable() + "\" " + kReportFlag + " \"" + result + "\""));
  ::close(raw);
  ASSERT_TRUE(started);
  std::string report;
  for (int i = 0; i < 600 && !platform::ReadWholeFile(result, &report); ++i) {
    platform::SleepMs(50);
  }
  ASSERT_NE(report.find("end\n"), std::string::npos) << "no report from the child";
  EXPECT_EQ(report.find("held.bin"), std::string::npos) << report;
  EXPECT_EQ(report.find("raw.bin"), std::string::npos) << report;
  EXPECT_EQ(report, "end\n");  // nothing at all above standard error
}

}  // namespace
