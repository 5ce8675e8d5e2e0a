// The TX3D engine on 256-frame stereo blocks at 48000 Hz: the whole enabled
// chain for each main technology with every module on (with the speaker
// utility's coefficient sets, and with the engine's built-in ones), the
// disabled road, and the chain with one module switched off at a time (the
// difference to the whole chain is that module's share).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "speaker/tx3d_engine.h"

namespace {

constexpr int32_t kFrames = 256;
constexpr int32_t kProgrammeBlocks = 64;

using axo_bench::BlockStore;

// Modules that can be switched off for the share measurement.
enum Off : int32_t {
  kOffNone,
  kOffLevora,
  kOffParlex,
  kOffTech,
  kOffHpf,
  kOffGeq,
  kOffTone,
  kOffAeq,
  kOffMvol,
  kOffLimiter,
  kOffCount
};

AXOTx3dEngine* make(BlockStore& store, int32_t tech, int32_t off, int32_t enable, bool utility_sets) {
  AXOTx3dEngine* e = nullptr;
  const AXOTx3dConfig cfg{10, 24, 256};
  if (axo_tx3d_create(&e, BlockStore::alloc, &store, &cfg) != AXO_DSP_OK) std::abort();
  AXOTx3dControls c;
  axo_tx3d_get_controls(e, &c);
  c.enable = enable;
  c.main_tech = off == kOffTech ? 0 : tech;
  c.levora_enable = off != kOffLevora;
  c.parlex_enable = off != kOffParlex;
  c.hpf_enable = off != kOffHpf;
  c.geq_enable = off != kOffGeq;
  const float gains[AXO_GEQ_BANDS] = {1.4f, 0.8f, 1.1f, 0.7f, 1.6f};
  for (int32_t i = 0; i < AXO_GEQ_BANDS; ++i) c.geq_gains[i] = gains[i];
  c.tone_enable = off != kOffTone;
  c.tone_bass = 4;
  c.tone_treble = -3;
  c.aeq_enable = off != kOffAeq;
  c.mvol_enable = off != kOffMvol;
  c.mvol_step = 90;
  c.limiter_enable = off != kOffLimiter;
  c.limiter_anticlip_enable = 1;
  c.surround_boost_enable = 1;
  c.space_hpf_cutoff = 2;
  if (axo_tx3d_set_controls(e, &c) != AXO_DSP_OK) std::abort();
  // The speaker utility's sets: order 10 high-pass and IIR order 24 on both
  // AEQ channels (here flat sections, which cost as much as designed ones).
  static std::vector<float> hpf, peq;
  if (hpf.empty()) {
    const float* builtin = axo_tx3d_builtin_hpf(48000);
    for (int32_t s = 0; s < 5; ++s) hpf.insert(hpf.end(), builtin + 5 * (s % 3), builtin + 5 * (s % 3) + 5);
    hpf.push_back(1.0f);
    for (int32_t s = 0; s < 12; ++s) peq.insert(peq.end(), {1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    peq.push_back(1.0f);
  }
  AXOTx3dCoefSets sets{};
  sets.hpf_given = 1;
  sets.hpf_order = 10;
  sets.hpf_coefs = hpf.data();
  sets.aeq_given = 1;
  sets.aeq_left_set = AXOAeqCoefSet{24, 0, peq.data(), nullptr};
  sets.aeq_right_set = sets.aeq_left_set;
  if (axo_tx3d_init_48k(e, utility_sets ? &sets : nullptr) != AXO_DSP_OK) std::abort();
  return e;
}

void run(benchmark::State& state, int32_t tech, int32_t off, int32_t enable, bool utility_sets = true) {
  BlockStore store;
  AXOTx3dEngine* e = make(store, tech, off, enable, utility_sets);
  axo_bench::StereoProgramme prog(kFrames, kProgrammeBlocks);
  axo_bench::Lcg rng(1);
  for (float& x : prog.l) x = 0.5f * rng.next();
  for (float& x : prog.r) x = 0.5f * rng.next();
  std::vector<unsigned char> ws(axo_tx3d_workspace_bytes(kFrames));
  for (int32_t b = 0; b < kProgrammeBlocks; ++b) {  // settle the trackers
    AXOStereoBuffers io = prog.next();
    axo_tx3d_process(e, &io, &io, kFrames, ws.data());
  }
  for (auto _ : state) {
    AXOStereoBuffers io = prog.next();
    benchmark::DoNotOptimize(axo_tx3d_process(e, &io, &io, kFrames, ws.data()));
    benchmark::ClobberMemory();
  }
  axo_bench::count_items(state, 1.0, "s_per_block");
}

// Whole chain, every module on; range(0) = main technology.
void BM_Tx3dChain(benchmark::State& state) { run(state, static_cast<int32_t>(state.range(0)), kOffNone, 1); }
BENCHMARK(BM_Tx3dChain)->DenseRange(0, 5)->ArgName("tech");

// The same with the engine's built-in sets (order 6 high-pass, order 2 AEQ).
void BM_Tx3dChainBuiltinSets(benchmark::State& state) {
  run(state, static_cast<int32_t>(state.range(0)), kOffNone, 1, false);
}
BENCHMARK(BM_Tx3dChainBuiltinSets)->DenseRange(0, 5)->ArgName("tech");

void BM_Tx3dDisabled(benchmark::State& state) { run(state, 2, kOffNone, 0); }
BENCHMARK(BM_Tx3dDisabled);

// One module off; range(0) = main technology, range(1) = the module (Off).
void BM_Tx3dWithout(benchmark::State& state) {
  run(state, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 1);
}
BENCHMARK(BM_Tx3dWithout)->ArgsProduct({{2, 3, 4}, benchmark::CreateDenseRange(1, kOffCount - 1, 1)})->ArgNames({"tech", "off"});

}  // namespace
