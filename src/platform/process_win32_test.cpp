// What a started program inherits, seen from inside a real child: the test binary started again
// in a child mode that looks whether a handle of the parent is valid in it.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/child_mode.h"
#include "testing/temp_folder.h"

namespace {

const char kReportFlag[] = "--report-handle";

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// The file's identity, comparable across processes.
std::string FileIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::string();
  return std::to_string(info.dwVolumeSerialNumber) + "-" + std::to_string(info.nFileIndexHigh) +
         "-" + std::to_string(info.nFileIndexLow);
}

// Child: argv[2] result file, argv[3] the parent's handle value, argv[4] the identity of the file
// behind it. Writes "inherited" when the value is a valid handle to that same file here, else
// "not inherited".
int ReportHandle(int argc, char** argv) {
  if (argc < 5) return 2;
  HANDLE handle =
      reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[3], nullptr, 10)));
  DWORD flags = 0;
  bool inherited = GetHandleInformation(handle, &flags) && FileIdentity(handle) == argv[4];
  std::string part = std::string(argv[2]) + ".part";
  if (!platform::WriteWholeFile(part, inherited ? "inherited" : "not inherited")) return 4;
  return MoveFileA(part.c_str(), argv[2]) ? 0 : 5;
}
testing_support::ChildModeRegistration reportHandle(kReportFlag, ReportHandle);

std::u16string OwnExecutable() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(reinterpret_cast<const char16_t*>(path), n);
}

std::u16string Widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(InheritanceTest, OpenedFilesAreNotInheritable) {
  testing_support::TempFolder dir;
  ASSERT_TRUE(platform::WriteWholeFile(dir / "f.bin", "x"));
  for (const char* mode : {"rb", "wb", "ab", "r+b", "w"}) {
    platform::File file = platform::File::Open(dir / "f.bin", mode);
    ASSERT_TRUE(file.is_open()) << mode;
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(HandleOf(file.get()), &flags)) << mode;
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << mode;
  }
}

TEST(InheritanceTest, DetachedChildGetsNoHandleOfOurs) {
  testing_support::TempFolder dir;
  const std::string folder = platform::GetWorkingFolder() + "\\" + dir.path();
  platform::File held = platform::File::Open(folder + "\\held.bin", "wb");
  ASSERT_TRUE(held.is_open());
  HANDLE handle = HandleOf(held.get());
  // Even a handle marked inheritable stays here: the detached start passes none on.
  ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));

  const std::string result = folder + "\\report.txt";
  std::string arguments = std::string(" ") + kReportFlag + " \"" + result + "\" " +
                          std::to_string(reinterpret_cast<uintptr_t>(handle)) + " " +
                          FileIdentity(handle);
  ASSERT_TRUE(platform::StartDetachedProcess(u"\"" + OwnExecutable() + u"\"" + Widened(arguments)));
  std::string report;
  for (int i = 0; i < 600 && !platform::ReadWholeFile(result, &report); ++i) {
    platform::SleepMs(50);
  }
  EXPECT_EQ(report, "not inherited");
}

}  // namespace
