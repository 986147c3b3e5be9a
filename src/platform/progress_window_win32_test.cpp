// The real Win32 progress window, created with a fake owner: its class and layout, the events it
// reports from inside its message loop, and the bar as it is painted.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/progress_window.h"
#include "testing/png_writer.h"
#include "testing/window_capture_win32.h"

namespace {

using testing_support::CaptureClient;
using testing_support::ChildWindows;
using testing_support::ClassNameOf;
using testing_support::WindowCapture;
using testing_support::WindowText;

class FakeEvents : public platform::ProgressWindowEvents {
 public:
  // Safety net: a loop that never ends fails the test after about ten seconds instead of hanging.
  static constexpr int kTickLimit = 100;

  void OnTick() override {
    ++ticks;
    if (ticks > kTickLimit) {
      timed_out = true;
      platform::CloseProgressWindow();
      return;
    }
    if (on_tick) on_tick();
  }
  void OnWake() override {
    ++wakes;
    if (on_wake) on_wake();
  }
  void OnButton() override {
    ++buttons;
    if (on_button) on_button();
  }
  int BarFillWidth(int inner_width) override {
    last_inner_width = inner_width;
    return fill ? fill(inner_width) : -1;
  }
  int32_t ExitCode() override { return exit_code; }

  int ticks = 0;
  int wakes = 0;
  int buttons = 0;
  int last_inner_width = -1;
  bool timed_out = false;
  int32_t exit_code = 2;
  std::function<void()> on_tick;
  std::function<void()> on_wake;
  std::function<void()> on_button;
  std::function<int(int)> fill;
};

const std::u16string kTitle = u"Orvelane Vantric Updater";

class ProgressWindowWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::RegisterProgressWindowClass()); }
  void TearDown() override {
    platform::CloseProgressWindow();
    // A window destroyed outside the loop leaves its quit message queued; the next test's loop
    // must not read it.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Window() { return static_cast<HWND>(platform::ProgressWindowNativeHandle()); }
  // Hidden windows are enough where nothing is looked at: showing one costs Wine a round trip
  // to the display of about two seconds.
  bool Create(bool visible = true) {
    return platform::CreateProgressWindow(kTitle, u"checking version...", u"skip", visible,
                                          &events_);
  }
  FakeEvents events_;
};

std::u16string Text(HWND window) { return WindowText(window); }

RECT RectInParent(HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void ExpectRect(const RECT& got, int x, int y, int width, int height, const char* what) {
  EXPECT_EQ(got.left, x) << what;
  EXPECT_EQ(got.top, y) << what;
  EXPECT_EQ(got.right - got.left, width) << what;
  EXPECT_EQ(got.bottom - got.top, height) << what;
}

TEST_F(ProgressWindowWin32Test, HasItsClassPlaceAndControlsAsLaidOut) {
  ASSERT_TRUE(Create());
  HWND window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowW(L"OrvelaneVantricUpdaterClass", nullptr), window);
  EXPECT_EQ(ClassNameOf(window), "OrvelaneVantricUpdaterClass");
  EXPECT_EQ(Text(window), kTitle);
  EXPECT_TRUE(IsWindowVisible(window));

  // The class.
  EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_MENU + 1));
  EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR)),
            LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0u) << "icon resource 132";
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(132)), nullptr);

  // A fixed frame with a minimize box only, 320 × 160, centred in the work area's size.
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CHILD), 0);
  RECT outer;
  GetWindowRect(window, &outer);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  LONG work_width = work.right - work.left;
  if (2 * (work.bottom - work.top) < work_width) work_width /= 2;
  ExpectRect(outer, (work_width - 320) / 2, (work.bottom - work.top - 160) / 2, 320, 160, "window");

  RECT client;
  GetClientRect(window, &client);
  const int cw = client.right;
  const int ch = client.bottom;
  const int m = cw / 32;
  ASSERT_GT(m, 0);
  std::vector<HWND> children = ChildWindows(window);
  ASSERT_EQ(children.size(), 3u);
  struct Expected {
    const char* class_name;
    std::u16string text;
    int x, y, width, height;
  } expected[] = {
      {"Static", u"checking version...", m, m, cw - 2 * m, ch / 2 - 3 * m},
      {"Static", u"", m, ch - 4 * m, (cw - m) / 2 - m, 3 * m},
      {"Button", u"skip", (cw + m) / 2, ch - 4 * m, (cw - m) / 2 - m, 3 * m},
  };
  for (size_t i = 0; i < children.size(); ++i) {
    HWND child = children[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, ClassNameOf(child).c_str(), -1,
                             expected[i].class_name, -1),
              CSTR_EQUAL)
        << ClassNameOf(child);
    EXPECT_EQ(Text(child), expected[i].text);
    ExpectRect(RectInParent(child), expected[i].x, expected[i].y, expected[i].width,
               expected[i].height, expected[i].class_name);
    LONG_PTR child_style = GetWindowLongPtrW(child, GWL_STYLE);
    EXPECT_EQ(child_style & (WS_CHILD | WS_VISIBLE | WS_TABSTOP),
              WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW face = {};
    ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
    EXPECT_EQ(std::wstring(face.lfFaceName), L"Arial");
    EXPECT_EQ(face.lfHeight, 15);
    EXPECT_EQ(face.lfWeight, 400);
    EXPECT_EQ(face.lfCharSet, DEFAULT_CHARSET);
  }
  EXPECT_EQ(GetDlgCtrlID(children[2]), 0) << "the button is control 0";
  EXPECT_EQ(GetWindowLongPtrW(children[2], GWL_STYLE) & BS_CENTER, BS_CENTER);

  // The texts can be changed afterwards.
  platform::SetStatusText(u"state");
  platform::SetInfoText(u"remain 1:05");
  platform::SetButtonText(u"play");
  EXPECT_EQ(Text(children[0]), u"state");
  EXPECT_EQ(Text(children[1]), u"remain 1:05");
  EXPECT_EQ(Text(children[2]), u"play");

  // One window per process.
  EXPECT_FALSE(Create());
  platform::CloseProgressWindow();
  EXPECT_EQ(platform::ProgressWindowNativeHandle(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  platform::CloseProgressWindow();  // nothing left to close
}

TEST_F(ProgressWindowWin32Test, CheckModeWindowIsHidden) {
  ASSERT_TRUE(Create(/*visible=*/false));
  EXPECT_FALSE(IsWindowVisible(Window()));
}

TEST_F(ProgressWindowWin32Test, WithoutAWindowTheLoopReturnsTwoAndWakesDoNothing) {
  platform::WakeProgressWindow();
  EXPECT_EQ(platform::RunProgressLoop(), 2);
  EXPECT_EQ(events_.wakes, 0);
}

// The timer ticks, the button reaches the owner for ids 0 and 1 only, and closing from inside the
// loop ends it with the owner's exit code.
TEST_F(ProgressWindowWin32Test, TicksAndButtonEndTheLoopWithTheOwnersCode) {
  struct Case {
    WORD id;
    bool is_button;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("command id " + std::to_string(c.id));
    events_ = FakeEvents();
    events_.exit_code = 7;
    events_.on_tick = [&] {
      if (events_.ticks == 2) {
        SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
      } else if (events_.ticks == 3) {
        platform::CloseProgressWindow();
      }
    };
    events_.on_button = [] {
      platform::StopTickTimer();
      platform::CloseProgressWindow();
    };
    ASSERT_TRUE(Create(/*visible=*/false));
    EXPECT_EQ(platform::RunProgressLoop(), 7);
    EXPECT_FALSE(events_.timed_out);
    EXPECT_EQ(events_.buttons, c.is_button ? 1 : 0);
    // The button closes during the second tick; otherwise the third tick closes.
    EXPECT_EQ(events_.ticks, c.is_button ? 2 : 3);
    EXPECT_EQ(platform::ProgressWindowNativeHandle(), nullptr);
  }
}

// The close box is not the button: the window goes, the loop ends with the current code, and the
// owner hears nothing but the code request.
TEST_F(ProgressWindowWin32Test, CloseBoxEndsTheLoopWithoutButton) {
  events_.exit_code = 4;
  events_.on_tick = [&] { SendMessageW(Window(), WM_CLOSE, 0, 0); };
  ASSERT_TRUE(Create(/*visible=*/false));
  EXPECT_EQ(platform::RunProgressLoop(), 4);
  EXPECT_EQ(events_.ticks, 1);
  EXPECT_EQ(events_.buttons, 0);
  EXPECT_EQ(platform::ProgressWindowNativeHandle(), nullptr);
  platform::WakeProgressWindow();  // no window: nothing to wake
}

TEST_F(ProgressWindowWin32Test, ClickingTheRealButtonReachesTheOwner) {
  events_.exit_code = 0;
  events_.on_tick = [&] { SendMessageW(ChildWindows(Window())[2], BM_CLICK, 0, 0); };
  events_.on_button = [] { platform::CloseProgressWindow(); };
  ASSERT_TRUE(Create(/*visible=*/false));
  EXPECT_EQ(platform::RunProgressLoop(), 0);
  EXPECT_EQ(events_.buttons, 1);
  EXPECT_FALSE(events_.timed_out);
}

// A burst of wakes from another thread while the owner is busy becomes one OnWake.
TEST_F(ProgressWindowWin32Test, WakesFromAnotherThreadAreCoalesced) {
  events_.exit_code = 5;
  events_.on_tick = [&] {
    if (events_.ticks == 1) {
      std::thread worker([] {
        for (int i = 0; i < 100; ++i) platform::WakeProgressWindow();
      });
      worker.join();
    } else if (events_.wakes > 0) {
      platform::CloseProgressWindow();
    }
  };
  ASSERT_TRUE(Create(/*visible=*/false));
  EXPECT_EQ(platform::RunProgressLoop(), 5);
  EXPECT_FALSE(events_.timed_out);
  EXPECT_EQ(events_.wakes, 1);
}

// A wake asked for while the owner handles one is delivered too.
TEST_F(ProgressWindowWin32Test, WakeDuringOnWakeIsNotLost) {
  events_.on_tick = [&] {
    if (events_.ticks == 1) std::thread([] { platform::WakeProgressWindow(); }).join();
  };
  events_.on_wake = [&] {
    if (events_.wakes == 1) {
      std::thread([] { platform::WakeProgressWindow(); }).join();
    } else {
      platform::CloseProgressWindow();
    }
  };
  ASSERT_TRUE(Create(/*visible=*/false));
  EXPECT_EQ(platform::RunProgressLoop(), 2);
  EXPECT_FALSE(events_.timed_out);
  EXPECT_EQ(events_.wakes, 2);
}

// The bar as painted: its inside is filled with the grey-text colour for exactly the width the
// owner returns (never past the inside), and nothing for a negative width.
TEST_F(ProgressWindowWin32Test, PaintsTheBarFillTheOwnerAsksFor) {
  ASSERT_TRUE(Create());
  HWND window = Window();
  RECT client;
  GetClientRect(window, &client);
  RECT inside = testing_support::BarInside(client.right, client.bottom);
  const int inner = inside.right - inside.left;
  const uint32_t grey = testing_support::CaptureColour(GetSysColor(COLOR_GRAYTEXT));
  ASSERT_NE(grey, testing_support::CaptureColour(GetSysColor(COLOR_MENU)));

  struct Case {
    int fill;
    int expected;
  } cases[] = {{-1, 0}, {0, 0}, {inner / 2, inner / 2}, {inner, inner}, {inner + 50, inner}};
  for (const Case& c : cases) {
    SCOPED_TRACE("fill " + std::to_string(c.fill));
    events_.fill = [&](int) { return c.fill; };
    platform::InvalidateBar();
    UpdateWindow(window);
    EXPECT_EQ(events_.last_inner_width, inner);
    WindowCapture capture;
    ASSERT_TRUE(CaptureClient(window, &capture));
    EXPECT_EQ(testing_support::MeasureBarFill(capture), c.expected);
    int y = (inside.top + inside.bottom) / 2;
    // The sunken edge's shadow may have the grey-text colour; from the inside on, only the fill.
    int grey_pixels = 0;
    for (int x = inside.left; x < capture.width; ++x) grey_pixels += capture.At(x, y) == grey;
    EXPECT_EQ(grey_pixels, c.expected) << "grey outside the bar's fill";
  }

  // Half filled: the left half grey, the right half not; kept as a picture beside the build.
  events_.fill = [](int width) { return width / 2; };
  platform::InvalidateBar();
  UpdateWindow(window);
  WindowCapture capture;
  ASSERT_TRUE(CaptureClient(window, &capture));
  int y = (inside.top + inside.bottom) / 2;
  EXPECT_EQ(capture.At(inside.left, y), grey);
  EXPECT_EQ(capture.At(inside.left + inner / 2 - 1, y), grey);
  EXPECT_NE(capture.At(inside.left + inner / 2, y), grey);
  EXPECT_NE(capture.At(inside.right - 1, y), grey);
  EXPECT_GT(capture.ColourCount(), 1u) << "blank capture";
  const std::string png = std::string(UPDATER_TEST_OUTPUT_DIR) + "/progress_window_half.png";
  EXPECT_TRUE(testing_support::WritePng(png, capture.width, capture.height, capture.pixels.data()))
      << png;
}

}  // namespace
