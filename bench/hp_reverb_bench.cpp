// Reverberator cost per 512-frame stereo block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "headphone/engine/zph_reverb.h"

static void BM_ZphReverbStereo512(benchmark::State& state) {
  std::vector<uint64_t> mem(ZphReverbGetSize() / 8 + 1);
  ZphReverb* r = nullptr;
  ZphReverbInit(&r, mem.data());
  ZphReverbSetLevel(r, 42598);
  constexpr int32_t n = 512;
  std::vector<float> srcL(n), srcR(n), l(n), rt(n), work(2 * n);
  for (int32_t i = 0; i < n; ++i) {
    srcL[i] = 0.25f * std::sin(0.01f * i);
    srcR[i] = 0.25f * std::cos(0.013f * i);
  }
  float* outs[2] = {l.data(), rt.data()};
  // The block is processed in place, so each iteration starts from a fresh
  // copy of the input (two 2 KB copies, included in the figure).
  for (auto _ : state) {
    std::copy(srcL.begin(), srcL.end(), l.begin());
    std::copy(srcR.begin(), srcR.end(), rt.begin());
    ZphReverbProcess(r, outs, n, work.data());
    benchmark::DoNotOptimize(l.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ZphReverbStereo512);

// A silent block after a second of noise: the tails have died away, and
// the block should cost what a silent block of a fresh reverberator costs.
static void BM_ZphReverbSilenceAfterNoise(benchmark::State& state) {
  std::vector<uint64_t> mem(ZphReverbGetSize() / 8 + 1);
  ZphReverb* r = nullptr;
  ZphReverbInit(&r, mem.data());
  constexpr int32_t n = 512;
  std::vector<float> l(n), rt(n), work(2 * n);
  float* outs[2] = {l.data(), rt.data()};
  uint32_t s = 1;
  for (int32_t block = 0; block < 94 + 600; ++block) {
    for (int32_t i = 0; i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      const float x = block < 94 ? static_cast<float>(s >> 8) / 8388608.0f - 1.0f : 0.0f;
      l[i] = x;
      rt[i] = -x;
    }
    ZphReverbProcess(r, outs, n, work.data());
  }
  for (auto _ : state) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(rt.begin(), rt.end(), 0.0f);
    ZphReverbProcess(r, outs, n, work.data());
    benchmark::DoNotOptimize(l.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ZphReverbSilenceAfterNoise);
