#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "core/text.h"
#include "platform/browser.h"
#include "platform/errors.h"

namespace platform {
namespace {

// Wine's shell (8.0) copies the association's command into fixed buffers of 1 024 units: an
// address of about 985 characters or more reaches its browser cut short, and a longer one
// overruns the buffers and ends the calling process. Such an address goes to Wine's browser
// launcher directly, which is what its association names anyway.
constexpr size_t kWineShellLimit = 900;

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// One argument quoted so that the C run-time's splitting gives back exactly its units.
std::u16string QuoteArgument(const std::u16string& text) {
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      if (c == u'"') quoted.append(backslashes + 1, u'\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, u'\\');
  return quoted + u"\"";
}

bool OpenWithWineBrowser(const std::string& url, std::string* error) {
  std::u16string wide_url;
  AnsiToWide(url, &wide_url);
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  std::u16string program =
      (length > 0 && length < MAX_PATH ? std::u16string(reinterpret_cast<char16_t*>(folder), length)
                                       : u"C:\\windows\\system32") +
      u"\\winebrowser.exe";
  std::u16string line = QuoteArgument(program) + u" " + QuoteArgument(wide_url);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()),
                      reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    int code = LastErrorCode();
    Utf16ToUtf8(ErrorText(code), error);
    *error = "Could not start the browser: " + *error;
    SetLastErrorCode(code);
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  error->clear();
  return true;
}

}  // namespace

bool OpenInBrowser(const std::string& url, std::string* error) {
  if (!IsWebAddress(url)) {
    *error = "Only http and https addresses are opened in the browser, not: " + url;
    return false;
  }
  if (url.size() >= kWineShellLimit && RunningUnderWine()) return OpenWithWineBrowser(url, error);
  SetLastError(0);
  INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) {
    error->clear();
    return true;
  }
  // The result is one of the shell's small error numbers, most of them system error codes; the
  // thread's last error is the more precise one when the shell set it.
  int code = LastErrorCode() != 0 ? LastErrorCode() : static_cast<int>(result);
  std::string text;
  Utf16ToUtf8(ErrorText(code), &text);
  *error = "Could not open the address in the browser (" + std::to_string(result) + "): " + text;
  SetLastErrorCode(code);
  return false;
}

}  // namespace platform
