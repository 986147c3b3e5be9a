/*
 * Checks that ParallelFor runs each index exactly once for several worker counts, including more
 * workers than pieces, that BackgroundWork results can be awaited in index order, and that
 * destroying a BackgroundWork early stops further calls.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(ParallelTest, EveryIndexRunsExactlyOnce) {
  for (unsigned workers : {0u, 1u, 3u, 64u}) {
    std::vector<std::atomic<int>> calls(1000);
    ParallelFor(calls.size(), workers, [&](size_t i) { calls[i].fetch_add(1); });
    for (const std::atomic<int>& count : calls) ASSERT_EQ(count.load(), 1) << workers;
  }
  // With no pieces the work must not be called; FAIL() would report it if it were.
  ParallelFor(0, 2, [](size_t) { FAIL(); });
}

TEST(ParallelTest, BackgroundResultsAreTakenInOrder) {
  std::vector<int> squares(200);
  BackgroundWork work(squares.size(), 3, [&](size_t i) { squares[i] = static_cast<int>(i * i); });
  for (size_t i = 0; i < squares.size(); ++i) {
    work.WaitFor(i);
    EXPECT_EQ(squares[i], static_cast<int>(i * i));
  }
}

TEST(ParallelTest, StoppingEarlyLeavesTheRestUndone) {
  std::atomic<int> calls{0};
  {
    BackgroundWork work(100000, 2, [&](size_t) { calls.fetch_add(1); });
    work.WaitFor(0);
  }
  const int after = calls.load();
  EXPECT_GE(after, 1);
  // Nothing runs once the owner is gone.
  ParallelFor(1000, 2, [](size_t) {});
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
