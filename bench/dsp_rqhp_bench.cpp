// Cost of the RQHP headphone matrix on 256-frame stereo blocks at 48000 Hz,
// the block size of the speaker chain, with the speaker engine's settings
// (decoder on in Cinema mode, Voxline 0.2, Lucen 0.1, GRHD on), and of its
// two heaviest stages alone. "per_frame" is the time per stereo frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/rqdecoder.h"
#include "dsp/rqhp.h"
#include "dsp/vel360.h"

namespace {

constexpr int32_t kFrames = 256;

std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t s = seed;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = (static_cast<float>(s >> 8) / 8388608.0f - 1.0f) * 0.5f;
  }
  return v;
}

void* heap_alloc(size_t size, uint64_t, void* context) {
  auto* store = static_cast<std::vector<std::vector<uint64_t>>*>(context);
  store->emplace_back((size + 7) / 8);
  return store->back().data();
}

void finish(benchmark::State& state) {
  const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A programme of 64 blocks cycled through, copied into the work pair before
// each block (the module works in place).
struct Programme {
  std::vector<float> l = noise(64 * kFrames, 1), r = noise(64 * kFrames, 2);
  std::vector<float> wl = std::vector<float>(kFrames), wr = std::vector<float>(kFrames);
  size_t block = 0;
  AXOStereoBuffers next() {
    const size_t off = (block++ % 64) * kFrames;
    std::memcpy(wl.data(), l.data() + off, kFrames * sizeof(float));
    std::memcpy(wr.data(), r.data() + off, kFrames * sizeof(float));
    return AXOStereoBuffers{wl.data(), wr.data()};
  }
};

void rqhp(benchmark::State& state, int32_t decoder_enable) {
  std::vector<std::vector<uint64_t>> store;
  AXORqhpObj* m = nullptr;
  if (axo_rqhp_create(&m, nullptr, heap_alloc, &store) != AXO_DSP_OK) {
    state.SkipWithError("create failed");
    return;
  }
  m->input_gain = 1.0f;
  m->decoder_enable = decoder_enable;
  m->voxline->level = 0.2f;
  axo_rqhp_set_lucen_level(m, 0.1f);
  axo_rqhp_init_48k(m);
  std::vector<unsigned char> ws(axo_rqhp_workspace_bytes(kFrames));
  Programme p;
  for (auto _ : state) {
    AXOStereoBuffers io = p.next();
    axo_rqhp_process(m, &io, kFrames, ws.data());
    benchmark::DoNotOptimize(io.left);
    benchmark::DoNotOptimize(io.right);
  }
  finish(state);
}

void BM_RqhpProcessDecoder(benchmark::State& state) { rqhp(state, 1); }
BENCHMARK(BM_RqhpProcessDecoder);

void BM_RqhpProcessPassive(benchmark::State& state) { rqhp(state, 0); }
BENCHMARK(BM_RqhpProcessPassive);

void BM_RqDecoderProcess(benchmark::State& state) {
  std::vector<std::vector<uint64_t>> store;
  AXORqDecoderObj* d = nullptr;
  if (axo_rqdecoder_create(&d, nullptr, heap_alloc, &store) != AXO_DSP_OK) {
    state.SkipWithError("create failed");
    return;
  }
  axo_rqdecoder_init_48k(d);
  d->mode = AXO_RQ_MODE_CINEMA;
  std::vector<float> six_mem(6 * kFrames), scratch(AXO_RQDECODER_SCRATCH_CHANNELS * kFrames + 2);
  AXOSixChannelBuffers six{&six_mem[0], &six_mem[kFrames], &six_mem[2 * kFrames], &six_mem[3 * kFrames],
                           &six_mem[4 * kFrames], &six_mem[5 * kFrames]};
  Programme p;
  for (auto _ : state) {
    AXOStereoBuffers io = p.next();
    axo_rqdecoder_process(d, &io, &six, kFrames, scratch.data());
    benchmark::DoNotOptimize(six_mem.data());
  }
  finish(state);
}
BENCHMARK(BM_RqDecoderProcess);

void BM_Vel360Process(benchmark::State& state) {
  AXOVel360Obj v;
  AXOVel360Storage storage;
  axo_vel360_setup(&v, &storage);
  axo_vel360_init_48k(&v);
  std::vector<float> src[6];
  for (int c = 0; c < 6; ++c) src[c] = noise(kFrames, 10u + static_cast<uint32_t>(c));
  std::vector<float> in[6];
  std::vector<float> out_l(kFrames), out_r(kFrames), scratch(AXO_VEL360_SCRATCH_CHANNELS * kFrames + 2);
  for (int c = 0; c < 6; ++c) in[c] = src[c];
  AXOSixChannelBuffers six{in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(), in[5].data()};
  AXOStereoBuffers out{out_l.data(), out_r.data()};
  for (auto _ : state) {
    axo_vel360_process(&v, &six, &out, kFrames, scratch.data());
    benchmark::DoNotOptimize(out_l.data());
    benchmark::DoNotOptimize(out_r.data());
  }
  finish(state);
}
BENCHMARK(BM_Vel360Process);

}  // namespace
