// Cost of the speaker-chain equalisers and tone control on 256-frame blocks:
// the graphic equaliser's band split and flat shortcut (one channel), the
// tone control (stereo pair) and the active equaliser with a 12-section
// cascade (one channel). "per_sample" is the time per processed sample (one
// channel, one frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/aeq.h"
#include "dsp/geq.h"
#include "dsp/iir_design.h"
#include "dsp/tone.h"

namespace {

constexpr int32_t kFrames = 256;

std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

std::vector<std::vector<uint64_t>> g_blocks;
void* bench_alloc(size_t size, uint64_t, void*) {
  g_blocks.emplace_back((size + 7) / 8);
  return g_blocks.back().data();
}

void finish(benchmark::State& state, int channels) {
  const double samples = channels * kFrames * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void geq(benchmark::State& state, bool split) {
  AXOGeqObj* obj = nullptr;
  axo_geq_create(&obj, nullptr, bench_alloc, nullptr);
  const float gains[5] = {1.4f, 0.7f, 1.0f, 1.3f, 0.8f};
  for (int i = 0; i < 5; ++i) obj->gains[i] = split ? gains[i] : 1.0f;
  obj->changed = 1;
  std::vector<unsigned char> scratch(axo_geq_scratch_bytes(kFrames));
  const std::vector<float> src = noise(kFrames, 1);
  std::vector<float> x = src;
  for (auto _ : state) {
    x = src;
    axo_geq_process(obj, x.data(), kFrames, scratch.data());
    benchmark::DoNotOptimize(x.data());
  }
  finish(state, 1);
}

void BM_GeqBandSplit(benchmark::State& state) { geq(state, true); }
void BM_GeqFlat(benchmark::State& state) { geq(state, false); }

void BM_ToneStereo(benchmark::State& state) {
  AXOBassTrebleObj* t = nullptr;
  axo_basstreble_create(&t, nullptr, bench_alloc, nullptr);
  axo_basstreble_set_bass(t, 6);
  axo_basstreble_set_treble(t, -4);
  const std::vector<float> src_l = noise(kFrames, 2), src_r = noise(kFrames, 3);
  std::vector<float> l = src_l, r = src_r;
  const AXOStereoBuffers pair{l.data(), r.data()};
  for (auto _ : state) {
    std::copy(src_l.begin(), src_l.end(), l.begin());
    std::copy(src_r.begin(), src_r.end(), r.begin());
    axo_basstreble_process(t, &pair, kFrames);
    benchmark::DoNotOptimize(l.data());
  }
  finish(state, 2);
}

void BM_AeqTwelveSections(benchmark::State& state) {
  AXOAeqObj* a = nullptr;
  const AXOAeqConfig cfg{24, 256};
  axo_aeq_create(&a, nullptr, bench_alloc, nullptr, &cfg);
  std::vector<AXOPeqBand> bands;
  for (int i = 0; i < 12; ++i) bands.push_back(AXOPeqBand{0, 50.0f * (i + 1) * (i + 1), 1.0f, i % 2 ? -3.0f : 3.0f, 0});
  std::vector<float> table(61);
  const AXOPeqBandSet set{12, bands.data(), 48000};
  axo_design_peq_bands(&set, table.data());
  const AXOAeqCoefSet coefs{24, 0, table.data(), nullptr};
  axo_aeq_init(a, &coefs);
  const std::vector<float> src = noise(kFrames, 4);
  std::vector<float> x = src, y(kFrames);
  for (auto _ : state) {
    x = src;
    axo_aeq_process(a, x.data(), y.data(), kFrames);
    benchmark::DoNotOptimize(y.data());
  }
  finish(state, 1);
}

}  // namespace

BENCHMARK(BM_GeqBandSplit);
BENCHMARK(BM_GeqFlat);
BENCHMARK(BM_ToneStereo);
BENCHMARK(BM_AeqTwelveSections);
