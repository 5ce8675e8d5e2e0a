// GRHD bass enhancer on 256-frame stereo blocks at 48 kHz, in its stereo and
// mono modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/grhd.h"

namespace {

constexpr int32_t kFrames = 256;

// Arguments: stereo mode, split analysis.
void BM_GrhdProcess(benchmark::State& state) {
  std::vector<uint64_t> blocks(512);
  const AXOWorkspace ws{blocks.data(), blocks.size() * sizeof(uint64_t)};
  AXOGrhdObj* obj = nullptr;
  if (axo_grhd_create(&obj, &ws, nullptr, nullptr) != AXO_DSP_OK) {
    state.SkipWithError("create failed");
    return;
  }
  obj->audio_size = 2;
  obj->analysis_size = 1;
  axo_grhd_init_48k(obj);
  obj->stereo_mode = static_cast<int32_t>(state.range(0));
  obj->split_analysis = static_cast<int32_t>(state.range(1));
  std::vector<uint64_t> work(axo_grhd_workspace_bytes(kFrames) / sizeof(uint64_t) + 1);
  std::vector<float> l(kFrames), r(kFrames);
  const AXOStereoBuffers io{l.data(), r.data()};
  // One second of programme, precomputed so that the loop times only the
  // module (plus a 256-frame copy per channel).
  constexpr int32_t kSignal = 48000;
  std::vector<float> sl(kSignal + kFrames), sr(kSignal + kFrames);
  for (int32_t t = 0; t < kSignal + kFrames; ++t) {
    sl[t] = 0.5f * std::sin(0.0092f * static_cast<float>(t));
    sr[t] = 0.4f * std::sin(0.0131f * static_cast<float>(t));
  }
  int32_t at = 0;
  for (auto _ : state) {
    std::copy(sl.begin() + at, sl.begin() + at + kFrames, l.begin());
    std::copy(sr.begin() + at, sr.begin() + at + kFrames, r.begin());
    at = at + kFrames >= kSignal ? 0 : at + kFrames;
    benchmark::DoNotOptimize(axo_grhd_process(obj, &io, kFrames, work.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GrhdProcess)->ArgNames({"stereo", "split"})->Args({1, 0})->Args({1, 1})->Args({0, 0});

}  // namespace
