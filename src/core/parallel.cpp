/*
 * Spreads indexed work over threads in two ways. ParallelFor blocks until every index has run,
 * with the caller's thread taking part. BackgroundWork starts its threads at construction and lets
 * the owner wait for single indices. ParallelFor hands out indices through one atomic counter,
 * while BackgroundWork keeps its counter, stop flag and per-index done flags under one mutex, with
 * a condition variable that wakes waiters after each piece.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void ParallelFor(size_t count, unsigned workers, const std::function<void(size_t)>& work) {
  if (workers == 0) workers = CoreCount();
  // There are no more threads than pieces: with count 3 and 8 workers, only 3 run, the caller
  // included. With count 0, run() takes index 0, finds it out of range and returns at once.
  const size_t threads = std::min<size_t>(workers, count);
  std::atomic<size_t> next{0};
  auto run = [&]() {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
}

struct BackgroundWork::State {
  std::function<void(size_t)> work;
  size_t count = 0;
  std::mutex mutex;
  std::condition_variable finished;
  size_t next = 0;         // guarded by mutex
  bool stopping = false;   // guarded by mutex
  std::vector<char> done;  // guarded by mutex
  std::vector<std::thread> threads;

  void Run() {
    for (;;) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || next >= count) return;
        index = next++;
      }
      work(index);
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is written under the same mutex that WaitFor's predicate reads under, so a
        // waiter that sees it set also sees what the piece wrote.
        done[index] = 1;
      }
      finished.notify_all();
    }
  }
};

BackgroundWork::BackgroundWork(size_t count, unsigned workers, std::function<void(size_t)> work)
    : state_(new State) {
  state_->work = std::move(work);
  state_->count = count;
  state_->done.assign(count, 0);
  if (workers == 0) workers = CoreCount();
  const size_t threads = std::min<size_t>(workers, count);
  for (size_t t = 0; t < threads; ++t) state_->threads.emplace_back([this] { state_->Run(); });
}

BackgroundWork::~BackgroundWork() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The flag only stops new hand-outs; pieces already running finish before the joins return.
    state_->stopping = true;
  }
  for (std::thread& thread : state_->threads) thread.join();
}

void BackgroundWork::WaitFor(size_t index) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->done[index] != 0; });
}
