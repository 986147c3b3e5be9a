#ifndef UPDATER_TESTING_WINDOW_CAPTURE_WIN32_H_
#define UPDATER_TESTING_WINDOW_CAPTURE_WIN32_H_

// Reading the progress window back as a program outside it sees it: its client area's pixels,
// its child controls, and the filled width of its progress bar. Windows only; used by the window's
// tests and by the window probe.

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The client area of a window as 0x00RRGGBB words, top-down.
struct WindowCapture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  size_t ColourCount() const {
    std::set<uint32_t> colours;
    for (uint32_t p : pixels) colours.insert(p & 0xFFFFFF);
    return colours.size();
  }
};

// A GDI colour (0x00BBGGRR) as a capture holds it.
inline uint32_t CaptureColour(COLORREF colour) {
  return (uint32_t{GetRValue(colour)} << 16) | (uint32_t{GetGValue(colour)} << 8) |
         GetBValue(colour);
}

enum class CaptureSource {
  // The window draws its client area into our bitmap (PrintWindow, WM_PRINTCLIENT): the result
  // does not depend on what overlaps it, but the window must belong to this process under Wine,
  // and the child controls are not part of it.
  kPrintWindow,
  // The pixels on the screen inside the window's client area: works for another process's
  // window, children included, as long as nothing covers it.
  kScreen,
};

// The client area of `window` into `capture`. False when nothing could be read.
inline bool CaptureClient(HWND window, WindowCapture* capture,
                          CaptureSource source = CaptureSource::kPrintWindow) {
  RECT client;
  if (!GetClientRect(window, &client)) return false;
  capture->width = client.right;
  capture->height = client.bottom;
  if (capture->width <= 0 || capture->height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = capture->width;
  info.bmiHeader.biHeight = -capture->height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (source == CaptureSource::kPrintWindow) {
      ok = PrintWindow(window, memory, PW_CLIENTONLY) != 0;
    } else {
      POINT origin = {0, 0};
      ClientToScreen(window, &origin);
      ok = BitBlt(memory, 0, 0, capture->width, capture->height, screen, origin.x, origin.y,
                  SRCCOPY) != 0;
    }
    GdiFlush();
    const auto* words = static_cast<const uint32_t*>(bits);
    capture->pixels.assign(words, words + static_cast<size_t>(capture->width) * capture->height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The progress bar's inside in client coordinates, from the window's layout rule (m = cw / 32)
// and the two-pixel sunken edge.
inline RECT BarInside(int client_width, int client_height) {
  int m = client_width / 32;
  RECT bar = {m, client_height / 2 - 2 * m, client_width - m, client_height / 2 + m};
  InflateRect(&bar, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
  return bar;
}

// The filled width of the bar: the grey-text pixels from the inside's left end along its middle
// row, up to the first other colour.
inline int MeasureBarFill(const WindowCapture& capture) {
  RECT inside = BarInside(capture.width, capture.height);
  uint32_t grey = CaptureColour(GetSysColor(COLOR_GRAYTEXT));
  int y = (inside.top + inside.bottom) / 2;
  if (y < 0 || y >= capture.height) return 0;
  int x = inside.left;
  while (x < inside.right && x < capture.width && capture.At(x, y) == grey) ++x;
  return x - inside.left;
}

// The window's child controls in creation order.
inline std::vector<HWND> ChildWindows(HWND window) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

// A window's text, asked through its message (works for another process's controls too).
inline std::u16string WindowText(HWND window) {
  wchar_t buffer[512] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      2000, &copied);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), copied);
}

inline std::string ClassNameOf(HWND window) {
  char name[256] = {};
  int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, length > 0 ? length : 0);
}

}  // namespace testing_support

#endif  // UPDATER_TESTING_WINDOW_CAPTURE_WIN32_H_
