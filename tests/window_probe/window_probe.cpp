// window_probe: looks at the progress window of a running updater.exe from outside, as a player
// would see it, for end-to-end checks under Wine.
//
//   window_probe [--wait SECONDS] [--png PATH] [--click | --command]
//   window_probe --dismiss-until PATH
//
// Waits (default 20 s) for a top-level window of class "OrvelaneVantricUpdaterClass", then prints
// one line each (UTF-8, a line break inside a text shown as "\n"):
//   title: <window title>
//   class: <window class>
//   status: <status label>
//   info: <info label>
//   button: <button text>
//   bar: <filled pixels>/<inside width>
// --png writes the captured client area as a PNG. --click presses the button (BM_CLICK);
// --command sends the window the button's command (WM_COMMAND, control id 0) directly.
// --dismiss-until answers the updater's message boxes (dialogs titled "Orvelane Vantric
// Updater") until the file PATH exists, as a player pressing OK: each box's text is printed as
// "message: <text>" before it is closed. It also ends when PATH's folder is gone.
// Exit codes: 0 shown, 1 no window within the wait, 2 bad arguments, 3 the picture could not be
// taken or written.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "testing/png_writer.h"
#include "testing/window_capture_win32.h"

namespace {

std::string Printable(const std::u16string& text) {
  std::string out;
  if (!text.empty()) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), &utf8[0], size, nullptr,
                        nullptr);
    for (char c : utf8) {
      if (c == '\n') {
        out += "\\n";
      } else if (c != '\r') {
        out += c;
      }
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: window_probe [--wait SECONDS] [--png PATH] [--click | --command]\n"
               "       window_probe --dismiss-until PATH\n");
  return 2;
}

BOOL CALLBACK CollectMessageBox(HWND window, LPARAM boxes) {
  wchar_t class_name[16] = {};
  GetClassNameW(window, class_name, 16);
  if (std::wcscmp(class_name, L"#32770") == 0 && IsWindowVisible(window) &&
      Printable(testing_support::WindowText(window)) == "Orvelane Vantric Updater") {
    reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
  }
  return TRUE;
}

int DismissUntil(const std::string& path) {
  // A script that ends without creating PATH removes its folder: the probe ends with it.
  const std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
  auto exists = [](const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  while (!exists(path) && (folder.empty() || exists(folder))) {
    std::vector<HWND> boxes;
    EnumWindows(CollectMessageBox, reinterpret_cast<LPARAM>(&boxes));
    for (HWND box : boxes) {
      // The box's text is its static control, which message boxes give the id 0xFFFF.
      HWND text = GetDlgItem(box, 0xFFFF);
      std::printf("message: %s\n",
                  text ? Printable(testing_support::WindowText(text)).c_str() : "(no text)");
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    Sleep(boxes.empty() ? 100 : 500);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double wait_seconds = 20;
  std::string png;
  bool click = false;
  bool command = false;
  if (argc == 3 && std::strcmp(argv[1], "--dismiss-until") == 0) return DismissUntil(argv[2]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      wait_seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else if (std::strcmp(argv[i], "--click") == 0) {
      click = true;
    } else if (std::strcmp(argv[i], "--command") == 0) {
      command = true;
    } else {
      return Usage();
    }
  }
  if (click && command) return Usage();

  HWND window = nullptr;
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_seconds * 1000);
  for (;;) {
    window = FindWindowW(L"OrvelaneVantricUpdaterClass", nullptr);
    if (window != nullptr || GetTickCount64() >= deadline) break;
    Sleep(100);
  }
  if (window == nullptr) {
    std::fprintf(stderr, "window_probe: no progress window within %g s\n", wait_seconds);
    return 1;
  }
  // A window found during its creation may not have its controls yet.
  for (int i = 0; i < 20 && testing_support::ChildWindows(window).size() < 3; ++i) Sleep(50);

  std::printf("title: %s\n", Printable(testing_support::WindowText(window)).c_str());
  // Printed so that a check reads the class from the window itself, not from this search.
  wchar_t class_name[256] = {};
  int class_length = std::max(GetClassNameW(window, class_name, 256), 0);
  std::u16string class_text(reinterpret_cast<const char16_t*>(class_name), class_length);
  std::printf("class: %s\n", Printable(class_text).c_str());
  std::vector<HWND> children = testing_support::ChildWindows(window);
  const char* names[] = {"status", "info", "button"};
  for (size_t i = 0; i < 3; ++i) {
    std::string text = i < children.size() ? Printable(testing_support::WindowText(children[i]))
                                           : std::string("(missing)");
    std::printf("%s: %s\n", names[i], text.c_str());
  }

  testing_support::WindowCapture capture;
  bool captured =
      testing_support::CaptureClient(window, &capture, testing_support::CaptureSource::kScreen);
  int exit_code = 0;
  if (captured) {
    RECT inside = testing_support::BarInside(capture.width, capture.height);
    std::printf("bar: %d/%ld\n", testing_support::MeasureBarFill(capture),
                static_cast<long>(inside.right - inside.left));
  } else {
    std::printf("bar: (no capture)\n");
    exit_code = 3;
  }
  std::fflush(stdout);
  if (!png.empty()) {
    if (!captured ||
        !testing_support::WritePng(png, capture.width, capture.height, capture.pixels.data())) {
      std::fprintf(stderr, "window_probe: cannot write %s\n", png.c_str());
      exit_code = 3;
    }
  }

  if (click && children.size() >= 3) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(children[2], BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  } else if (command) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(children.size() >= 3 ? children[2] : nullptr));
  }
  return exit_code;
}
