// Hard limiter on 256-frame stereo blocks at 48 kHz: programme at a level
// that keeps the look-ahead busy, with boost, in place as the speaker chain
// runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/hardlimiter.h"

namespace {

// Builds a limiter and a mixed tone-and-noise programme outside the timed loop, then times one
// block per iteration. The programme's next() supplies a fresh copy each time, because the limiter
// overwrites its input. The two registered benchmarks share this path and differ only in the
// anticlip flag.
void run(benchmark::State& state, int32_t anticlip) {
  axo_bench::BlockStore store;
  AXOHardLimiterObj* lim = nullptr;
  if (axo_hardlimiter_create(&lim, nullptr, axo_bench::BlockStore::alloc, &store) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  // The table entry must match the 48000 used for the tone below.
  lim->detector_filter = axo_hardlimiter_tables[AXO_RATE_48K].detector;
  lim->boost = 4.0f;
  lim->anticlip_enable = anticlip;
  constexpr int32_t n = 256;
  constexpr int32_t blocks = 64;
  axo_bench::StereoProgramme p(n, blocks);
  axo_bench::Lcg rng(1);
  for (int32_t k = 0; k < n * blocks; ++k) {
    const float noise = rng.next();
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * k / 48000.0));
    // The noise enters the channels with opposite signs, so they differ. Left stays within 0.4 and
    // right within 0.35.
    p.l[k] = 0.3f * tone + 0.1f * noise;
    p.r[k] = 0.25f * tone - 0.1f * noise;
  }
  // The division rounds down, so the extra floats cover any remaining bytes.
  std::vector<float> scratch((axo_hardlimiter_workspace_bytes(n) / sizeof(float)) + 2);
  for (auto _ : state) {
    AXOStereoBuffers io = p.next();
    benchmark::DoNotOptimize(axo_hardlimiter_process(lim, &io, &io, n, scratch.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_HardLimiter256Stereo48k(benchmark::State& state) { run(state, 0); }
void BM_HardLimiter256Stereo48kAntiClip(benchmark::State& state) { run(state, 1); }

}  // namespace

BENCHMARK(BM_HardLimiter256Stereo48k);
BENCHMARK(BM_HardLimiter256Stereo48kAntiClip);
