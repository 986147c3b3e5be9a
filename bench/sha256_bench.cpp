// SHA-256 throughput of the portable routine against the CPU's SHA extensions. Every installed
// file is hashed at every start, so this is the updater's hot path on large installations.

#include <benchmark/benchmark.h>

#include <string>

#include "formats/sha256.h"

namespace {

void HashBuffer(benchmark::State& state, Sha256Engine engine) {
  if (engine == Sha256Engine::kAuto && !Sha256HardwareAvailable()) {
    state.SkipWithError("this CPU has no SHA extensions");
    return;
  }
  sha256Hooks.engine = engine;
  std::string data(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    Sha256Digest digest = sha256Buffer(data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  sha256Hooks = Sha256Hooks();
}

void BM_Sha256Portable(benchmark::State& state) { HashBuffer(state, Sha256Engine::kPortable); }
void BM_Sha256ShaNi(benchmark::State& state) { HashBuffer(state, Sha256Engine::kAuto); }

BENCHMARK(BM_Sha256Portable)->Arg(4096)->Arg(4 << 20);
BENCHMARK(BM_Sha256ShaNi)->Arg(4096)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
