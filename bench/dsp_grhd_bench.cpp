// GRHD bass enhancer on 256-frame stereo blocks at 48 kHz, in its stereo and
// mono modes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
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
  // One second of programme (rounded up to whole blocks), precomputed so
  // that the loop times only the module (plus a 256-frame copy per
  // channel).
  constexpr int32_t kBlocks = (48000 + kFrames - 1) / kFrames;
  axo_bench::StereoProgramme p(kFrames, kBlocks);
  for (int32_t t = 0; t < kBlocks * kFrames; ++t) {
    p.l[t] = 0.5f * std::sin(0.0092f * static_cast<float>(t));
    p.r[t] = 0.4f * std::sin(0.0131f * static_cast<float>(t));
  }
  for (auto _ : state) {
    const AXOStereoBuffers io = p.next();
    benchmark::DoNotOptimize(axo_grhd_process(obj, &io, kFrames, work.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GrhdProcess)->ArgNames({"stereo", "split"})->Args({1, 0})->Args({1, 1})->Args({0, 0});

}  // namespace
