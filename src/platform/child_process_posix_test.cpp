// What a POSIX child with pipes receives: its arguments as the quote-aware split gives them, its
// program found as Windows would find it, and no descriptor but its pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/child_process.h"
#include "platform/files.h"
#include "testing/pipe_child.h"
#include "testing/temp_folder.h"

namespace {

using platform::ChildProcess;
using testing_support::OutputUntilExit;
using testing_support::PipeChildCommand;

TEST(ChildProcessPosixTest, ArgumentsAreSplitLikeTheOptionsNotByAShell) {
  struct Case {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"args plain", "[plain]\n"},
      {"args \"with blank\"  \ttabbed", "[with blank]\n[tabbed]\n"},
      {"args \"C:\\Program Files\\x\" -o \"\"", "[C:\\Program Files\\x]\n[-o]\n[]\n"},
      {"args say\"x\" $HOME;* 'a b'", "[say\"x\"]\n[$HOME;*]\n['a]\n[b']\n"},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(PipeChildCommand(c.arguments))) << c.arguments;
    int code = -1;
    EXPECT_EQ(OutputUntilExit(&child, &code), c.expected) << c.arguments;
    EXPECT_EQ(code, 0);
  }
}

TEST(ChildProcessPosixTest, BareProgramNameLooksInTheWorkingFolderFirstThenThePath) {
  testing_support::TempFolder dir;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string name = "pipe-child-" + std::to_string(::getpid());
  // Known to the working folder only, not to the search path.
  ASSERT_EQ(::symlink(std::string(self, static_cast<size_t>(n)).c_str(), (dir / name).c_str()), 0);
  std::string previous = platform::GetWorkingFolder();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ChildProcess local;
  bool started = local.Start(std::u16string(name.begin(), name.end()) + u" --pipe-child write 0 6");
  ASSERT_EQ(::chdir(previous.c_str()), 0);
  ASSERT_TRUE(started);
  int code = -1;
  OutputUntilExit(&local, &code);
  EXPECT_EQ(code, 6);

  ChildProcess on_path;
  ASSERT_TRUE(on_path.Start(u"false"));
  OutputUntilExit(&on_path, &code);
  EXPECT_EQ(code, 1);
}

TEST(ChildProcessPosixTest, ChildGetsItsPipesAndNothingElse) {
  testing_support::TempFolder dir;
  // As a library might open one: without close-on-exec.
  int raw = ::open((dir / "raw.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(raw, 0);
  ChildProcess first;  // its pipe ends must not reach the second child
  ASSERT_TRUE(first.Start(PipeChildCommand("hold")));
  ChildProcess child;
  bool started = child.Start(PipeChildCommand("fds"));
  ::close(raw);
  ASSERT_TRUE(started);
  int code = -1;
  std::string report = OutputUntilExit(&child, &code);
  EXPECT_EQ(code, 0);
  // Standard input is one pipe, standard output and error share the other.
  const std::string in = report.substr(0, report.find('\n'));
  ASSERT_EQ(in.rfind("0 pipe:", 0), 0u) << report;
  const size_t out_at = report.find("\n1 pipe:");
  ASSERT_NE(out_at, std::string::npos) << report;
  const std::string out = report.substr(out_at + 3, report.find('\n', out_at + 1) - out_at - 3);
  EXPECT_NE(out, in.substr(2));
  EXPECT_NE(report.find("\n2 " + out + "\n"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
}

}  // namespace
