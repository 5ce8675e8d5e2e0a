// Output limiter cost per 512-frame stereo block, with and without gain reduction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "headphone/engine/zph_limiter.h"

static void BM_ZphLimiterStereo512(benchmark::State& state) {
  const float amplitude = static_cast<float>(state.range(0)) / 100.0f;
  auto l = std::make_unique<ZphLimiter>();
  ZphLimiterReset(l.get());
  constexpr int32_t n = 512;
  std::vector<float> src(n), a(n), b(n);
  for (int32_t i = 0; i < n; ++i) src[i] = amplitude * std::sin(0.02f * i);
  float* ch[2] = {a.data(), b.data()};
  // In place: each iteration starts from a fresh copy of the input (two 2 KB
  // copies, included in the figure).
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), a.begin());
    std::copy(src.begin(), src.end(), b.begin());
    ZphLimiterProcess(ch, 2, n, l.get());
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// 50: below the knee (no gain reduction); 200: limiting all the time.
BENCHMARK(BM_ZphLimiterStereo512)->Arg(50)->Arg(200);
