// A child with pipes, driven for real: the test binary started again in the "--pipe-child" mode
// (pipe_child.h), which echoes, writes, holds still or exits as told.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/errors.h"
#include "testing/pipe_child.h"

namespace {

using platform::ChildProcess;
using testing_support::PipeChildCommand;

// Reads until `wanted` bytes came or the limit passed, peeking first as the watchdog does.
std::string ReadAtLeast(ChildProcess* child, size_t wanted, uint32_t limit_ms = 20000) {
  std::string got;
  uint32_t start = platform::TickCount();
  while (got.size() < wanted && platform::TickCount() - start < limit_ms) {
    size_t waiting = 0;
    EXPECT_TRUE(child->Available(&waiting));
    if (waiting == 0) {
      platform::SleepMs(5);
      continue;
    }
    std::string piece(waiting, '\0');
    size_t n = 0;
    EXPECT_TRUE(child->Read(&piece[0], piece.size(), &n));
    got.append(piece, 0, n);
  }
  return got;
}

// Polls the exit code until it is no longer kStillActive or the limit passed.
int WaitForExit(ChildProcess* child, uint32_t limit_ms = 20000) {
  int code = platform::kStillActive;
  uint32_t start = platform::TickCount();
  while (child->ExitCode(&code) && code == platform::kStillActive &&
         platform::TickCount() - start < limit_ms) {
    platform::SleepMs(10);
  }
  return code;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(ChildProcessTest, EchoRoundTripMoreThanAPipeHolds) {
  ChildProcess started;
  ASSERT_TRUE(started.Start(PipeChildCommand("echo"))) << platform::LastErrorCode();
  ChildProcess child = std::move(started);  // the object owns the pipes, not the variable
  EXPECT_FALSE(started.started());
  ASSERT_TRUE(child.started());

  // Larger than both pipes' buffers together: writing all before reading would stall both sides,
  // so writes must come back with what fit.
  const std::string sent = Pattern(512 * 1024);
  std::string echoed;
  size_t offset = 0;
  uint32_t start = platform::TickCount();
  while ((offset < sent.size() || echoed.size() < sent.size()) &&
         platform::TickCount() - start < 30000) {
    size_t n = 0;
    if (offset < sent.size()) {
      ASSERT_TRUE(child.Write(sent.data() + offset, sent.size() - offset, &n));
      offset += n;
    }
    char buffer[8192];
    size_t got = 0;
    ASSERT_TRUE(child.Read(buffer, sizeof buffer, &got));
    echoed.append(buffer, got);
    if (n == 0 && got == 0) platform::SleepMs(1);
  }
  EXPECT_EQ(offset, sent.size());
  EXPECT_TRUE(echoed == sent) << "echoed " << echoed.size() << " of " << sent.size() << " bytes";

  child.CloseInput();  // end of file ends the echo
  EXPECT_EQ(WaitForExit(&child), 0);
  size_t waiting = 1;
  EXPECT_TRUE(child.Available(&waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST(ChildProcessTest, ExitCodeIsStillActiveUntilTheChildEnds) {
  for (int expected : {0, 3}) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(PipeChildCommand("exit-on-eof " + std::to_string(expected))));
    int code = -1;
    ASSERT_TRUE(child.ExitCode(&code));
    EXPECT_EQ(code, platform::kStillActive);
    platform::SleepMs(50);
    ASSERT_TRUE(child.ExitCode(&code));
    EXPECT_EQ(code, platform::kStillActive) << "the child waits for its input to end";
    child.CloseInput();
    EXPECT_EQ(WaitForExit(&child), expected);
    ASSERT_TRUE(child.ExitCode(&code));  // asking again gives the same answer
    EXPECT_EQ(code, expected);
  }
}

TEST(ChildProcessTest, MissingProgramFailsWithTheSystemError) {
  ChildProcess child;
  platform::SetLastErrorCode(0);
  EXPECT_FALSE(child.Start(u"no-such-program-7f3a --pipe-child echo"));
  EXPECT_EQ(platform::LastErrorCode(), 2);  // ENOENT and ERROR_FILE_NOT_FOUND alike
  EXPECT_FALSE(child.started());
  int code = 0;
  size_t n = 0;
  char byte;
  EXPECT_FALSE(child.ExitCode(&code));
  EXPECT_FALSE(child.Read(&byte, 1, &n));
  EXPECT_FALSE(child.Write("x", 1, &n));

  EXPECT_FALSE(child.Start(u""));
  EXPECT_FALSE(child.started());
}

TEST(ChildProcessTest, ChildWritingMuchWhileNobodyReadsHandsOverEverythingLater) {
  const size_t size = 1024 * 1024;
  ChildProcess child;
  ASSERT_TRUE(child.Start(PipeChildCommand("write " + std::to_string(size) + " 4")));
  // However slowly the child starts (a sanitizer build on a busy machine), once its first bytes
  // wait it has a megabyte to go through a pipe that nobody reads: it stalls.
  size_t waiting = 0;
  for (int i = 0; i < 1000 && waiting == 0; ++i) {
    ASSERT_TRUE(child.Available(&waiting));
    if (waiting == 0) platform::SleepMs(10);
  }
  EXPECT_GT(waiting, 0u);
  platform::SleepMs(100);
  int code = 0;
  ASSERT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, platform::kStillActive) << "the child should be stalled on a full pipe";

  std::string got = ReadAtLeast(&child, size);
  EXPECT_EQ(got.size(), size);
  EXPECT_TRUE(got == Pattern(size));
  EXPECT_EQ(WaitForExit(&child), 4);
}

TEST(ChildProcessTest, WritesNeverBlockOnAChildThatDoesNotRead) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(PipeChildCommand("hold")));
  const std::string big = Pattern(1024 * 1024);
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    size_t n = 0;
    ASSERT_TRUE(child.Write(big.data(), big.size(), &n));
    total += n;
  }
  EXPECT_LT(total, big.size()) << "a pipe does not hold a megabyte";
  int code = 0;
  ASSERT_TRUE(child.ExitCode(&code));
  EXPECT_EQ(code, platform::kStillActive);
  // Leaving the scope ends the child that still runs; that must come back too.
}

TEST(ChildProcessTest, WritingToAnEndedChildFailsQuietly) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(PipeChildCommand("write 5 0")));
  EXPECT_EQ(ReadAtLeast(&child, 5), Pattern(5));
  EXPECT_EQ(WaitForExit(&child), 0);
  size_t n = 1;
  // No signal may end this process: the test binary goes on after this line.
  EXPECT_FALSE(child.Write("late", 4, &n));
  EXPECT_EQ(n, 0u);
}

}  // namespace
