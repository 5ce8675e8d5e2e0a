// Levora HD leveller on 256-frame stereo blocks at 48 kHz, in place as the
// speaker chain runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/levorahd.h"

namespace {

// Sets the leveller up once, then times it on successive blocks of a looping programme that
// alternates between loud and quiet. Its state carries across blocks and across the wrap from the
// last block to the first.
void BM_LevoraHd256Stereo48k(benchmark::State& state) {
  axo_bench::BlockStore store;
  AXOLevoraHdObj* lev = nullptr;
  if (axo_levorahd_create(&lev, nullptr, axo_bench::BlockStore::alloc, &store) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  const AXOLevoraHdKWeighting* kw = axo_levorahd_kweighting_for_rate(48000);
  // The weighting filters are assigned before the init call, and are chosen for the same 48000 as
  // the tone.
  lev->kweight_shelf = kw->shelf;
  lev->kweight_highpass = kw->highpass;
  axo_levorahd_init(lev);
  constexpr int32_t n = 256;
  constexpr int32_t blocks = 64;
  axo_bench::StereoProgramme p(n, blocks);
  axo_bench::Lcg rng(1);
  for (int32_t k = 0; k < n * blocks; ++k) {
    const float noise = rng.next();
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 330.0 * k / 48000.0));
    // Each passage lasts 4096 frames, or 16 blocks, so the 64 blocks hold two loud and two quiet
    // ones, 20 dB apart.
    const float envelope = (k / 4096) % 2 == 0 ? 0.5f : 0.05f;  // loud and quiet passages
    p.l[k] = envelope * (0.8f * tone + 0.2f * noise);
    p.r[k] = envelope * (0.7f * tone - 0.2f * noise);
  }
  std::vector<float> scratch((axo_levorahd_workspace_bytes(n) / sizeof(float)) + 2);
  for (auto _ : state) {
    AXOStereoBuffers io = p.next();
    benchmark::DoNotOptimize(axo_levorahd_process(lev, &io, &io, n, scratch.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_LevoraHd256Stereo48k);
