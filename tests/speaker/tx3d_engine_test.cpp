// TX3D engine: creation, defaults, the enabled and the disabled road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "speaker/tx3d_engine.h"
#include "speaker/support/tx3d_fixture.h"

namespace {

using tx3d_test::Arena;
using tx3d_test::bit_equal;
using tx3d_test::Engine;
using tx3d_test::kFrames;
using tx3d_test::noise;

// A null config stands for the limits 6, 8 and 256. The checks go past the stored config to the
// filter modules, one field on one or both sides, so a limit that was recorded but not handed down
// to the modules would show.
TEST(Tx3dCreate, NullConfigGivesTheDefaultLimits) {
  Engine t;
  ASSERT_EQ(t.status, AXO_DSP_OK);
  ASSERT_NE(t.e, nullptr);
  EXPECT_EQ(t.e->config.hpf_max_order, 6);
  EXPECT_EQ(t.e->config.aeq_max_iir_order, 8);
  EXPECT_EQ(t.e->config.aeq_max_fir_taps, 256);
  EXPECT_EQ(t.e->hpf_left->max_order, 6);
  EXPECT_EQ(t.e->hpf_right->max_order, 6);
  EXPECT_EQ(t.e->aeq_left->max_iir_order, 8);
  EXPECT_EQ(t.e->aeq_right->max_fir_taps, 256);
  // Creation alone does not make the engine ready. The flag turns to 1 after a successful rate
  // set-up, and until then blocks are refused.
  EXPECT_EQ(axo_tx3d_is_ready(t.e), 0);

  // Limits above the defaults must reach the modules unchanged: the high-pass order goes from 6 to
  // 10 and the equaliser IIR order from 8 to 24, while the third value stays at the default 256.
  const AXOTx3dConfig big{10, 24, 256};
  Engine u(0, &big);
  ASSERT_EQ(u.status, AXO_DSP_OK);
  EXPECT_EQ(u.e->hpf_left->max_order, 10);
  EXPECT_EQ(u.e->aeq_right->max_iir_order, 24);
}

// Limits are judged before anything is handed out, so a refused config gives AXO_DSP_OUT_OF_RANGE
// and a null engine. A zero or negative high-pass order, a zero IIR order and a negative third
// limit are each tried with the other two values valid, so one bad value is enough for the
// refusal.
TEST(Tx3dCreate, RefusedConfigsAndNullOut) {
  const AXOTx3dConfig refused[] = {{0, 8, 256}, {-3, 8, 256}, {6, 0, 256}, {6, 8, -1}};
  for (const AXOTx3dConfig& cfg : refused) {
    Engine t(0, &cfg);
    EXPECT_EQ(t.status, AXO_DSP_OUT_OF_RANGE) << cfg.hpf_max_order << " " << cfg.aeq_max_iir_order;
    EXPECT_EQ(t.e, nullptr);
  }
  Arena a;
  // With no place to store the engine the call is an argument error, even though the allocator
  // works.
  EXPECT_EQ(axo_tx3d_create(nullptr, Arena::fn, &a, nullptr), AXO_DSP_OUT_OF_RANGE);
  // The pointer starts out non-null on purpose and is never used as an engine. Finding it null
  // afterwards proves that the failing create wrote to it, which a pointer that began as null
  // could not show.
  AXOTx3dEngine* e = reinterpret_cast<AXOTx3dEngine*>(&a);
  EXPECT_EQ(axo_tx3d_create(&e, nullptr, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(e, nullptr);
}

// Every block of the engine in turn refused: the create fails with
// AXO_DSP_NO_MEMORY and *out stays null (the arena frees what was handed
// out, which the sanitizer build checks for leaks).
TEST(Tx3dCreate, AllocatorFailingAtEachBlock) {
  // A create that succeeds is run first to learn how many allocations it makes, so the loop below
  // follows the engine when modules gain or lose blocks.
  Engine ok;
  ASSERT_EQ(ok.status, AXO_DSP_OK);
  const int blocks = ok.arena.calls;
  // Guards the loop itself: with a count of zero it would run no round at all and the test would
  // pass without checking anything.
  ASSERT_GT(blocks, 14);
  for (int k = 0; k < blocks; ++k) {
    Arena a;
    // The index counts from zero, so k = 0 refuses the first request and k = blocks - 1 the last
    // one of a normal create.
    a.fail_at = k;
    AXOTx3dEngine* e = reinterpret_cast<AXOTx3dEngine*>(&a);
    EXPECT_EQ(axo_tx3d_create(&e, Arena::fn, &a, nullptr), AXO_DSP_NO_MEMORY) << "k = " << k;
    EXPECT_EQ(e, nullptr) << "k = " << k;
    // Proves that the refused request was really reached. For k = 5 the arena must have seen at
    // least six calls; fewer would mean that the create had failed for some other reason.
    EXPECT_GT(a.calls, k) << "k = " << k;
    // The engine record is the first block; every module is still created
    // after it failed.
    if (k == 0) {
      EXPECT_EQ(a.calls, blocks);
    }
  }
}

// Reads the defaults of a fresh engine in two ways: through the control record, and then directly
// from module fields that hold values derived from those controls. No rate set-up is needed for
// either.
TEST(Tx3dDefaults, ReadBackThroughTheControlRecord) {
  Engine t;
  ASSERT_EQ(t.status, AXO_DSP_OK);
  AXOTx3dControls c;
  axo_tx3d_get_controls(t.e, &c);
  struct Row {
    const char* name;
    double got, want;
  };
  // Values are compared exactly after widening to double. A float such as 0.355f widens to a
  // slightly different number than the double 0.355, so those entries need the f suffix; 0.25,
  // 0.5, 1.0 and 1.5 are exact in both types and can go without it.
  const Row rows[] = {
      {"enable", double(c.enable), 1},
      {"input_gain", c.input_gain, 0.355f},
      {"bypass_level", c.bypass_level, 1.0},
      {"main_tech", double(c.main_tech), 2},
      {"levora_enable", double(c.levora_enable), 0},
      {"levora_target_level", c.levora_target_level, 0.2f},
      {"levora_intensity", c.levora_intensity, 0.25f},
      {"parlex_enable", double(c.parlex_enable), 0},
      {"parlex_clarity_gain", c.parlex_clarity_gain, 1.0},
      {"parlex_process_gain", c.parlex_process_gain, 1.5},
      {"voxline_enable", double(c.voxline_enable), 1},
      {"voxline_level", c.voxline_level, 0.4f},
      {"ambrio_level", c.ambrio_level, 0.6f},
      {"axo3d_space_level", c.axo3d_space_level, 0.8f},
      {"axo3d_center_level", c.axo3d_center_level, 0.5},
      {"apexa_level", c.apexa_level, 0.4f},
      {"space_hpf_enable", double(c.space_hpf_enable), 1},
      {"space_hpf_cutoff", double(c.space_hpf_cutoff), 0},
      {"surround_boost_enable", double(c.surround_boost_enable), 0},
      {"rqhp_decoder_enable", double(c.rqhp_decoder_enable), 1},
      {"rqhp_decoder_mode", double(c.rqhp_decoder_mode), 1},
      {"rqhp_voxline_enable", double(c.rqhp_voxline_enable), 1},
      {"rqhp_voxline_level", c.rqhp_voxline_level, 0.2f},
      {"grhd_enable", double(c.grhd_enable), 1},
      {"grhd_level", c.grhd_level, 0.4f},
      {"grhd_audio_size", double(c.grhd_audio_size), 2},
      {"grhd_analysis_size", double(c.grhd_analysis_size), 1},
      {"grhd_split_analysis", double(c.grhd_split_analysis), 1},
      {"grhd_level_independent", double(c.grhd_level_independent), 1},
      {"grhd_mode", double(c.grhd_mode), 1},
      {"grhd_compressor_level", c.grhd_compressor_level, 0.25},
      {"grhd_bass_clarity_level", c.grhd_bass_clarity_level, 0.5},
      {"lucen_enable", double(c.lucen_enable), 1},
      {"lucen_level", c.lucen_level, 0.1f},
      {"geq_enable", double(c.geq_enable), 0},
      {"geq_gains[0]", c.geq_gains[0], 1.0},
      {"geq_gains[4]", c.geq_gains[4], 1.0},
      {"hpf_enable", double(c.hpf_enable), 1},
      {"aeq_enable", double(c.aeq_enable), 1},
      {"aeq_bypass_gain", c.aeq_bypass_gain, 1.0},
      {"mvol_enable", double(c.mvol_enable), 0},
      {"mvol_step", double(c.mvol_step), 25},
      {"mvol_balance", double(c.mvol_balance), 0},
      {"mvol_mute", double(c.mvol_mute), 0},
      {"limiter_enable", double(c.limiter_enable), 1},
      {"limiter_output_gain", c.limiter_output_gain, 1.0},
      {"limiter_delay", double(c.limiter_delay), 150},
      {"limiter_anticlip_enable", double(c.limiter_anticlip_enable), 0},
      {"limiter_anticlip_level", c.limiter_anticlip_level, 0.2f},
      {"tone_enable", double(c.tone_enable), 0},
      {"tone_bass", double(c.tone_bass), 0},
      {"tone_treble", double(c.tone_treble), 0},
      {"tech_input_gains[3]", c.tech_input_gains[3], 0.79f},
      {"tech_input_gains[5]", c.tech_input_gains[5], 1.0},
      {"geq_input_gain", c.geq_input_gain, 0.5},
      {"tone_input_gain", c.tone_input_gain, 0.5},
      {"aeq_input_gain", c.aeq_input_gain, 0.5},
      {"grhd_reference_offset", c.grhd_reference_offset, 1.0},
      {"boost_offset", c.boost_offset, 1.0},
  };
  // The row name is printed on a mismatch, since one shared line would not tell which control
  // differs.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;

  // What the record does not show.
  const AXOTx3dEngine* e = t.e;
  // The boost undoes two attenuations, the input gain 0.355 and the 0.5 that the equaliser and
  // tone input gains default to: 1 / 0.1775 is about 5.6338. Changing one of these defaults means
  // changing this value as well.
  EXPECT_FLOAT_EQ(e->limiter->boost, 1.0f / (0.355f * 0.5f));  // 5.6338
  EXPECT_EQ(e->limiter->boost, e->boost);
  EXPECT_EQ(e->mvol->boost, 2.82f);
  // Headroom undoes the input gain alone, 1 / 0.355 or about 2.817. Both reference gains below
  // must hold the same value.
  EXPECT_EQ(e->headroom, 1.0f / 0.355f);
  EXPECT_EQ(e->rq3d->core->grhd->reference_gain, 1.0f / 0.355f);
  EXPECT_EQ(e->rqhp->grhd->reference_gain, 1.0f / 0.355f);
  EXPECT_EQ(e->rq3d->input_gain, 1.0f);  // tech_input_gains[2]
  EXPECT_EQ(e->rq3d->mode, 2);
  EXPECT_EQ(e->rq3d->core->chain_mode, AXO_RQ3D_CORE_MID_SIDE_CHAIN);
  // The volume module carries its own copy of the engine's enable state. It is 1 here and must
  // fall to 0 when the engine is disabled, which the disabled road test checks.
  EXPECT_EQ(e->mvol->chain_enabled, 1);
  EXPECT_EQ(e->tone->bass_coefs, axo_basstreble_row(e->tone->bass_table, 0));
  EXPECT_EQ(e->rq3d->core->space_hpf->cascade->section_count, 1);
  EXPECT_EQ(e->rqhp->lucen_left->level, 0.1f);
  EXPECT_EQ(e->rqhp->anticlip->enable, 0);
}

// The engine's workspace holds the largest module workspace: the RQHP's 23
// channels, 23559 bytes for the 256-frame blocks of the speaker utility
// (which provides 23560).
TEST(Tx3dProcess, WorkspaceCoversEveryModule) {
  // 23 channels of 256 floats are 23 * 256 * 4 = 23552 bytes, and 7 extra bytes make 23559. With
  // zero frames the answer is a plain 0, without the extra bytes.
  EXPECT_EQ(axo_tx3d_workspace_bytes(256), 23559u);
  EXPECT_EQ(axo_tx3d_workspace_bytes(0), 0u);
  // Sizes on both sides of 256, with the odd 97 among them, so that the largest need is compared
  // at more than one block length. A module whose need outgrows the engine's formula fails here
  // before it can overrun the workspace.
  for (int32_t n : {48, 97, 256, 1024}) {
    const size_t bytes = axo_tx3d_workspace_bytes(n);
    for (size_t need : {axo_levorahd_workspace_bytes(n), axo_parlex_workspace_bytes(n), axo_rq3d_workspace_bytes(n),
                        axo_rqhp_workspace_bytes(n), axo_geq_workspace_bytes(n),
                        axo_hardlimiter_workspace_bytes(n)}) {
      EXPECT_GE(bytes, need) << n;
    }
    EXPECT_GE(bytes, 7u + 2u * static_cast<size_t>(n) * sizeof(float)) << n;  // the AEQ output channels
  }
}

// Follows one engine from refusing to ready. Before a successful set-up process returns
// AXO_TX3D_INVALID; afterwards the same call succeeds, and bad arguments give AXO_DSP_OUT_OF_RANGE
// instead.
TEST(Tx3dProcess, RefusesBlocksUntilAPerRateSetUpSucceeds) {
  Engine t;
  ASSERT_EQ(t.status, AXO_DSP_OK);
  std::vector<float> il = noise(kFrames, 1), ir = noise(kFrames, 2);
  // 7.0 marks the output as untouched, so a refused call that writes silence or copies the input
  // through would be noticed.
  std::vector<float> ol(kFrames, 7.0f), or_(kFrames, 7.0f);
  AXOStereoBuffers in{il.data(), ir.data()}, out{ol.data(), or_.data()};
  EXPECT_EQ(axo_tx3d_process(t.e, &in, &out, kFrames, t.workspace.data()), AXO_TX3D_INVALID);
  // A refused set-up (unsupported rate) leaves it refusing.
  EXPECT_EQ(axo_tx3d_init_rate(t.e, 96000, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_process(t.e, &in, &out, kFrames, t.workspace.data()), AXO_TX3D_INVALID);
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(ol[i] == 7.0f && or_[i] == 7.0f) << i;

  ASSERT_EQ(axo_tx3d_init_48k(t.e, nullptr), AXO_DSP_OK);
  EXPECT_EQ(axo_tx3d_is_ready(t.e), 1);
  EXPECT_EQ(axo_tx3d_process(t.e, &in, &out, kFrames, t.workspace.data()), AXO_DSP_OK);
  // The input of a separate pair is left as it was.
  EXPECT_TRUE(bit_equal(il, noise(kFrames, 1)));

  // Bad arguments are refused with the output untouched.
  std::vector<float> keep = ol;
  // Only the left input is null, which shows that one missing channel is enough for a refusal.
  AXOStereoBuffers half{nullptr, or_.data()};
  EXPECT_EQ(axo_tx3d_process(t.e, &half, &out, kFrames, t.workspace.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_process(t.e, &in, &out, kFrames, nullptr), AXO_DSP_OUT_OF_RANGE);
  // 0x80000000 is 2147483648, one more than the largest int32_t. The buffers are far shorter than
  // that, so the count has to be refused before a sample is touched.
  EXPECT_EQ(axo_tx3d_process(t.e, &in, &out, 0x80000000u, t.workspace.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_process(nullptr, &in, &out, kFrames, t.workspace.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_TRUE(bit_equal(ol, keep));
}

// Blocks from an allocator that fills memory with NaN must come out exactly
// as those from a zero-filling one: nothing may read a field it never wrote.
TEST(Tx3dProcess, PoisonedBlocksGiveTheSameOutputAsZeroedOnes) {
  // 0 to 5 are the known main technologies; 6 and -1 serve as unknown ones further down. Both
  // engines are built anew in each round, so no filter state passes from one technology to the
  // next.
  for (int tech = 0; tech <= 5; ++tech) {
    Engine poisoned(tx3d_test::kNanFill), zeroed(0);
    for (Engine* t : {&poisoned, &zeroed}) {
      ASSERT_EQ(t->status, AXO_DSP_OK);
      ASSERT_EQ(tx3d_test::enable_everything(t->e), AXO_DSP_OK);
      // Chosen after everything has been enabled, so that the technology of this round is the last
      // one written.
      ASSERT_EQ(axo_tx3d_set_main_tech(t->e, tech), AXO_DSP_OK);
      ASSERT_EQ(axo_tx3d_init_48k(t->e, nullptr), AXO_DSP_OK);
    }
    // 100 blocks, with a rate change half way.
    std::vector<float> a = poisoned.run_noise(50, 11), b = zeroed.run_noise(50, 11);
    ASSERT_EQ(axo_tx3d_init_44k(poisoned.e, nullptr), AXO_DSP_OK);
    ASSERT_EQ(axo_tx3d_init_44k(zeroed.e, nullptr), AXO_DSP_OK);
    // Both engines get the same seed, 500 here and 11 before the rate change, so a difference in
    // output can come only from what their memory held at the start.
    const std::vector<float> a2 = poisoned.run_noise(50, 500), b2 = zeroed.run_noise(50, 500);
    EXPECT_EQ(poisoned.last_status, AXO_DSP_OK);
    a.insert(a.end(), a2.begin(), a2.end());
    b.insert(b.end(), b2.begin(), b2.end());
    // Checked apart from the comparison below, because two outputs holding the same NaN bits could
    // still compare as equal.
    EXPECT_TRUE(tx3d_test::all_finite(a)) << "tech " << tech;
    EXPECT_TRUE(bit_equal(a, b)) << "tech " << tech;
  }
}

// Disabled: the leveller's 40 and the limiter's 150 samples of delay, the
// bypass level, nothing else; the enables come back afterwards.
TEST(Tx3dProcess, DisabledRoadDelaysAndScalesByTheBypassLevel) {
  Engine t;
  ASSERT_EQ(axo_tx3d_init_44k(t.e, nullptr), AXO_DSP_OK);
  // 0.5 is a power of two, so scaling ordinary samples by it loses no bits and the output can be
  // compared exactly.
  ASSERT_EQ(axo_tx3d_set_bypass_level(t.e, 0.5f), AXO_DSP_OK);
  axo_tx3d_set_enable(t.e, 0);
  t.e->levora->enable = 1;  // as a control write would leave it
  // Taken before the first block, as the values that must be found again after each one. A
  // disabled block that left its temporary settings behind would change how the engine sounds once
  // it is enabled again.
  const int32_t lev_enable = t.e->levora->enable, lim_enable = t.e->limiter->enable;
  const float lim_bypass = t.e->limiter->bypass_gain;

  const int blocks = 4;
  std::vector<float> in_l, in_r, out;
  for (int b = 0; b < blocks; ++b) {
    std::vector<float> l = noise(kFrames, 50 + b), r = noise(kFrames, 90 + b);
    // The input is kept before the run because run works in place and leaves the output in l and
    // r.
    in_l.insert(in_l.end(), l.begin(), l.end());
    in_r.insert(in_r.end(), r.begin(), r.end());
    ASSERT_EQ(t.run(l, r), AXO_DSP_OK);
    for (int i = 0; i < kFrames; ++i) {
      const size_t k = static_cast<size_t>(b * kFrames + i);
      // 40 + 150 = 190 samples of silence come first, then input sample 0 appears at output index
      // 190. The index k runs on across blocks, so delay lines that lost their content at a block
      // boundary would fail. The default input gain of 0.355 has no part in the expected value.
      const float want_l = k >= 190 ? 0.5f * in_l[k - 190] : 0.0f;
      const float want_r = k >= 190 ? 0.5f * in_r[k - 190] : 0.0f;
      ASSERT_EQ(l[i], want_l) << k;
      ASSERT_EQ(r[i], want_r) << k;
    }
    EXPECT_EQ(t.e->levora->enable, lev_enable);
    EXPECT_EQ(t.e->limiter->enable, lim_enable);
    EXPECT_EQ(t.e->limiter->bypass_gain, lim_bypass);
  }
  EXPECT_EQ(axo_tx3d_get_enable(t.e), 0);
  EXPECT_EQ(t.e->mvol->chain_enabled, 0);

  // A leveller error is returned, and the enables still come back.
  std::vector<float> l(20, 0.1f), r(20, 0.1f);
  EXPECT_EQ(t.run(l, r), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(t.e->levora->enable, lev_enable);
  EXPECT_EQ(t.e->limiter->enable, lim_enable);
  EXPECT_EQ(t.e->limiter->bypass_gain, lim_bypass);
}

// An unknown main technology ends every enabled block right after the
// dialog enhancer: no high-pass, no limiter delay, no clip.
TEST(Tx3dProcess, UnknownMainTechnologyStopsAfterTheDialogEnhancer) {
  for (int32_t tech : {6, -1}) {
    Engine t;
    ASSERT_EQ(axo_tx3d_init_48k(t.e, nullptr), AXO_DSP_OK);
    // Written straight into the field, so that process itself meets the unknown value and no
    // setter stands in between.
    t.e->main_tech = tech;
    std::vector<float> in_l;
    for (int b = 0; b < 3; ++b) {
      std::vector<float> l = noise(kFrames, 7 + b, 4.0f), r = noise(kFrames, 30 + b, 4.0f);
      in_l.insert(in_l.end(), l.begin(), l.end());
      // The error status does not mean an untouched buffer here: the block has already been
      // delayed and scaled in place, as the next checks show.
      ASSERT_EQ(t.run(l, r), AXO_TX3D_INVALID);
      for (int i = 0; i < kFrames; ++i) {
        const size_t k = static_cast<size_t>(b * kFrames + i);
        // The delay is 40 samples, not 190, because the limiter is not reached: output 40 is input
        // 0 times the default input gain 0.355. The leveller is off by default and adds nothing
        // but its delay.
        ASSERT_EQ(l[i], k >= 40 ? in_l[k - 40] * 0.355f : 0.0f) << "tech " << tech << " sample " << k;
      }
    }
  }
}

// Raises the limiter's output gain to 4 so that the final clip has work to do, and checks both its
// bounds and that it was really reached.
TEST(Tx3dProcess, OutputIsClippedToExactlyOne) {
  Engine t;
  ASSERT_EQ(axo_tx3d_init_48k(t.e, nullptr), AXO_DSP_OK);
  AXOTx3dControls c;
  // The whole record is read first and one field changed, because set_controls takes a complete
  // record; the other controls keep their defaults.
  axo_tx3d_get_controls(t.e, &c);
  c.limiter_output_gain = 4.0f;
  ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
  const std::vector<float> out = t.run_noise(20, 3, kFrames, 1.0f);
  int at_one = 0;
  for (float x : out) {
    // A NaN fails both comparisons, so this rejects non-finite output as well as samples out of
    // range.
    ASSERT_TRUE(x >= -1.0f && x <= 1.0f) << x;
    at_one += (x == 1.0f || x == -1.0f);
  }
  // Without this count a quiet output would pass the range check without ever being clipped.
  EXPECT_GT(at_one, 100);
}

// NaN and infinite input samples are replaced by 0 before the chain: the
// output is that of the same input with zeros in their place, bit for bit,
// on the enabled and the disabled road.
TEST(Tx3dProcess, NonFiniteInputSamplesActAsZeros) {
  const float bad[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  for (int enable : {1, 0}) {
    for (int tech : {2, 3, 4}) {
      Engine dirty, clean;
      for (Engine* t : {&dirty, &clean}) {
        ASSERT_EQ(tx3d_test::enable_everything(t->e), AXO_DSP_OK);
        ASSERT_EQ(axo_tx3d_set_main_tech(t->e, tech), AXO_DSP_OK);
        axo_tx3d_set_enable(t->e, enable);
        ASSERT_EQ(axo_tx3d_init_32k(t->e, nullptr), AXO_DSP_OK);
      }
      for (int b = 0; b < 12; ++b) {
        std::vector<float> l = noise(kFrames, 200 + b), r = noise(kFrames, 300 + b);
        std::vector<float> l2 = l, r2 = r;
        // The bad samples come in the third block, when filters and delay lines already hold
        // signal. Nine more blocks follow, so a NaN that settled in a feedback path would still be
        // caught later on.
        if (b == 2) {
          for (int j = 0; j < 3; ++j) {
            // The left channel gets NaN, +infinity and -infinity at 10, 60 and 110, the right one
            // the reverse order at 20, 90 and 160. No frame is bad on both sides, so a channel
            // must be cleaned without help from the other.
            l[10 + 50 * j] = bad[j];
            r[20 + 70 * j] = bad[2 - j];
            l2[10 + 50 * j] = 0.0f;
            r2[20 + 70 * j] = 0.0f;
          }
        }
        ASSERT_EQ(dirty.run(l, r), AXO_DSP_OK);
        ASSERT_EQ(clean.run(l2, r2), AXO_DSP_OK);
        ASSERT_TRUE(tx3d_test::all_finite(l) && tx3d_test::all_finite(r)) << "block " << b;
        ASSERT_TRUE(bit_equal(l, l2) && bit_equal(r, r2)) << "enable " << enable << " tech " << tech;
      }
    }
  }
}

// Where every stage's output depends only on the samples and not on how
// they are cut into blocks, the engine's does too: the high-pass cascades,
// tone, active equalisers, the RQHP and RQ3D chains and the leveller and
// limiter in their delay-only bypass.
TEST(Tx3dProcess, SplitInvarianceOfTheSampleWiseChain) {
  // The leveller stays at its default of off and the limiter is switched off below, since the
  // comparison holds only while both do nothing but delay.
  for (int tech : {0, 3, 4}) {
    auto configure = [tech](AXOTx3dEngine* e) {
      AXOTx3dControls c;
      axo_tx3d_get_controls(e, &c);
      c.main_tech = tech;
      c.tone_enable = 1;
      // Bass and treble are moved away from 0 in opposite directions, so the tone stage has
      // different settings to carry across the cuts.
      c.tone_bass = 6;
      c.tone_treble = -4;
      c.limiter_enable = 0;
      return axo_tx3d_set_controls(e, &c);
    };
    Engine whole, split;
    for (Engine* t : {&whole, &split}) {
      ASSERT_EQ(configure(t->e), AXO_DSP_OK);
      ASSERT_EQ(axo_tx3d_init_48k(t->e, nullptr), AXO_DSP_OK);
    }
    const int blocks = 6;
    const std::vector<float> all_l = noise(blocks * kFrames, 77), all_r = noise(blocks * kFrames, 78);
    std::vector<float> out_whole_l, out_split_l;
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> l(all_l.begin() + b * kFrames, all_l.begin() + (b + 1) * kFrames);
      std::vector<float> r(all_r.begin() + b * kFrames, all_r.begin() + (b + 1) * kFrames);
      ASSERT_EQ(whole.run(l, r), AXO_DSP_OK);
      out_whole_l.insert(out_whole_l.end(), l.begin(), l.end());
    }
    // The same samples in blocks of 64, 192, 100, 156, ... frames.
    const int cuts[] = {64, 192, 100, 156, 48, 208, 128, 128, 250, 62, 96, 104};
    size_t pos = 0;
    for (int n : cuts) {
      if (pos >= all_l.size()) break;
      std::vector<float> l(all_l.begin() + pos, all_l.begin() + pos + n);
      std::vector<float> r(all_r.begin() + pos, all_r.begin() + pos + n);
      ASSERT_EQ(split.run(l, r), AXO_DSP_OK);
      out_split_l.insert(out_split_l.end(), l.begin(), l.end());
      pos += n;
    }
    // Makes sure that the cuts covered the input exactly. If kFrames or the list changes, this
    // fails with a clear position before the outputs are compared.
    ASSERT_EQ(pos, all_l.size());
    EXPECT_TRUE(bit_equal(out_whole_l, out_split_l)) << "tech " << tech;
  }
}

}  // namespace
