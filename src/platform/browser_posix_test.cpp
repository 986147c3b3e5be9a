#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/files.h"
#include "testing/browser_capture.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::BrowserCapture;
using testing_support::TempFolder;

// Keeps one environment variable as it was.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// The browser starts on its own: standard input from /dev/null, no descriptor of this process
// beyond the standard ones, no shell between (the script's own $$ is the started process), and
// nothing left for this process to reap.
TEST(BrowserPosixTest, BrowserRunsDetachedWithNothingInherited) {
  TempFolder folder;
  const std::string report = platform::GetWorkingFolder() + "/" + folder.path() + "/process.txt";
  BrowserCapture capture(folder.path(), "readlink /proc/$$/fd/0 > '" + report + ".tmp'\n" +
                                            "ls /proc/$$/fd | sort -n | tr '\\n' ' ' >> '" +
                                            report + ".tmp'\nmv '" + report + ".tmp' '" + report +
                                            "'\n");
  ASSERT_TRUE(capture.ok());
  // Deliberately inheritable: the browser must not get it all the same.
  int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);
  ASSERT_GE(leaked, 40);
  std::string error;
  bool opened = platform::OpenInBrowser("http://example.com/$(touch x)`id`;|*", &error);
  ::close(leaked);
  ASSERT_TRUE(opened) << error;
  std::vector<std::string> lines;
  ASSERT_TRUE(capture.WaitForLines(1, &lines));
  EXPECT_EQ(lines[0], "http://example.com/$(touch x)`id`;|*");
  std::string process;
  for (int i = 0; i < 1000 && !platform::ReadWholeFile(folder / "process.txt", &process); ++i) {
    platform::SleepMs(20);
  }
  // The shell running the script holds the script itself open on a descriptor of its own.
  EXPECT_EQ(process.substr(0, process.find('\n')), "/dev/null");
  const std::string descriptors = process.substr(process.find('\n') + 1);
  EXPECT_EQ(descriptors.compare(0, 6, "0 1 2 "), 0) << descriptors;
  EXPECT_EQ(descriptors.find(" 40 "), std::string::npos) << descriptors;
  EXPECT_FALSE(platform::FileExists("x"));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// BROWSER names one program: the first of ':'-separated entries; empty or unset means xdg-open,
// looked up along PATH like a child process's program.
TEST(BrowserPosixTest, ProgramComesFromBrowserOrXdgOpen) {
  SavedVariable path("PATH");
  TempFolder folder;
  BrowserCapture capture(folder.path());
  ASSERT_TRUE(capture.ok());
  const std::string absolute = platform::GetWorkingFolder() + "/" + folder.path();
  ASSERT_TRUE(platform::CopyFileTo(capture.script(), folder / "xdg-open"));
  ASSERT_EQ(::chmod((folder / "xdg-open").c_str(), 0755), 0);
  std::vector<std::string> lines;
  struct Case {
    std::optional<std::string> browser;
    const char* url;
  } cases[] = {{capture.script() + ":/no/such/browser", "http://first.example/"},
               {std::string(), "http://empty.example/"},
               {std::nullopt, "http://unset.example/"}};
  setenv("PATH", ("/no/such/folder:" + absolute).c_str(), 1);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].browser) {
      setenv("BROWSER", cases[i].browser->c_str(), 1);
    } else {
      unsetenv("BROWSER");
    }
    std::string error;
    ASSERT_TRUE(platform::OpenInBrowser(cases[i].url, &error)) << cases[i].url << ": " << error;
    ASSERT_TRUE(capture.WaitForLines(i + 1, &lines)) << cases[i].url;
    EXPECT_EQ(lines[i], cases[i].url);
  }
}

// A browser that cannot be started is a failure with the system's text, found before the start
// (no such program) or reported back by the started process (not executable).
TEST(BrowserPosixTest, BrowserThatCannotStartFailsWithTheSystemText) {
  SavedVariable browser("BROWSER");
  TempFolder folder;
  ASSERT_TRUE(platform::WriteWholeFile(folder / "plain.txt", "#!/bin/sh\n"));
  const std::string plain = platform::GetWorkingFolder() + "/" + folder.path() + "/plain.txt";
  struct Case {
    std::string browser;
    int error;
  } cases[] = {{"/no/such/browser", ENOENT}, {"no-such-browser-anywhere", ENOENT}, {plain, EACCES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    setenv("BROWSER", c.browser.c_str(), 1);
    std::string error;
    EXPECT_FALSE(platform::OpenInBrowser("http://example.com/", &error));
    EXPECT_NE(error.find(strerror(c.error)), std::string::npos) << error;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
