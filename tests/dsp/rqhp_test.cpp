/*
 * Drives the AXORqhpObj audio chain through creation, per-rate set-up, setters and block
 * processing, and checks both stored fields and samples. A test usually builds a Module, which
 * creates and initialises the object for one rate, then changes settings straight in the object's
 * fields and pushes seeded noise through run, which overwrites the signal in place. Stages are
 * also called directly, so that the passive matrix, the gain rider and the stage order can be
 * compared with values worked out in the test. Most comparisons are exact or bit for bit, so a
 * reference must use the same arithmetic, in the same order, as the code it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/rq3d_core.h"
#include "dsp/rqhp.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::mt_noise;
using axo_test::same_bits;
using axo_test::TestAlloc;

// Blocks filled with a NaN pattern.
constexpr uint64_t kNaNPattern = 0xFFF4A5A5FFF4A5A5ull;

// In the helpers below k44 is the fall-through branch of each conditional, so a rate added here
// gets the 44100 Hz values until all four helpers handle it.
enum Rate { k32, k48, k44 };
const Rate kRates[] = {k32, k48, k44};

int32_t rate_hz(Rate r) { return r == k32 ? 32000 : r == k48 ? 48000 : 44100; }
const AXORqhpRateTables& tables(Rate r) {
  return r == k32 ? axo_rqhp_tables_32k : r == k48 ? axo_rqhp_tables_48k : axo_rqhp_tables_44k;
}
const AXORq3dCoreRateTables& core(Rate r) {
  return r == k32 ? axo_rq3d_core_tables_32k : r == k48 ? axo_rq3d_core_tables_48k : axo_rq3d_core_tables_44k;
}
int32_t init(AXORqhpObj* m, Rate r) {
  return r == k32 ? axo_rqhp_init_32k(m) : r == k48 ? axo_rqhp_init_48k(m) : axo_rqhp_init_44k(m);
}

// Creates the object from poisoned blocks and sets it up for one rate. The constructor uses EXPECT
// because the ASSERT macros return from the enclosing function, which a constructor does not
// allow. The address of alloc goes to the create call as callback context, so alloc is a member
// that lives as long as the Module.
struct Module {
  TestAlloc alloc{kNaNPattern};
  AXORqhpObj* m = nullptr;
  explicit Module(Rate r) {
    EXPECT_EQ(axo_rqhp_create(&m, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
    EXPECT_EQ(init(m, r), AXO_DSP_OK);
  }
};

// Runs a stereo signal through the module in blocks of `block` frames, with
// a workspace misaligned by 4 bytes.
void run(AXORqhpObj* m, std::vector<float>& l, std::vector<float>& r, int32_t block = 256) {
  // The 4 spare bytes make room for the shift applied when the pointer is passed, so the module
  // still gets the full size it asked for.
  std::vector<unsigned char> ws(axo_rqhp_workspace_bytes(block) + 4);
  for (size_t pos = 0; pos < l.size(); pos += static_cast<size_t>(block)) {
    // The last block holds whatever remains: 700 frames in blocks of 256 run as 256, 256 and 188.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(block, l.size() - pos));
    AXOStereoBuffers io{l.data() + pos, r.data() + pos};
    // A failed ASSERT leaves only this helper, so the calling test goes on with the signal partly
    // processed.
    ASSERT_EQ(axo_rqhp_process(m, &io, n, ws.data() + 4), AXO_DSP_OK);
  }
}

// ---------------------------------------------------------------------------
// Creation and defaults

TEST(RqhpCreate, DefaultsOverPoisonedMemory) {
  TestAlloc alloc{kNaNPattern};
  // A non-null junk value shows that create really writes the pointer, instead of leaving the
  // caller's value in place.
  AXORqhpObj* m = reinterpret_cast<AXORqhpObj*>(8);
  ASSERT_EQ(axo_rqhp_create(&m, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
  ASSERT_NE(m, nullptr);
  // Module, decoder (3), passive, Voxline, vel360 and storage, two Lucen,
  // GRHD (2), anti-clip.
  EXPECT_EQ(alloc.calls, 13);
  // A float that create forgot to set would still hold the NaN fill and compare equal to nothing,
  // so these checks catch missing defaults as well as wrong ones.
  EXPECT_EQ(m->enable, 1);
  EXPECT_EQ(m->input_gain, 0.5f);
  EXPECT_EQ(m->output_gain, 1.0f);
  EXPECT_EQ(m->bypass_gain, 0.5f);
  EXPECT_EQ(m->decoder_enable, 1);
  EXPECT_EQ(m->decoder->input_gain, 1.0f);
  EXPECT_EQ(m->decoder->mode, AXO_RQ_MODE_CINEMA);
  EXPECT_EQ(m->decoder->phantom_center, 0);
  EXPECT_EQ(m->decoder->center_hpf_off, 1);
  EXPECT_EQ(m->decoder->lfe_enable, 0);
  EXPECT_EQ(m->voxline->enable, 1);
  EXPECT_EQ(m->voxline->level, 0.0f);
  EXPECT_EQ(m->voxline->create_words[0], 0.5f);
  EXPECT_EQ(m->voxline->create_words[1], 1.0f);
  EXPECT_EQ(m->voxline->create_words[2], 0.707f);
  for (const AXOAddBackFilter* f : {m->lucen_left, m->lucen_right}) {
    EXPECT_EQ(f->enable, 1);
    EXPECT_EQ(f->level, 0.0f);
    EXPECT_EQ(f->create_words[2], 0.71f);
  }
  EXPECT_EQ(m->vel360->enable, 1);
  EXPECT_EQ(m->vel360->input_gain, 1.0f);
  EXPECT_EQ(m->vel360->output_gain, 1.0f);
  EXPECT_EQ(m->vel360->bypass_gain, 0.71f);
  const AXOGrhdObj* g = m->grhd;
  EXPECT_EQ(g->enable, 1);
  EXPECT_EQ(g->input_gain, 1.0f);
  EXPECT_EQ(g->output_gain, 1.0f);
  EXPECT_EQ(g->bypass_gain, 1.0f);
  EXPECT_EQ(g->audio_size, 1);
  EXPECT_EQ(g->analysis_size, 1);
  // The selected filters must be the very entries of size_tables for size 1, the default of
  // audio_size and analysis_size, hence a comparison of pointers and not of coefficients.
  EXPECT_EQ(g->audio_one_pole, g->size_tables[1][AXO_GRHD_PART_ONE_POLE]);
  EXPECT_EQ(g->analysis_section2, g->size_tables[1][AXO_GRHD_PART_SECTION2]);
  EXPECT_EQ(g->clarity_filter, g->size_tables[1][AXO_GRHD_PART_CLARITY]);
  EXPECT_EQ(g->bass_only, 0);
  EXPECT_EQ(g->grhd_level, 0.6f);
  EXPECT_EQ(g->stereo_mode, 0);
  EXPECT_EQ(g->level_independent, 1);
  EXPECT_EQ(g->split_analysis, 0);
  EXPECT_EQ(g->reference_gain, 1.0f);
  EXPECT_EQ(g->bass_clarity_level, 0.5f);
  EXPECT_EQ(g->clarity_mix, 0.2f);
  EXPECT_EQ(m->anticlip->enable, 0);
  EXPECT_EQ(m->anticlip->floor, 0.4375f);
  EXPECT_EQ(m->anticlip->gain, 1.0f);
  // Usable before the first per-rate init: the 48000 Hz tables are in.
  EXPECT_EQ(m->passive->lfe_filter, axo_rqhp_tables_48k.lfe_filter);
  EXPECT_EQ(m->lucen_left->section, axo_rq3d_core_tables_48k.lucen);
  EXPECT_EQ(m->vel360->delay, 26);
  // Two 256-frame blocks of noise: filter state left at the NaN fill would spread into the output
  // and fail the finite check.
  std::vector<float> l = mt_noise(512, 0.5f, 1u), r = mt_noise(512, 0.5f, 2u);
  run(m, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
}

TEST(RqhpCreate, EveryMissingBlockFails) {
  // Each k makes another of the 13 allocations fail, from the module itself (0) to the last block
  // (12). The bound has to follow the call count checked in the test above, or the later blocks go
  // untested.
  for (int32_t k = 0; k < 13; ++k) {
    TestAlloc alloc{kNaNPattern};
    alloc.fail_at = k;
    AXORqhpObj* m = reinterpret_cast<AXORqhpObj*>(8);
    EXPECT_EQ(axo_rqhp_create(&m, nullptr, TestAlloc::fn, &alloc), AXO_DSP_NO_MEMORY) << k;
    // Whichever block is missing, the caller must get null and not a half-built object.
    EXPECT_EQ(m, nullptr) << k;
  }
  // A null result pointer is an argument error, while having neither a workspace nor an allocator
  // counts as lack of memory and still clears the caller's pointer.
  EXPECT_EQ(axo_rqhp_create(nullptr, nullptr, TestAlloc::fn, nullptr), AXO_DSP_OUT_OF_RANGE);
  AXORqhpObj* m = reinterpret_cast<AXORqhpObj*>(8);
  EXPECT_EQ(axo_rqhp_create(&m, nullptr, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(m, nullptr);
}

// From a caller workspace every block is carved, in create order, without
// overlaps and inside the workspace; a workspace one byte short is refused
// untouched.
TEST(RqhpCreate, CarvedFromWorkspace) {
  const size_t bytes = axo_rqhp_create_bytes();
  for (size_t misalign : {0u, 4u}) {
    // Four extra words cover the shifted start and the padding with room to spare. The known fill
    // lets the refused create be checked for stray writes.
    std::vector<uint64_t> mem(bytes / 8 + 4, 0x7FF7A5A5A5A5A5A5ull);
    auto* base = reinterpret_cast<unsigned char*>(mem.data()) + misalign;
    // A start shifted by 4 loses 8 - 4 = 4 bytes before the next 8-byte boundary, so exactly that
    // much is added. An aligned start needs nothing extra, and in both cases one byte less must
    // fail.
    const size_t avail = bytes + (misalign ? 8 - misalign : 0);
    AXOWorkspace short_ws{base, avail - 1};
    AXORqhpObj* m = reinterpret_cast<AXORqhpObj*>(8);
    EXPECT_EQ(axo_rqhp_create(&m, &short_ws, nullptr, nullptr), AXO_DSP_NO_MEMORY);
    EXPECT_EQ(m, nullptr);
    for (uint64_t w : mem) ASSERT_EQ(w, 0x7FF7A5A5A5A5A5A5ull);

    AXOWorkspace ws{base, avail};
    ASSERT_EQ(axo_rqhp_create(&m, &ws, nullptr, nullptr), AXO_DSP_OK);
    struct Piece {
      const void* p;
      size_t size;
    };
    // The entries stand in the order the blocks are carved. The loop below relies on it, because
    // it only compares each piece with the end of the one before.
    const Piece pieces[] = {
        {m, sizeof(AXORqhpObj)},
        {m->decoder, sizeof(AXORqDecoderObj)},
        {m->decoder->control, sizeof(AXORqSteerState)},
        {m->decoder->mono_prep, sizeof(AXORqMonoPrep)},
        {m->passive, sizeof(AXORqhpPassiveMatrix)},
        {m->voxline, sizeof(AXOAddBackFilter)},
        {m->vel360, sizeof(AXOVel360Obj)},
        {m->vel360->storage, sizeof(AXOVel360Storage)},
        {m->lucen_left, sizeof(AXOAddBackFilter)},
        {m->lucen_right, sizeof(AXOAddBackFilter)},
        {m->grhd, sizeof(AXOGrhdObj)},
        {m->grhd->state, sizeof(AXOGrhdState)},
        {m->anticlip, sizeof(AXORqhpAntiClip)},
    };
    const unsigned char* prev_end = base;
    for (const Piece& p : pieces) {
      const auto* s = static_cast<const unsigned char*>(p.p);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
      // Starting at or after the previous end proves order and absence of overlap together, while
      // still allowing padding between pieces.
      EXPECT_GE(s, prev_end);
      prev_end = s + p.size;
    }
    EXPECT_LE(prev_end, base + avail);
    EXPECT_EQ(m->grhd->grhd_level, 0.6f);
    // Set-up and a short run show that the carved blocks work as a module, not just that their
    // addresses look right.
    ASSERT_EQ(axo_rqhp_init_44k(m), AXO_DSP_OK);
    std::vector<float> l = mt_noise(256, 0.5f, 3u), r = mt_noise(256, 0.5f, 4u);
    run(m, l, r);
  }
}

// ---------------------------------------------------------------------------
// Per-rate set-up

TEST(RqhpInit, PerRateTablesAndStates) {
  for (Rate rate : kRates) {
    // Every pass starts from a module at 48000 Hz that has already processed audio, so the init
    // under test has to replace tables and clear states that are really in use.
    Module mod(k48);
    AXORqhpObj* m = mod.m;
    m->anticlip->enable = 1;
    m->input_gain = 1.0f;
    m->voxline->level = 0.3f;
    m->lucen_left->level = 0.2f;
    m->lucen_right->level = 0.2f;
    // Noise at 3.0 with unity input gain is loud enough to pull the rider's gain down. The
    // ASSERT_LT below confirms this, since otherwise finding a gain of 1 after init would prove
    // nothing.
    std::vector<float> l = mt_noise(4096, 3.0f, 5u), r = mt_noise(4096, 3.0f, 6u);
    run(m, l, r);
    ASSERT_LT(m->anticlip->gain, 1.0f);
    ASSERT_EQ(init(m, rate), AXO_DSP_OK);
    const int32_t hz = rate_hz(rate);
    EXPECT_EQ(m->passive->lfe_filter, tables(rate).lfe_filter);
    EXPECT_EQ(m->passive->state[0], 0.0f);
    EXPECT_EQ(m->voxline->section, core(rate).voxline);
    EXPECT_EQ(m->voxline->state[0], 0.0f);
    EXPECT_EQ(m->lucen_left->section, core(rate).lucen);
    EXPECT_EQ(m->lucen_right->section, core(rate).lucen);
    EXPECT_EQ(m->lucen_left->state[0], 0.0f);
    EXPECT_EQ(m->lucen_right->state[1], 0.0f);
    // The delay and the control period are whole frame counts that depend on the rate, so an init
    // that kept the old rate's values would show up here.
    EXPECT_EQ(m->vel360->delay, hz == 32000 ? 17 : hz == 48000 ? 26 : 24);
    EXPECT_EQ(m->decoder->control->period, hz == 32000 ? 92 : hz == 48000 ? 139 : 128);
    EXPECT_EQ(m->decoder->control->position, 0);
    EXPECT_EQ(m->grhd->attack, axo_grhd_rate_tables(hz)->attack);
    EXPECT_EQ(m->anticlip->recovery, tables(rate).recovery);
    EXPECT_EQ(m->anticlip->gain, 1.0f);
    // Settings stay.
    EXPECT_EQ(m->voxline->level, 0.3f);
    EXPECT_EQ(m->anticlip->enable, 1);
  }
}

// The LFE filter is the 80 Hz Butterworth low-pass; the rider climbs from
// its floor back to 1 in about 7.2 s at every rate.
TEST(RqhpInit, LfeFilterAndRecoveryTime) {
  for (Rate rate : kRates) {
    const double fs = rate_hz(rate);
    const float* lp = tables(rate).lfe_filter;
    EXPECT_NEAR(std::abs(axo_test::biquad_response(lp, 0.0)), 1.0, 1e-3);
    // -3.01 dB is the half-power point that defines the cut-off. A second-order low-pass falls
    // about 40 dB per decade, so ten times the cut-off must lie below -39 dB.
    EXPECT_NEAR(axo_test::to_db(std::abs(axo_test::biquad_response(lp, axo_test::omega(80.0, fs)))), -3.01, 0.05);
    EXPECT_LT(axo_test::to_db(std::abs(axo_test::biquad_response(lp, axo_test::omega(800.0, fs)))), -39.0);
    // Starts at the floor and is fed silence, so the gain can only recover. Growth by a fixed
    // ratio takes about ln(1 / 0.4375) / recovery frames: 0.827 / 2.61e-6 is roughly 317,000, or
    // 7.18 s at 44100 Hz.
    AXORqhpAntiClip rider{1, 0.4375f, tables(rate).recovery, 0.4375f};
    std::vector<float> z(1024, 0.0f), z2(1024, 0.0f);
    int64_t frames = 0;
    // The frame limit ends the loop if the gain never reaches 1. Time is counted in steps of 1024
    // frames, at most 32 ms at these rates, which stays inside the 0.05 s tolerance.
    while (rider.gain < 1.0f && frames < 20 * 48000) {
      AXOStereoBuffers io{z.data(), z2.data()};
      axo_rqhp_ride_gain(&rider, &io, 1024);
      frames += 1024;
    }
    EXPECT_NEAR(static_cast<double>(frames) / fs, 7.18, 0.05) << fs;
  }
}

// ---------------------------------------------------------------------------
// Setters

TEST(RqhpSetters, RangesAndCompanion) {
  Module mod(k44);
  AXORqhpObj* m = mod.m;
  struct Case {
    float x;
    int32_t status;
  };
  // Both ends of the range are accepted and values just outside are refused. NaN matters because
  // it fails every ordered comparison, so a check written as below 0 or above 1 would let it
  // through.
  const Case cases[] = {{0.0f, 0}, {1.0f, 0}, {0.3f, 0}, {-0.001f, -1000}, {1.0001f, -1000},
                        {-1000.0f, -1000}, {NAN, -1000}, {INFINITY, -1000}};
  for (const Case& c : cases) {
    // Fresh marker values for each case show that a refused call changes nothing. The two sides
    // differ, so copying one to the other would be noticed too.
    m->lucen_left->level = 0.77f;
    m->lucen_right->level = 0.66f;
    EXPECT_EQ(axo_rqhp_set_lucen_level(m, c.x), c.status) << c.x;
    if (c.status == 0) {
      EXPECT_EQ(m->lucen_left->level, c.x);
      EXPECT_EQ(m->lucen_right->level, c.x);
    } else {
      EXPECT_EQ(m->lucen_left->level, 0.77f);
      EXPECT_EQ(m->lucen_right->level, 0.66f);
    }
    m->grhd->bass_clarity_level = 0.9f;
    m->grhd->clarity_mix = 0.123f;
    EXPECT_EQ(axo_rqhp_set_bass_clarity_level(m, c.x), c.status) << c.x;
    if (c.status == 0) {
      EXPECT_EQ(m->grhd->bass_clarity_level, c.x);
      // The level also sets its companion clarity_mix as 0.4 * (1 - x)^2 + 0.1, computed in double
      // and rounded once to float. A level of 0 gives 0.5, 1 gives 0.1, and 0.3 gives 0.49 * 0.4 +
      // 0.1 = 0.296. The defaults 0.5 and 0.2 fit the same curve.
      const double d = 1.0 - static_cast<double>(c.x);
      EXPECT_EQ(m->grhd->clarity_mix, static_cast<float>(d * d * 0.4 + 0.1)) << c.x;
    } else {
      EXPECT_EQ(m->grhd->bass_clarity_level, 0.9f);
      EXPECT_EQ(m->grhd->clarity_mix, 0.123f);
    }
  }
  ASSERT_EQ(axo_rqhp_set_bass_clarity_level(m, 0.3f), AXO_DSP_OK);
  EXPECT_NEAR(m->grhd->clarity_mix, 0.296f, 1e-7f);
  EXPECT_EQ(axo_rqhp_set_lucen_level(nullptr, 0.5f), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqhp_set_bass_clarity_level(nullptr, 0.5f), AXO_DSP_OUT_OF_RANGE);
}

// ---------------------------------------------------------------------------
// Passive matrix

TEST(RqhpPassive, IdenticalAndOppositeInputs) {
  for (Rate rate : kRates) {
    // Identical channels must land in the centre and cancel in channels 4 and 5. Opposite ones
    // must cancel in the centre, and so in the LFE, and appear in 4 and 5 with opposite signs.
    for (float sign : {1.0f, -1.0f}) {
      const int32_t n = 2000;
      std::vector<float> l = mt_noise(n, 0.8f, 7u), r(n);
      for (int32_t i = 0; i < n; ++i) r[i] = sign * l[i];
      std::vector<float> ch[6];
      // The 9.0 fill makes a sample that the matrix fails to write stand out, even where silence
      // is expected.
      for (auto& c : ch) c.assign(n, 9.0f);
      AXORqhpPassiveMatrix passive{tables(rate).lfe_filter, {0.0f, 0.0f}};
      AXOStereoBuffers in{l.data(), r.data()};
      // Eight blocks of 250 share one passive object, so the low-pass state has to carry from call
      // to call.
      for (int32_t off = 0; off < n; off += 250) {
        AXOStereoBuffers blk{l.data() + off, r.data() + off};
        AXOSixChannelBuffers six{ch[0].data() + off, ch[1].data() + off, ch[2].data() + off,
                                 ch[3].data() + off, ch[4].data() + off, ch[5].data() + off};
        axo_rqhp_passive_process(&passive, &blk, &six, 250);
      }
      (void)in;
      std::vector<float> lfe(n);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(ch[0][i], 0.5f * l[i]);
        ASSERT_EQ(ch[1][i], 0.5f * r[i]);
        if (sign > 0) {
          ASSERT_EQ(ch[2][i], 0.71f * l[i]) << i;
          ASSERT_EQ(ch[4][i], 0.0f);
          ASSERT_EQ(ch[5][i], 0.0f);
        } else {
          ASSERT_EQ(ch[2][i], 0.0f);
          ASSERT_EQ(ch[3][i], 0.0f);
          ASSERT_EQ(ch[4][i], 0.71f * l[i]) << i;
          ASSERT_EQ(ch[5][i], -0.71f * l[i]) << i;
        }
        lfe[i] = ch[2][i];
      }
      // The LFE is the centre through the 80 Hz low-pass.
      float st[2] = {0.0f, 0.0f};
      // Filters the copy of the centre in place, with its own state and the same block size, to
      // get a reference that must match bit for bit, final state included.
      for (int32_t off = 0; off < n; off += 250) axo_biquad(lfe.data() + off, 250, tables(rate).lfe_filter, st);
      EXPECT_TRUE(same_bits(lfe, ch[3]));
      EXPECT_EQ(passive.state[0], st[0]);
    }
  }
}

// Any decoder_enable other than 1 selects the passive matrix and leaves the
// decoder's state untouched.
TEST(RqhpPassive, DecoderDisabledKeepsItsState) {
  std::vector<float> l0 = mt_noise(3000, 0.5f, 8u), r0 = mt_noise(3000, 0.5f, 9u);
  std::vector<float> outs[3];
  int idx = 0;
  for (int32_t enable : {0, 2, -1}) {
    // A new module per value, warmed up with the same noise, gives the three runs the same
    // history, so their outputs can be compared at the end.
    Module mod(k32);
    std::vector<float> l = mt_noise(700, 0.5f, 10u), r = mt_noise(700, 0.5f, 11u);
    run(mod.m, l, r);  // decoder on: the state moves away from its reset
    mod.m->decoder_enable = enable;
    AXORqSteerState before;
    std::memcpy(&before, mod.m->decoder->control, sizeof(before));
    AXORqMonoPrep mono_before = *mod.m->decoder->mono_prep;
    std::vector<float> a = l0, b = r0;
    run(mod.m, a, b);
    EXPECT_EQ(0, std::memcmp(&before, mod.m->decoder->control, sizeof(before))) << enable;
    EXPECT_EQ(0, std::memcmp(&mono_before, mod.m->decoder->mono_prep, sizeof(mono_before)));
    outs[idx++] = a;
  }
  // The passive runs agree whichever non-1 value selected them.
  EXPECT_TRUE(same_bits(outs[0], outs[1]));
  EXPECT_TRUE(same_bits(outs[0], outs[2]));
}

// ---------------------------------------------------------------------------
// The whole chain

// The chain, rebuilt from its public stages: input gain, passive matrix,
// Voxline, virtualiser, Lucen, GRHD, output gain.
TEST(RqhpProcess, ChainOrderWithPassiveMatrix) {
  for (Rate rate : kRates) {
    // Two modules with the same settings: one runs the whole chain, the other only lends its
    // stages, each with its own state, to the hand-built version.
    Module mod(rate), stages(rate);
    for (AXORqhpObj* m : {mod.m, stages.m}) {
      m->decoder_enable = 0;
      m->input_gain = 0.8f;
      m->output_gain = 0.9f;
      m->voxline->level = 0.35f;
      axo_rqhp_set_lucen_level(m, 0.15f);
      m->grhd->stereo_mode = 1;
    }
    const int32_t n = 256;
    std::vector<float> l = mt_noise(n * 12, 0.6f, 12u), r = mt_noise(n * 12, 0.6f, 13u);
    std::vector<float> el = l, er = r;
    // The default block of 256 equals n, so both versions cut the signal at the same places.
    run(mod.m, l, r);

    AXORqhpObj* s = stages.m;
    // The last buffer has 23 floats per frame plus 2, which is 23 * 256 * 4 + 8 bytes, the size
    // axo_rqhp_workspace_bytes gives for this block.
    std::vector<float> ch(6 * n), scratch(17 * n), ws(23 * n + 2);
    for (size_t off = 0; off < el.size(); off += n) {
      float* bl = el.data() + off;
      float* br = er.data() + off;
      for (int32_t i = 0; i < n; ++i) {
        bl[i] *= 0.8f;
        br[i] *= 0.8f;
      }
      AXOStereoBuffers io{bl, br};
      AXOSixChannelBuffers six{&ch[0], &ch[n], &ch[2 * n], &ch[3 * n], &ch[4 * n], &ch[5 * n]};
      axo_rqhp_passive_process(s->passive, &io, &six, n);
      axo_addback_process(s->voxline, six.center, n, scratch.data(), 0, 1.0f);
      // The six channels are turned back into a stereo pair in io, which points at bl and br, so
      // the stages that follow work on the virtualiser's result.
      ASSERT_EQ(axo_vel360_process(s->vel360, &six, &io, n, scratch.data()), AXO_DSP_OK);
      axo_addback_process(s->lucen_left, bl, n, scratch.data(), 1, 4.0f);
      axo_addback_process(s->lucen_right, br, n, scratch.data(), 1, 4.0f);
      ASSERT_EQ(axo_grhd_process(s->grhd, &io, n, ws.data()), AXO_DSP_OK);
      // Output gain comes last, after GRHD. The rider has no step here because it is off by
      // default and this test leaves it off.
      for (int32_t i = 0; i < n; ++i) {
        bl[i] *= 0.9f;
        br[i] *= 0.9f;
      }
    }
    EXPECT_TRUE(same_bits(l, el)) << rate_hz(rate);
    EXPECT_TRUE(same_bits(r, er)) << rate_hz(rate);
  }
}

// Engine-like settings with the decoder at every rate: bounded, non-silent
// output; the first 22 frames after a set-up are silent apart from GRHD,
// which is switched off here.
TEST(RqhpProcess, DecoderPathStartsSilentAndRuns) {
  for (Rate rate : kRates) {
    Module mod(rate);
    AXORqhpObj* m = mod.m;
    m->input_gain = 1.0f;
    m->voxline->level = 0.2f;
    axo_rqhp_set_lucen_level(m, 0.1f);
    m->grhd->enable = 0;
    // One second of noise at each rate, since the length in frames equals the rate in hertz.
    std::vector<float> l = mt_noise(rate_hz(rate), 0.4f, 14u), r = mt_noise(rate_hz(rate), 0.4f, 15u);
    run(m, l, r);
    for (int i = 0; i < 22; ++i) {
      ASSERT_EQ(l[i], 0.0f) << i;
      ASSERT_EQ(r[i], 0.0f) << i;
    }
    double energy = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < l.size(); ++i) {
      energy += static_cast<double>(l[i]) * l[i];
      // std::max keeps the old peak when the sample is NaN, but the energy sum then becomes NaN
      // and fails the mean-square check. An infinite sample is caught through the peak.
      peak = std::max(peak, std::fabs(l[i]));
    }
    EXPECT_GT(energy / l.size(), 1e-3);
    EXPECT_LT(peak, 4.0f);
    EXPECT_TRUE(std::isfinite(peak));
  }
}

TEST(RqhpProcess, BypassAndBadArguments) {
  Module mod(k48);
  AXORqhpObj* m = mod.m;
  m->enable = 0;
  std::vector<float> l = mt_noise(300, 0.7f, 16u), r = mt_noise(300, 0.7f, 17u);
  std::vector<float> l0 = l, r0 = r;
  std::vector<unsigned char> ws(axo_rqhp_workspace_bytes(300));
  AXOStereoBuffers io{l.data(), r.data()};
  ASSERT_EQ(axo_rqhp_process(m, &io, 300, ws.data()), AXO_DSP_OK);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(l[i], 0.5f * l0[i]);
    ASSERT_EQ(r[i], 0.5f * r0[i]);
  }
  // The buffers already hold the halved signal from the first call, so at a gain of 1 they must
  // stay at half of the original.
  m->bypass_gain = 1.0f;
  ASSERT_EQ(axo_rqhp_process(m, &io, 300, nullptr), AXO_DSP_OK);  // bypass needs no workspace
  EXPECT_EQ(l[5], 0.5f * l0[5]);

  m->enable = 1;
  // With the module enabled, a null object, buffer struct, workspace or single channel pointer is
  // refused. The null workspace was accepted above only because the module was in bypass.
  EXPECT_EQ(axo_rqhp_process(nullptr, &io, 300, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqhp_process(m, nullptr, 300, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqhp_process(m, &io, 300, nullptr), AXO_DSP_OUT_OF_RANGE);
  AXOStereoBuffers half{l.data(), nullptr};
  EXPECT_EQ(axo_rqhp_process(m, &half, 300, ws.data()), AXO_DSP_OUT_OF_RANGE);
  const std::vector<float> before = l;
  // Zero or negative frame counts are not errors: the call succeeds and leaves the samples alone.
  EXPECT_EQ(axo_rqhp_process(m, &io, 0, ws.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_rqhp_process(m, &io, -7, ws.data()), AXO_DSP_OK);
  EXPECT_TRUE(same_bits(before, l));
  // 23 * 256 * 4 + 8 = 23,560 bytes, exactly the limit checked below, so one more float per frame
  // would no longer fit. Zero frames need no bytes at all, not even the fixed 8.
  EXPECT_EQ(axo_rqhp_workspace_bytes(256), 23u * 256u * 4u + 8u);
  EXPECT_EQ(axo_rqhp_workspace_bytes(0), 0u);
  EXPECT_LE(axo_rqhp_workspace_bytes(256), 23560u);  // what the speaker utility provides
}

// ---------------------------------------------------------------------------
// Gain rider

TEST(RqhpRider, GainRules) {
  const float rec = 2.6106454e-06f;
  struct Case {
    const char* name;
    float gain_before;
    std::vector<float> left;
    std::vector<float> expect_out;  // left output
    float gain_after;
  };
  // A loud peak p multiplies the gain by 1.05 - 0.2 * p, so 0.5 gives 0.95. The factor reaches 1
  // at a peak of 0.25, which is why the quiet case goes up to exactly that level.
  const float g1 = 1.0f * (1.05f - 0.2f * 0.5f);  // after a 0.5 peak
  // A frame is scaled with the gain held before it, so the 0.5 and the 8.0 pass unchanged and only
  // the next frame is turned down. For 8.0 the factor would be -0.55, so the floor of 0.4375 takes
  // over. The quiet frame after a peak then adds one recovery step. Starting half a step below 1
  // would overshoot, so the gain is capped at 1.
  const Case cases[] = {
      {"quiet stays at unity", 1.0f, {0.1f, -0.25f, 0.2f}, {0.1f, -0.25f, 0.2f}, 1.0f},
      {"loud frame lowers from the next frame", 1.0f, {0.1f, 0.5f, 0.1f}, {0.1f, 0.5f, g1 * 0.1f},
       g1 + rec * g1},
      {"very loud frame stops at the floor", 1.0f, {8.0f, 0.1f}, {8.0f, 0.4375f * 0.1f},
       0.4375f + rec * 0.4375f},
      {"recovery never passes unity", 1.0f - rec / 2, {0.0f, 0.0f}, {0.0f, 0.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    AXORqhpAntiClip rider{1, 0.4375f, rec, c.gain_before};
    std::vector<float> l = c.left, r(c.left.size(), 0.0f);
    AXOStereoBuffers io{l.data(), r.data()};
    axo_rqhp_ride_gain(&rider, &io, static_cast<int32_t>(l.size()));
    for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i], c.expect_out[i]) << c.name << " " << i;
    EXPECT_EQ(rider.gain, c.gain_after) << c.name;
  }
  // The peak is the larger of the two channels.
  AXORqhpAntiClip rider{1, 0.4375f, rec, 1.0f};
  // The louder sample is negative and on the right, so both channels and the absolute value count:
  // 1.05 - 0.12 = 0.93, whereas the left sample alone would leave the gain at 1.
  float l[1] = {0.1f}, r[1] = {-0.6f};
  AXOStereoBuffers io{l, r};
  axo_rqhp_ride_gain(&rider, &io, 1);
  EXPECT_EQ(rider.gain, 1.05f - 0.2f * 0.6f);
}

// Recovery by 1 + recovery per frame, carried from block to block.
TEST(RqhpRider, RecoveryCarriesAcrossBlocks) {
  const float rec = 3.5977957e-06f;
  AXORqhpAntiClip one{1, 0.4375f, rec, 0.4375f}, many = one;
  std::vector<float> a(5000, 0.01f), b(5000, 0.0f), c = a, d = b;
  AXOStereoBuffers io{a.data(), b.data()};
  axo_rqhp_ride_gain(&one, &io, 5000);
  // 5000 is 714 * 7 + 2, so the final block has only 2 frames.
  for (int off = 0; off < 5000; off += 7) {
    AXOStereoBuffers blk{c.data() + off, d.data() + off};
    axo_rqhp_ride_gain(&many, &blk, std::min(7, 5000 - off));
  }
  EXPECT_EQ(one.gain, many.gain);
  EXPECT_TRUE(same_bits(a, c));
  // Each frame is scaled by the gain before that frame's update.
  float g = 0.4375f;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(a[i], g * 0.01f) << i;
    // Written as a sum on purpose: g * (1 + rec) would round 1 + rec to float first and drift away
    // from the exact values compared here.
    g = g + rec * g;
  }
  EXPECT_EQ(one.gain, g);
  // 5000 steps of 3.6e-6 raise the gain by about 1.8 %, so this bound shows that it really
  // climbed.
  EXPECT_GT(g, 0.4375f * 1.017f);
}

// In the chain with GRHD off: a quiet programme passes the rider unchanged
// (0.25 then 4 are exact), a loud one is ridden down; a per-rate init
// restores the gain.
TEST(RqhpRider, InTheChain) {
  for (Rate rate : kRates) {
    Module plain(rate), ridden(rate);
    for (AXORqhpObj* m : {plain.m, ridden.m}) {
      m->voxline->level = 0.2f;
      axo_rqhp_set_lucen_level(m, 0.1f);
      m->grhd->enable = 0;
    }
    ridden.m->anticlip->enable = 1;
    std::vector<float> l = mt_noise(20000, 0.3f, 18u), r = mt_noise(20000, 0.3f, 19u);
    std::vector<float> l2 = l, r2 = r;
    run(plain.m, l, r);
    run(ridden.m, l2, r2);
    float peak = 0.0f;
    for (size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    // Precondition for the bit-exact comparison: an output peak of at most 1 is at most 0.25 after
    // the scaling in front of the rider, and that level does not lower the gain.
    ASSERT_LE(peak, 1.0f);
    EXPECT_TRUE(same_bits(l, l2)) << rate_hz(rate);
    EXPECT_TRUE(same_bits(r, r2));
    EXPECT_EQ(ridden.m->anticlip->gain, 1.0f);

    // Loud: full-scale input, gain above unity.
    for (AXORqhpObj* m : {plain.m, ridden.m}) m->input_gain = 1.0f;
    std::vector<float> ll = mt_noise(20000, 1.0f, 20u), rr = mt_noise(20000, 1.0f, 21u);
    for (float& x : ll) x *= 4.0f;
    for (float& x : rr) x *= 4.0f;
    std::vector<float> ll2 = ll, rr2 = rr;
    run(plain.m, ll, rr);
    run(ridden.m, ll2, rr2);
    float p_plain = 0.0f, p_ridden = 0.0f;
    // Only the second half is measured, when the rider has had 10,000 frames to come down and the
    // quiet passage no longer matters.
    for (size_t i = 10000; i < ll.size(); ++i) {
      p_plain = std::max(p_plain, std::fabs(ll[i]));
      p_ridden = std::max(p_ridden, std::fabs(ll2[i]));
    }
    EXPECT_GT(p_plain, 2.0f);
    // A gain held near the 0.4375 floor gives well under 0.6 of the plain peak, which leaves room
    // for some recovery between peaks.
    EXPECT_LT(p_ridden, 0.6f * p_plain);
    EXPECT_GE(ridden.m->anticlip->gain, 0.4375f);
    EXPECT_LT(ridden.m->anticlip->gain, 1.0f);
    ASSERT_EQ(init(ridden.m, rate), AXO_DSP_OK);
    EXPECT_EQ(ridden.m->anticlip->gain, 1.0f);
  }
}

}  // namespace

namespace {

// The state of every stage carries across blocks: any cut of the blocks,
// odd sizes included, gives the output of 256-frame blocks.
TEST(RqhpProcess, BlockPartitionInvariance) {
  // Covers both routes, since the decoder and the passive matrix carry different state between
  // blocks.
  for (int32_t enable : {1, 0}) {
    Module a(k44), b(k44);
    for (AXORqhpObj* m : {a.m, b.m}) {
      m->decoder_enable = enable;
      m->voxline->level = 0.2f;
      axo_rqhp_set_lucen_level(m, 0.1f);
      // With the rider on, its gain has to carry across the cuts as well.
      m->anticlip->enable = 1;
    }
    std::vector<float> l = mt_noise(44100, 0.8f, 22u), r = mt_noise(44100, 0.8f, 23u);
    std::vector<float> l2 = l, r2 = r;
    run(a.m, l, r, 256);
    // At 44100 Hz the decoder's control period is 128 frames, so 256-frame blocks always end on a
    // period boundary. Blocks of 77 cut the periods at shifting positions, and the signal ends in
    // a short block of 56 frames.
    run(b.m, l2, r2, 77);
    EXPECT_TRUE(same_bits(l, l2)) << enable;
    EXPECT_TRUE(same_bits(r, r2)) << enable;
  }
}

}  // namespace
