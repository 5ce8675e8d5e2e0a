// Output fingerprints of every speaker module: seeded stereo noise through
// each module at each sample rate, in blocks of uneven lengths, hashed bit
// for bit. The recorded hashes pin the exact results, so that clean-ups and
// speed-ups of the modules and kernels can be shown to leave every output
// sample unchanged. A mismatch prints the new hash; only a deliberate change
// of a module's output may update the table, never a refactoring.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/aeq.h"
#include "dsp/axo3d.h"
#include "dsp/geq.h"
#include "dsp/grhd.h"
#include "dsp/hardlimiter.h"
#include "dsp/kernels.h"
#include "dsp/levorahd.h"
#include "dsp/module.h"
#include "dsp/mvol.h"
#include "dsp/parlex.h"
#include "dsp/rq3d.h"
#include "dsp/rq3d_core.h"
#include "dsp/rqdecoder.h"
#include "dsp/rqhp.h"
#include "dsp/space_hpf.h"
#include "dsp/tone.h"
#include "dsp/vel360.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::Lcg;
using axo_test::TestAlloc;

// The order matches the three columns of kRecorded, which are compared by index, so the two must
// change together.
constexpr int32_t kRates[3] = {32000, 44100, 48000};
// Block lengths cycled through (all at least the largest module minimum of 48
// frames); odd lengths reach the tail paths of the vectorised kernels.
constexpr int32_t kLengths[] = {256, 97, 256, 160, 256, 48, 256, 255, 49, 256};
// One round is 1889 frames, so each case runs 5667 frames per channel. Module state carries over
// from block to block and round to round, which brings long filter tails and slow gain changes
// into the hash.
constexpr int32_t kRounds = 3;
// Must be no less than the largest entry of kLengths: the channel buffers in run and the shared
// scratch are sized from it, and a longer block would write past their ends.
constexpr int32_t kMaxFrames = 256;

// Running 64-bit hash: each byte is xored in and then multiplied through, so the order of samples
// counts as well as their values. The start value and multiplier are baked into every recorded
// hash.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  // Works on bit patterns, not on numeric equality: 0.0f and -0.0f compare equal but hash
  // differently. With n = 0 the hash stays as it was.
  void add(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t b;
      // Copying the bytes reads the float's bits without breaking the aliasing rules, as a pointer
      // cast would.
      std::memcpy(&b, &x[i], 4);
      // Shifts take the low byte first whatever the host's byte order: 1.0f is 0x3F800000 and
      // feeds 00, 00, 80, 3F.
      for (int k = 0; k < 4; ++k) {
        h ^= (b >> (8 * k)) & 0xFFu;
        // Unsigned overflow is intended here: the product wraps modulo 2^64.
        h *= 1099511628211ull;
      }
    }
  }
};

// A module under test: runs one block of n frames on six input channels
// (left, right and four more for the multichannel modules) and writes up to
// six output channels; returns how many output channels it wrote.
using Block = std::function<int(float* const* in, float* const* out, int32_t n)>;

// Shared scratch for every process call: large enough for every module.
float* scratch() {
  // Built on the first call and never cleared, so each module finds what the previous one left. A
  // module that read scratch before writing it would get a hash that depends on the order of the
  // cases.
  static std::vector<float> s(static_cast<size_t>(AXO_RQHP_WORKSPACE_CHANNELS + 2) * kMaxFrames + 16);
  return s.data();
}

// Drives one module through the whole block schedule and returns a single hash of all its output.
// The result depends on the seed, the scale, kLengths and kRounds, so changing one of them
// invalidates recorded hashes.
uint64_t run(const Block& block, uint32_t seed, float scale) {
  // Each channel has its own generator that keeps running across blocks, so the sample stream of
  // channel c depends on seed + c alone and not on how it is cut into blocks.
  Lcg noise[6] = {Lcg(seed), Lcg(seed + 1), Lcg(seed + 2), Lcg(seed + 3), Lcg(seed + 4), Lcg(seed + 5)};
  std::vector<float> in[6], out[6];
  float* ip[6];
  float* op[6];
  // The vectors get their full size once and are not resized later, so the raw pointers taken here
  // stay valid for the whole run.
  for (int c = 0; c < 6; ++c) {
    in[c].assign(kMaxFrames, 0.0f);
    out[c].assign(kMaxFrames, 0.0f);
    ip[c] = in[c].data();
    op[c] = out[c].data();
  }
  // One hash spans all blocks, so an early difference changes the final value and the result does
  // not tell which block differed.
  Fnv fnv;
  for (int32_t round = 0; round < kRounds; ++round) {
    for (int32_t n : kLengths) {
      // All six inputs are refilled for every block, even for modules that read one or two. This
      // keeps the streams in step and lets a block overwrite its input, as the rqdecoder case
      // does.
      for (int c = 0; c < 6; ++c) {
        for (int32_t i = 0; i < n; ++i) in[c][i] = noise[c].next() * scale;
      }
      // Only the channels the block reports are hashed. A count that is too low would leave an
      // output unchecked, while one above six would index past op.
      const int channels = block(ip, op, n);
      // Samples go in block by block, the n frames of channel 0 before those of channel 1, so the
      // hash also depends on the block lengths even where the samples do not.
      for (int c = 0; c < channels; ++c) fnv.add(op[c], n);
    }
  }
  return fnv.h;
}

// In-place stereo modules: the output pair is the input pair.
int stereo_in_place(float* const* in, float* const* out, int32_t n,
                    const std::function<int32_t(const AXOStereoBuffers*)>& f) {
  // The module overwrites its buffers, so it works on a copy placed in the output. The two buffers
  // must not overlap, which holds because run allocates them separately.
  std::memcpy(out[0], in[0], sizeof(float) * n);
  std::memcpy(out[1], in[1], sizeof(float) * n);
  // Const protects the two pointers, not the samples behind them, so f can still write its result
  // through the pair.
  const AXOStereoBuffers io{out[0], out[1]};
  EXPECT_EQ(f(&io), AXO_DSP_OK);
  return 2;
}

// One row of the test: the name is the key into kRecorded and must match it exactly, and run
// builds a fresh module for the given rate, so no state passes between rates.
struct Case {
  const char* name;
  std::function<uint64_t(int32_t hz)> run;
};

// Status checks here and in the other helpers use EXPECT because the ASSERT macros of gtest need a
// function that returns void, and these return a hash.
uint64_t fp_axo3d(int32_t hz, int32_t mode) {
  // Its address is handed to create, so it is declared in the same scope as the object and
  // outlives the call to run.
  TestAlloc a;
  AXO3dObj* o = nullptr;
  EXPECT_EQ(axo_3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_3d_init_rate(o, hz), AXO_DSP_OK);
  o->mode = mode;
  // Mode 1 with alt_variant set would take the stereo path instead of the mono path, so the switch
  // stays 0 for that mode.
  o->alt_variant = mode == 2 ? 1 : 0;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // Input and output are different buffers here, while the Axo3d tests mostly process in
        // place.
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_3d_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      11, 0.7f);
}

uint64_t fp_geq(int32_t hz) {
  TestAlloc a;
  AXOGeqObj* o = nullptr;
  EXPECT_EQ(axo_geq_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_geq_init_rate(o, hz), AXO_DSP_OK);
  // Five different gains, cuts as well as boosts, so that swapping two bands would change the
  // hash.
  const float g[AXO_GEQ_BANDS] = {1.8f, 0.5f, 1.2f, 2.5f, 0.3f};
  for (int b = 0; b < AXO_GEQ_BANDS; ++b) o->gains[b] = g[b];
  // The gains were written straight into the object rather than through a setter, so the change is
  // announced before the first block.
  axo_geq_mark_changed(o);
  o->input_gain = 0.8f;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // This module takes one channel and works in place, so the input is copied first and one
        // output channel is reported.
        std::memcpy(out[0], in[0], sizeof(float) * n);
        EXPECT_EQ(axo_geq_process(o, out[0], n, scratch()), AXO_DSP_OK);
        return 1;
      },
      12, 0.5f);
}

// The two cases differ in level_independent alone and share the seed, so their hashes separate the
// two branches on identical input.
uint64_t fp_grhd(int32_t hz, int32_t level_independent) {
  TestAlloc a;
  AXOGrhdObj* o = nullptr;
  EXPECT_EQ(axo_grhd_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_grhd_init_rate(o, hz), AXO_DSP_OK);
  o->enable = 1;
  o->level_independent = level_independent;
  EXPECT_EQ(axo_grhd_set_speaker_sizes(o, 3, 5), AXO_DSP_OK);
  EXPECT_EQ(axo_grhd_set_bass_clarity_level(o, 0.4f), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        return stereo_in_place(in, out, n,
                               [&](const AXOStereoBuffers* io) { return axo_grhd_process(o, io, n, scratch()); });
      },
      13, 0.6f);
}

uint64_t fp_hardlimiter(int32_t hz, int32_t anticlip) {
  TestAlloc a;
  AXOHardLimiterObj* o = nullptr;
  EXPECT_EQ(axo_hardlimiter_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_hardlimiter_init_rate(o, hz), AXO_DSP_OK);
  // With the input scale of 1.5 below, the boost of 4 amounts to 6 times the raw noise ahead of
  // the limiting.
  o->boost = 4.0f;
  o->anticlip_enable = anticlip;
  o->anticlip_level = 0.7f;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_hardlimiter_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      14, 1.5f);
}

// No setting is changed after the init, so this hash also pins the default values: a new default
// shows up as a mismatch.
uint64_t fp_levorahd(int32_t hz) {
  TestAlloc a;
  AXOLevoraHdObj* o = nullptr;
  EXPECT_EQ(axo_levorahd_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_levorahd_init_rate(o, hz), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_levorahd_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      15, 0.4f);
}

// The rate is ignored, and the parameter is there so that the cases can call it like the others.
// Its recorded row therefore holds the same hash three times.
uint64_t fp_mvol(int32_t, float boost) {
  TestAlloc a;
  AXOMvolObj* o = nullptr;
  EXPECT_EQ(axo_mvol_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  // Comes before the settings, so that whatever the reset restores cannot overwrite step, balance
  // and boost.
  axo_mvol_reset(o);
  o->step = 90;
  o->balance = 7;
  o->boost = boost;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // axo_mvol_process gives no status to check, so the lambda returns AXO_DSP_OK itself to
        // satisfy stereo_in_place.
        return stereo_in_place(in, out, n, [&](const AXOStereoBuffers* io) {
          axo_mvol_process(o, io, n);
          return AXO_DSP_OK;
        });
      },
      16, 0.9f);
}

uint64_t fp_parlex(int32_t hz) {
  TestAlloc a;
  AXOParlexObj* o = nullptr;
  EXPECT_EQ(axo_parlex_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_parlex_init_rate(o, hz), AXO_DSP_OK);
  // The settings follow the reset, so the run uses the values given here whichever fields the
  // reset touches.
  axo_parlex_reset(o);
  o->max_gain = 2.0f;
  o->clarity_gain = 0.6f;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_parlex_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      17, 0.5f);
}

uint64_t fp_rq3d(int32_t hz, int32_t mode) {
  TestAlloc a;
  AXORq3dObj* o = nullptr;
  EXPECT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_rq3d_init_rate(o, hz), AXO_DSP_OK);
  EXPECT_EQ(axo_rq3d_set_mode(o, mode), AXO_DSP_OK);
  o->spatial_enable = 1;
  // The outer object and its nested core each have their own flag, and both are set here.
  o->core->spatial_enable = 1;
  // Mode 1 covers the pre-stage switched on, modes 0 and 2 cover it switched off.
  o->pre_stage_enable = mode == 1 ? 1 : 0;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_rq3d_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      18, 0.6f);
}

uint64_t fp_rq3d_core(int32_t hz, int32_t chain) {
  TestAlloc a;
  AXORq3dCoreObj* o = nullptr;
  EXPECT_EQ(axo_rq3d_core_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_rq3d_core_init_rate(o, hz), AXO_DSP_OK);
  o->chain_mode = chain;
  // The sub-objects are reached through the core, so these lines need a successful create before
  // them.
  o->space_hpf->enable = 1;
  o->apexa_left->enable = 1;
  o->apexa_right->enable = 1;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        const AXOStereoBuffers i{in[0], in[1]}, x{out[0], out[1]};
        EXPECT_EQ(axo_rq3d_core_process(o, &i, &x, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      19, 0.6f);
}

uint64_t fp_rqdecoder(int32_t hz, int32_t mode, int32_t lfe) {
  TestAlloc a;
  AXORqDecoderObj* o = nullptr;
  EXPECT_EQ(axo_rqdecoder_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_rqdecoder_init_rate(o, hz), AXO_DSP_OK);
  o->mode = mode;
  o->lfe_enable = lfe;
  o->center_hpf_off = 0;
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // Correlated inputs, so that the steering moves.
        for (int32_t i = 0; i < n; ++i) in[1][i] = 0.6f * in[0][i] + 0.4f * in[1][i];
        // The mix above replaced in[1] in place, for example 0.5 and -0.5 gave 0.3 - 0.2 = 0.1.
        // That is allowed because run refills the inputs before the next block.
        const AXOStereoBuffers st{in[0], in[1]};
        // The position in this list fixes the order in which the channels are hashed, so
        // reordering it changes the hash even with identical samples.
        const AXOSixChannelBuffers six{out[0], out[1], out[2], out[3], out[4], out[5]};
        EXPECT_EQ(axo_rqdecoder_process(o, &st, &six, n, scratch()), AXO_DSP_OK);
        return 6;
      },
      20, 0.7f);
}

uint64_t fp_rqhp(int32_t hz, int32_t decoder) {
  TestAlloc a;
  AXORqhpObj* o = nullptr;
  EXPECT_EQ(axo_rqhp_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_rqhp_init_rate(o, hz), AXO_DSP_OK);
  // The one setting that differs between the two rqhp cases; the anticlip stage and the Lucen
  // level are the same in both.
  o->decoder_enable = decoder;
  o->anticlip->enable = 1;
  EXPECT_EQ(axo_rqhp_set_lucen_level(o, 0.5f), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        return stereo_in_place(in, out, n,
                               [&](const AXOStereoBuffers* io) { return axo_rqhp_process(o, io, n, scratch()); });
      },
      21, 0.8f);
}

uint64_t fp_spacehpf(int32_t hz) {
  TestAlloc a;
  AXOSpaceHpfObj* o = nullptr;
  EXPECT_EQ(axo_spacehpf_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_spacehpf_init_rate(o, hz), AXO_DSP_OK);
  o->enable = 1;
  EXPECT_EQ(axo_spacehpf_set_cutoff(o, 4), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        return stereo_in_place(in, out, n,
                               [&](const AXOStereoBuffers* io) { return axo_spacehpf_process(o, io, n); });
      },
      22, 0.6f);
}

uint64_t fp_tone(int32_t hz) {
  TestAlloc a;
  AXOBassTrebleObj* o = nullptr;
  EXPECT_EQ(axo_basstreble_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_basstreble_init_rate(o, hz), AXO_DSP_OK);
  // Bass and treble get opposite signs, so one run covers a positive and a negative setting.
  EXPECT_EQ(axo_basstreble_set_bass(o, 7), AXO_DSP_OK);
  EXPECT_EQ(axo_basstreble_set_treble(o, -5), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        return stereo_in_place(in, out, n,
                               [&](const AXOStereoBuffers* io) { return axo_basstreble_process(o, io, n); });
      },
      23, 0.5f);
}

uint64_t fp_vel360(int32_t hz) {
  TestAlloc a;
  AXOVel360Obj* o = nullptr;
  EXPECT_EQ(axo_vel360_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(axo_vel360_init_rate(o, hz), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // The one case that reads all six noise channels; the others use the first one or two.
        const AXOSixChannelBuffers six{in[0], in[1], in[2], in[3], in[4], in[5]};
        const AXOStereoBuffers st{out[0], out[1]};
        EXPECT_EQ(axo_vel360_process(o, &six, &st, n, scratch()), AXO_DSP_OK);
        return 2;
      },
      24, 0.5f);
}

// The active equaliser with a 24th-order cascade and the long 257-tap FIR,
// its coefficients drawn from the rate so that each rate differs.
uint64_t fp_aeq(int32_t hz, bool in_place) {
  TestAlloc a;
  AXOAeqObj* o = nullptr;
  // 24 is the cascade order, giving 12 second-order sections, and 256 is the FIR order, giving 257
  // taps. The coefficient set below must use the same two orders.
  const AXOAeqConfig cfg{24, 256};
  EXPECT_EQ(axo_aeq_create(&o, nullptr, TestAlloc::fn, &a, &cfg), AXO_DSP_OK);
  std::vector<float> iir;
  // Appends 12 sections of 5 values, 60 in all. r falls from 0.9 to 0.79 along the cascade.
  for (int s = 0; s < 12; ++s) {
    // Mild stable peaking-like sections.
    const float r = 0.9f - 0.01f * static_cast<float>(s);
    // The rate shifts c slightly: in the first section it is 1.568 at 32000 Hz and 1.552 at 48000
    // Hz.
    const float c = 1.6f - 0.1f * static_cast<float>(s) - static_cast<float>(hz) * 1e-6f;
    // Taken as added feedback, c * r and -r * r give a conjugate pole pair of radius r, which
    // stays inside the unit circle because r is at most 0.9 and c is below 2.
    iir.insert(iir.end(), {0.9f, -0.8f * c, 0.85f * r * r, c * r, -r * r});
  }
  // The 61st value, after the 60 section coefficients.
  iir.push_back(0.9f);
  // Seeded with the rate, so each rate gets its own taps while repeated runs get the same ones.
  Lcg taps(static_cast<uint32_t>(hz));
  // 257 taps plus one trailing value, set to 1.1 below.
  std::vector<float> fir(258);
  for (int i = 0; i < 257; ++i) fir[i] = taps.next() * 0.02f;
  fir[257] = 1.1f;
  // Holds pointers into iir and fir. Both vectors live until run has returned, and neither may
  // grow after this line, since that could move its data.
  const AXOAeqCoefSet set{24, 256, iir.data(), fir.data()};
  EXPECT_EQ(axo_aeq_init(o, &set), AXO_DSP_OK);
  return run(
      [&](float* const* in, float* const* out, int32_t n) {
        // Both variants use the same seed and coefficients, so they must give the same hash; the
        // two aeq rows of kRecorded are indeed equal.
        if (in_place) {
          std::memcpy(out[0], in[0], sizeof(float) * n);
          EXPECT_EQ(axo_aeq_process(o, out[0], out[0], n), AXO_DSP_OK);
        } else {
          EXPECT_EQ(axo_aeq_process(o, in[0], out[0], n), AXO_DSP_OK);
        }
        return 1;
      },
      25, 0.5f);
}

// The order here is the order of the printed table. Helpers that take just the rate are listed
// directly, the others are wrapped to fix their extra arguments.
std::vector<Case> cases() {
  return {
      {"axo3d mode 0", [](int32_t hz) { return fp_axo3d(hz, 0); }},
      {"axo3d mode 1", [](int32_t hz) { return fp_axo3d(hz, 1); }},
      {"axo3d mode 2", [](int32_t hz) { return fp_axo3d(hz, 2); }},
      {"geq", fp_geq},
      {"grhd level-dependent", [](int32_t hz) { return fp_grhd(hz, 0); }},
      {"grhd level-independent", [](int32_t hz) { return fp_grhd(hz, 1); }},
      {"hardlimiter", [](int32_t hz) { return fp_hardlimiter(hz, 0); }},
      {"hardlimiter anticlip", [](int32_t hz) { return fp_hardlimiter(hz, 1); }},
      {"levorahd", fp_levorahd},
      {"mvol", [](int32_t hz) { return fp_mvol(hz, 1.0f); }},
      {"mvol boost", [](int32_t hz) { return fp_mvol(hz, 5.0f); }},
      {"parlex", fp_parlex},
      {"rq3d mode 0", [](int32_t hz) { return fp_rq3d(hz, 0); }},
      {"rq3d mode 1", [](int32_t hz) { return fp_rq3d(hz, 1); }},
      {"rq3d mode 2", [](int32_t hz) { return fp_rq3d(hz, 2); }},
      {"rq3d_core mid/side", [](int32_t hz) { return fp_rq3d_core(hz, AXO_RQ3D_CORE_MID_SIDE_CHAIN); }},
      {"rq3d_core kivo", [](int32_t hz) { return fp_rq3d_core(hz, AXO_RQ3D_CORE_KIVO_CHAIN); }},
      {"rqdecoder cinema", [](int32_t hz) { return fp_rqdecoder(hz, AXO_RQ_MODE_CINEMA_FAMILY, 1); }},
      {"rqdecoder music", [](int32_t hz) { return fp_rqdecoder(hz, AXO_RQ_MODE_MUSIC, 0); }},
      {"rqhp decoder", [](int32_t hz) { return fp_rqhp(hz, 1); }},
      {"rqhp passive", [](int32_t hz) { return fp_rqhp(hz, 0); }},
      {"spacehpf", fp_spacehpf},
      {"tone", fp_tone},
      {"vel360", fp_vel360},
      {"aeq", [](int32_t hz) { return fp_aeq(hz, false); }},
      {"aeq in place", [](int32_t hz) { return fp_aeq(hz, true); }},
  };
}

// Rows are found by name, so their order is free. Where the three hashes of a row are equal, as
// for hardlimiter and mvol, the output does not depend on the rate, because the noise is the same
// at each rate.
struct Recorded {
  const char* name;
  uint64_t hash[3];  // 32000, 44100, 48000 Hz
};

// Recorded from the modules as they first landed.
const Recorded kRecorded[] = {
    {"axo3d mode 0", {0x5ca1000140785b98ull, 0xc57cc496e099c3f2ull, 0xaf6369105543fd6bull}},
    {"axo3d mode 1", {0xae5bb54fe3f0ce47ull, 0x20ee142f88824d03ull, 0x964e92440ad1d947ull}},
    {"axo3d mode 2", {0x6a55fc7a95783646ull, 0x6ad90844fcd7e351ull, 0xcde99d32b2cec84cull}},
    {"geq", {0x03cfee399d1e4274ull, 0x0a93362dfab7fdb1ull, 0xbd2980ddfab2d2b2ull}},
    {"grhd level-dependent", {0xb40184b15f75ceb0ull, 0x1468ecd6e69108a0ull, 0x51b712d0a0e157e8ull}},
    {"grhd level-independent", {0xfcfda9e017b65b57ull, 0x9e481d7cba7a97d0ull, 0x0124ea93e3a247b0ull}},
    {"hardlimiter", {0x24975b82e56c3034ull, 0x24975b82e56c3034ull, 0x24975b82e56c3034ull}},
    {"hardlimiter anticlip", {0xda2fbed8d6f6e660ull, 0xda2fbed8d6f6e660ull, 0xda2fbed8d6f6e660ull}},
    {"levorahd", {0x782795e6d4f7ea11ull, 0x6cd7ee8ccf175ccfull, 0x4fd728c987a37754ull}},
    {"mvol", {0xbffd7c48d93db6a4ull, 0xbffd7c48d93db6a4ull, 0xbffd7c48d93db6a4ull}},
    {"mvol boost", {0x3fa43a43df447155ull, 0x3fa43a43df447155ull, 0x3fa43a43df447155ull}},
    {"parlex", {0x12d7f3a41aa03b3dull, 0xda834dac8a09b2c6ull, 0x8303448fc374ce75ull}},
    {"rq3d mode 0", {0x4a4ae8ad993eb757ull, 0xa0e592d1747d6b98ull, 0x6797b414635a8c2aull}},
    {"rq3d mode 1", {0xa49294e9c22c4e93ull, 0x6dff338e548114a7ull, 0xbc2470e358f5ab56ull}},
    {"rq3d mode 2", {0x2d3d28f4234248caull, 0x7e20a481a691739bull, 0x551f666c4285ca4cull}},
    {"rq3d_core mid/side", {0x453415cd6dc193fdull, 0x79f9677b46df7345ull, 0x0f37f62e2ee2c5f1ull}},
    {"rq3d_core kivo", {0x09e75a57c8c83507ull, 0x03639d48655b0332ull, 0xf997f759ee8a355bull}},
    {"rqdecoder cinema", {0x49759e1a6639e397ull, 0x5259ac84116e4971ull, 0xff5c285b433aed8aull}},
    {"rqdecoder music", {0x17f26fc2426bfe12ull, 0xe3cc8e72e39937dbull, 0xee8a4fb1aa65e8ffull}},
    {"rqhp decoder", {0x713062ec57737550ull, 0x971531e1a14329a8ull, 0x6481e6a8e0ec7236ull}},
    {"rqhp passive", {0x223632d3be773becull, 0x39ddefc8593963cfull, 0x1fb996571a180921ull}},
    {"spacehpf", {0x9a406c35cd0d5296ull, 0xb39d57f8acf3f68dull, 0xe148256a601772acull}},
    {"tone", {0x19bca2e424d6c630ull, 0x9ed6761af60b6d5dull, 0x7fa180fae8edf3e0ull}},
    {"vel360", {0x19808a9d5090a616ull, 0x6ea322e09db21b84ull, 0xe87733d82020e703ull}},
    {"aeq", {0xe3d352cfb57543b7ull, 0x5f7c39a1a65ea379ull, 0x233f14713611328aull}},
    {"aeq in place", {0xe3d352cfb57543b7ull, 0x5f7c39a1a65ea379ull, 0x233f14713611328aull}},
};

// Runs every case at the three rates, compares with the recorded row and collects the new hashes
// as source text. One mismatch does not stop the loop, so a single run shows every module that
// changed.
TEST(ModuleFingerprints, EveryModuleOutputIsUnchangedAtEveryRate) {
  std::string table;
  for (const Case& c : cases()) {
    const Recorded* rec = nullptr;
    for (const Recorded& r : kRecorded) {
      // The std::string makes this a comparison of the text rather than of two pointers. If a name
      // were recorded twice, the later row would win.
      if (c.name == std::string(r.name)) rec = &r;
    }
    // The fixed text and the three hashes take 81 characters, which leaves ample room for the
    // name. snprintf would cut a longer line short rather than overrun the buffer.
    char line[256];
    uint64_t got[3];
    // Computed before the record is checked, so a newly added case still gets its hashes into the
    // printed table.
    for (int i = 0; i < 3; ++i) got[i] = c.run(kRates[i]);
    std::snprintf(line, sizeof line, "    {\"%s\", {0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull}},\n",
                  c.name, got[0], got[1], got[2]);
    table += line;
    EXPECT_NE(rec, nullptr) << "no recorded fingerprint for " << c.name;
    // Leaves this case before rec is dereferenced; its line is already in the table.
    if (rec == nullptr) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], rec->hash[i]) << c.name << " at " << kRates[i] << " Hz";
  }
  // Prints every row, not just the changed ones, in the form of the kRecorded entries. HasFailure
  // also counts failed status checks inside the helpers, so the table can appear although all the
  // hashes match.
  if (HasFailure()) std::printf("%s", table.c_str());
}

}  // namespace
