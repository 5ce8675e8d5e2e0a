// RQ3D module process on 256-frame stereo blocks at 48000 Hz, in the
// configurations of the speaker engine's main technologies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/axo3d.h"
#include "dsp/rq3d.h"
#include "dsp/rq3d_core.h"

namespace {

// Times two modules whose input and output buffers are separate, so the loops pass the same noise
// each time without restoring it. For the first module, make() turns the benchmark argument into a
// configured object; the second is set up in place and takes its mode from the argument. A failed
// create aborts the whole program instead of skipping one benchmark.
constexpr int32_t kFrames = 256;

using axo_bench::BlockStore;

std::vector<float> noise(size_t n, uint32_t seed) { return axo_bench::noise(n, seed, 0.5f); }

// The values double as benchmark arguments and are cast back to Tech in the benchmark. kRq3dBoost
// selects the same mode as kRq3d and only adds the pre-stage.
enum Tech { kKivo = 1, kAmhd = 2, kRq3d = 3, kRq3dBoost = 30, kGrhd = 5 };

// The returned object lives in the caller's store, which must outlast it. The 48 kHz tables are
// assigned before axo_rq3d_init, and the choices specific to each technology follow it.
AXORq3dObj* make(Tech tech, BlockStore& store) {
  AXORq3dObj* o = nullptr;
  if (axo_rq3d_create(&o, nullptr, BlockStore::alloc, &store) != AXO_DSP_OK) std::abort();
  axo_rq3d_core_init_48k(o->core);
  o->window = axo_rq3d_tables[AXO_RATE_48K].window;
  o->attack = axo_rq3d_tables[AXO_RATE_48K].attack;
  o->release = axo_rq3d_tables[AXO_RATE_48K].release;
  o->pre_filter1 = axo_rq3d_tables[AXO_RATE_48K].pre_filter1;
  o->pre_filter2 = axo_rq3d_tables[AXO_RATE_48K].pre_filter2;
  o->post_filter = axo_rq3d_tables[AXO_RATE_48K].post_filter;
  axo_rq3d_init(o);
  const int32_t spatial = tech == kGrhd ? 0 : 1;
  // The flag is held by both the module and its core, so the two are set together. Only kGrhd
  // turns it off.
  o->spatial_enable = o->core->spatial_enable = spatial;
  switch (tech) {
    case kKivo:
      o->mode = 1;
      o->core->chain_mode = AXO_RQ3D_CORE_KIVO_CHAIN;
      o->core->apexa_left->enable = o->core->apexa_right->enable = 1;
      break;
    case kRq3d:
    case kRq3dBoost:
      axo_rq3d_set_mode(o, 0);
      o->pre_stage_enable = tech == kRq3dBoost ? 1 : 0;
      break;
    // kAmhd and kGrhd both land here with mode 2; the spatial flag set above is what tells them
    // apart.
    default:
      axo_rq3d_set_mode(o, 2);
      break;
  }
  o->core->lucen_left->level = o->core->lucen_right->level = 0.1f;
  return o;
}

void BM_Rq3dProcess(benchmark::State& state) {
  BlockStore store;
  AXORq3dObj* o = make(static_cast<Tech>(state.range(0)), store);
  std::vector<float> l = noise(kFrames, 1), r = noise(kFrames, 2), ol(kFrames), orr(kFrames);
  std::vector<float> ws(axo_rq3d_workspace_bytes(kFrames) / sizeof(float) + 2);
  AXOStereoBuffers in{l.data(), r.data()}, out{ol.data(), orr.data()};
  for (auto _ : state) {
    axo_rq3d_process(o, &in, &out, kFrames, ws.data());
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  // Items are stereo frames, so an iteration counts 256, not 512.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Rq3dProcess)
    ->ArgName("tech")
    ->Arg(kRq3d)
    ->Arg(kRq3dBoost)
    ->Arg(kKivo)
    ->Arg(kAmhd)
    ->Arg(kGrhd);

// Here the argument goes directly into the mode field after initialisation.
void BM_Axo3dProcess(benchmark::State& state) {
  BlockStore store;
  AXO3dObj* a = nullptr;
  if (axo_3d_create(&a, nullptr, BlockStore::alloc, &store) != AXO_DSP_OK) std::abort();
  axo_3d_init_48k(a);
  a->mode = static_cast<int32_t>(state.range(0));
  std::vector<float> l = noise(kFrames, 3), r = noise(kFrames, 4), ol(kFrames), orr(kFrames);
  std::vector<float> ws(axo_3d_workspace_bytes(kFrames) / sizeof(float) + 2);
  AXOStereoBuffers in{l.data(), r.data()}, out{ol.data(), orr.data()};
  for (auto _ : state) {
    axo_3d_process(a, &in, &out, kFrames, ws.data());
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Axo3dProcess)->ArgName("mode")->Arg(2)->Arg(1)->Arg(0);

}  // namespace
