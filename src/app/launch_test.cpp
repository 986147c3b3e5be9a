#include "app/launch.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_options.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "ui/show_error.h"

namespace {

std::u16string shownTitle;
std::u16string shownText;
void RecordBox(void*, const std::u16string& title, const std::u16string& text) {
  shownTitle = title;
  shownText = text;
}

// The updater itself is the child: started with a working folder and incomplete options it
// writes "updater.log" there and ends. Under Wine the build path is a Unix path, which the
// Windows side reaches through drive Z:.
String UpdaterProgram() {
  std::string path = UPDATER_EXE_PATH;
  if (platform::FolderExists("Z:\\") && !path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return String(("\"" + path + "\"").c_str());
}

TEST(StartProgrammTest, PlainStartRunsTheProgramWithItsArguments) {
  testing_support::TempFolder dir;
  std::string folder = platform::GetWorkingFolder() + "/" + dir.path();
  String arguments((" -wdir \"" + folder + "\" -check 1").c_str());
  ASSERT_EQ(startProgramm(UpdaterProgram(), arguments, false), START_OK);
  bool written = false;
  for (int i = 0; i < 300 && !written; ++i) {
    std::string log;
    written =
        platform::ReadWholeFile(dir / "updater.log", &log) && log.find("init") != std::string::npos;
    if (!written) platform::SleepMs(50);
  }
  EXPECT_TRUE(written) << "the child did not write its log into " << folder;
  platform::SleepMs(500);  // let the child finish with its files before the folder goes
}

TEST(StartProgrammTest, FailuresAndNoProgram) {
  EXPECT_EQ(startProgramm("", " -x 1", false), START_NO_PROGRAM);

  showErrorHooks.message_box = RecordBox;
  windowMode = true;
  shownText.clear();
  EXPECT_EQ(startProgramm("no-such-program-4711.exe", " -a b", false), START_FAILED);
  showErrorHooks = ShowErrorHooks();
  EXPECT_EQ(shownTitle, u"Orvelane Vantric Updater");
  // The system's text, a line feed, then the program up to its first blank.
  size_t feed = shownText.find(u'\n');
  ASSERT_NE(feed, std::u16string::npos) << std::string(shownText.begin(), shownText.end());
  EXPECT_GT(feed, 0u);
  EXPECT_EQ(shownText.substr(feed + 1), u"no-such-program-4711.exe");
}

}  // namespace
