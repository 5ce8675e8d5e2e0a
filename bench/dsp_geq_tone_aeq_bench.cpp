// Cost of the speaker-chain equalisers and tone control on 256-frame blocks:
// the graphic equaliser's band split and flat shortcut (one channel), the
// tone control (stereo pair) and the active equaliser with a 12-section
// cascade (one channel). "per_sample" is the time per processed sample (one
// channel, one frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/aeq.h"
#include "dsp/geq.h"
#include "dsp/iir_design.h"
#include "dsp/tone.h"

namespace {

// Times one module per benchmark. Setup creates the object in a BlockStore local to the function,
// so the store must outlive each process call. The timed loop first restores its input from fixed
// noise, then runs the module on one block; without that copy an in-place module would filter its
// own output again. The copy is therefore part of the measured time. Whatever state the object
// keeps carries over from one iteration to the next, since it is created once before the loop.
constexpr int32_t kFrames = 256;

using axo_bench::BlockStore;
using axo_bench::noise;

// The channel count must match what the loop processed: with 2 channels an iteration counts as 512
// samples, so 5.12 us per iteration reads as 10 ns per sample. Call it after the loop, when the
// iteration count is complete.
void finish(benchmark::State& state, int channels) {
  axo_bench::count_items(state, channels * kFrames, "per_sample");
}

// The two variants differ only in the gains: uneven ones for the band split, all five at 1.0 for
// the flat case. Any difference in time therefore comes from the gains alone.
void geq(benchmark::State& state, bool split) {
  BlockStore store;
  AXOGeqObj* obj = nullptr;
  axo_geq_create(&obj, nullptr, BlockStore::alloc, &store);
  const float gains[5] = {1.4f, 0.7f, 1.0f, 1.3f, 0.8f};
  for (int i = 0; i < 5; ++i) obj->gains[i] = split ? gains[i] : 1.0f;
  // The gains are written straight into the object, so the flag has to be raised by hand along
  // with them.
  obj->changed = 1;
  std::vector<unsigned char> scratch(axo_geq_workspace_bytes(kFrames));
  const std::vector<float> src = noise(kFrames, 1);
  std::vector<float> x = src;
  for (auto _ : state) {
    // Both vectors hold 256 floats, so the assignment reuses the storage of x and allocates
    // nothing inside the timed loop.
    x = src;
    axo_geq_process(obj, x.data(), kFrames, scratch.data());
    benchmark::DoNotOptimize(x.data());
  }
  finish(state, 1);
}

void BM_GeqBandSplit(benchmark::State& state) { geq(state, true); }

// The engine's left and right graphic equalisers (band split) as two
// one-channel calls (arg 0) or one stereo call (arg 1).
void BM_GeqPair(benchmark::State& state) {
  BlockStore store;
  AXOGeqObj* eq[2] = {nullptr, nullptr};
  const float gains[5] = {1.4f, 0.7f, 1.0f, 1.3f, 0.8f};
  // Iterating by reference lets the create call store each new object in its array slot.
  for (AXOGeqObj*& g : eq) {
    axo_geq_create(&g, nullptr, BlockStore::alloc, &store);
    for (int i = 0; i < 5; ++i) g->gains[i] = gains[i];
    g->changed = 1;
  }
  std::vector<unsigned char> scratch(axo_geq_workspace_bytes(kFrames));
  const std::vector<float> src_l = noise(kFrames, 1), src_r = noise(kFrames, 2);
  std::vector<float> l = src_l, r = src_r;
  const bool stereo = state.range(0) != 0;
  for (auto _ : state) {
    l = src_l;
    r = src_r;
    if (stereo) {
      axo_geq_process_stereo(eq[0], eq[1], l.data(), r.data(), kFrames, scratch.data());
    } else {
      // The two calls run one after the other, so they can share the scratch area.
      axo_geq_process(eq[0], l.data(), kFrames, scratch.data());
      axo_geq_process(eq[1], r.data(), kFrames, scratch.data());
    }
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  // Both forms process 512 samples per iteration, which makes arg 0 and arg 1 directly comparable.
  finish(state, 2);
}
void BM_GeqFlat(benchmark::State& state) { geq(state, false); }

void BM_ToneStereo(benchmark::State& state) {
  BlockStore store;
  AXOBassTrebleObj* t = nullptr;
  axo_basstreble_create(&t, nullptr, BlockStore::alloc, &store);
  axo_basstreble_set_bass(t, 6);
  axo_basstreble_set_treble(t, -4);
  const std::vector<float> src_l = noise(kFrames, 2), src_r = noise(kFrames, 3);
  std::vector<float> l = src_l, r = src_r;
  // The pair keeps raw pointers into l and r, so the loop may only overwrite their contents and
  // must not resize them.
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
  BlockStore store;
  AXOAeqObj* a = nullptr;
  const AXOAeqConfig cfg{24, 256};
  axo_aeq_create(&a, nullptr, BlockStore::alloc, &store, &cfg);
  std::vector<AXOPeqBand> bands;
  // The second field runs 50, 200, 450 and so on up to 50 * 12 * 12 = 7200, and the fourth
  // alternates between 3 and -3.
  for (int i = 0; i < 12; ++i) bands.push_back(AXOPeqBand{0, 50.0f * (i + 1) * (i + 1), 1.0f, i % 2 ? -3.0f : 3.0f, 0});
  // Five values for each of the 12 sections plus one more: 5 * 12 + 1 = 61.
  std::vector<float> table(61);
  // The set points into the band vector, so the vector must be complete by now; a later push_back
  // could move its storage.
  const AXOPeqBandSet set{12, bands.data(), 48000};
  axo_design_peq_bands(&set, table.data());
  // No FIR here: the tap count is 0 and its pointer null, although the configuration leaves room
  // for 256.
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

// The engine's left and right active equalisers with the utility's largest
// sets: a 12-section cascade and the 257-coefficient FIR (256 taps), as two
// one-channel calls (arg 0) or one stereo call (arg 1).
void BM_AeqPairWithLongFir(benchmark::State& state) {
  BlockStore store;
  AXOAeqObj* eq[2] = {nullptr, nullptr};
  const AXOAeqConfig cfg{24, 256};
  std::vector<AXOPeqBand> bands;
  for (int i = 0; i < 12; ++i) bands.push_back(AXOPeqBand{0, 50.0f * (i + 1) * (i + 1), 1.0f, i % 2 ? -3.0f : 3.0f, 0});
  std::vector<float> table(61);
  const AXOPeqBandSet set{12, bands.data(), 48000};
  axo_design_peq_bands(&set, table.data());
  std::vector<float> fir = noise(258, 9);
  for (float& h : fir) h *= 0.05f;
  // This must follow the scaling loop, which would otherwise turn the final 1.0 into 0.05. The
  // other 257 values stay within 0.05 of zero.
  fir[257] = 1.0f;
  const AXOAeqCoefSet coefs{24, 256, table.data(), fir.data()};
  // Both objects start from the same coefficients, while the inputs use different seeds.
  for (AXOAeqObj*& a : eq) {
    axo_aeq_create(&a, nullptr, BlockStore::alloc, &store, &cfg);
    axo_aeq_init(a, &coefs);
  }
  const std::vector<float> src_l = noise(kFrames, 4), src_r = noise(kFrames, 5);
  std::vector<float> xl = src_l, xr = src_r, yl(kFrames), yr(kFrames);
  const bool stereo = state.range(0) != 0;
  for (auto _ : state) {
    xl = src_l;
    xr = src_r;
    if (stereo) {
      axo_aeq_process_stereo(eq[0], eq[1], xl.data(), xr.data(), yl.data(), yr.data(), kFrames);
    } else {
      axo_aeq_process(eq[0], xl.data(), yl.data(), kFrames);
      axo_aeq_process(eq[1], xr.data(), yr.data(), kFrames);
    }
    benchmark::DoNotOptimize(yl.data());
    benchmark::DoNotOptimize(yr.data());
  }
  finish(state, 2);
}

}  // namespace

BENCHMARK(BM_AeqPairWithLongFir)->ArgName("stereo")->Arg(0)->Arg(1);
BENCHMARK(BM_GeqBandSplit);
BENCHMARK(BM_GeqPair)->ArgName("stereo")->Arg(0)->Arg(1);
BENCHMARK(BM_GeqFlat);
BENCHMARK(BM_ToneStereo);
BENCHMARK(BM_AeqTwelveSections);
