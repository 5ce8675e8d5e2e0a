// Parlex dialog enhancer on 256-frame stereo blocks at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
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
  axo_parlex_init_rate(obj, 48000);
  axo_parlex_reset(obj);
  obj->max_gain = 3.0f;
  std::vector<uint64_t> scratch(axo_parlex_workspace_bytes(kFrames) / sizeof(uint64_t) + 1);
  // One second of programme (rounded up to whole blocks), precomputed so
  // that the loop times only the module (plus a 256-frame copy per
  // channel).
  constexpr int32_t kBlocks = (48000 + kFrames - 1) / kFrames;
  axo_bench::StereoProgramme p(kFrames, kBlocks);
  for (int32_t t = 0; t < kBlocks * kFrames; ++t) {
    p.l[t] = 0.3f * std::sin(0.13f * static_cast<float>(t));
    p.r[t] = 0.3f * std::sin(0.07f * static_cast<float>(t));
  }
  for (auto _ : state) {
    const AXOStereoBuffers io = p.next();
    benchmark::DoNotOptimize(axo_parlex_process(obj, &io, &io, kFrames, scratch.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ParlexProcess);

}  // namespace
