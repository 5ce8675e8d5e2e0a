// Levora HD leveller on 256-frame stereo blocks at 48 kHz, in place as the
// speaker chain runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "dsp/levorahd.h"

namespace {

void* bench_alloc(size_t size, uint64_t, void*) { return std::calloc(1, size + 8); }

void BM_LevoraHd256Stereo48k(benchmark::State& state) {
  AXOLevoraHdObj* lev = nullptr;
  if (axo_levorahd_create(&lev, nullptr, bench_alloc, nullptr) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  const AXOLevoraHdKWeighting* kw = axo_levorahd_kweighting_for_rate(48000);
  lev->kweight_shelf = kw->shelf;
  lev->kweight_highpass = kw->highpass;
  axo_levorahd_init(lev);
  constexpr int32_t n = 256;
  constexpr int32_t blocks = 64;
  std::vector<float> src_l(n * blocks), src_r(n * blocks);
  uint32_t seed = 1;
  for (int32_t k = 0; k < n * blocks; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 330.0 * k / 48000.0));
    const float envelope = (k / 4096) % 2 == 0 ? 0.5f : 0.05f;  // loud and quiet passages
    src_l[k] = envelope * (0.8f * tone + 0.2f * noise);
    src_r[k] = envelope * (0.7f * tone - 0.2f * noise);
  }
  std::vector<float> l(n), r(n), scratch(axo_levorahd_scratch_floats(n) + 2);
  int32_t b = 0;
  for (auto _ : state) {
    std::copy(src_l.begin() + b * n, src_l.begin() + (b + 1) * n, l.begin());
    std::copy(src_r.begin() + b * n, src_r.begin() + (b + 1) * n, r.begin());
    AXOStereoBuffers io{l.data(), r.data()};
    benchmark::DoNotOptimize(axo_levorahd_process(lev, &io, &io, n, scratch.data()));
    benchmark::ClobberMemory();
    b = (b + 1) % blocks;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_LevoraHd256Stereo48k);
