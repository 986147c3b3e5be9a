#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void ParallelFor(size_t count, unsigned workers, const std::function<void(size_t)>& work) {
  if (workers == 0) workers = CoreCount();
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
