#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/geq.h"
#include "support/filter_response.h"
#include "support/test_alloc.h"
#include "support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

struct Geq {
  TestAlloc arena;
  AXOGeqObj* obj = nullptr;
  std::vector<unsigned char> scratch;
  Geq() {
    EXPECT_EQ(axo_geq_create(&obj, nullptr, TestAlloc::fn, &arena), AXO_DSP_OK);
    scratch.resize(axo_geq_workspace_bytes(4096) + 1);
  }
  // Scratch deliberately misaligned by one byte: the module aligns it.
  void* scr() { return scratch.data() + 1; }
  int32_t run(float* x, int32_t n) { return axo_geq_process(obj, x, n, scr()); }
  void set_gains(const float g[5]) {
    for (int i = 0; i < 5; ++i) obj->gains[i] = g[i];
    obj->changed = 1;
  }
  // Runs the band split whatever the flat test says.
  void force_split(const float g[5]) {
    set_gains(g);
    ASSERT_EQ(axo_geq_update_gains(obj), AXO_DSP_OK);
    obj->flat = 0;
  }
  double gain_db(double f, int32_t rate) {
    const auto h = axo_test::measure_gain([this](float* x, int32_t n) { run(x, n); }, f, rate);
    return axo_test::to_db(std::abs(h));
  }
};

const double kCentres[6] = {30, 100, 300, 1000, 3000, 10000};

TEST(GeqCreate, TwoBlocksCreationValuesAndFailures) {
  Geq g;
  ASSERT_NE(g.obj, nullptr);
  EXPECT_EQ(g.arena.calls, 2);
  const AXOGeqObj& o = *g.obj;
  EXPECT_EQ(o.enable, 1);
  EXPECT_EQ(o.section_count, 7);
  EXPECT_EQ(o.mode, 2);
  EXPECT_EQ(o.flat, 1);
  EXPECT_EQ(o.changed, 1);
  EXPECT_EQ(o.frame_count, 256);
  EXPECT_EQ(o.frame_step, 1.0f / 256.0f);
  EXPECT_EQ(o.input_gain, 1.0f);
  for (float v : o.gains) EXPECT_EQ(v, 1.0f);
  const AXOGeqRateTables* t48 = axo_geq_rate_tables(48000);
  ASSERT_NE(t48, nullptr);
  EXPECT_EQ(o.allpass_coefs, t48->allpass_coefs);
  EXPECT_EQ(o.band_weights, t48->band_weights);
  for (int i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) EXPECT_EQ(o.state[i], 0.0f) << i;

  // Workspace: both blocks carved at 8-byte positions, no callback.
  std::vector<unsigned char> ws(sizeof(AXOGeqObj) + AXO_GEQ_STATE_FLOATS * 4 + 24, 0xEE);
  const AXOWorkspace w{ws.data() + 3, ws.size() - 3};
  AXOGeqObj* wo = nullptr;
  ASSERT_EQ(axo_geq_create(&wo, &w, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wo) % 8u, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wo->state) % 8u, 0u);
  EXPECT_LE(reinterpret_cast<unsigned char*>(wo->state + AXO_GEQ_STATE_FLOATS), ws.data() + ws.size());
  EXPECT_EQ(wo->state[41], 0.0f);

  for (int fail : {0, 1}) {
    TestAlloc a;
    a.fail_at = fail;
    AXOGeqObj* f = reinterpret_cast<AXOGeqObj*>(8);
    EXPECT_EQ(axo_geq_create(&f, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(f, nullptr);
  }
  const AXOWorkspace small{ws.data(), 64};
  AXOGeqObj* f = nullptr;
  EXPECT_EQ(axo_geq_create(&f, &small, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(f, nullptr);
}

TEST(GeqTables, KeyedByRateAndSetPerRate) {
  const AXOGeqRateTables* t32 = axo_geq_rate_tables(32000);
  const AXOGeqRateTables* t44 = axo_geq_rate_tables(44100);
  const AXOGeqRateTables* t48 = axo_geq_rate_tables(48000);
  ASSERT_TRUE(t32 && t44 && t48);
  EXPECT_EQ(t32->rate, 32000);
  EXPECT_EQ(t44->rate, 44100);
  EXPECT_EQ(t48->rate, 48000);
  EXPECT_EQ(t32->band_weights[5], -7.62993336f);
  EXPECT_EQ(t44->allpass_coefs[6], 0.541992188f);
  EXPECT_EQ(t48->allpass_coefs[0], -0.99609375f);
  for (const AXOGeqRateTables* t : {t32, t44, t48}) {
    for (int i = 0; i < AXO_GEQ_SECTIONS; ++i) {
      const float c = t->allpass_coefs[i];
      EXPECT_EQ(c * 1024.0f, std::round(c * 1024.0f)) << t->rate << " " << i;
      EXPECT_LT(std::fabs(c), 1.0f);  // stable all-pass
    }
  }
  EXPECT_EQ(axo_geq_rate_tables(96000), nullptr);
  EXPECT_EQ(axo_geq_rate_tables(0), nullptr);

  Geq g;
  g.obj->section_count = 3;
  g.obj->changed = 0;
  g.obj->state[5] = 0.25f;
  ASSERT_EQ(axo_geq_init_rate(g.obj, 32000), AXO_DSP_OK);
  EXPECT_EQ(g.obj->allpass_coefs, t32->allpass_coefs);
  EXPECT_EQ(g.obj->band_weights, t32->band_weights);
  EXPECT_EQ(g.obj->section_count, 7);
  EXPECT_EQ(g.obj->changed, 0);        // left to the caller
  EXPECT_EQ(g.obj->state[5], 0.25f);   // state kept
  EXPECT_EQ(axo_geq_init_rate(g.obj, 22050), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(g.obj->allpass_coefs, t32->allpass_coefs);
  EXPECT_EQ(axo_geq_init_rate(nullptr, 48000), AXO_DSP_OUT_OF_RANGE);
}

TEST(GeqFlat, ToleranceAroundFirstGainAndSectionGains) {
  Geq g;
  struct Row {
    float gains[5];
    int32_t flat;
  } rows[] = {
      {{1, 1, 1, 1, 1}, 1},
      {{2, 2, 2, 2, 2}, 1},
      {{1, 1.06f, 1, 1, 1}, 0},
      {{1, 1.059f, 0.944f, 1, 1}, 1},
      {{1, 1, 1, 1, 0.943f}, 0},
      {{2, 2.1f, 1.9f, 2, 2}, 1},
      {{0.176f, 0.176f, 0.176f, 0.176f, 5.631f}, 0},
      {{1, 1, std::nanf(""), 1, 1}, 0},
  };
  for (const Row& r : rows) {
    g.set_gains(r.gains);
    EXPECT_EQ(axo_geq_is_flat(g.obj), r.flat) << r.gains[1] << " " << r.gains[4];
    ASSERT_EQ(axo_geq_update_gains(g.obj), AXO_DSP_OK);
    EXPECT_EQ(g.obj->flat, r.flat);
    EXPECT_EQ(g.obj->changed, 0);
  }
  // Section 0 and 1 follow the first gain, section 6 the fifth.
  const float gains[5] = {0.5f, 2, 3, 4, 5};
  g.set_gains(gains);
  ASSERT_EQ(axo_geq_update_gains(g.obj), AXO_DSP_OK);
  const float* w = g.obj->band_weights;
  const float want[7] = {0.5f * w[0], w[1] * 0.5f, w[2] * 2, w[3] * 3, w[4] * 4, w[5] * 5, 5 * w[6]};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g.obj->section_gains[i], want[i]) << i;
  // Not changed: nothing recomputed.
  g.obj->gains[0] = 9.0f;
  ASSERT_EQ(axo_geq_update_gains(g.obj), AXO_DSP_OK);
  EXPECT_EQ(g.obj->section_gains[0], want[0]);
  EXPECT_EQ(axo_geq_is_flat(nullptr), 0);
}

// The band split measured with steady-state sines at the band centres (the
// split ripples by up to about 0.85 dB between them) and above 10 kHz.
TEST(GeqSplit, ResponseAtBandCentres48k) {
  const float unity[5] = {1, 1, 1, 1, 1};
  Geq g;
  g.force_split(unity);
  for (double f : kCentres) EXPECT_NEAR(g.gain_db(f, 48000), 0.0, 0.01) << f;
  EXPECT_NEAR(g.gain_db(16000, 48000), -0.36, 0.01);
  EXPECT_NEAR(g.gain_db(20000, 48000), -0.94, 0.01);

  // Band b doubled: +6.02 dB at its own centre (section b + 1; the 100 Hz
  // band also drives the 30 Hz section and reads 5.97 dB at 100 Hz), the
  // other centres unchanged.
  for (int b = 0; b < 5; ++b) {
    SCOPED_TRACE(b);
    float gains[5] = {1, 1, 1, 1, 1};
    gains[b] = 2.0f;
    Geq gb;
    gb.force_split(gains);
    for (int c = 1; c < 6; ++c) {
      const bool own = c == b + 1;
      const double want = own ? (b == 0 ? 5.97 : 6.02) : 0.0;
      EXPECT_NEAR(gb.gain_db(kCentres[c], 48000), want, own ? 0.01 : 0.1) << c;
    }
  }
  const float low2[5] = {2, 1, 1, 1, 1};
  Geq gl;
  gl.force_split(low2);
  EXPECT_NEAR(gl.gain_db(30, 48000), 6.02, 0.01);
  EXPECT_NEAR(gl.gain_db(100, 48000), 5.97, 0.01);
  const float high2[5] = {1, 1, 1, 1, 2};
  Geq gh;
  gh.force_split(high2);
  EXPECT_NEAR(gh.gain_db(10000, 48000), 6.02, 0.01);
  EXPECT_NEAR(gh.gain_db(20000, 48000), 5.0, 0.01);
}

TEST(GeqSplit, OtherRatesAndRateChangeUseNewWeights) {
  for (int32_t rate : {32000, 44100}) {
    SCOPED_TRACE(rate);
    const float unity[5] = {1, 1, 1, 1, 1};
    Geq g;
    ASSERT_EQ(axo_geq_init_rate(g.obj, rate), AXO_DSP_OK);
    g.force_split(unity);
    for (double f : kCentres) EXPECT_NEAR(g.gain_db(f, rate), 0.0, 0.05) << f;
  }

  // A rate change with the gains marked changed rebuilds the section gains
  // from the new rate's weights: the 3 kHz band is right at 32 kHz.
  const float g3k[5] = {1, 1, 1, 2, 1};
  Geq g;
  g.force_split(g3k);  // 48 kHz weights
  const float before5 = g.obj->section_gains[5];
  ASSERT_EQ(axo_geq_init_rate(g.obj, 32000), AXO_DSP_OK);
  EXPECT_EQ(g.obj->section_gains[5], before5);  // not rebuilt by the table switch alone
  axo_geq_mark_changed(g.obj);
  float x[256] = {};
  ASSERT_EQ(g.run(x, 256), AXO_DSP_OK);
  EXPECT_EQ(g.obj->changed, 0);
  EXPECT_EQ(g.obj->section_gains[5], -7.62993336f * 1.0f);
  EXPECT_EQ(g.obj->section_gains[4], 1.45850182f * 2.0f);
  EXPECT_NEAR(g.gain_db(3000, 32000), 6.02, 0.05);
  EXPECT_NEAR(g.gain_db(10000, 32000), 0.0, 0.05);
}

TEST(GeqProcess, FlatShortcutGainsAndNotFlatRunsSplit) {
  struct Row {
    float gains[5];
    float input_gain;
  } rows[] = {{{1, 1, 1, 1, 1}, 1.0f}, {{1, 1, 1, 1, 1}, 0.5f}, {{2, 2, 2, 2, 2}, 1.0f}, {{2, 2.05f, 2, 2, 1.95f}, 0.25f}};
  for (const Row& r : rows) {
    Geq g;
    g.set_gains(r.gains);
    g.obj->input_gain = r.input_gain;
    for (int blk = 0; blk < 3; ++blk) {
      std::vector<float> x = lcg_noise(256, 10u + blk), x0 = x;
      ASSERT_EQ(g.run(x.data(), 256), AXO_DSP_OK);
      EXPECT_EQ(g.obj->flat, 1);
      for (int k = 0; k < 256; ++k) {
        float want = x0[k];
        if (r.input_gain != 1.0f) want *= r.input_gain;
        if (r.gains[0] != 1.0f) want *= r.gains[0];
        ASSERT_EQ(x[k], want) << k;
      }
    }
    for (int i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) EXPECT_EQ(g.obj->state[i], 0.0f);
  }

  // 1.06 on the 300 Hz band is outside the tolerance: the split runs and
  // raises that band by 20 log10(1.06).
  const float g306[5] = {1, 1.06f, 1, 1, 1};
  Geq g;
  g.set_gains(g306);
  EXPECT_NEAR(g.gain_db(300, 48000), 20.0 * std::log10(1.06), 0.01);
  EXPECT_EQ(g.obj->flat, 0);
  EXPECT_NEAR(g.gain_db(3000, 48000), 0.0, 0.01);
}

// A switch between the ways is a linear crossfade over one block; the next
// block is the new way only.
TEST(GeqProcess, CrossfadeOnSwitchBothWays) {
  for (int32_t n : {256, 100}) {
    SCOPED_TRACE(n);
    const float boosted[5] = {1, 1, 2, 1, 1};
    Geq g;    // under test: flat, then switched to the split
    Geq ref;  // the split alone, from the same (cleared) state
    std::vector<float> warm = lcg_noise(n, 1u);
    ASSERT_EQ(g.run(warm.data(), n), AXO_DSP_OK);  // flat block
    EXPECT_EQ(g.obj->flat, 1);
    ref.force_split(boosted);

    g.set_gains(boosted);
    std::vector<float> x = lcg_noise(n, 2u), in = x, want = x;
    ASSERT_EQ(g.run(x.data(), n), AXO_DSP_OK);
    ASSERT_EQ(ref.run(want.data(), n), AXO_DSP_OK);
    EXPECT_EQ(g.obj->flat, 0);
    EXPECT_EQ(g.obj->frame_count, n);
    // The weights are stepped by 1/n; with n = 256 the steps are exact.
    const float tol = n == 256 ? 1e-6f : 4e-6f;
    for (int k = 0; k < n; ++k) {
      const float a = static_cast<float>(k) / static_cast<float>(n);
      ASSERT_NEAR(x[k], (1.0f - a) * in[k] + a * want[k], tol) << k;
    }
    EXPECT_EQ(x[0], in[0]);

    std::vector<float> y = lcg_noise(n, 3u), ywant = y;
    ASSERT_EQ(g.run(y.data(), n), AXO_DSP_OK);
    ASSERT_EQ(ref.run(ywant.data(), n), AXO_DSP_OK);
    EXPECT_EQ(y, ywant);

    // Back to flat at a new level: the old way is the split (with the old
    // section gains), the new way the plain gain.
    const float two[5] = {2, 2, 2, 2, 2};
    g.set_gains(two);
    std::vector<float> z = lcg_noise(n, 4u), zin = z, zold = z;
    ASSERT_EQ(ref.run(zold.data(), n), AXO_DSP_OK);
    ASSERT_EQ(g.run(z.data(), n), AXO_DSP_OK);
    EXPECT_EQ(g.obj->flat, 1);
    for (int k = 0; k < n; ++k) {
      const float a = static_cast<float>(k) / static_cast<float>(n);
      ASSERT_NEAR(z[k], (1.0f - a) * zold[k] + a * (2.0f * zin[k]), 2.0f * tol) << k;
    }
    std::vector<float> v = lcg_noise(n, 5u), vin = v;
    ASSERT_EQ(g.run(v.data(), n), AXO_DSP_OK);
    for (int k = 0; k < n; ++k) ASSERT_EQ(v[k], 2.0f * vin[k]);
  }

  // A gain change that keeps the way takes effect at once, without a fade.
  const float a[5] = {1, 2, 1, 1, 1};
  const float b[5] = {1, 1, 1, 3, 1};
  Geq g, ref;
  g.force_split(a);
  ref.force_split(b);
  g.set_gains(b);
  std::vector<float> x = lcg_noise(256, 9u), want = x;
  ASSERT_EQ(g.run(x.data(), 256), AXO_DSP_OK);
  ASSERT_EQ(ref.run(want.data(), 256), AXO_DSP_OK);
  EXPECT_EQ(x, want);
}

TEST(GeqProcess, StatesCarryAcrossBlocksAndFlushBelowThreshold) {
  const float gains[5] = {1.5f, 0.5f, 1, 2, 0.7f};
  // One long block equals the same signal in uneven blocks.
  Geq whole, parts;
  whole.force_split(gains);
  parts.force_split(gains);
  std::vector<float> x = lcg_noise(1000, 77u), y = x;
  ASSERT_EQ(whole.run(x.data(), 1000), AXO_DSP_OK);
  int32_t pos = 0;
  for (int32_t len : {1, 255, 256, 7, 481}) {
    ASSERT_EQ(parts.run(y.data() + pos, len), AXO_DSP_OK);
    pos += len;
  }
  ASSERT_EQ(pos, 1000);
  EXPECT_EQ(x, y);

  // Tiny states are stored as 0 at block end; 2e-15 is kept.
  Geq g;
  g.force_split(gains);
  for (int i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) g.obj->state[i] = 0.0f;
  g.obj->state[6 * 3 + 0] = 1e-18f;
  g.obj->state[6 * 3 + 1] = -1e-18f;
  float z[64] = {};
  ASSERT_EQ(g.run(z, 64), AXO_DSP_OK);
  for (int i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) EXPECT_EQ(g.obj->state[i], 0.0f) << i;
  for (float v : z) EXPECT_LT(std::fabs(v), 1e-15f);
  std::vector<float> pulse(64, 0.0f);
  pulse[63] = 2e-15f;
  ASSERT_EQ(g.run(pulse.data(), 64), AXO_DSP_OK);
  EXPECT_EQ(g.obj->state[0], 1e-15f);  // last u = half the last input, on the threshold: kept
}

TEST(GeqProcess, DisabledAndBadArguments) {
  Geq g;
  g.obj->enable = 0;
  g.obj->input_gain = 0.5f;
  const float gains[5] = {1, 3, 1, 1, 1};
  g.set_gains(gains);
  std::vector<float> x = lcg_noise(256, 4242u), x0 = x;
  ASSERT_EQ(g.run(x.data(), 256), AXO_DSP_OK);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(g.obj->changed, 1);  // nothing recomputed while disabled

  g.obj->enable = 1;
  EXPECT_EQ(g.run(x.data(), 0), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(g.run(x.data(), -3), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_geq_process(g.obj, x.data(), 256, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_geq_process(g.obj, nullptr, 256, g.scr()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_geq_process(nullptr, x.data(), 256, g.scr()), AXO_DSP_OUT_OF_RANGE);
  for (int32_t count : {1, 8, -1}) {
    g.obj->section_count = count;
    EXPECT_EQ(g.run(x.data(), 256), AXO_DSP_OUT_OF_RANGE) << count;
    EXPECT_EQ(axo_geq_update_gains(g.obj), AXO_DSP_OUT_OF_RANGE);
  }
  g.obj->section_count = 7;
  g.obj->band_weights = nullptr;
  EXPECT_EQ(g.run(x.data(), 256), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(g.obj->frame_count, 256);
  EXPECT_EQ(g.obj->changed, 1);
}

TEST(GeqSplit, SectionKindsCombineToTheChain) {
  // Driving the three section functions by hand gives the module's output.
  const float gains[5] = {1.2f, 0.8f, 1.7f, 0.6f, 1.1f};
  Geq g;
  g.force_split(gains);
  std::vector<float> x = lcg_noise(256, 31u), p = x, q(256);
  float st[AXO_GEQ_STATE_FLOATS] = {};
  const float* c = g.obj->allpass_coefs;
  const float* sg = g.obj->section_gains;
  axo_geq_split_first(p.data(), q.data(), 256, c[0], sg[0], st);
  for (int i = 1; i < 6; ++i) axo_geq_split_middle(p.data(), q.data(), 256, c[i], sg[i], st + 6 * i);
  axo_geq_split_last(p.data(), q.data(), 256, c[6], sg[6], st + 36);
  ASSERT_EQ(g.run(x.data(), 256), AXO_DSP_OK);
  EXPECT_EQ(p, x);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(st[i], g.obj->state[i]) << i;
}

}  // namespace

namespace {

// The stereo call equals the left call followed by the right one, bit for
// bit, across a gain change (which takes the two-call path with its
// crossfade), the steady band split run side by side, a flat side and
// different chain lengths.
TEST(GeqProcess, StereoCallMatchesTwoOneChannelCalls) {
  const float gl[5] = {1.8f, 0.5f, 1.2f, 2.5f, 0.3f}, gr[5] = {0.4f, 1.6f, 0.9f, 0.6f, 2.2f};
  const float flat[5] = {1.2f, 1.2f, 1.2f, 1.2f, 1.2f};
  struct Row {
    const char* what;
    const float* right_gains;
    int32_t right_sections;
  } rows[] = {{"both splitting", gr, 7}, {"right flat", flat, 7}, {"right shorter chain", gr, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Geq sl, sr, ml, mr;
    for (Geq* g : {&sl, &ml}) {
      ASSERT_EQ(axo_geq_init_rate(g->obj, 44100), AXO_DSP_OK);
      g->set_gains(gl);
      g->obj->input_gain = 0.8f;
    }
    for (Geq* g : {&sr, &mr}) {
      ASSERT_EQ(axo_geq_init_rate(g->obj, 44100), AXO_DSP_OK);
      g->set_gains(row.right_gains);
      g->obj->section_count = row.right_sections;
    }
    uint32_t seed = 3;
    for (int32_t n : {256, 256, 100, 1, 255, 256}) {
      SCOPED_TRACE(n);
      if (n == 1) {  // a gain change mid-stream on the left
        sl.set_gains(gr);
        ml.set_gains(gr);
      }
      const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++), r0 = lcg_noise(static_cast<size_t>(n), seed++);
      std::vector<float> l = l0, r = r0, wl = l0, wr = r0;
      ASSERT_EQ(axo_geq_process_stereo(sl.obj, sr.obj, l.data(), r.data(), n, sl.scr()), AXO_DSP_OK);
      ASSERT_EQ(ml.run(wl.data(), n), AXO_DSP_OK);
      ASSERT_EQ(mr.run(wr.data(), n), AXO_DSP_OK);
      ASSERT_TRUE(axo_test::same_bits(l, wl));
      ASSERT_TRUE(axo_test::same_bits(r, wr));
      for (int k = 0; k < AXO_GEQ_STATE_FLOATS; ++k) {
        ASSERT_EQ(sl.obj->state[k], ml.obj->state[k]) << k;
        ASSERT_EQ(sr.obj->state[k], mr.obj->state[k]) << k;
      }
    }
  }
  Geq a;
  std::vector<float> x(8);
  EXPECT_EQ(axo_geq_process_stereo(a.obj, nullptr, x.data(), x.data(), 8, a.scr()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_geq_process_stereo(a.obj, a.obj, x.data(), nullptr, 8, a.scr()), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
