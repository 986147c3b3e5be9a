// The progress window shows the texts of the chosen language as the string table holds them,
// letters outside ASCII included (they cross into the Win32 controls as UTF-16).
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/progress_window.h"
#include "testing/window_capture_win32.h"
#include "ui/texts.h"

namespace {

// Window events that do nothing: no tick acts, the bar draws only its edge and the exit code is 2.
class SilentEvents : public platform::ProgressWindowEvents {
 public:
  void OnTick() override {}
  void OnWake() override {}
  void OnButton() override {}
  int BarFillWidth(int) override { return -1; }
  int32_t ExitCode() override { return 2; }
};

TEST(ProgressWindowTextsWin32Test, ShowsTheTextsOfEachLanguage) {
  struct Case {
    const char* language;
    std::u16string status;
    std::u16string skip;
    std::u16string play;
  } cases[] = {
      {"de", u"\u00DCberpr\u00FCfe Version", u"\u00DCberspringen", u"Spielen"},
      {"en", u"Checking Version", u"Skip", u"Play"},
      {"fr", u"Comparaison de versions", u"Interrompre", u"Jouer"},
      {"rm", u"Cumparegliar versiun", u"Interrumper", u"Giugar"},
  };
  // The class is registered once, before the windows of all cases are created.
  ASSERT_TRUE(platform::RegisterProgressWindowClass());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Texts are reset before each load, so a case cannot inherit slots from the one before.
    ResetTexts();
    std::optional<String> language = String(c.language);
    ASSERT_TRUE(LoadTextsFor(&language));
    SilentEvents events;
    // The window is created hidden, with the status and button texts taken straight from the slots
    // the load filled.
    ASSERT_TRUE(platform::CreateProgressWindow(u"Orvelane Vantric Updater",
                                               texts[TEXT_CHECKING_VERSION], texts[TEXT_SKIP],
                                               /*visible=*/false, &events));
    std::vector<HWND> children =
        testing_support::ChildWindows(static_cast<HWND>(platform::ProgressWindowNativeHandle()));
    // The test reads the status label from the first child and the button from the third.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(testing_support::WindowText(children[0]), c.status);
    EXPECT_EQ(testing_support::WindowText(children[2]), c.skip);
    // The label keeps the line feed and the number after it unchanged.
    platform::SetStatusText(std::u16string(texts[TEXT_CHECKING_VERSION]) + u"\n3");
    platform::SetButtonText(texts[TEXT_PLAY]);
    EXPECT_EQ(testing_support::WindowText(children[0]), c.status + u"\n3");
    EXPECT_EQ(testing_support::WindowText(children[2]), c.play);
    // Each case closes its window before the next one is created.
    platform::CloseProgressWindow();
  }
  ResetTexts();
  // The destroyed windows' quit messages must not reach a later test's loop.
  MSG message;
  // Any messages left are removed without being dispatched.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace
