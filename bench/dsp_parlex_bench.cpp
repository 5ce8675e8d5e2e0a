// Parlex dialog enhancer on 256-frame stereo blocks at 48 kHz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/parlex.h"

namespace {

constexpr int32_t kFrames = 256;

void BM_ParlexProcess(benchmark::State& state) {
  std::vector<uint64_t> blocks(256);
  const AXOWorkspace ws{blocks.data(), blocks.size() * sizeof(uint64_t)};
  AXOParlexObj* obj = nullptr;
  if (axo_parlex_create(&obj, &ws, nullptr, nullptr) != AXO_DSP_OK) {
    state.SkipWithError("create failed");
    return;
  }
  axo_parlex_set_rate(obj, 48000);
  axo_parlex_clear_state(obj);
  obj->max_gain = 3.0f;
  std::vector<uint64_t> scratch(axo_parlex_scratch_bytes(kFrames) / sizeof(uint64_t) + 1);
  std::vector<float> l(kFrames), r(kFrames);
  const AXOStereoBuffers io{l.data(), r.data()};
  // One second of programme, precomputed so that the loop times only the
  // module (plus a 256-frame copy per channel).
  constexpr int32_t kSignal = 48000;
  std::vector<float> sl(kSignal + kFrames), sr(kSignal + kFrames);
  for (int32_t t = 0; t < kSignal + kFrames; ++t) {
    sl[t] = 0.3f * std::sin(0.13f * static_cast<float>(t));
    sr[t] = 0.3f * std::sin(0.07f * static_cast<float>(t));
  }
  int32_t at = 0;
  for (auto _ : state) {
    std::copy(sl.begin() + at, sl.begin() + at + kFrames, l.begin());
    std::copy(sr.begin() + at, sr.begin() + at + kFrames, r.begin());
    at = at + kFrames >= kSignal ? 0 : at + kFrames;
    benchmark::DoNotOptimize(axo_parlex_process(obj, &io, &io, kFrames, scratch.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ParlexProcess);

}  // namespace
