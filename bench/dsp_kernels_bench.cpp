// Per-sample cost of the recursive and FIR kernels on 256-frame stereo
// blocks, the block size of the speaker chain. "per_sample" is the time per
// processed sample (one channel, one frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/iir_design.h"
#include "dsp/kernels.h"

namespace {

constexpr int32_t kFrames = 256;

using axo_bench::noise;

struct Stereo {
  std::vector<float> src_l = noise(kFrames, 1), src_r = noise(kFrames, 2);
  // Filtered in place block after block: the high-passes below pass white
  // noise almost unchanged, so the signal neither dies out nor grows.
  std::vector<float> l = src_l, r = src_r;
};

void finish(benchmark::State& state) { axo_bench::count_items(state, 2.0 * kFrames, "per_sample"); }

void BM_Biquad(benchmark::State& state) {
  float section[6];
  axo_design_butterworth_hpf(80.0f, 2, 48000, section);
  float sl[2] = {0, 0}, sr[2] = {0, 0};
  Stereo b;
  for (auto _ : state) {
    axo_biquad(b.l.data(), kFrames, section, sl);
    axo_biquad(b.r.data(), kFrames, section, sr);
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
  }
  finish(state);
}
BENCHMARK(BM_Biquad);

// The same two channels in the two lanes of one vector.
void BM_BiquadStereo(benchmark::State& state) {
  float section[6];
  axo_design_butterworth_hpf(80.0f, 2, 48000, section);
  float sl[2] = {0, 0}, sr[2] = {0, 0};
  Stereo b;
  for (auto _ : state) {
    axo_biquad_stereo(b.l.data(), b.r.data(), kFrames, section, section, sl, sr);
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
  }
  finish(state);
}
BENCHMARK(BM_BiquadStereo);

void BM_BiquadDf1(benchmark::State& state) {
  float section[6];
  axo_design_butterworth_hpf(80.0f, 2, 48000, section);
  float sl[4] = {0, 0, 0, 0}, sr[4] = {0, 0, 0, 0};
  Stereo b;
  for (auto _ : state) {
    axo_biquad_df1(b.l.data(), kFrames, section, sl);
    axo_biquad_df1(b.r.data(), kFrames, section, sr);
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
  }
  finish(state);
}
BENCHMARK(BM_BiquadDf1);

// Argument: filter order (sections = (order + 1) / 2). 10 is the engine's
// high-pass maximum, 24 the parametric equaliser's.
void BM_IirCascade(benchmark::State& state) {
  const int32_t order = static_cast<int32_t>(state.range(0));
  const int32_t sections = axo_butterworth_sections(order);
  std::vector<float> table(5 * static_cast<size_t>(sections) + 1);
  axo_design_butterworth_hpf(60.0f, order, 48000, table.data());
  std::vector<float> sl(2 * static_cast<size_t>(sections)), sr(sl.size());
  Stereo b;
  for (auto _ : state) {
    axo_iir_cascade(b.l.data(), kFrames, table.data(), sl.data(), sections);
    axo_iir_cascade(b.r.data(), kFrames, table.data(), sr.data(), sections);
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
  }
  finish(state);
}
BENCHMARK(BM_IirCascade)->Arg(2)->Arg(6)->Arg(10)->Arg(24);

void BM_IirCascadeStereo(benchmark::State& state) {
  const int32_t order = static_cast<int32_t>(state.range(0));
  const int32_t sections = axo_butterworth_sections(order);
  std::vector<float> table(5 * static_cast<size_t>(sections) + 1);
  axo_design_butterworth_hpf(60.0f, order, 48000, table.data());
  std::vector<float> sl(2 * static_cast<size_t>(sections)), sr(sl.size());
  Stereo b;
  for (auto _ : state) {
    axo_iir_cascade_stereo(b.l.data(), b.r.data(), kFrames, table.data(), sl.data(), table.data(), sr.data(),
                           sections);
    benchmark::DoNotOptimize(b.l.data());
    benchmark::DoNotOptimize(b.r.data());
  }
  finish(state);
}
BENCHMARK(BM_IirCascadeStereo)->Arg(2)->Arg(6)->Arg(10)->Arg(24);

// Argument: taps. 24 is the engine's active-equaliser maximum.
void BM_Fir(benchmark::State& state) {
  const int32_t taps = static_cast<int32_t>(state.range(0));
  std::vector<float> h = noise(static_cast<size_t>(taps), 7);
  for (auto& v : h) v *= 0.05f;
  h.push_back(1.0f);
  std::vector<float> hl(static_cast<size_t>(taps), 0.0f), hr(hl.size(), 0.0f);
  Stereo b;
  std::vector<float> yl(kFrames), yr(kFrames);
  for (auto _ : state) {
    axo_fir(b.src_l.data(), kFrames, h.data(), taps, yl.data(), hl.data());
    axo_fir(b.src_r.data(), kFrames, h.data(), taps, yr.data(), hr.data());
    benchmark::DoNotOptimize(yl.data());
    benchmark::DoNotOptimize(yr.data());
  }
  finish(state);
}
BENCHMARK(BM_Fir)->Arg(2)->Arg(24)->Arg(64)->Arg(257);

}  // namespace
