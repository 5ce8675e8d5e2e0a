// Hard limiter on 256-frame stereo blocks at 48 kHz: programme at a level
// that keeps the look-ahead busy, with boost, in place as the speaker chain
// runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "dsp/hardlimiter.h"

namespace {

void* bench_alloc(size_t size, uint64_t, void*) { return std::calloc(1, size + 8); }

void run(benchmark::State& state, int32_t anticlip) {
  AXOHardLimiterObj* lim = nullptr;
  if (axo_hardlimiter_create(&lim, nullptr, bench_alloc, nullptr) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  lim->detector_filter = axo_hardlimiter_detector_48000;
  lim->boost = 4.0f;
  lim->anticlip_enable = anticlip;
  constexpr int32_t n = 256;
  constexpr int32_t blocks = 64;
  std::vector<float> src_l(n * blocks), src_r(n * blocks);
  uint32_t seed = 1;
  for (int32_t k = 0; k < n * blocks; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * k / 48000.0));
    src_l[k] = 0.3f * tone + 0.1f * noise;
    src_r[k] = 0.25f * tone - 0.1f * noise;
  }
  std::vector<float> l(n), r(n), scratch(axo_hardlimiter_scratch_floats(n) + 2);
  int32_t b = 0;
  for (auto _ : state) {
    std::copy(src_l.begin() + b * n, src_l.begin() + (b + 1) * n, l.begin());
    std::copy(src_r.begin() + b * n, src_r.begin() + (b + 1) * n, r.begin());
    AXOStereoBuffers io{l.data(), r.data()};
    benchmark::DoNotOptimize(axo_hardlimiter_process(lim, &io, &io, n, scratch.data()));
    benchmark::ClobberMemory();
    b = (b + 1) % blocks;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_HardLimiter256Stereo48k(benchmark::State& state) { run(state, 0); }
void BM_HardLimiter256Stereo48kAntiClip(benchmark::State& state) { run(state, 1); }

}  // namespace

BENCHMARK(BM_HardLimiter256Stereo48k);
BENCHMARK(BM_HardLimiter256Stereo48kAntiClip);
