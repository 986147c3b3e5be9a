#include <windows.h>

#include <atomic>

#include "platform/progress_window.h"

namespace platform {

namespace {

constexpr wchar_t kClassName[] = L"OrvelaneVantricUpdaterClass";
constexpr int kWidth = 320;
constexpr int kHeight = 160;
constexpr UINT_PTR kTickTimer = 2;
constexpr UINT kTickMilliseconds = 100;
constexpr WORD kIconResource = 132;
// Posted by WakeProgressWindow; private to this window class.
constexpr UINT kWakeMessage = WM_APP + 1;

// The one window of the process. Main thread only, except the two atomics that
// WakeProgressWindow reads from any thread.
struct WindowState {
  HWND window = nullptr;
  HINSTANCE module = nullptr;
  HFONT font = nullptr;
  HWND status_label = nullptr;
  HWND info_label = nullptr;
  HWND action_button = nullptr;
  RECT bar = {0, 0, 0, 0};
  ProgressWindowEvents* events = nullptr;
};

WindowState state;
std::atomic<HWND> wake_target{nullptr};
// True from a posted wake until the loop has taken it: a burst of wakes from a worker costs one
// message, not one per call.
std::atomic<bool> wake_posted{false};

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Draws the sunken bar and its fill into `dc`; used by painting and by WM_PRINTCLIENT, so that a
// capture of the window (PrintWindow) shows the bar as the screen does.
void DrawBar(HDC dc) {
  RECT rect = state.bar;
  DrawEdge(dc, &rect, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (state.events == nullptr) return;
  int inner = rect.right - rect.left;
  int fill = state.events->BarFillWidth(inner);
  if (fill < 0) return;
  // A fill past the inside would paint over the edge.
  if (fill > inner) fill = inner;
  rect.right = rect.left + fill;
  FillRect(dc, &rect, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_GRAYTEXT + 1)));
}

void ForgetWindow() {
  wake_target.store(nullptr);
  if (state.font != nullptr) DeleteObject(state.font);
  HINSTANCE module = state.module;
  state = WindowState();
  state.module = module;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc != nullptr) DrawBar(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      DrawBar(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(state.events != nullptr ? state.events->ExitCode() : 2);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == 0 || LOWORD(wparam) == 1) {
        if (state.events != nullptr) state.events->OnButton();
        return 0;
      }
      break;
    case WM_TIMER:
      if (wparam == kTickTimer && state.events != nullptr) state.events->OnTick();
      return 0;
    case kWakeMessage:
      // Cleared first: a wake asked for while the owner handles this one is not lost.
      wake_posted.store(false);
      if (state.events != nullptr) state.events->OnWake();
      return 0;
    case WM_NCDESTROY:
      // Last message of the window, whoever destroyed it (the close box included); the children
      // are gone by now, so their font can go too.
      if (window == state.window) ForgetWindow();
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND CreateControl(const wchar_t* class_name, const std::u16string& text, DWORD style, int x, int y,
                   int width, int height, int id) {
  HWND control = CreateWindowExW(
      0, class_name, Wide(text), WS_CHILD | WS_VISIBLE | style, x, y, width, height, state.window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), state.module, nullptr);
  if (control != nullptr) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  }
  return control;
}

}  // namespace

bool RegisterProgressWindowClass() {
  state.module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = state.module;
  window_class.hIcon = LoadIconW(state.module, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
  window_class.lpszClassName = kClassName;
  if (RegisterClassW(&window_class) != 0) return true;
  // Registered before by this module: the class is there, which is all the caller needs.
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool CreateProgressWindow(const std::u16string& title, const std::u16string& status_text,
                          const std::u16string& button_text, bool visible,
                          ProgressWindowEvents* events) {
  if (state.window != nullptr) return false;
  state.module = GetModuleHandleW(nullptr);

  // Centred in the work area's size (its origin is not added); on a work area more than twice as
  // wide as high (two screens side by side) only its left half counts.
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  RECT work;
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    LONG w = work.right - work.left;
    LONG h = work.bottom - work.top;
    if (2 * h < w) work.right = work.left + w / 2;
    x = (work.right - work.left - kWidth) / 2;
    y = (work.bottom - work.top - kHeight) / 2;
  }

  // The events must be in place before creation: creation itself sends messages.
  state.events = events;
  HWND window =
      CreateWindowExW(0, kClassName, Wide(title), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                      kWidth, kHeight, nullptr, nullptr, state.module, nullptr);
  if (window == nullptr) {
    state.events = nullptr;
    return false;
  }
  state.window = window;

  state.font = CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
  RECT client;
  GetClientRect(window, &client);
  const int cw = client.right - client.left;
  const int ch = client.bottom - client.top;
  const int m = cw / 32;
  state.status_label =
      CreateControl(L"STATIC", status_text, WS_TABSTOP, m, m, cw - 2 * m, ch / 2 - 3 * m, 0);
  state.info_label =
      CreateControl(L"STATIC", u"", WS_TABSTOP, m, ch - 4 * m, (cw - m) / 2 - m, 3 * m, 0);
  state.action_button = CreateControl(L"BUTTON", button_text, WS_TABSTOP | BS_CENTER, (cw + m) / 2,
                                      ch - 4 * m, (cw - m) / 2 - m, 3 * m, 0);
  state.bar = {m, ch / 2 - 2 * m, cw - m, ch / 2 + m};

  wake_posted.store(false);
  wake_target.store(window);
  ShowWindow(window, visible ? SW_SHOWNORMAL : SW_HIDE);
  UpdateWindow(window);
  SetTimer(window, kTickTimer, kTickMilliseconds, nullptr);
  return true;
}

void SetStatusText(const std::u16string& text) {
  if (state.status_label != nullptr) SetWindowTextW(state.status_label, Wide(text));
}

void SetInfoText(const std::u16string& text) {
  if (state.info_label != nullptr) SetWindowTextW(state.info_label, Wide(text));
}

void SetButtonText(const std::u16string& text) {
  if (state.action_button != nullptr) SetWindowTextW(state.action_button, Wide(text));
}

void InvalidateBar() {
  if (state.window != nullptr) InvalidateRect(state.window, &state.bar, TRUE);
}

void StopTickTimer() {
  if (state.window != nullptr) KillTimer(state.window, kTickTimer);
}

void CloseProgressWindow() {
  if (state.window == nullptr) return;
  HWND window = state.window;
  DestroyWindow(window);
  // WM_NCDESTROY has forgotten it; a window destroyed from outside the process would not have.
  if (state.window == window) ForgetWindow();
}

int32_t RunProgressLoop() {
  if (state.window == nullptr) return 2;
  MSG message;
  for (;;) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int32_t>(message.wParam);
    if (got == -1) return 2;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void* ProgressWindowNativeHandle() { return state.window; }

void WakeProgressWindow() {
  HWND target = wake_target.load();
  if (target == nullptr) return;
  if (wake_posted.exchange(true)) return;
  if (!PostMessageW(target, kWakeMessage, 0, 0)) wake_posted.store(false);
}

}  // namespace platform
