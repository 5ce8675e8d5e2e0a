/*
 * Exercises a stereo widening core from creation through per-rate init to block processing, and
 * compares its output with closed forms or with the same sub-stages run one after the other.
 * Helpers create and initialise a core, run it in place, and recompute its output add-backs. The
 * sub-filters keep state between calls, so a composed reference runs on a second core with
 * identical settings, fed the same blocks in the same order. Init follows creation, and tests
 * change settings after both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/axo3d.h"
#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/rq3d_core.h"
#include "dsp/space_hpf.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::ref_first_order;
using axo_test::TestAlloc;

// Ties one sample rate to the core's own tables, its init function and the tables of the AXO3D and
// space high-pass parts. The last two let a test check that one init call reaches the nested
// objects as well as the core.
struct Rate {
  int32_t hz;
  const AXORq3dCoreRateTables* tables;
  int32_t (*init)(AXORq3dCoreObj*);
  const AXO3dRateTables* axo3d;
  const float (*hpf)[AXO_SPACEHPF_SET_FLOATS];
};
const Rate kRates[3] = {
    {32000, &axo_rq3d_core_tables_32k, axo_rq3d_core_init_32k, &axo_3d_tables_32k, axo_spacehpf_sets_32k},
    {48000, &axo_rq3d_core_tables_48k, axo_rq3d_core_init_48k, &axo_3d_tables_48k, axo_spacehpf_sets_48k},
    {44100, &axo_rq3d_core_tables_44k, axo_rq3d_core_init_44k, &axo_3d_tables_44k, axo_spacehpf_sets_44k}};

// Creates and then initialises, in that order, since init fills in an existing object. The checks
// are EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A failed
// create is recorded and init is skipped, so the caller can receive null.
AXORq3dCoreObj* make_core(TestAlloc& a, int32_t (*init)(AXORq3dCoreObj*) = axo_rq3d_core_init_48k) {
  AXORq3dCoreObj* core = nullptr;
  EXPECT_EQ(axo_rq3d_core_create(&core, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  if (core != nullptr) {
    EXPECT_EQ(init(core), AXO_DSP_OK);
  }
  return core;
}

// Runs the core in place on (l, r) in one call with a workspace of exactly
// seven channels (any overrun shows in the sanitizer build).
void run_core(AXORq3dCoreObj* core, std::vector<float>& l, std::vector<float>& r) {
  // The frame count comes from l alone, so r must be at least as long. The same buffer pair is
  // passed as input and output below, which is what makes the run in place and overwrites the
  // caller's samples.
  const int32_t n = static_cast<int32_t>(l.size());
  std::vector<float> ws(static_cast<size_t>(AXO_RQ3D_CORE_SCRATCH_CHANNELS) * l.size());
  AXOStereoBuffers b{l.data(), r.data()};
  ASSERT_EQ(axo_rq3d_core_process(core, &b, &b, n, ws.data()), AXO_DSP_OK);
}

// Every filter stage off but the requested ones.
void quiet(AXORq3dCoreObj* core) {
  // Voxline, AXO3D and the mid and side paths keep their settings. A test that wants Voxline
  // silent too must switch it off itself, as the direct weight test does.
  core->grhd->enable = 0;
  core->space_hpf->enable = 0;
  core->lucen_left->enable = core->lucen_right->enable = 0;
  core->apexa_left->enable = core->apexa_right->enable = 0;
}

// Adds the Lucen and Apexa add-backs of `core` to (l, r), computed from
// (src_l, src_r) with the same kernels, as a separate composition.
void ref_output_stage(AXORq3dCoreObj* core, std::vector<float>& l, std::vector<float>& r,
                      const std::vector<float>& src_l, const std::vector<float>& src_r) {
  const int32_t n = static_cast<int32_t>(l.size());
  // Each filter works in place, so each gets its own copy of the source. This makes Lucen and
  // Apexa parallel branches of the same signal; sharing a buffer would run one on the output of
  // the other. The calls also advance the filter state in `core`, so call this once per block.
  std::vector<float> lu = src_l, ru = src_r, la = src_l, ra = src_r;
  if (core->lucen_left->enable) axo_addback_filter_block(core->lucen_left, lu.data(), n, 1, 4.0f);
  if (core->lucen_right->enable) axo_addback_filter_block(core->lucen_right, ru.data(), n, 1, 4.0f);
  if (core->apexa_left->enable) axo_addback_filter_block(core->apexa_left, la.data(), n, 0, 1.0f);
  if (core->apexa_right->enable) axo_addback_filter_block(core->apexa_right, ra.data(), n, 0, 1.0f);
  for (int32_t i = 0; i < n; ++i) {
    // A disabled stage was not run, so its buffer still holds the plain source. Without the enable
    // test the dry signal would be added a second time.
    if (core->lucen_left->enable) l[i] += lu[i];
    if (core->lucen_right->enable) r[i] += ru[i];
    if (core->apexa_left->enable) l[i] += la[i];
    if (core->apexa_right->enable) r[i] += ra[i];
  }
}

// The size check comes first because the loop indexes both vectors by the size of `got`. An ASSERT
// that fails here leaves only this helper, and the calling test goes on.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << i;
}

// No rate init is called here, so the values seen are those that creation alone leaves behind,
// including usable 48 kHz high-pass coefficients.
TEST(Rq3dCoreCreate, DefaultsOfTheCoreAndItsParts) {
  TestAlloc a;
  AXORq3dCoreObj* c = nullptr;
  ASSERT_EQ(axo_rq3d_core_create(&c, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(c->enable, 1);
  EXPECT_EQ(c->input_gain, 0.5f);
  EXPECT_EQ(c->output_gain, 1.0f);
  EXPECT_EQ(c->bypass_gain, 1.0f);
  EXPECT_EQ(c->spatial_enable, 1);
  EXPECT_EQ(c->chain_mode, 259);
  EXPECT_EQ(c->side_gain, 0.63f);
  EXPECT_EQ(c->mid_gain, 0.355f);
  EXPECT_EQ(c->rear_gain, 0.355f);
  EXPECT_EQ(c->side_weight1, 0.5f);
  EXPECT_EQ(c->side_weight2, 1.41f);
  EXPECT_EQ(c->ambrio_level, 0.6f);
  EXPECT_EQ(c->surround_gain, 1.0f);
  EXPECT_EQ(c->surround_level, 1.0f);
  EXPECT_EQ(c->filter_enable, 1);
  // Add-backs: creation words, then the defaults' enables and levels.
  struct AB {
    const AXOAddBackFilter* f;
    float word;
    int32_t enable;
    float level;
  };
  const AB abs[5] = {{c->voxline, 0.707f, 1, 0.5f},
                     {c->lucen_left, 0.71f, 1, 0.6f},
                     {c->lucen_right, 0.71f, 1, 0.6f},
                     {c->apexa_left, 0.707f, 0, 0.4f},
                     {c->apexa_right, 0.707f, 0, 0.4f}};
  for (const AB& ab : abs) {
    EXPECT_EQ(ab.f->create_words[0], 0.5f);
    EXPECT_EQ(ab.f->create_words[1], 1.0f);
    EXPECT_EQ(ab.f->create_words[2], ab.word);
    EXPECT_EQ(ab.f->enable, ab.enable);
    EXPECT_EQ(ab.f->level, ab.level);
    EXPECT_NE(ab.f->section, nullptr);  // usable before the per-rate init
  }
  // AXO3D.
  EXPECT_EQ(c->axo3d->enable, 1);
  EXPECT_EQ(c->axo3d->space_level, 0.8f);
  EXPECT_EQ(c->axo3d->center_level, 0.5f);
  EXPECT_EQ(c->axo3d->filter_variant, 1);
  EXPECT_EQ(c->axo3d->alt_variant, 0);
  EXPECT_EQ(c->axo3d->mode, 2);
  // Space high-pass: off, index 0 selected on valid tables.
  EXPECT_EQ(c->space_hpf->enable, 0);
  EXPECT_EQ(c->space_hpf->cutoff, 0);
  // Compares addresses, not numbers: the object must point into the shared 48 kHz table, at the
  // entry for cutoff index 0.
  EXPECT_EQ(c->space_hpf->coefs, axo_spacehpf_sets_48k[0]);
  EXPECT_EQ(c->space_hpf->cascade->section_count, 1);
  EXPECT_EQ(c->space_hpf->cascade->enable, 1);
  // GRHD.
  const AXOGrhdObj* g = c->grhd;
  EXPECT_EQ(g->enable, 1);
  EXPECT_EQ(g->level_independent, 1);
  EXPECT_EQ(g->split_analysis, 0);
  EXPECT_EQ(g->stereo_mode, 1);
  EXPECT_EQ(g->grhd_level, 0.3f);
  EXPECT_EQ(g->compressor_level, 0.25f);
  EXPECT_EQ(g->max_gain, 8.0f);
  EXPECT_EQ(g->reference_gain, 1.0f);
  EXPECT_EQ(g->input_gain, 1.0f);
  EXPECT_EQ(g->output_gain, 1.0f);
  EXPECT_EQ(g->bypass_gain, 1.0f);
  EXPECT_EQ(g->bass_clarity_level, 0.5f);
  EXPECT_EQ(g->clarity_mix, 0.2f);
  EXPECT_EQ(g->bass_only, 0);
  EXPECT_EQ(g->audio_size, 4);
  EXPECT_EQ(g->analysis_size, 4);
  // A size index and its section pointer have to agree. Both sizes are 4, so both pointers must be
  // entry 4 of the size table; changing an index without its pointer would show up here.
  EXPECT_EQ(g->audio_section1, g->size_tables[4][AXO_GRHD_PART_SECTION1]);
  EXPECT_EQ(g->analysis_section1, g->size_tables[4][AXO_GRHD_PART_SECTION1]);
}

// A first, successful create counts the allocations. The loop then repeats the create once for
// each of them with that one request failing, so that the error path behind every block is taken.
TEST(Rq3dCoreCreate, EveryMissingBlockFailsAndWorkspaceCarving) {
  TestAlloc count;
  AXORq3dCoreObj* c = nullptr;
  ASSERT_EQ(axo_rq3d_core_create(&c, nullptr, TestAlloc::fn, &count), AXO_DSP_OK);
  // Core, filter state, Voxline, AXO3D (2), GRHD (2), 2 Lucen, 2 Apexa,
  // space high-pass (2).
  ASSERT_EQ(count.calls, 13);
  for (int fail = 0; fail < count.calls; ++fail) {
    TestAlloc a;
    a.fail_at = fail;
    // Starts as a non-null dummy so that the null check after the call proves create wrote the
    // output pointer on failure, and did not just leave it alone.
    AXORq3dCoreObj* f = reinterpret_cast<AXORq3dCoreObj*>(0x1);
    EXPECT_EQ(axo_rq3d_core_create(&f, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(axo_rq3d_core_create(nullptr, nullptr, TestAlloc::fn, &count), AXO_DSP_OUT_OF_RANGE);

  // Carved from a workspace: the blocks lie in order inside it without
  // overlapping, and the result runs like an allocated core.
  // Base one byte past a multiple of 8: all 7 bytes of slack are used.
  const size_t need = axo_rq3d_core_create_bytes() + 7;
  // The search below moves the base by at most 7 bytes, so the 16 spare bytes keep base + need
  // inside the vector. From an address that is 1 modulo 8, the next multiple of 8 is 7 bytes on,
  // which is the worst case the slack has to cover.
  std::vector<unsigned char> mem(need + 16, 0xCC);
  unsigned char* base = mem.data();
  while (reinterpret_cast<uintptr_t>(base) % 8 != 1) ++base;
  // One byte less than needed: 7 bytes go to alignment, which leaves create_bytes - 1 for the
  // blocks, and create must refuse.
  AXOWorkspace tight{base, need - 1};
  AXORq3dCoreObj* w = reinterpret_cast<AXORq3dCoreObj*>(0x1);
  EXPECT_EQ(axo_rq3d_core_create(&w, &tight, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(w, nullptr);
  AXOWorkspace exact{base, need};
  ASSERT_EQ(axo_rq3d_core_create(&w, &exact, nullptr, nullptr), AXO_DSP_OK);
  ASSERT_EQ(axo_rq3d_core_init_32k(w), AXO_DSP_OK);
  const unsigned char* lo = base;
  const unsigned char* hi = base + need;
  const auto in = [&](const void* p, size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return b >= lo && b + bytes <= hi;
  };
  EXPECT_TRUE(in(w, sizeof *w));
  EXPECT_TRUE(in(w->filter_state, 9 * sizeof(float)));
  EXPECT_TRUE(in(w->axo3d->state, AXO_3D_STATE_FLOATS * sizeof(float)));
  EXPECT_TRUE(in(w->grhd->state, sizeof(AXOGrhdState)));
  EXPECT_TRUE(in(w->space_hpf->cascade, axo_iir_cascade_size(2)));
  // Creation order, each block behind the previous one's end.
  const void* order[] = {w, w->filter_state, w->voxline, w->axo3d, w->axo3d->state, w->grhd, w->grhd->state,
                         w->lucen_left, w->lucen_right, w->apexa_left, w->apexa_right, w->space_hpf,
                         w->space_hpf->cascade};
  // Entry i is the size of the block at order[i]. Both arrays hold 13 entries, matching the 13
  // allocations counted above, so a new block needs an entry in both, at its place in the creation
  // order.
  const size_t sizes[] = {sizeof(AXORq3dCoreObj), 9 * sizeof(float), sizeof(AXOAddBackFilter), sizeof(AXO3dObj),
                          AXO_3D_STATE_FLOATS * sizeof(float), sizeof(AXOGrhdObj), sizeof(AXOGrhdState),
                          sizeof(AXOAddBackFilter), sizeof(AXOAddBackFilter), sizeof(AXOAddBackFilter),
                          sizeof(AXOAddBackFilter), sizeof(AXOSpaceHpfObj), axo_iir_cascade_size(2)};
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) {
    // Greater or equal, not equal, because padding may lie between two blocks to align the second
    // one.
    EXPECT_GE(static_cast<const unsigned char*>(order[i]),
              static_cast<const unsigned char*>(order[i - 1]) + sizes[i - 1])
        << i;
  }
  std::vector<float> l = lcg_noise(64, 9), r = lcg_noise(64, 8);
  run_core(w, l, r);
  for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

// The tables of each named rate have their character at that rate: the
// -3 dB frequencies in Hz of every section (a table of another rate moves
// them by 9 % or more).
TEST(Rq3dCoreTables, CharacterAtTheNamedRate) {
  // Finds the -3 dB frequency by a search over a grid. The reference is the larger of the gains at
  // 0 and at half the sample rate, so one routine serves low-pass and high-pass sections. The
  // frequency grows by 0.1 % a step, far finer than the 6 % tolerance used below; from 10 Hz to
  // 16000 Hz that is about 7400 steps.
  const auto edge = [](const std::function<std::complex<double>(double)>& h, double rate) {
    const double ref = std::max(std::abs(h(0.0)), std::abs(h(M_PI)));
    double best_f = 0, best = 1e9;
    for (double f = 10; f < rate / 2; f *= 1.001) {
      const double d = std::fabs(std::abs(h(axo_test::omega(f, rate))) - ref / std::sqrt(2.0));
      if (d < best) {
        best = d;
        best_f = f;
      }
    }
    return best_f;
  };
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.hz);
    const AXORq3dCoreRateTables& t = *rate.tables;
    const auto fo = [](const float* s) {
      return [s](double w) { return axo_test::first_order_response(s, w); };
    };
    // +6 dB at half the sample rate is a gain of about 2, and the next check wants 0 at DC, so
    // this section is a high-pass. Its edge is therefore sought where the gain is 2 / sqrt(2),
    // about 1.414.
    EXPECT_NEAR(axo_test::to_db(std::abs(axo_test::first_order_response(t.voxline, M_PI))), 6.0, 0.05);
    EXPECT_NEAR(std::abs(axo_test::first_order_response(t.voxline, 0.0)), 0.0, 1e-6);
    // The closest two rates, 44100 and 48000 Hz, differ by a factor of about 1.088. A 6 % window,
    // here roughly 680 to 766 Hz, still tells their tables apart.
    EXPECT_NEAR(edge(fo(t.voxline), rate.hz), 723, 0.06 * 723);
    EXPECT_NEAR(edge([&](double w) { return axo_test::biquad_response(t.lucen, w); }, rate.hz), 2960, 0.06 * 2960);
    const double nominal[6] = {48, 199, 6500, 12980, 8800, 953};
    // Must stay in step with `nominal`. It selects the expected gain at DC: 0 for a high-pass, 1
    // for a low-pass.
    const bool high_pass[6] = {true, false, true, true, false, false};
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(edge(fo(t.side_filters[i]), rate.hz), nominal[i], 0.06 * nominal[i]) << "F" << i + 1;
      const double dc = std::abs(axo_test::first_order_response(t.side_filters[i], 0.0));
      EXPECT_NEAR(dc, high_pass[i] ? 0.0 : 1.0, 2e-4) << "F" << i + 1;
    }
  }
}

TEST(Rq3dCoreInit, InstallsTheRateInEveryPart) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.hz);
    TestAlloc a;
    AXORq3dCoreObj* c = nullptr;
    ASSERT_EQ(axo_rq3d_core_create(&c, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
    // Dirty every state the init must clear.
    for (int i = 0; i < AXO_RQ3D_CORE_FILTER_STATES; ++i) c->filter_state[i] = 1.0f;
    for (AXOAddBackFilter* f : {c->voxline, c->lucen_left, c->lucen_right, c->apexa_left, c->apexa_right}) {
      f->state[0] = f->state[1] = 2.0f;
    }
    c->axo3d->state[0] = 3.0f;
    ASSERT_EQ(rate.init(c), AXO_DSP_OK);
    for (int i = 0; i < AXO_RQ3D_CORE_FILTER_STATES; ++i) EXPECT_EQ(c->filter_state[i], 0.0f);
    // Voxline and both Apexa filters share one table, a first-order section, so state[0] is the
    // value checked. Lucen has a biquad, and both of its state words are checked below.
    for (AXOAddBackFilter* f : {c->voxline, c->apexa_left, c->apexa_right}) {
      EXPECT_EQ(f->section, rate.tables->voxline);
      EXPECT_EQ(f->state[0], 0.0f);
    }
    for (AXOAddBackFilter* f : {c->lucen_left, c->lucen_right}) {
      EXPECT_EQ(f->section, rate.tables->lucen);
      EXPECT_EQ(f->state[0], 0.0f);
      EXPECT_EQ(f->state[1], 0.0f);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c->side_filters[i], rate.tables->side_filters[i]);
    EXPECT_EQ(c->grhd->attack, axo_grhd_rate_tables(rate.hz)->attack);
    // Init has to honour the selections made at creation: filter_variant 1 means side_variants[1]
    // of this rate, and cutoff 0 means set 0 of this rate's high-pass table.
    EXPECT_EQ(c->axo3d->side_filter, rate.axo3d->side_variants[1]);
    EXPECT_EQ(c->axo3d->state[0], 0.0f);
    EXPECT_EQ(c->space_hpf->coefs, rate.hpf[0]);
  }
  EXPECT_EQ(axo_rq3d_core_init_48k(nullptr), AXO_DSP_OUT_OF_RANGE);
}

// Mono input: both spatial paths are silent, the output is the direct part
// m L plus the mid path mid_gain (L + R) with its Voxline add-back.
TEST(Rq3dCoreMidSide, MonoInputClosedForm) {
  // With L = R the difference is zero, so neither filter_enable nor the surround_gain of 2 may
  // change the result; the expected value below uses neither. Only surround_level matters, through
  // the direct weight: 0.125 / 1 = 0.125, or 0.125 / 0.25 = 0.5.
  for (int32_t filter_enable : {1, 0}) {
    for (float level : {1.0f, 0.25f}) {
      SCOPED_TRACE(testing::Message() << "filter_enable " << filter_enable << " surround_level " << level);
      TestAlloc a;
      AXORq3dCoreObj* c = make_core(a, axo_rq3d_core_init_44k);
      quiet(c);
      c->filter_enable = filter_enable;
      c->surround_level = level;
      c->surround_gain = 2.0f;
      const double m = level == 1.0f ? 0.125 : 0.5;
      std::vector<float> l = lcg_noise(400, 1), r = l;
      std::vector<double> mid(l.size()), x(l.size());
      for (size_t i = 0; i < l.size(); ++i) {
        x[i] = double(l[i]) * 0.5;  // input gain 0.5
        mid[i] = 0.355 * 2.0 * x[i];
      }
      const std::vector<double> vox = ref_first_order(mid, axo_rq3d_core_tables_44k.voxline);
      run_core(c, l, r);
      for (size_t i = 0; i < l.size(); ++i) {
        // The 0.5 before the filtered term is Voxline's default level. For an input sample of 0.4,
        // x is 0.2, the direct part at level 1 is 0.025 and the mid part is 0.142, before the
        // add-back.
        const double want = m * x[i] + mid[i] + 0.5 * vox[i];
        ASSERT_NEAR(l[i], want, 2e-6) << i;
        ASSERT_EQ(l[i], r[i]) << i;
      }
    }
  }
}

// Direct weight of the input by surround_level: min(0.125 / level, 1), 1 at
// or below 0.125 (0 included, without a division by zero).
TEST(Rq3dCoreMidSide, DirectWeightTable) {
  const struct {
    float level;
    float weight;
  } table[] = {{1.0f, 0.125f}, {0.5f, 0.25f}, {0.25f, 0.5f}, {0.2f, 0.625f},
               {0.125f, 1.0f}, {0.05f, 1.0f}, {0.0f, 1.0f}, {-1.0f, 1.0f}};
  // Equal channels, no Voxline, mid_gain 0 and input gain 1 leave just the direct part, so the
  // output is the weight times the input. Level 0.2 gives 0.125 / 0.2 = 0.625, while 0.05 would
  // give 2.5 and is held at 1. Level -1 must also give 1, where a bare minimum would return
  // -0.125.
  for (const auto& row : table) {
    SCOPED_TRACE(row.level);
    TestAlloc a;
    AXORq3dCoreObj* c = make_core(a);
    quiet(c);
    c->voxline->enable = 0;
    c->mid_gain = 0.0f;
    c->input_gain = 1.0f;
    std::vector<float> l = lcg_noise(64, 2), r = l;
    const std::vector<float> x = l;
    c->surround_level = row.level;
    run_core(c, l, r);
    for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(l[i], row.weight * x[i]) << i;
  }
}

// Side input through the paths, with a composition of the sub-filters
// computed in double precision as the reference.
TEST(Rq3dCoreMidSide, SideInputThroughBothPaths) {
  TestAlloc a;
  AXORq3dCoreObj* c = make_core(a, axo_rq3d_core_init_32k);
  quiet(c);
  c->input_gain = 1.0f;
  c->surround_gain = 1.5f;
  c->surround_level = 0.5f;
  c->ambrio_level = 0.6f;
  const AXORq3dCoreRateTables& t = axo_rq3d_core_tables_32k;
  std::vector<float> l = lcg_noise(500, 3);
  std::vector<float> r(l.size());
  // Opposite channels make L + R zero, so the mid path and its Voxline add-back stay silent, and L
  // - R becomes 2 L. This is the counterpart of the mono test.
  for (size_t i = 0; i < l.size(); ++i) r[i] = -l[i];
  std::vector<double> d(l.size()), d2(l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    d[i] = 2.0 * l[i] * 0.63;  // (L - R) side_gain
    d2[i] = 4.0 * l[i];        // twice the difference
  }
  // F1 feeds both F2 and F3, which run side by side, and all three are mixed into the front part.
  // F4 and F5 run in series, with F6 beside them, on twice the unscaled difference, and form the
  // rear part.
  const std::vector<double> f1 = ref_first_order(d, t.side_filters[0]);
  const std::vector<double> f2 = ref_first_order(f1, t.side_filters[1]);
  const std::vector<double> f3 = ref_first_order(f1, t.side_filters[2]);
  const std::vector<double> f45 = ref_first_order(ref_first_order(d2, t.side_filters[3]), t.side_filters[4]);
  const std::vector<double> f6 = ref_first_order(d2, t.side_filters[5]);
  run_core(c, l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    // The run overwrote l, so the input is generated again with the same length and seed.
    const double x = lcg_noise(500, 3)[i];
    const double front = (0.5 * f1[i] + 1.41 * f2[i] + f3[i]) * 1.5 * 0.5;
    const double rear = (0.34 * f6[i] + 0.665 * f45[i]) * 0.355 * 1.5;
    // The 0.25 is the direct weight for surround_level 0.5 (0.125 / 0.5), applied here to L - R =
    // 2 x. For x = 0.1 and no rear part, w3 is 0.05 * 1.6 = 0.08. w4 is its exact opposite, as the
    // right channel mirrors the left.
    const double w3 = (0.25 * 2.0 * x + rear) * 1.6;
    const double w4 = (0.25 * -2.0 * x - rear) * 1.6;
    ASSERT_NEAR(l[i], 0.25 * x + front + w3, 2e-5) << i;
    ASSERT_NEAR(r[i], 0.25 * -x - front + w4, 2e-5) << i;
  }
}

// GRHD technology (no spatial stages): the input through the space
// high-pass, GRHD and the add-backs only, checked against a second core's
// parts run one after the other.
TEST(Rq3dCoreMidSide, GrhdTechnologyIsTheComposition) {
  TestAlloc a, b;
  AXORq3dCoreObj* c = make_core(a);
  AXORq3dCoreObj* ref = make_core(b);
  // Both cores get the same settings. Apexa runs on the left only and the Lucen levels differ
  // between the sides, so swapped channels would not pass. Running three blocks also compares the
  // state carried from one to the next.
  for (AXORq3dCoreObj* x : {c, ref}) {
    x->spatial_enable = 0;
    x->space_hpf->enable = 1;
    ASSERT_EQ(axo_spacehpf_set_cutoff(x->space_hpf, 6), AXO_DSP_OK);
    x->apexa_left->enable = 1;
    x->lucen_right->level = 0.3f;
  }
  const int32_t n = 256;
  std::vector<float> l = lcg_noise(n, 4), r = lcg_noise(n, 5);
  std::vector<float> el = l, er = r;
  for (int block = 0; block < 3; ++block) {
    run_core(c, l, r);
    // Reference composition.
    axo_apply_gain(el.data(), n, 0.5f);
    axo_apply_gain(er.data(), n, 0.5f);
    AXOStereoBuffers io{el.data(), er.data()};
    ASSERT_EQ(axo_spacehpf_process(ref->space_hpf, &io, n), AXO_DSP_OK);
    std::vector<float> ws(6 * n);
    ASSERT_EQ(axo_grhd_process(ref->grhd, &io, n, ws.data()), AXO_DSP_OK);
    // Taken after GRHD and before any add-back, so that the add-backs are computed from the GRHD
    // output and not from each other's results.
    const std::vector<float> sl = el, sr = er;
    ref_output_stage(ref, el, er, sl, sr);
    expect_near(l, el, 1e-6);
    expect_near(r, er, 1e-6);
    l = el = lcg_noise(n, 10 + block);
    r = er = lcg_noise(n, 20 + block);
  }
}

// KIVO HDX chain against the composition of its parts: GRHD with its bass
// left aside, AXO3D on the rest, the bass added back (or the widened signal
// subtracted from it), Lucen/Apexa from the AXO3D output.
TEST(Rq3dCoreKivo, ChainIsTheCompositionOfItsParts) {
  struct Case {
    int32_t grhd_enable, stereo_mode, axo3d_mode, alt_variant, spatial;
  };
  const Case cases[] = {
      {0, 1, 2, 0, 1},  // no bass: AXO3D plus add-backs
      {1, 1, 2, 0, 1},  // stereo bass
      {1, 0, 2, 0, 1},  // mono bass on both channels
      {1, 1, 1, 0, 1},  // AXO3D mono: bass - output
      {1, 1, 1, 1, 1},  // alt variant set: bass + output again
      {1, 1, 1, 0, 0},  // no spatial stage: AXO3D skipped, bass + output
  };
  const int32_t n = 256;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "grhd " << k.grhd_enable << " stereo " << k.stereo_mode << " axo3d mode "
                                    << k.axo3d_mode << " alt " << k.alt_variant << " spatial " << k.spatial);
    TestAlloc a, b;
    AXORq3dCoreObj* c = make_core(a, axo_rq3d_core_init_44k);
    AXORq3dCoreObj* ref = make_core(b, axo_rq3d_core_init_44k);
    // The space high-pass stays off as created, so the reference has no step for it.
    for (AXORq3dCoreObj* x : {c, ref}) {
      x->chain_mode = 3;
      x->spatial_enable = k.spatial;
      x->grhd->enable = k.grhd_enable;
      x->grhd->stereo_mode = k.stereo_mode;
      x->axo3d->mode = k.axo3d_mode;
      x->axo3d->alt_variant = k.alt_variant;
      x->apexa_left->enable = x->apexa_right->enable = 1;
      x->lucen_left->level = 0.2f;
    }
    for (int block = 0; block < 2; ++block) {
      std::vector<float> l = lcg_noise(n, 30 + block), r = lcg_noise(n, 40 + block, 0.5f);
      std::vector<float> el = l, er = r;
      run_core(c, l, r);

      axo_apply_gain(el.data(), n, 0.5f);
      axo_apply_gain(er.data(), n, 0.5f);
      AXOStereoBuffers io{el.data(), er.data()};
      std::vector<float> ws(6 * n, 0.0f), ws3(4 * n);
      if (k.grhd_enable) {
        // The reference calls GRHD directly and has to set this flag itself, whereas the core
        // under test sets its own during processing. The bass then comes back in the workspace.
        ref->grhd->bass_only = 1;
        ASSERT_EQ(axo_grhd_process(ref->grhd, &io, n, ws.data()), AXO_DSP_OK);
      }
      if (k.spatial) {
        ASSERT_EQ(axo_3d_process(ref->axo3d, &io, &io, n, ws3.data()), AXO_DSP_OK);
      }
      const std::vector<float> wl = el, wr = er;  // what the add-backs see
      if (k.grhd_enable) {
        const float* bl = ws.data();
        // Stereo bass lies as two runs of n samples, so the right channel starts at ws[256] here.
        // Mono bass has one run, read for both channels.
        const float* br = k.stereo_mode ? ws.data() + n : ws.data();
        // All three conditions are needed, and just the fourth case meets them. With bass 0.3 and
        // a widened sample of 0.1 that case gives 0.2, where the others would give 0.4.
        const bool subtract = k.alt_variant == 0 && k.spatial == 1 && k.axo3d_mode == 1;
        for (int32_t i = 0; i < n; ++i) {
          el[i] = subtract ? bl[i] - el[i] : el[i] + bl[i];
          er[i] = subtract ? br[i] - er[i] : er[i] + br[i];
        }
      }
      ref_output_stage(ref, el, er, wl, wr);
      expect_near(l, el, 1e-6);
      expect_near(r, er, 1e-6);
    }
    // Processing must have set the flag on the core where GRHD is enabled, and left it at 0 where
    // it is not.
    EXPECT_EQ(c->grhd->bass_only, k.grhd_enable);
  }
}

// The input is copied before any gain: a separate input pair stays as it
// was, and the output equals the in-place result.
TEST(Rq3dCoreProcess, SeparateInputIsNotWritten) {
  for (int32_t chain_mode : {259, 3}) {
    TestAlloc a, b;
    // Two identically set up cores are needed because the first run changes the filter state; a
    // second run on the same core would not start from the same point.
    AXORq3dCoreObj* c1 = make_core(a);
    AXORq3dCoreObj* c2 = make_core(b);
    c1->chain_mode = c2->chain_mode = chain_mode;
    const int32_t n = 128;
    const std::vector<float> l0 = lcg_noise(n, 50), r0 = lcg_noise(n, 51);
    std::vector<float> il = l0, ir = r0, ol(n), orr(n), ws(7 * n);
    AXOStereoBuffers in{il.data(), ir.data()}, out{ol.data(), orr.data()};
    ASSERT_EQ(axo_rq3d_core_process(c1, &in, &out, n, ws.data()), AXO_DSP_OK);
    EXPECT_EQ(il, l0);
    EXPECT_EQ(ir, r0);
    std::vector<float> pl = l0, pr = r0;
    run_core(c2, pl, pr);
    EXPECT_EQ(ol, pl);
    EXPECT_EQ(orr, pr);
  }
}

TEST(Rq3dCoreProcess, BypassGainsAndBadArguments) {
  TestAlloc a;
  AXORq3dCoreObj* c = make_core(a);
  c->enable = 0;
  // The input gain is 0.5 by default as well. If bypass applied both gains, the result would be
  // 0.25 times the input and the check would fail.
  c->bypass_gain = 0.5f;
  std::vector<float> l = lcg_noise(32, 60), r = lcg_noise(32, 61);
  const std::vector<float> l0 = l, r0 = r;
  run_core(c, l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i], l0[i] * 0.5f);
    EXPECT_EQ(r[i], r0[i] * 0.5f);
  }
  // Output gain after the chain.
  TestAlloc b1, b2;
  AXORq3dCoreObj* g1 = make_core(b1);
  AXORq3dCoreObj* g2 = make_core(b2);
  g2->output_gain = 2.0f;
  std::vector<float> l1 = lcg_noise(64, 62), r1 = lcg_noise(64, 63), l2 = l1, r2 = r1;
  run_core(g1, l1, r1);
  run_core(g2, l2, r2);
  // Doubling a float in the normal range is exact, so equality holds if the output gain is applied
  // last, as one final multiplication.
  for (size_t i = 0; i < l1.size(); ++i) EXPECT_EQ(l2[i], 2.0f * l1[i]);

  std::vector<float> ws(7 * 8);
  AXOStereoBuffers ok{l.data(), r.data()}, half{l.data(), nullptr};
  // The core is still disabled at this point, so these calls also show that the arguments are
  // checked in bypass, the workspace pointer included. A count of 0 is accepted, a negative one is
  // not.
  EXPECT_EQ(axo_rq3d_core_process(nullptr, &ok, &ok, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_core_process(c, &half, &ok, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_core_process(c, &ok, nullptr, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_core_process(c, &ok, &ok, 8, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_core_process(c, &ok, &ok, -1, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_core_process(c, &ok, &ok, 0, ws.data()), AXO_DSP_OK);
  // For 256 frames that is 7 + 7 * 256 * 4 = 7175 bytes with 4-byte floats.
  EXPECT_EQ(axo_rq3d_core_workspace_bytes(256), 7u + 7u * 256u * sizeof(float));
}

// 256 frames in one call = frame by frame = uneven cuts, for both chains
// with every stage running.
TEST(Rq3dCoreProcess, SplitInvariance) {
  const int32_t n = 256;
  const std::vector<float> l0 = lcg_noise(n, 70), r0 = lcg_noise(n, 71);
  for (int32_t chain_mode : {259, 3}) {
    SCOPED_TRACE(chain_mode);
    std::vector<std::vector<float>> outs;
    // Each list must add up to n = 256, for example 100 + 1 + 2 + 153, or part of the output would
    // keep its initial zeros. Exact equality between the splits needs all filter and gain state to
    // live in the core and to advance by frame, not by call.
    for (const std::vector<int32_t>& cuts :
         {std::vector<int32_t>{256}, std::vector<int32_t>(256, 1), std::vector<int32_t>{37, 219},
          std::vector<int32_t>{100, 1, 2, 153}}) {
      TestAlloc a;
      AXORq3dCoreObj* c = make_core(a);
      c->chain_mode = chain_mode;
      c->space_hpf->enable = 1;
      c->apexa_left->enable = c->apexa_right->enable = 1;
      c->surround_level = 0.25f;
      // The workspace is reused for all calls of one split, so leftovers from an earlier call must
      // not influence a later one.
      std::vector<float> l(n), r(n), ws(7 * n);
      int32_t at = 0;
      for (int32_t k : cuts) {
        // The buffer struct takes non-const pointers, hence the cast. It relies on the core not
        // writing to a separate input, because all splits read the same l0 and r0.
        AXOStereoBuffers in{const_cast<float*>(l0.data()) + at, const_cast<float*>(r0.data()) + at};
        AXOStereoBuffers out{l.data() + at, r.data() + at};
        ASSERT_EQ(axo_rq3d_core_process(c, &in, &out, k, ws.data()), AXO_DSP_OK);
        at += k;
      }
      // Appends the right channel to the left so that one vector comparison covers both.
      l.insert(l.end(), r.begin(), r.end());
      outs.push_back(l);
    }
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << "split " << i;
  }
}

}  // namespace
