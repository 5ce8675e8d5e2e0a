// Cost of the RQHP headphone matrix on 256-frame stereo blocks at 48000 Hz,
// the block size of the speaker chain, with the speaker engine's settings
// (decoder on in Cinema mode, Voxline 0.2, Lucen 0.1, GRHD on), and of its
// two heaviest stages alone. "per_frame" is the time per stereo frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/rqdecoder.h"
#include "dsp/rqhp.h"
#include "dsp/vel360.h"

namespace {

// Measures the whole matrix with its decoder on or off, then the decoder and the
// six-to-two-channel stage separately, so their shares can be compared. The matrix and the decoder
// read a cycling programme, while the last stage reads six fixed noise blocks. Items are frames in
// every case, which keeps the figures on one scale.
constexpr int32_t kFrames = 256;

using axo_bench::BlockStore;

std::vector<float> noise(size_t n, uint32_t seed) { return axo_bench::noise(n, seed, 0.5f); }

// A stereo frame counts once, so this figure covers both channels together.
void finish(benchmark::State& state) { axo_bench::count_items(state, kFrames, "per_frame"); }

// A programme of 64 blocks of half-level noise, cycled through.
struct Programme : axo_bench::StereoProgramme {
  // The base class first allocates zeroed channels, which are then replaced. The replacements must
  // keep the length of 64 * 256 = 16384 samples, since next() computes its offsets from the block
  // count.
  Programme() : StereoProgramme(kFrames, 64) {
    l = noise(64 * kFrames, 1);
    r = noise(64 * kFrames, 2);
  }
};

// The gain, decoder switch and levels are all set before the 48 kHz init call.
void rqhp(benchmark::State& state, int32_t decoder_enable) {
  BlockStore store;
  AXORqhpObj* m = nullptr;
  if (axo_rqhp_create(&m, nullptr, BlockStore::alloc, &store) != AXO_DSP_OK) {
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
  BlockStore store;
  AXORqDecoderObj* d = nullptr;
  if (axo_rqdecoder_create(&d, nullptr, BlockStore::alloc, &store) != AXO_DSP_OK) {
    state.SkipWithError("create failed");
    return;
  }
  axo_rqdecoder_init_48k(d);
  d->mode = AXO_RQ_MODE_CINEMA;
  // One allocation holds six consecutive channels of 256 samples, so the pointers below start at
  // 0, 256, 512, 768, 1024 and 1280.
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
  // No allocator is involved: the object is placed on storage local to this function, so both must
  // stay alive through the loop.
  axo_vel360_place(&v, &storage);
  axo_vel360_init_48k(&v);
  std::vector<float> src[6];
  for (int c = 0; c < 6; ++c) src[c] = noise(kFrames, 10u + static_cast<uint32_t>(c));
  std::vector<float> in[6];
  std::vector<float> out_l(kFrames), out_r(kFrames), scratch(AXO_VEL360_SCRATCH_CHANNELS * kFrames + 2);
  for (int c = 0; c < 6; ++c) in[c] = src[c];
  // These pointers refer to the vectors in the array, which must not be resized afterwards. The
  // loop does not refill them.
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
