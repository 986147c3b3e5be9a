#ifndef UPDATER_TESTING_BROWSER_CAPTURE_H_
#define UPDATER_TESTING_BROWSER_CAPTURE_H_

// Points the system's browser at a capture program for the life of the object: a small shell
// script in the test's folder that appends its first argument and a line feed to a file. POSIX
// sets BROWSER to it; under Wine, ShellExecute reaches Wine's browser launcher (winebrowser),
// which runs the native programs listed in HKCU\Software\Wine\WineBrowser "Browsers" (commas
// between them) with the address as their last argument, so the value names the script there.
// The previous setting comes back on destruction.

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#endif

namespace testing_support {

class BrowserCapture {
 public:
  // `folder` is relative to the working folder; `extra` is appended to the script (POSIX tests
  // record more of the started process there).
  explicit BrowserCapture(const std::string& folder, const std::string& extra = "") {
    const std::string base = platform::GetWorkingFolder() + "/" + folder;
    output_ = folder + "/captured.txt";
    script_ = base + "/capture.sh";
    std::string text =
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + NativePath(base) + "/captured.txt'\n" + extra;
    ok_ = platform::WriteWholeFile(script_, text);
#ifdef _WIN32
    ok_ = ok_ && RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                 KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    if (!ok_) return;
    char old[1024];
    DWORD size = sizeof old;
    DWORD type = 0;
    had_value_ = RegQueryValueExA(key_, "Browsers", nullptr, &type, reinterpret_cast<BYTE*>(old),
                                  &size) == ERROR_SUCCESS;
    if (had_value_) old_value_.assign(old, size);
    const std::string value = "/bin/sh \"" + NativePath(script_) + "\"";
    ok_ = RegSetValueExA(key_, "Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
#else
    if (const char* old = std::getenv("BROWSER")) old_browser_ = old;
    ok_ = ok_ && ::chmod(script_.c_str(), 0755) == 0;
    setenv("BROWSER", script_.c_str(), 1);
#endif
  }

  ~BrowserCapture() {
#ifdef _WIN32
    if (key_ != nullptr) {
      if (had_value_) {
        RegSetValueExA(key_, "Browsers", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(old_value_.data()),
                       static_cast<DWORD>(old_value_.size()));
      } else {
        RegDeleteValueA(key_, "Browsers");
      }
      RegCloseKey(key_);
    }
#else
    if (old_browser_) {
      setenv("BROWSER", old_browser_->c_str(), 1);
    } else {
      unsetenv("BROWSER");
    }
#endif
  }
  BrowserCapture(const BrowserCapture&) = delete;
  BrowserCapture& operator=(const BrowserCapture&) = delete;

  bool ok() const { return ok_; }
  const std::string& script() const { return script_; }

  // The captured lines once at least `count` complete ones are there; false (with what there
  // was) after `timeout_ms`.
  bool WaitForLines(size_t count, std::vector<std::string>* lines, uint32_t timeout_ms = 20000) {
    const uint32_t start = platform::TickCount();
    for (;;) {
      lines->clear();
      std::string data;
      if (platform::ReadWholeFile(output_, &data)) {
        size_t begin = 0;
        for (size_t end; (end = data.find('\n', begin)) != std::string::npos; begin = end + 1) {
          lines->push_back(data.substr(begin, end - begin));
        }
      }
      if (lines->size() >= count) return true;
      if (platform::TickCount() - start > timeout_ms) return false;
      platform::SleepMs(20);
    }
  }

 private:
  // The path as the native capture program sees it: under Wine the Unix file the Windows path
  // leads to.
  static std::string NativePath(const std::string& path) {
#ifdef _WIN32
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    std::wstring wide(path.begin(), path.end());
    char* unix_path = to_unix != nullptr ? to_unix(wide.c_str()) : nullptr;
    if (unix_path == nullptr) return path;
    std::string result = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
#else
    return path;
#endif
  }

  std::string output_;
  std::string script_;
  bool ok_ = false;
#ifdef _WIN32
  HKEY key_ = nullptr;
  bool had_value_ = false;
  std::string old_value_;
#else
  std::optional<std::string> old_browser_;
#endif
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_BROWSER_CAPTURE_H_
