// What a Windows child with pipes receives: its pipes as standard handles, and not a handle that
// this process made inheritable by mistake.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/child_process.h"
#include "platform/errors.h"
#include "testing/pipe_child.h"
#include "testing/temp_folder.h"

namespace {

using platform::ChildProcess;
using testing_support::OutputUntilExit;
using testing_support::PipeChildCommand;

TEST(ChildProcessWin32Test, ChildGetsItsPipesButNoStrayInheritableHandle) {
  testing_support::TempFolder dir;
  const std::string path = dir / "held.bin";
  // Opened inheritable, as a careless library might.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ChildProcess child;
  bool started =
      child.Start(PipeChildCommand("handle " + std::to_string(reinterpret_cast<uintptr_t>(held)) +
                                   " " + testing_support::PipeChildFileIdentity(held)));
  CloseHandle(held);
  ASSERT_TRUE(started) << platform::LastErrorCode();
  int code = -1;
  std::string report = OutputUntilExit(&child, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(report, "not inherited\npipes\n");
}

}  // namespace
