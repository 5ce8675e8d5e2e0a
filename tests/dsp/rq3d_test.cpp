#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/rq3d.h"
#include "dsp/rq3d_core.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

struct Rate {
  int32_t hz;
  const AXORq3dRateTables* tables;
  int32_t (*core_init)(AXORq3dCoreObj*);
};
const Rate kRate32{32000, &axo_rq3d_tables_32k, axo_rq3d_core_init_32k};
const Rate kRate48{48000, &axo_rq3d_tables_48k, axo_rq3d_core_init_48k};
const Rate kRate44{44100, &axo_rq3d_tables_44k, axo_rq3d_core_init_44k};

// The speaker engine's per-rate sequence: core init, the module's per-rate
// fields, then the module init.
void init_rate(AXORq3dObj* obj, const Rate& rate) {
  ASSERT_EQ(rate.core_init(obj->core), AXO_DSP_OK);
  obj->window = rate.tables->window;
  obj->attack = rate.tables->attack;
  obj->release = rate.tables->release;
  obj->pre_filter1 = rate.tables->pre_filter1;
  obj->pre_filter2 = rate.tables->pre_filter2;
  obj->post_filter = rate.tables->post_filter;
  ASSERT_EQ(axo_rq3d_init(obj), AXO_DSP_OK);
}

// A module set up as the RQ3D technology at a rate.
AXORq3dObj* make_rq3d(TestAlloc& a, const Rate& rate = kRate48) {
  AXORq3dObj* obj = nullptr;
  EXPECT_EQ(axo_rq3d_create(&obj, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  if (obj == nullptr) return nullptr;
  init_rate(obj, rate);
  obj->spatial_enable = 1;
  obj->core->spatial_enable = 1;
  EXPECT_EQ(axo_rq3d_set_mode(obj, 0), AXO_DSP_OK);
  return obj;
}

// Runs the module over (l, r) in place, cut into the given pieces (cycled
// until the whole signal is done).
void run(AXORq3dObj* obj, std::vector<float>& l, std::vector<float>& r, const std::vector<int32_t>& cuts) {
  const int32_t n = static_cast<int32_t>(l.size());
  std::vector<float> ws(static_cast<size_t>(AXO_RQ3D_CORE_SCRATCH_CHANNELS) * 256 + 8);
  int32_t at = 0;
  size_t c = 0;
  while (at < n) {
    const int32_t k = std::min(cuts[c++ % cuts.size()], n - at);
    ASSERT_LE(k, 256);
    AXOStereoBuffers b{l.data() + at, r.data() + at};
    ASSERT_EQ(axo_rq3d_process(obj, &b, &b, k, ws.data()), AXO_DSP_OK);
    at += k;
  }
}

// ---------------------------------------------------------------------------
// A per-sample model of the analysis and the delay network, written from the
// formulas with unbounded histories (no rings, no chunks): every read at
// distance d returns the input d samples back, or 0 before the start.
struct NetworkModel {
  int32_t W, D;
  float attack, release, spread_exponent, spread_curve, spread_max, delay_curve;
  bool balance;
  const float* post;
  float spread, left_level, right_level, left_gain, right_gain, level_gain, direct, delayed, feedback, M = 0;
  float s_mid = 0, s_side = 0, s_r = 0, s_l = 0;
  int32_t pos = 0, since;
  int32_t d[2], pd[2], e[2], pe[2];
  std::vector<float> X[2], Y[2];
  float post_state[2][2] = {{0, 0}, {0, 0}};

  // Takes the settings and smoothed values of a freshly initialised module.
  explicit NetworkModel(const AXORq3dObj* o)
      : W(o->window), D(o->delay), attack(o->attack), release(o->release), spread_exponent(o->spread_exponent),
        spread_curve(o->spread_curve), spread_max(o->spread_max), delay_curve(o->delay_curve),
        balance(o->balance_gain_enable != 0), post(o->post_filter), spread(o->spread), left_level(o->left_level),
        right_level(o->right_level), left_gain(o->left_gain), right_gain(o->right_gain), level_gain(o->level_gain),
        direct(o->direct_gain), delayed(o->delayed_gain), feedback(o->feedback_gain), since(o->crossfade_pos) {
    for (int ch = 0; ch < 2; ++ch) {
      d[ch] = pd[ch] = W + D;
      e[ch] = pe[ch] = D > 0 ? D : 224;
    }
  }

  static float at(const std::vector<float>& h, int64_t i) { return i < 0 ? 0.0f : h[static_cast<size_t>(i)]; }
  float coef(float v, float s) const { return v > s ? attack : release; }

  void update() {
    const float wf = static_cast<float>(W), df = static_cast<float>(D);
    const float rl = std::sqrt(s_l / wf), rr = std::sqrt(s_r / wf), rs = std::sqrt(s_side / wf);
    const float raw = std::pow(rs / std::sqrt(rr * rl + 1e-5f), spread_exponent);
    float a = coef(raw, spread);
    spread = (1.0f - a) * raw + a * spread;
    const float u = axo_rq3d_spread_strength(std::pow(0.8f * spread, spread_curve), spread_max);
    if (u >= 1.0f) {
      direct = feedback = 1.0f / (u * u);
      delayed = 1.0f;
    } else {
      direct = 1.0f;
      delayed = feedback = u * u;
    }
    const float rm = std::sqrt(s_mid / wf);
    a = coef(rm, M);
    M = (1.0f - a) * rm + a * M + 1e-5f;
    level_gain = std::min(0.3f * std::pow(M, 0.3f) / M, 2.5f);
    a = coef(rl, left_level);
    left_level = (1.0f - a) * rl + a * left_level;
    a = coef(rr, right_level);
    right_level = (1.0f - a) * rr + a * right_level;
    float t[2] = {(1.0f - std::pow(right_level / (left_level + 1e-5f), delay_curve)) * df,
                  (1.0f - std::pow(left_level / (right_level + 1e-5f), delay_curve)) * df};
    for (int ch = 0; ch < 2; ++ch) {
      t[ch] = std::max(t[ch], df - 224.0f);
      const int32_t c = static_cast<int32_t>(t[ch]);
      pd[ch] = d[ch];
      pe[ch] = e[ch];
      d[ch] = W + D - c;
      e[ch] = D - c > 0 ? D - c : D - c + 224;
    }
    left_gain = axo_rq3d_balance_gain(t[0]);
    right_gain = axo_rq3d_balance_gain(t[1]);
    since = 0;
    s_mid = s_side = s_r = s_l = 0;
  }

  // One block of the module's RQ3D path (0.4 attenuation, core bypassed):
  // in place.
  void block(float* l, float* r, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const float in[2] = {l[i] * 0.4f, r[i] * 0.4f};
      s_l += in[0] * in[0];
      s_r += in[1] * in[1];
      s_mid += (in[0] + in[1]) * (in[0] + in[1]);
      s_side += (in[0] - in[1]) * (in[0] - in[1]);
      float out[2];
      for (int ch = 0; ch < 2; ++ch) {
        const int64_t t = static_cast<int64_t>(X[ch].size());
        float x = at(X[ch], t - d[ch]);
        float z = at(Y[ch], t - e[ch]);
        if (since < 10) {
          const float w = static_cast<float>(since) * 0.1f;
          x = at(X[ch], t - pd[ch]) * (1.0f - w) + x * w;
          z = at(Y[ch], t - pe[ch]) * (1.0f - w) + z * w;
        }
        float y = direct * at(X[ch], t - W) + delayed * x;
        y = y - feedback * z;
        X[ch].push_back(in[ch]);
        Y[ch].push_back(y);
        float* s = post_state[ch];
        const float v = post[0] * y + s[0];
        s[0] = post[1] * y + post[3] * v + s[1];
        s[1] = post[2] * y + post[4] * v;
        const float g = ch == 0 ? left_gain : right_gain;
        out[ch] = balance && g != 1.0f ? v * g : v;
      }
      since = std::min(10, since + 1);
      l[i] = out[0];
      r[i] = out[1];
      if (++pos == W) {
        update();
        pos = 0;
      }
    }
    if (level_gain != 1.0f) {
      for (int32_t i = 0; i < n; ++i) {
        l[i] *= level_gain;
        r[i] *= level_gain;
      }
    }
  }
};

// The module as the RQ3D technology with everything but the network out of
// the way: unit input gain, core bypassed.
AXORq3dObj* make_network_only(TestAlloc& a, const Rate& rate) {
  AXORq3dObj* obj = make_rq3d(a, rate);
  obj->input_gain = 1.0f;
  obj->core->enable = 0;
  obj->core->bypass_gain = 1.0f;
  return obj;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, float rel) {
  float peak = 0;
  for (float v : want) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0f);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], rel * peak) << i;
}

// ---------------------------------------------------------------------------

TEST(Rq3dCreate, DefaultsOfTheModuleAndTheCoreOverrides) {
  TestAlloc a;
  AXORq3dObj* o = nullptr;
  ASSERT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(o->enable, 1);
  EXPECT_EQ(o->input_gain, 0.5f);
  EXPECT_EQ(o->output_gain, 1.0f);
  EXPECT_EQ(o->bypass_gain, 0.707f);
  EXPECT_EQ(o->mode, 0);
  EXPECT_EQ(o->balance_gain_enable, 1);
  EXPECT_EQ(o->delay, 32);
  EXPECT_EQ(o->window, 64);
  EXPECT_EQ(o->crossfade_pos, 0);
  EXPECT_EQ(o->spread, 0.0f);
  EXPECT_EQ(o->spread_exponent, 3.0f);
  EXPECT_EQ(o->left_level, 1.0f);
  EXPECT_EQ(o->right_level, 1.0f);
  EXPECT_EQ(o->left_gain, 1.0f);
  EXPECT_EQ(o->right_gain, 1.0f);
  EXPECT_EQ(o->spread_max, 7.0f);
  EXPECT_EQ(o->spread_curve, 1.2f);
  EXPECT_EQ(o->delay_curve, 0.15f);
  EXPECT_EQ(o->level_gain, 1.0f);
  EXPECT_EQ(o->direct_gain, 1.0f);
  EXPECT_EQ(o->delayed_gain, 1.0f);
  EXPECT_EQ(o->feedback_gain, 1.0f);
  EXPECT_EQ(o->pre_stage_enable, 0);
  EXPECT_EQ(o->rq3d_surround_level, 0.25f);
  EXPECT_EQ(o->post_filter, axo_rq3d_tables_48k.post_filter);
  EXPECT_EQ(o->pre_filter1, axo_rq3d_tables_48k.pre_filter1);
  EXPECT_EQ(o->pre_filter2, axo_rq3d_tables_48k.pre_filter2);
  // The delay was seated with the default window: W + D behind.
  EXPECT_EQ(o->state->ring_a.distance, 96);
  EXPECT_EQ(o->state->ring_b.distance, 96);

  // The core: its own defaults with the module's changes.
  const AXORq3dCoreObj* c = o->core;
  EXPECT_EQ(c->enable, 1);
  EXPECT_EQ(c->input_gain, 1.0f);
  EXPECT_EQ(c->output_gain, 1.0f);
  EXPECT_EQ(c->bypass_gain, 1.0f);
  EXPECT_EQ(c->chain_mode, 259);
  EXPECT_EQ(c->side_weight1, 0.5f);
  EXPECT_EQ(c->side_weight2, 1.41f);
  EXPECT_EQ(c->side_gain, 0.63f);
  EXPECT_EQ(c->mid_gain, 0.5f);
  EXPECT_EQ(c->rear_gain, 0.355f);
  EXPECT_EQ(c->ambrio_level, 1.0f);
  EXPECT_EQ(c->voxline->enable, 1);
  EXPECT_EQ(c->voxline->level, 0.4f);
  EXPECT_EQ(c->lucen_left->enable, 1);
  EXPECT_EQ(c->lucen_left->level, 0.0f);
  EXPECT_EQ(c->lucen_right->enable, 1);
  EXPECT_EQ(c->lucen_right->level, 0.0f);
  EXPECT_EQ(c->apexa_left->enable, 0);  // the core's default stays
  EXPECT_EQ(c->apexa_left->level, 0.4f);
  EXPECT_EQ(c->space_hpf->enable, 1);
  EXPECT_EQ(c->space_hpf->cutoff, 1);
  EXPECT_EQ(c->space_hpf->coefs, axo_spacehpf_sets_48k[1]);
  EXPECT_EQ(c->surround_level, 0.25f);
  EXPECT_EQ(c->surround_gain, 1.0f);
  EXPECT_EQ(c->spatial_enable, 0);
  EXPECT_EQ(c->grhd->enable, 1);
  EXPECT_EQ(c->grhd->grhd_level, 0.4f);
  EXPECT_EQ(c->grhd->audio_size, 1);
  EXPECT_EQ(c->grhd->analysis_size, 1);
  EXPECT_EQ(c->grhd->audio_section1, c->grhd->size_tables[1][AXO_GRHD_PART_SECTION1]);
  EXPECT_EQ(c->grhd->bass_clarity_level, 0.5f);
  EXPECT_EQ(c->grhd->clarity_mix, 0.2f);
  // Untouched core defaults.
  EXPECT_EQ(c->grhd->compressor_level, 0.25f);
  EXPECT_EQ(c->axo3d->space_level, 0.8f);
}

TEST(Rq3dCreate, EveryMissingBlockFailsAndWorkspaceCarving) {
  TestAlloc count;
  AXORq3dObj* o = nullptr;
  ASSERT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &count), AXO_DSP_OK);
  ASSERT_EQ(count.calls, 15);  // object, state, then the core's 13
  for (int fail = 0; fail < count.calls; ++fail) {
    TestAlloc a;
    a.fail_at = fail;
    AXORq3dObj* f = reinterpret_cast<AXORq3dObj*>(0x1);
    EXPECT_EQ(axo_rq3d_create(&f, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(axo_rq3d_create(nullptr, nullptr, TestAlloc::fn, &count), AXO_DSP_OUT_OF_RANGE);

  const size_t need = axo_rq3d_create_bytes() + 7;
  std::vector<unsigned char> mem(need + 16, 0xCC);
  unsigned char* base = mem.data();
  while (reinterpret_cast<uintptr_t>(base) % 8 != 1) ++base;
  AXOWorkspace tight{base, need - 1};
  EXPECT_EQ(axo_rq3d_create(&o, &tight, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(o, nullptr);
  AXOWorkspace exact{base, need};
  ASSERT_EQ(axo_rq3d_create(&o, &exact, nullptr, nullptr), AXO_DSP_OK);
  const unsigned char* state = reinterpret_cast<const unsigned char*>(o->state);
  EXPECT_GE(state, reinterpret_cast<const unsigned char*>(o) + sizeof(AXORq3dObj));
  EXPECT_GE(reinterpret_cast<const unsigned char*>(o->core), state + sizeof(AXORq3dState));
  EXPECT_LE(reinterpret_cast<const unsigned char*>(o->core->space_hpf->cascade) + axo_iir_cascade_size(2),
            base + need);
  init_rate(o, kRate32);
  std::vector<float> l = lcg_noise(300, 1), r = lcg_noise(300, 2);
  o->spatial_enable = 1;
  run(o, l, r, {256});
  for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

// The per-rate values of each named rate describe filters at that rate: the
// pre-filter peaks near 710 Hz (+2 dB) and 205 Hz (+5 dB), the post filter
// about +1 dB in the bass and +3 dB at the top. A row of another rate puts
// the peaks at the wrong frequency.
TEST(Rq3dTables, CharacterAtTheNamedRate) {
  const struct {
    const Rate* rate;
    int32_t window;
  } rows[3] = {{&kRate32, 64}, {&kRate48, 96}, {&kRate44, 88}};
  for (const auto& row : rows) {
    const AXORq3dRateTables& t = *row.rate->tables;
    const double fs = row.rate->hz;
    SCOPED_TRACE(fs);
    EXPECT_EQ(t.window, row.window);
    // Two milliseconds of window at each rate.
    EXPECT_NEAR(t.window / fs, 0.002, 1e-4);
    const auto peak = [&](const float* s, double& at_hz) {
      double best = 0;
      for (double f = 50; f < 5000; f += 1) {
        const double m = std::abs(axo_test::biquad_response(s, axo_test::omega(f, fs)));
        if (m > best) {
          best = m;
          at_hz = f;
        }
      }
      return axo_test::to_db(best);
    };
    double f1 = 0, f2 = 0;
    EXPECT_NEAR(peak(t.pre_filter1, f1), 2.0, 0.1);
    EXPECT_NEAR(f1, 710, 25);
    EXPECT_NEAR(peak(t.pre_filter2, f2), 5.0, 0.1);
    EXPECT_NEAR(f2, 205, 10);
    EXPECT_NEAR(axo_test::to_db(std::abs(axo_test::biquad_response(t.post_filter, 0.0))), 1.0, 0.3);
    EXPECT_NEAR(axo_test::to_db(std::abs(axo_test::biquad_response(t.post_filter, M_PI))), 3.0, 0.1);
    EXPECT_LT(t.attack, t.release);
    EXPECT_LT(t.release, 1.0f);
  }
  // The post filter is not one design moved across rates (its transition
  // sits near 8.4 kHz at 32000 Hz and near 4.7 kHz at the other two), so its
  // character above cannot tell 44100 from 48000 Hz; check each row against
  // the reference coefficients instead.
  const struct {
    const AXORq3dRateTables* tables;
    float post[5];
  } expected_post_filters[3] = {
      {&axo_rq3d_tables_32k, {1.25f, -0.10713892f, 0.28162113f, -0.05071658f, -0.21188392f}},
      {&axo_rq3d_tables_48k, {1.3411664f, -1.1555805f, 0.3021607f, 0.7707087f, -0.21188392f}},
      {&axo_rq3d_tables_44k, {1.33466f, -1.0463909f, 0.25360698f, 0.68615234f, -0.18022890f}},
  };
  for (const auto& p : expected_post_filters) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(p.tables->post_filter[i], p.post[i], 2e-7 * std::fabs(p.post[i])) << p.tables->window << " " << i;
    }
  }
  // Longer windows at higher rates smooth less per window: 1 - coefficient
  // falls from 32000 over 44100 to 48000 Hz.
  EXPECT_GT(1.0f - axo_rq3d_tables_32k.attack, 1.0f - axo_rq3d_tables_44k.attack);
  EXPECT_GT(1.0f - axo_rq3d_tables_44k.attack, 1.0f - axo_rq3d_tables_48k.attack);
  EXPECT_GT(1.0f - axo_rq3d_tables_32k.release, 1.0f - axo_rq3d_tables_44k.release);
  EXPECT_GT(1.0f - axo_rq3d_tables_44k.release, 1.0f - axo_rq3d_tables_48k.release);
}

TEST(Rq3dInit, SeatsThePositionsAndClearsTheState) {
  TestAlloc a;
  AXORq3dObj* o = make_rq3d(a, kRate44);
  std::vector<float> l = lcg_noise(500, 3), r = lcg_noise(500, 4);
  run(o, l, r, {256});
  o->crossfade_pos = 7;
  const float spread = o->spread;
  ASSERT_EQ(axo_rq3d_set_delay(o, 20), AXO_DSP_OK);
  ASSERT_EQ(axo_rq3d_init(o), AXO_DSP_OK);
  const AXORq3dState* s = o->state;
  EXPECT_EQ(s->window_pos, 0);
  EXPECT_EQ(s->sum_left_sq + s->sum_right_sq + s->sum_mid_sq + s->sum_side_sq, 0.0f);
  EXPECT_EQ(s->mid_level, 0.0f);
  for (const AXORq3dInputRing* ring : {&s->ring_a, &s->ring_b}) {
    EXPECT_EQ(ring->write, 0);
    EXPECT_EQ(ring->tap, AXO_RQ3D_INPUT_RING - 88);
    EXPECT_EQ(ring->distance, 88 + 20);
    EXPECT_EQ(ring->read, AXO_RQ3D_INPUT_RING - 108);
    EXPECT_EQ(ring->prev_read, ring->read);
    for (float v : ring->data) ASSERT_EQ(v, 0.0f);
  }
  for (const AXORq3dOutputRing* ring : {&s->ring_c, &s->ring_d}) {
    EXPECT_EQ(ring->distance, 20);
    EXPECT_EQ(ring->read, AXO_RQ3D_OUTPUT_RING - 20);
    for (float v : ring->data) ASSERT_EQ(v, 0.0f);
  }
  EXPECT_EQ(s->post_state[0][0], 0.0f);
  // Kept across the init.
  EXPECT_EQ(o->crossfade_pos, 7);
  EXPECT_EQ(o->spread, spread);

  // A delay of 0 reads the network rings a whole ring back, so the network
  // still advances; with the default values the block runs.
  ASSERT_EQ(axo_rq3d_set_delay(o, 0), AXO_DSP_OK);
  ASSERT_EQ(axo_rq3d_init(o), AXO_DSP_OK);
  EXPECT_EQ(s->ring_c.distance, AXO_RQ3D_OUTPUT_RING);
  EXPECT_EQ(s->ring_c.read, 0);
  EXPECT_EQ(s->ring_a.distance, 88);
  run(o, l, r, {256});
  EXPECT_EQ(s->window_pos, 500 % 88);

  // Windows beyond the rings and delays beyond the range are refused.
  for (int32_t w : {0, -1, AXO_RQ3D_MAX_WINDOW + 1}) {
    o->window = w;
    EXPECT_EQ(axo_rq3d_init(o), AXO_DSP_OUT_OF_RANGE) << w;
  }
  o->window = 88;
  o->delay = 129;
  EXPECT_EQ(axo_rq3d_init(o), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_init(nullptr), AXO_DSP_OUT_OF_RANGE);
}

// 256 frames in one call = frame by frame = uneven cuts = window-aligned
// cuts, over several blocks, with and without the pre-stage.
TEST(Rq3dProcess, SplitInvariance) {
  const int32_t n = 1024;
  const std::vector<float> l0 = lcg_noise(n, 5), r0 = lcg_noise(n, 6, 0.3f);
  for (int32_t pre : {0, 1}) {
    SCOPED_TRACE(pre);
    std::vector<std::vector<float>> outs;
    for (const std::vector<int32_t>& cuts :
         {std::vector<int32_t>{256}, std::vector<int32_t>{1}, std::vector<int32_t>{37, 219},
          std::vector<int32_t>{96, 96, 64}, std::vector<int32_t>{5, 250, 1}}) {
      TestAlloc a;
      AXORq3dObj* o = make_rq3d(a);
      o->pre_stage_enable = pre;
      std::vector<float> l = l0, r = r0;
      run(o, l, r, cuts);
      l.insert(l.end(), r.begin(), r.end());
      outs.push_back(l);
    }
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << "split " << i;
  }
}

// The window update runs exactly every W processed frames, whatever the
// block sizes: frame by frame its results (here `spread`) change only at
// multiples of W; cut into uneven blocks the window position after each
// block is the processed count modulo W and the end state is the same.
TEST(Rq3dProcess, WindowUpdatesEveryWFrames) {
  for (const Rate* rate : {&kRate32, &kRate48, &kRate44}) {
    SCOPED_TRACE(rate->hz);
    const int32_t W = rate->tables->window;
    const int32_t n = 700;
    const std::vector<float> l0 = lcg_noise(n, 7), r0 = lcg_noise(n, 8);
    std::vector<float> ws(7 * 256 + 8);

    TestAlloc a;
    AXORq3dObj* o = make_rq3d(a, *rate);
    float spread = o->spread;
    std::vector<int32_t> changes;
    for (int32_t t = 0; t < n; ++t) {
      std::vector<float> l{l0[t]}, r{r0[t]};
      AXOStereoBuffers b{l.data(), r.data()};
      ASSERT_EQ(axo_rq3d_process(o, &b, &b, 1, ws.data()), AXO_DSP_OK);
      if (o->spread != spread) changes.push_back(t + 1);
      spread = o->spread;
      if ((t + 1) % W == 0) {
        EXPECT_EQ(o->crossfade_pos, 0);
        EXPECT_EQ(o->state->sum_left_sq, 0.0f);
      }
    }
    ASSERT_EQ(changes.size(), static_cast<size_t>(n / W));
    for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i], static_cast<int32_t>(i + 1) * W);

    TestAlloc b;
    AXORq3dObj* p = make_rq3d(b, *rate);
    const int32_t cuts[] = {13, 200, 3, 64, 97, 1, 256};
    int32_t total = 0;
    size_t c = 0;
    std::vector<float> l = l0, r = r0;
    while (total < n) {
      const int32_t k = std::min(cuts[c++ % 7], n - total);
      AXOStereoBuffers io{l.data() + total, r.data() + total};
      ASSERT_EQ(axo_rq3d_process(p, &io, &io, k, ws.data()), AXO_DSP_OK);
      total += k;
      EXPECT_EQ(p->state->window_pos, total % W) << total;
    }
    EXPECT_EQ(p->spread, o->spread);
    EXPECT_EQ(p->left_level, o->left_level);
    EXPECT_EQ(p->crossfade_pos, o->crossfade_pos);
  }
}

// The network against the per-sample model, for ordinary stereo and for a
// quiet left against a loud right, where the left read distance reaches
// W + 224: every read must return the sample its distance names. Block cuts
// fall inside the 10-frame crossfades.
TEST(Rq3dProcess, NetworkMatchesThePerSampleModel) {
  struct Case {
    const char* name;
    float left_scale, right_scale;
    float left_level, right_level;  // smoothed levels at the start
    bool clamps_left;
    bool flip;  // fast smoothing, and the channel scales swap halfway
  };
  const Case cases[] = {{"stereo", 1.0f, 0.7f, 1.0f, 1.0f, false, false},
                        {"quiet left, loud right", 1e-4f, 1.0f, 0.0f, 100.0f, true, false},
                        {"loud left turning quiet", 1.0f, 1e-4f, 1.0f, 1.0f, false, true},
                        // Channel levels near 3e-3: the 1e-5 bias of the
                        // geometric mean shapes the spread.
                        {"both quiet", 5e-3f, 4e-3f, 1.0f, 1.0f, false, false}};
  for (const Rate* rate : {&kRate48, &kRate32}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << rate->hz << " " << k.name);
      TestAlloc a;
      AXORq3dObj* o = make_network_only(a, *rate);
      o->left_level = k.left_level;
      o->right_level = k.right_level;
      if (k.flip) o->attack = o->release = 0.5f;
      NetworkModel model(o);
      const int32_t n = 3000;
      std::vector<float> l = lcg_noise(n, 9, k.left_scale), r = lcg_noise(n, 10, k.right_scale);
      if (k.flip) {
        // The read distances swing from a few samples to a whole ring and
        // back; during each fade the previous distance may be the short one.
        for (int32_t i = n / 2; i < n; ++i) std::swap(l[i], r[i]);
      }
      std::vector<float> ml = l, mr = r;
      const int32_t W = rate->tables->window;
      // Cuts that end 3 frames into a window (inside the crossfade).
      run(o, l, r, {W + 3, 5, 1, 200, W - 9});
      int32_t at = 0;
      size_t c = 0;
      const int32_t cuts[] = {W + 3, 5, 1, 200, W - 9};
      while (at < n) {
        const int32_t cut = std::min(cuts[c++ % 5], n - at);
        model.block(ml.data() + at, mr.data() + at, cut);
        at += cut;
      }
      expect_close(l, ml, 1e-5f);
      expect_close(r, mr, 1e-5f);
      // The analysis state the outputs do not show while the strength
      // rests at a limit.
      EXPECT_NEAR(o->spread, model.spread, 1e-5f * std::max(1.0f, std::fabs(model.spread)));
      EXPECT_NEAR(o->level_gain, model.level_gain, 1e-5f * model.level_gain);
      if (k.clamps_left) {
        // The left delay sits at its longest, the left gain at its floor.
        EXPECT_EQ(o->state->ring_a.distance, W + AXO_RQ3D_OUTPUT_RING);
        EXPECT_EQ(o->state->ring_c.distance, AXO_RQ3D_OUTPUT_RING);
        EXPECT_EQ(o->left_gain, 0.5f);
        EXPECT_GT(o->right_gain, 1.9f);
      }
    }
  }
}

// After a delay move the read crossfades from the old to the new position
// in steps of 0.1 over 10 frames, carried across a block boundary. Shown on
// a ramp input: the network output y[t] = direct x[t - W]
// + fade(x[t - d_old], x[t - d_new]) - feedback fade(y[t - e_old], y[t - e_new])
// with fade(a, b) = a (1 - w) + b w, w = 0.1 i in the i-th frame after the
// move.
TEST(Rq3dProcess, CrossfadeRampsOverTenFramesAcrossBlocks) {
  TestAlloc a;
  AXORq3dObj* o = make_network_only(a, kRate48);
  const int32_t W = 96, D = 32;
  // Unit post filter, no balance gains; frozen levels and spread
  // (attack = release = 1) with t = 1, strength 1.25: after every update
  // direct = feedback = 0.64, delayed = 1.
  const float unit[5] = {1, 0, 0, 0, 0};
  o->post_filter = unit;
  o->balance_gain_enable = 0;
  o->attack = o->release = 1.0f;
  o->spread = 1.0f / 0.8f;
  const int32_t n = 6 * W;
  std::vector<float> l(n), r(n, 0.0f);
  for (int32_t i = 0; i < n; ++i) l[i] = 1e-3f * static_cast<float>(i);
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = double(l[i] * 0.4f);
  std::vector<float> ws(7 * 256 + 8);
  std::vector<double> y(n);
  // Balanced levels for four windows (no move), then a loud right: the
  // fifth update moves the left read from W + D to W + 224 behind. The
  // blocks are cut 4 frames into the fade.
  const std::pair<int32_t, int32_t> blocks[] = {{0, 256}, {256, 5 * W - 6 - 256}, {5 * W - 6, 10}, {5 * W + 4, W - 5}};
  for (const auto& [from, k] : blocks) {
    if (from == 5 * W - 6) {
      EXPECT_EQ(o->state->ring_a.distance, W + D);
      o->left_level = 0.0f;
      o->right_level = 100.0f;
    }
    std::vector<float> bl(l.begin() + from, l.begin() + from + k), br(k, 0.0f);
    AXOStereoBuffers b{bl.data(), br.data()};
    ASSERT_EQ(axo_rq3d_process(o, &b, &b, k, ws.data()), AXO_DSP_OK);
    // The make-up gain of the block is the one in force at its end.
    for (int32_t i = 0; i < k; ++i) y[from + i] = bl[i] / o->level_gain;
  }
  EXPECT_EQ(o->state->ring_a.distance, W + AXO_RQ3D_OUTPUT_RING);
  EXPECT_EQ(o->state->ring_a.prev_distance, W + D);
  EXPECT_EQ(o->state->ring_c.distance, AXO_RQ3D_OUTPUT_RING);
  EXPECT_EQ(o->state->ring_c.prev_distance, D);
  for (int32_t i = 0; i < 12; ++i) {
    const int32_t t = 5 * W + i;
    const double w = i < 10 ? 0.1 * i : 1.0;
    const double ff = 0.64 * x[t - W] + x[t - (W + D)] * (1 - w) + x[t - (W + 224)] * w;
    const double fb = 0.64 * (y[t - D] * (1 - w) + y[t - 224] * w);
    EXPECT_NEAR(y[t], ff - fb, 1e-6) << "frame " << i << " after the move";
  }
  EXPECT_EQ(o->crossfade_pos, 10);
}

TEST(Rq3dProcess, StrengthTableAndGainPairs) {
  const struct {
    float t, u;
  } table[] = {{0.0f, 0.2f},  {0.1f, 0.2f},   {0.2f, 0.2f}, {0.5f, 0.5f}, {0.8f, 0.8f},  {0.85f, 0.8f},
               {0.99f, 0.8f}, {1.0f, 1.25f}, {1.2f, 1.25f}, {1.25f, 1.25f}, {1.3f, 1.3f}, {7.0f, 7.0f},
               {9.0f, 7.0f}};
  for (const auto& row : table) EXPECT_EQ(axo_rq3d_spread_strength(row.t, 7.0f), row.u) << row.t;
  // A limit below the 1.25 step wins over the step.
  EXPECT_EQ(axo_rq3d_spread_strength(1.1f, 1.1f), 1.25f);
  EXPECT_EQ(axo_rq3d_spread_strength(1.2f, 1.1f), 1.1f);

  // Through the window update, with the spread frozen at a chosen value
  // (attack = release = 1) and t = 0.8 spread (curve 1).
  const struct {
    float t, direct, delayed, feedback;
  } pairs[] = {{0.1f, 1.0f, 0.04f, 0.04f},
               {0.5f, 1.0f, 0.25f, 0.25f},
               {0.9f, 1.0f, 0.64f, 0.64f},
               {1.1f, 0.64f, 1.0f, 0.64f},
               {2.0f, 0.25f, 1.0f, 0.25f},
               {9.0f, 1.0f / 49.0f, 1.0f, 1.0f / 49.0f}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.t);
    TestAlloc a;
    AXORq3dObj* o = make_rq3d(a, kRate32);
    o->attack = o->release = 1.0f;
    o->spread_curve = 1.0f;
    o->spread = p.t / 0.8f;
    std::vector<float> l = lcg_noise(64, 11), r = lcg_noise(64, 12);
    run(o, l, r, {64});
    EXPECT_NEAR(o->direct_gain, p.direct, 1e-6f);
    EXPECT_NEAR(o->delayed_gain, p.delayed, 1e-6f);
    EXPECT_NEAR(o->feedback_gain, p.feedback, 1e-6f);
    // The surround gain handed to the core: spread^0.7 within 1 .. 2.5.
    EXPECT_FLOAT_EQ(o->core->surround_gain, std::clamp(std::pow(o->spread, 0.7f), 1.0f, 2.5f));
  }
}

TEST(Rq3dProcess, BalanceGainTable) {
  const struct {
    float t, g;
  } table[] = {{0.0f, 1.0f},   {0.5f, 1.0f},  {1.0f, std::pow(2.0f, 0.2f)}, {31.9f, 2.0f},
               {-0.5f, 1.0f / std::pow(1.0f, 0.2f)}, {-1.0f, 1.0f / std::pow(2.0f, 0.2f)},
               {-192.0f, 0.5f}, {-3.0f, 1.0f / std::pow(4.0f, 0.2f)}};
  for (const auto& row : table) EXPECT_FLOAT_EQ(axo_rq3d_balance_gain(row.t), row.g) << row.t;
}

// Identical channels: no side, so the spread is 0, the strength 0.2 and the
// gains {1, 0.04, 0.04}; equal levels give balance gains 1. Silence: the mid
// level is about 0 and the make-up gain saturates at 2.5.
TEST(Rq3dProcess, IdenticalChannelsAndSilence) {
  TestAlloc a;
  AXORq3dObj* o = make_rq3d(a);
  std::vector<float> l = lcg_noise(960, 13), r = l;
  run(o, l, r, {256});
  EXPECT_EQ(o->spread, 0.0f);
  EXPECT_EQ(o->direct_gain, 1.0f);
  EXPECT_FLOAT_EQ(o->delayed_gain, 0.04f);
  EXPECT_FLOAT_EQ(o->feedback_gain, 0.04f);
  EXPECT_EQ(o->left_gain, 1.0f);
  EXPECT_EQ(o->right_gain, 1.0f);
  EXPECT_EQ(o->core->surround_gain, 1.0f);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(l[i], r[i]) << i;

  TestAlloc b;
  AXORq3dObj* s = make_rq3d(b);
  std::vector<float> zl(960, 0.0f), zr(960, 0.0f);
  run(s, zl, zr, {256});
  EXPECT_EQ(s->level_gain, 2.5f);
  for (float v : zl) ASSERT_EQ(v, 0.0f);
}

// Modes 1 and 2 and the GRHD technology (spatial stages off) never run the
// analysis: its state, the make-up gain and the core's surround gain stay.
TEST(Rq3dProcess, AnalysisRunsOnlyForTheRq3dTechnology) {
  struct Case {
    int32_t spatial, mode;
  };
  for (const Case& k : {Case{1, 1}, Case{1, 2}, Case{0, 2}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "spatial " << k.spatial << " mode " << k.mode);
    TestAlloc a;
    AXORq3dObj* o = make_rq3d(a);
    std::vector<float> l = lcg_noise(300, 14), r = lcg_noise(300, 15);
    run(o, l, r, {256});  // some analysis history first
    ASSERT_EQ(axo_rq3d_set_mode(o, k.mode), AXO_DSP_OK);
    o->spatial_enable = o->core->spatial_enable = k.spatial;
    o->core->surround_gain = 1.7f;
    const AXORq3dState before = *o->state;
    const float spread = o->spread, level_gain = o->level_gain;
    std::vector<float> l2 = lcg_noise(512, 16), r2 = lcg_noise(512, 17);
    run(o, l2, r2, {256});
    EXPECT_EQ(std::memcmp(&before, o->state, sizeof before), 0);
    EXPECT_EQ(o->spread, spread);
    EXPECT_EQ(o->level_gain, level_gain);
    EXPECT_EQ(o->core->surround_gain, 1.7f);
  }
}

TEST(Rq3dSetters, ModePresets) {
  TestAlloc a;
  AXORq3dObj* o = nullptr;
  ASSERT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  AXORq3dCoreObj* c = o->core;
  const auto scramble = [c] {
    c->chain_mode = 77;
    c->side_weight1 = c->side_weight2 = c->side_gain = c->mid_gain = c->rear_gain = -9.0f;
    c->surround_gain = c->surround_level = -9.0f;
  };
  const auto expect_mid_side = [c](float mid) {
    EXPECT_EQ(c->chain_mode, 259);
    EXPECT_EQ(c->side_weight1, 0.5f);
    EXPECT_EQ(c->side_weight2, 1.41f);
    EXPECT_EQ(c->side_gain, 0.63f);
    EXPECT_EQ(c->mid_gain, mid);
    EXPECT_EQ(c->rear_gain, 0.355f);
  };
  scramble();
  o->rq3d_surround_level = 0.6f;
  ASSERT_EQ(axo_rq3d_set_mode(o, 0), AXO_DSP_OK);
  expect_mid_side(0.5f);
  EXPECT_EQ(c->surround_level, 0.6f);
  EXPECT_EQ(c->surround_gain, -9.0f);
  // A surround level outside 0 .. 1 is not copied.
  scramble();
  o->rq3d_surround_level = 1.5f;
  ASSERT_EQ(axo_rq3d_set_mode(o, 0), AXO_DSP_OK);
  EXPECT_EQ(c->surround_level, -9.0f);

  scramble();
  ASSERT_EQ(axo_rq3d_set_mode(o, 1), AXO_DSP_OK);
  EXPECT_EQ(o->mode, 1);
  EXPECT_EQ(c->chain_mode, 3);
  EXPECT_EQ(c->side_gain, -9.0f);

  scramble();
  ASSERT_EQ(axo_rq3d_set_mode(o, 2), AXO_DSP_OK);
  expect_mid_side(0.355f);
  EXPECT_EQ(c->surround_gain, 1.0f);
  EXPECT_EQ(c->surround_level, 1.0f);

  // A refused mode is stored, the core is left alone.
  scramble();
  EXPECT_EQ(axo_rq3d_set_mode(o, 7), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o->mode, 7);
  EXPECT_EQ(c->chain_mode, 77);
  EXPECT_EQ(axo_rq3d_set_mode(o, -1), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o->mode, -1);
  EXPECT_EQ(axo_rq3d_set_mode(nullptr, 0), AXO_DSP_OUT_OF_RANGE);
}

TEST(Rq3dSetters, RangeTables) {
  TestAlloc a;
  AXORq3dObj* o = nullptr;
  ASSERT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  const struct {
    int32_t d;
    int32_t rc;
  } delays[] = {{-1, AXO_DSP_OUT_OF_RANGE}, {0, AXO_DSP_OK}, {128, AXO_DSP_OK}, {129, AXO_DSP_OUT_OF_RANGE},
                {57, AXO_DSP_OK}};
  int32_t stored = o->delay;
  for (const auto& row : delays) {
    o->state->ring_c.distance = 5;
    o->state->ring_a.prev_distance = 6;
    EXPECT_EQ(axo_rq3d_set_delay(o, row.d), row.rc) << row.d;
    if (row.rc == AXO_DSP_OK) stored = row.d;
    EXPECT_EQ(o->delay, stored);
    EXPECT_EQ(o->state->ring_a.distance, o->window + stored);
    EXPECT_EQ(o->state->ring_b.distance, o->window + stored);
    EXPECT_EQ(o->state->ring_a.read,
              (o->state->ring_a.write - o->window - stored + AXO_RQ3D_INPUT_RING) % AXO_RQ3D_INPUT_RING);
    // The network rings and the previous positions are left alone.
    EXPECT_EQ(o->state->ring_c.distance, 5);
    EXPECT_EQ(o->state->ring_a.prev_distance, 6);
  }

  const struct {
    float x;
    int32_t rc;
  } levels[] = {{-0.01f, AXO_DSP_OUT_OF_RANGE}, {0.0f, AXO_DSP_OK}, {1.0f, AXO_DSP_OK},
                {1.01f, AXO_DSP_OUT_OF_RANGE}, {nan, AXO_DSP_OUT_OF_RANGE}, {0.3f, AXO_DSP_OK}};
  AXOGrhdObj* g = o->core->grhd;
  float clarity = g->bass_clarity_level, mix = g->clarity_mix, apexa = o->core->apexa_left->level;
  for (const auto& row : levels) {
    SCOPED_TRACE(row.x);
    EXPECT_EQ(axo_rq3d_set_bass_clarity_level(o, row.x), row.rc);
    EXPECT_EQ(axo_rq3d_set_apexa_level(o, row.x), row.rc);
    if (row.rc == AXO_DSP_OK) {
      clarity = row.x;
      mix = static_cast<float>((1.0 - double(row.x)) * (1.0 - double(row.x)) * 0.4 + 0.1);
      apexa = row.x;
    }
    EXPECT_EQ(g->bass_clarity_level, clarity);
    EXPECT_EQ(g->clarity_mix, mix);
    EXPECT_EQ(o->core->apexa_left->level, apexa);
    EXPECT_EQ(o->core->apexa_right->level, apexa);
  }
}

TEST(Rq3dSetters, SpeakerSizes) {
  TestAlloc a;
  AXORq3dObj* o = nullptr;
  ASSERT_EQ(axo_rq3d_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  AXOGrhdObj* g = o->core->grhd;
  ASSERT_EQ(axo_rq3d_set_speaker_size(o, {2, 5}), AXO_DSP_OK);
  EXPECT_EQ(g->audio_size, 2);
  EXPECT_EQ(g->analysis_size, 5);
  EXPECT_EQ(g->audio_section1, g->size_tables[2][AXO_GRHD_PART_SECTION1]);
  EXPECT_EQ(g->analysis_section1, g->size_tables[5][AXO_GRHD_PART_SECTION1]);
  // A refused audio size: both selections are made, the indices not stored,
  // the first failure returned.
  EXPECT_EQ(axo_rq3d_set_speaker_size(o, {10, 7}), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(g->audio_size, 2);
  EXPECT_EQ(g->analysis_size, 5);
  EXPECT_EQ(g->audio_section1, g->size_tables[2][AXO_GRHD_PART_SECTION1]);
  EXPECT_EQ(g->analysis_section1, g->size_tables[7][AXO_GRHD_PART_SECTION1]);
  EXPECT_EQ(axo_rq3d_set_speaker_size(o, {3, -1}), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(g->audio_size, 2);
  EXPECT_EQ(axo_rq3d_set_speaker_size(nullptr, {1, 1}), AXO_DSP_OUT_OF_RANGE);
}

TEST(Rq3dProcess, GainsBypassAndBadArguments) {
  // Disabled: the input times the bypass gain, nothing else.
  TestAlloc a;
  AXORq3dObj* o = make_rq3d(a);
  o->enable = 0;
  const std::vector<float> l0 = lcg_noise(64, 18), r0 = lcg_noise(64, 19);
  std::vector<float> il = l0, ir = r0, ol(64), orr(64), ws(7 * 64);
  AXOStereoBuffers in{il.data(), ir.data()}, out{ol.data(), orr.data()};
  ASSERT_EQ(axo_rq3d_process(o, &in, &out, 64, ws.data()), AXO_DSP_OK);
  for (size_t i = 0; i < l0.size(); ++i) {
    EXPECT_EQ(ol[i], l0[i] * 0.707f);
    EXPECT_EQ(orr[i], r0[i] * 0.707f);
  }
  EXPECT_EQ(il, l0);

  // The RQ3D path with the core bypassed and no network weight: the
  // network's input is the input x input gain x 0.4, and the output is
  // scaled by the make-up and output gains. A separate input stays intact.
  TestAlloc b1, b2;
  AXORq3dObj* p = make_network_only(b1, kRate48);
  AXORq3dObj* q = make_network_only(b2, kRate48);
  q->input_gain = 0.5f;
  q->output_gain = 3.0f;
  std::vector<float> pl = lcg_noise(256, 20), pr = lcg_noise(256, 21);
  std::vector<float> ql = pl, qr = pr, outl(256), outr(256), ws2(7 * 256);
  std::vector<float> scaled_l = pl, scaled_r = pr;
  for (auto& v : scaled_l) v *= 0.5f;
  for (auto& v : scaled_r) v *= 0.5f;
  run(p, scaled_l, scaled_r, {256});
  AXOStereoBuffers qin{ql.data(), qr.data()}, qout{outl.data(), outr.data()};
  ASSERT_EQ(axo_rq3d_process(q, &qin, &qout, 256, ws2.data()), AXO_DSP_OK);
  EXPECT_EQ(ql, pl);
  for (size_t i = 0; i < pl.size(); ++i) EXPECT_FLOAT_EQ(outl[i], 3.0f * scaled_l[i]);

  AXOStereoBuffers ok{ol.data(), orr.data()}, half{nullptr, orr.data()};
  EXPECT_EQ(axo_rq3d_process(nullptr, &ok, &ok, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_process(o, &half, &ok, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_process(o, &ok, &ok, 8, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_process(o, &ok, &ok, -3, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rq3d_process(o, &ok, &ok, 0, ws.data()), AXO_DSP_OK);
  // A window that the rings cannot hold is refused while the analysis runs,
  // before anything is written.
  AXORq3dObj* bad = p;
  bad->window = AXO_RQ3D_MAX_WINDOW + 1;
  std::vector<float> keep = ol;
  EXPECT_EQ(axo_rq3d_process(bad, &ok, &ok, 8, ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(ol, keep);
  bad->mode = 2;  // no analysis: the window is not used
  EXPECT_EQ(axo_rq3d_process(bad, &ok, &ok, 8, ws.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_rq3d_workspace_bytes(256), axo_rq3d_core_workspace_bytes(256));
}

}  // namespace
