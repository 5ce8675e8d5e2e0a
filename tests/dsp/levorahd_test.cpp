#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/levorahd.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::Lcg;
using axo_test::TestAlloc;

class Leveller {
 public:
  explicit Leveller(int32_t rate = 48000, float target_level = 0.158489f) {
    EXPECT_EQ(axo_levorahd_create(&obj, nullptr, TestAlloc::fn, &pool), AXO_DSP_OK);
    const AXOLevoraHdKWeighting* kw = axo_levorahd_kweighting_for_rate(rate);
    obj->kweight_shelf = kw->shelf;
    obj->kweight_highpass = kw->highpass;
    obj->target_level = target_level;
    axo_levorahd_init(obj);
    scratch.assign(axo_levorahd_scratch_floats(2048) + 2, -3.0f);
  }
  AXOLevoraHdState* st() const { return obj->state; }
  int32_t run_in_place(float* l, float* r, int32_t n) {
    AXOStereoBuffers io{l, r};
    return axo_levorahd_process(obj, &io, &io, n, scratch.data());
  }
  int32_t run(const float* l, const float* r, float* ol, float* orr, int32_t n) {
    std::vector<float> il(l, l + std::max(n, 0)), ir(r, r + std::max(n, 0));
    AXOStereoBuffers in{il.data(), ir.data()}, out{ol, orr};
    return axo_levorahd_process(obj, &in, &out, n, scratch.data());
  }
  // One 256-frame block of a stereo signal generator, in place; returns the
  // output.
  template <typename Gen>
  void block(std::vector<float>& l, std::vector<float>& r, Gen gen, int32_t n = 256) {
    l.resize(static_cast<size_t>(n));
    r.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) gen(k, l[k], r[k]);
    ASSERT_EQ(run_in_place(l.data(), r.data(), n), AXO_DSP_OK);
  }

  TestAlloc pool;
  AXOLevoraHdObj* obj = nullptr;
  std::vector<float> scratch;
};

// A running sine generator (continuous phase across blocks).
struct Sine {
  double freq, rate;
  float amp;
  double phase = 0.0;
  void operator()(int32_t, float& l, float& r) {
    const float v = amp * static_cast<float>(std::sin(phase));
    phase += 2.0 * std::numbers::pi * freq / rate;
    l = v;
    r = v;
  }
};

struct Noise {
  Lcg rng;
  float amp;
  void operator()(int32_t, float& l, float& r) {
    l = amp * rng.next();
    r = amp * rng.next();
  }
};

// ---------------------------------------------------------------------------

TEST(LevoraHdCreate, BlocksValuesAndFailures) {
  TestAlloc pool;
  AXOLevoraHdObj* obj = nullptr;
  ASSERT_EQ(axo_levorahd_create(&obj, nullptr, TestAlloc::fn, &pool), AXO_DSP_OK);
  ASSERT_EQ(pool.sizes.size(), 6u);
  EXPECT_EQ(pool.sizes[0], sizeof(AXOLevoraHdObj));
  EXPECT_EQ(pool.sizes[1], sizeof(AXOLevoraHdState));
  EXPECT_EQ(pool.sizes[2], 40u * 4u);
  EXPECT_EQ(pool.sizes[3], 50u * 4u);
  EXPECT_EQ(pool.sizes[4], 40u * 4u);
  EXPECT_EQ(pool.sizes[5], 300u * 4u);
  EXPECT_EQ(obj->enable, 1);
  EXPECT_EQ(obj->input_gain, 1.0f);
  EXPECT_EQ(obj->output_gain, 1.0f);
  EXPECT_EQ(obj->bypass_gain, 1.0f);
  EXPECT_EQ(obj->fixed_threshold_enable, 1);
  EXPECT_EQ(obj->intensity, 0.25f);
  EXPECT_EQ(obj->stage_a_enable, 1);
  EXPECT_EQ(obj->fixed_threshold, 0.251188f);
  EXPECT_EQ(obj->smoothed_level_enable, 1);
  EXPECT_EQ(obj->target_level, 0.158489f);
  EXPECT_EQ(obj->kweight_shelf, nullptr);
  EXPECT_EQ(obj->kweight_highpass, nullptr);
  EXPECT_EQ(obj->frame_count, 256);
  EXPECT_EQ(obj->frame_step, 1.0f / 256.0f);

  // Set-up values, with a target level of its own to see the ring fills.
  obj->target_level = 0.3f;
  axo_levorahd_init(obj);
  const AXOLevoraHdState* st = obj->state;
  EXPECT_EQ(st->stage_a_target, 8.0f);
  EXPECT_EQ(st->stage_b_target, 1.0f);
  EXPECT_EQ(st->stage_a.gain, 1.0f);
  EXPECT_EQ(st->stage_b.gain, 1.0f);
  EXPECT_EQ(st->stage_a.hold, 0);
  EXPECT_EQ(st->stage_b.held_peak, 0.0f);
  EXPECT_EQ(st->measure, 1.0f);
  EXPECT_EQ(st->smoothed_measure, 1.0f);
  EXPECT_EQ(st->density, 1.0f);
  EXPECT_EQ(st->smoothed_level, 0.0f);
  for (const AXOLevoraHdChannel& ch : st->channel) {
    EXPECT_EQ(ch.threshold, 0.251188f);
    EXPECT_EQ(ch.smoothed_rms, 0.0f);
    EXPECT_EQ(ch.silence_blocks, 0);
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(ch.line_a[k], 0.0f);
      EXPECT_EQ(ch.line_b[k], 0.0f);
    }
  }
  for (int k = 0; k < 40; ++k) EXPECT_EQ(st->count_ring[k], 0);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(st->density_ring[k], 0.3f);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(st->peak_ring[k], 0.3f);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(st->level_ring_left[k], 0.3f);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(st->level_ring_right[k], 0.3f);
  for (int k = 0; k < 300; ++k) EXPECT_EQ(st->history[k], 0.3f);

  // A missing block of any of the six leaves *out null.
  for (int fail = 0; fail < 6; ++fail) {
    TestAlloc p;
    p.fail_at = fail;
    AXOLevoraHdObj* o = reinterpret_cast<AXOLevoraHdObj*>(&p);
    EXPECT_EQ(axo_levorahd_create(&o, nullptr, TestAlloc::fn, &p), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(o, nullptr) << fail;
    EXPECT_EQ(p.sizes.size(), static_cast<size_t>(fail + 1));
  }
  EXPECT_EQ(axo_levorahd_create(nullptr, nullptr, TestAlloc::fn, &pool), AXO_DSP_OUT_OF_RANGE);

  std::vector<uint64_t> ws(1000);
  AXOWorkspace w{ws.data(), ws.size() * 8};
  AXOLevoraHdObj* carved = nullptr;
  ASSERT_EQ(axo_levorahd_create(&carved, &w, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_EQ(carved->state->history[299], 0.158489f);
}

// The K-weighting of every rate: +0.691 dB at 997 Hz (the offset the
// loudness formula removes), about +4 dB in the treble, the low cut, and the
// same curve at every rate.
TEST(LevoraHdTables, KWeightingPerRate) {
  auto db = [](const AXOLevoraHdKWeighting* kw, double f, double rate) {
    const double w = axo_test::omega(f, rate);
    return axo_test::to_db(std::abs(axo_test::biquad_response(kw->shelf, w) *
                                    axo_test::biquad_response(kw->highpass, w)));
  };
  const AXOLevoraHdKWeighting* ref = axo_levorahd_kweighting_for_rate(48000);
  ASSERT_NE(ref, nullptr);
  for (int32_t rate : {32000, 44100, 48000}) {
    const AXOLevoraHdKWeighting* kw = axo_levorahd_kweighting_for_rate(rate);
    ASSERT_NE(kw, nullptr) << rate;
    EXPECT_NEAR(db(kw, 997.0, rate), 0.691, 0.02) << rate;
    EXPECT_NEAR(db(kw, 12000.0, rate), 4.0, 0.1) << rate;
    EXPECT_LT(db(kw, 20.0, rate), -9.0) << rate;
    EXPECT_NEAR(db(kw, 0.001, rate), -160.0, 60.0) << rate;  // zeros at DC
    for (double f : {30.0, 60.0, 100.0, 300.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
      EXPECT_NEAR(db(kw, f, rate), db(ref, f, 48000.0), 0.05) << rate << " " << f;
    }
  }
  EXPECT_EQ(axo_levorahd_kweighting_for_rate(22050), nullptr);
}

TEST(LevoraHdTables, SilenceSequence) {
  const auto& s = axo_levorahd_silence;
  EXPECT_EQ(s[0], 1.36331437e-06f);
  EXPECT_EQ(s[1], 1.16855517e-06f);
  EXPECT_EQ(s[2], 1.21990081e-06f);
  EXPECT_EQ(s[3], 1.4553824e-06f);
  float peak = 0.0f;
  double r0 = 0.0, r1 = 0.0;
  int sign_changes = 0, zeros = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    peak = std::max(peak, std::fabs(s[k]));
    r0 += double(s[k]) * s[k];
    if (k > 0) {
      r1 += double(s[k]) * s[k - 1];
      if ((s[k] < 0) != (s[k - 1] < 0)) ++sign_changes;
    }
    if (s[k] == 0.0f) ++zeros;
  }
  EXPECT_LE(peak, 2.5e-6f);
  EXPECT_GT(peak, 1e-6f);  // above the stage-A level floor, so its target climbs
  EXPECT_EQ(zeros, 0);
  EXPECT_GT(r1 / r0, 0.8);  // low-frequency
  EXPECT_GT(sign_changes, 4);  // but not a plain tone or DC
  EXPECT_LT(sign_changes, 60);
}

TEST(LevoraHdProcess, FrameCountAndNullArgumentsTouchNothing) {
  Leveller lev;
  std::vector<float> l(64, 0.5f), r(64, 0.5f), ol(64, 9.0f), orr(64, 9.0f);
  for (int32_t n : {39, 1}) {
    EXPECT_EQ(lev.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OUT_OF_RANGE) << n;
  }
  // An empty block is no error and does nothing.
  for (int32_t n : {0, -5}) EXPECT_EQ(lev.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OK) << n;
  AXOStereoBuffers in{l.data(), r.data()}, out{ol.data(), orr.data()}, bad{nullptr, orr.data()};
  EXPECT_EQ(axo_levorahd_process(nullptr, &in, &out, 64, lev.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_levorahd_process(lev.obj, &in, &out, 64, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_levorahd_process(lev.obj, &bad, &out, 64, lev.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_levorahd_process(lev.obj, &in, &bad, 64, lev.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  for (float v : ol) ASSERT_EQ(v, 9.0f);
  for (float v : orr) ASSERT_EQ(v, 9.0f);
  EXPECT_EQ(lev.st()->channel[0].line_a[19], 0.0f);
  EXPECT_EQ(lev.obj->frame_count, 256);
  EXPECT_EQ(lev.run(l.data(), r.data(), ol.data(), orr.data(), 40), AXO_DSP_OK);
  EXPECT_EQ(lev.obj->frame_count, 40);
  EXPECT_EQ(lev.obj->frame_step, 1.0f / 40.0f);
}

// Disabled: the input delayed by 40 samples times the bypass gain (also when
// it is 1.0), however the signal is cut into blocks, in place or not.
TEST(LevoraHdBypass, FortySampleDelayIsSplitInvariant) {
  const int32_t sizes[] = {256, 40, 41, 100, 1000, 64, 39 + 1, 300};
  for (bool in_place : {false, true}) {
    for (float bypass : {1.0f, 0.5f, -1.0f}) {
      Leveller lev;
      lev.obj->enable = 0;
      lev.obj->bypass_gain = bypass;
      Lcg rng(5);
      std::vector<float> all_l, all_r;
      size_t pos = 0;
      for (int rep = 0; rep < 2; ++rep) {
        for (int32_t n : sizes) {
          std::vector<float> l(n), r(n), ol(n), orr(n);
          for (int32_t k = 0; k < n; ++k) {
            l[k] = rng.next();
            r[k] = rng.next();
          }
          all_l.insert(all_l.end(), l.begin(), l.end());
          all_r.insert(all_r.end(), r.begin(), r.end());
          if (in_place) {
            ASSERT_EQ(lev.run_in_place(l.data(), r.data(), n), AXO_DSP_OK);
            ol = l;
            orr = r;
          } else {
            ASSERT_EQ(lev.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OK);
          }
          for (int32_t k = 0; k < n; ++k) {
            const int64_t src = static_cast<int64_t>(pos) + k - 40;
            ASSERT_EQ(ol[k], src < 0 ? 0.0f : all_l[static_cast<size_t>(src)] * bypass) << pos + k;
            ASSERT_EQ(orr[k], src < 0 ? 0.0f : all_r[static_cast<size_t>(src)] * bypass) << pos + k;
          }
          pos += static_cast<size_t>(n);
        }
      }
    }
  }
}

// Toggling enable between blocks keeps the 40-sample delay: an impulse
// comes out 40 samples after it went in, whichever path each block takes.
TEST(LevoraHdBypass, DelayContinuityWhenEnableToggles) {
  struct Step {
    int32_t enable;
    int32_t impulse_at;  // in this block's input, -1 for none
  } steps[] = {{1, 250}, {0, 220}, {1, 230}, {0, 100}, {0, 236}, {1, 215}, {1, -1}, {0, -1}};
  Leveller lev;
  lev.obj->bypass_gain = 0.5f;
  Lcg rng(11);
  int32_t expect_at = -1;  // where the previous block's impulse is due
  for (size_t b = 0; b < std::size(steps); ++b) {
    lev.obj->enable = steps[b].enable;
    std::vector<float> l(256, 0.0f), r(256);
    for (float& v : r) v = 1e-3f * rng.next();  // keeps the blocks from being silent
    if (steps[b].impulse_at >= 0) l[steps[b].impulse_at] = 0.5f;
    ASSERT_EQ(lev.run_in_place(l.data(), r.data(), 256), AXO_DSP_OK);
    std::vector<int32_t> nonzero;
    for (int32_t k = 0; k < 256; ++k) {
      if (l[k] != 0.0f) nonzero.push_back(k);
    }
    std::vector<int32_t> want;
    if (expect_at >= 0) want.push_back(expect_at);
    if (steps[b].impulse_at >= 0 && steps[b].impulse_at + 40 < 256) want.push_back(steps[b].impulse_at + 40);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(nonzero, want) << "block " << b;
    // A raw input that waited in line A of a bypass-bound block comes out
    // unchanged times the bypass gain.
    if (steps[b].enable == 0 && expect_at >= 20 && b > 0 && steps[b - 1].impulse_at >= 236) {
      EXPECT_EQ(l[expect_at], 0.25f);
    }
    expect_at = steps[b].impulse_at >= 0 && steps[b].impulse_at + 40 >= 256 ? steps[b].impulse_at + 40 - 256 : -1;
  }
}

// A block of exact zeros comes out as exact zeros, its first 40 samples
// included, while the detectors run on the silence sequence; after more than
// 10 silent blocks the stage-B gain backs off by 5% per block, not below 1.
TEST(LevoraHdSilence, ExactZerosAndSilenceBackOff) {
  Leveller lev;
  lev.obj->output_gain = -2.0f;  // zeros stay exact (+0.0) whatever the gain
  std::vector<float> l, r;
  Sine sine{440.0, 48000.0, 0.5f};
  for (int b = 0; b < 30; ++b) lev.block(l, r, sine);
  float silence_peak = 0.0f;
  for (float v : axo_levorahd_silence) silence_peak = std::max(silence_peak, std::fabs(v));
  for (int s = 0; s < 30; ++s) {
    const float gain_before = lev.st()->stage_b.gain;
    lev.block(l, r, [](int32_t, float& a, float& b) { a = b = 0.0f; });
    for (int k = 0; k < 256; ++k) {
      ASSERT_EQ(l[k], 0.0f) << s << " " << k;
      ASSERT_EQ(r[k], 0.0f);
      ASSERT_FALSE(std::signbit(l[k]));
    }
    const AXOLevoraHdState* st = lev.st();
    EXPECT_NE(st->measure, 1.0f);  // the measure saw a signal
    if (s >= 1) {
      // Stage A sees only the sequence: every entry passes through w.
      EXPECT_EQ(st->channel[0].block_peak, silence_peak) << s;
      EXPECT_EQ(st->channel[1].block_peak, silence_peak) << s;
    }
    const int32_t counter = st->channel[0].silence_blocks;
    EXPECT_EQ(counter, std::min(s, 10)) << s;
    EXPECT_EQ(st->channel[1].silence_blocks, counter);
    // In silence nothing pulls the stage-B gain down: its curve is a plain
    // ramp of 256 steps of (target - g) * 7e-5; from the 11th silent block on,
    // 5% of the result is taken off.
    const float ramped = gain_before + 256.0f * (st->stage_b_target - gain_before) * 7e-5f;
    if (s >= 11) {
      EXPECT_NEAR(st->stage_b.gain, std::max(0.95f * ramped, 1.0f), 1e-4f) << s;
    } else if (s >= 2) {
      EXPECT_NEAR(st->stage_b.gain, ramped, 1e-4f) << s;
    }
  }
  // The back-off is max(0.95 g, 1) literally: a gain below 1 goes straight
  // to 1.
  lev.st()->stage_b.gain = 0.5f;
  lev.block(l, r, [](int32_t, float& a, float& b) { a = b = 0.0f; });
  EXPECT_EQ(lev.st()->stage_b.gain, 1.0f);
}

TEST(LevoraHdUnits, PeakCounting) {
  struct Row {
    std::vector<float> w;
    float threshold;
    int32_t want;
  } rows[] = {
      {{0.0f, 0.5f, 0.0f}, 0.25f, 1},
      {{0.0f, -0.5f, 0.0f}, 0.25f, 1},          // magnitude counts
      {{0.9f, 0.1f, 0.9f}, 0.25f, 0},           // the ends are never counted
      {{0.0f, 0.5f, 0.5f, 0.0f}, 0.25f, 0},     // a plateau is no strict peak
      {{0.0f, 0.25f, 0.0f}, 0.25f, 0},          // must exceed the threshold
      {{0.3f, 0.5f, -0.6f, 0.2f}, 0.25f, 1},    // 0.5 is below |-0.6|
      {{0.0f, 0.3f, 0.1f, 0.4f, 0.0f, 0.26f, 0.0f}, 0.25f, 3},
      {{0.5f, 0.6f}, 0.0f, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(axo_levorahd_count_peaks(row.w.data(), static_cast<int32_t>(row.w.size()), row.threshold), row.want);
  }
}

// The gain curve on synthetic peak sequences: look-ahead index j + 19, hold
// counter 19 with 0.9995 decay, the recorded positions, straight-line fill
// between them (the first from gain[0]), the tail left alone, and the carry
// into the next block.
TEST(LevoraHdUnits, GainCurve) {
  const int32_t n = 64;
  std::vector<float> gains(n), P(n + 20, 0.0f);
  std::vector<int32_t> pos(n, -1);

  // Flat target (d = 0), one peak of 0.8 at P[30]: first seen at j = 11.
  {
    AXOLevoraHdCurve stage{2.0f, 0.0f, 0};
    P[30] = 0.8f;
    const int32_t count = axo_levorahd_gain_curve(&stage, 2.0f, 4e-5f, P.data(), n, gains.data(), pos.data());
    ASSERT_GT(count, 1);
    EXPECT_EQ(pos[0], 11);
    for (int32_t r = 1; r < count; ++r) EXPECT_EQ(pos[r], pos[r - 1] + 1);  // one run of drops
    const int32_t last = pos[count - 1];
    EXPECT_LE(last, 30);
    EXPECT_EQ(gains[0], 2.0f);
    EXPECT_EQ(gains[11], 2.0f - 1.0f / 20.0f);  // hold 19: pulled by |1 - a| / 20
    // Drops follow a - |1 - a| / (c + 1) with c counting down from 19.
    for (int32_t j = 12; j <= last; ++j) {
      const int32_t c = 19 - (j - 11);
      EXPECT_FLOAT_EQ(gains[j], gains[j - 1] - std::fabs(1.0f - gains[j - 1]) / static_cast<float>(c + 1)) << j;
    }
    // Before the first drop: the straight line from gain[0] to gain[11].
    for (int32_t k = 1; k < 11; ++k) {
      EXPECT_FLOAT_EQ(gains[k], 2.0f + (gains[11] - 2.0f) * static_cast<float>(k) / 11.0f) << k;
    }
    // After the last drop: untouched, flat at d = 0.
    for (int32_t j = last + 1; j < n; ++j) EXPECT_EQ(gains[j], gains[last]) << j;
    // The held peak decays by 0.9995 per sample after j = 11.
    float b = 0.8f;
    for (int32_t j = 12; j < n; ++j) b = 0.9995f * b;
    EXPECT_EQ(stage.held_peak, b);
    EXPECT_EQ(stage.hold, 0);
    EXPECT_EQ(stage.gain, gains[n - 1]);
    // Stopped where the held peak no longer exceeds 1 at the gain.
    float held_last = 0.8f;
    for (int32_t j = 12; j <= last + 1; ++j) held_last *= 0.9995f;
    EXPECT_LE(gains[last] * held_last, 1.0f);
    P[30] = 0.0f;
  }

  // No peaks: a plain ramp by (target - gain) * K per sample, no positions.
  {
    AXOLevoraHdCurve stage{1.0f, 0.0f, 0};
    const int32_t count = axo_levorahd_gain_curve(&stage, 3.0f, 4e-5f, P.data(), n, gains.data(), pos.data());
    EXPECT_EQ(count, 0);
    float a = 1.0f;
    for (int32_t j = 0; j < n; ++j) {
      a += (3.0f - 1.0f) * 4e-5f;
      EXPECT_EQ(gains[j], a);
    }
    EXPECT_EQ(stage.gain, a);
  }

  // Two separate drops: the span between them becomes a straight line.
  {
    AXOLevoraHdCurve stage{1.5f, 0.0f, 0};
    P[5 + 19] = 0.7f;   // 1.5 * 0.7 > 1: drops from j = 5
    P[45 + 19] = 0.9f;  // drops again from j = 45
    const int32_t count = axo_levorahd_gain_curve(&stage, 1.5f, 7e-5f, P.data(), n, gains.data(), pos.data());
    ASSERT_GE(count, 2);
    EXPECT_EQ(pos[0], 5);
    int32_t second = -1;
    for (int32_t r = 1; r < count; ++r) {
      if (pos[r] - pos[r - 1] > 1) {
        second = r;
        break;
      }
    }
    ASSERT_GT(second, 0);
    EXPECT_EQ(pos[second], 45);
    const int32_t q = pos[second - 1];
    for (int32_t k = q + 1; k < 45; ++k) {
      EXPECT_FLOAT_EQ(gains[k], gains[q] + (gains[45] - gains[q]) * static_cast<float>(k - q) / static_cast<float>(45 - q))
          << k;
    }
    EXPECT_LT(gains[q + 1], gains[q]);  // the flat stretch now slopes into the drop
    for (int32_t k = 1; k < 5; ++k) {
      EXPECT_FLOAT_EQ(gains[k], gains[0] + (gains[5] - gains[0]) * static_cast<float>(k) / 5.0f);
    }
    P[5 + 19] = P[45 + 19] = 0.0f;
  }

  // A held peak carried in from the previous block acts at once.
  {
    AXOLevoraHdCurve stage{1.2f, 0.9f, 5};
    const int32_t count = axo_levorahd_gain_curve(&stage, 1.2f, 4e-5f, P.data(), n, gains.data(), pos.data());
    ASSERT_GE(count, 1);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(gains[0], 1.2f - std::fabs(1.0f - 1.2f) / 5.0f);  // counter 4 after the step
  }
}

// Level history: an entry that has been in the history for k blocks has been
// divided by 1.00002^(k (k + 1) / 2); the result is the largest entry, and an
// entry leaves after 300 blocks.
TEST(LevoraHdUnits, LevelHistoryDecay) {
  Leveller lev;
  for (int i = 0; i < 300; ++i) lev.st()->history[i] = 0.0f;
  EXPECT_EQ(axo_levorahd_level_history(lev.obj, 1.0f), 1.0f);
  for (int k = 1; k < 300; ++k) {
    const float H = axo_levorahd_level_history(lev.obj, 0.0f);
    const double want = std::pow(1.00002, -0.5 * k * (k + 1));
    // (one float rounding per block)
    ASSERT_NEAR(H, want, 1e-7 * (k + 1) * want) << k;
    ASSERT_EQ(lev.st()->history[k], H);
  }
  EXPECT_EQ(axo_levorahd_level_history(lev.obj, 0.0f), 0.0f);
  // The largest of several entries.
  axo_levorahd_level_history(lev.obj, 0.2f);
  axo_levorahd_level_history(lev.obj, 0.5f);
  EXPECT_NEAR(axo_levorahd_level_history(lev.obj, 0.1f), 0.5f / 1.00002f, 1e-7);
}

// Stage-A target on steady quiet input: up by 0.5% per block to the ceiling
// G = (0.36 intensity + 0.1) 31 + 1 (6.89 at 0.25); dense input (more than
// 1000 counted peaks in 40 blocks): down by 0.1% per block, not below 1.
TEST(LevoraHdStageA, TargetDynamics) {
  struct Row {
    float intensity, ceiling;
  } rows[] = {{0.25f, 6.89f}, {0.0f, 4.1f}, {1.0f, 15.26f}};
  for (const Row& row : rows) {
    Leveller lev(48000, 0.001f);  // a low history, so 1 / H does not cap first
    lev.obj->intensity = row.intensity;
    lev.st()->stage_a_target = 2.0f;
    std::vector<float> l, r;
    Sine quiet{300.0, 48000.0, 0.001f};
    bool reached = false;
    for (int b = 0; b < 500; ++b) {
      const float before = lev.st()->stage_a_target;
      lev.block(l, r, quiet);
      const float after = lev.st()->stage_a_target;
      if (before * 1.005f < row.ceiling) {
        ASSERT_EQ(after, before * 1.005f) << row.intensity << " block " << b;
      } else {
        ASSERT_NEAR(after, row.ceiling, 1e-5f) << row.intensity << " block " << b;
        reached = true;
      }
    }
    EXPECT_TRUE(reached) << row.intensity;
  }

  Leveller lev(48000, 0.001f);
  std::vector<float> l, r;
  Noise dense{Lcg(21), 0.4f};
  for (int b = 0; b < 40; ++b) lev.block(l, r, dense);
  int32_t count = 0;
  for (int k = 0; k < 40; ++k) count += lev.st()->count_ring[k];
  ASSERT_GT(count, 1000);
  lev.st()->stage_a_target = 2.4f;
  for (int b = 0; b < 50; ++b) {
    const float before = lev.st()->stage_a_target;
    lev.block(l, r, dense);
    ASSERT_EQ(lev.st()->stage_a_target, before * 0.999f) << b;
  }
  lev.st()->stage_a_target = 1.0005f;
  for (int b = 0; b < 5; ++b) {
    lev.block(l, r, dense);
    EXPECT_EQ(lev.st()->stage_a_target, 1.0f) << b;
  }
}

// The level history caps the stage-A target near 1 / H: with the history
// filled at the target level 0.158489, the target is 0.9999 / H.
TEST(LevoraHdStageA, HistoryCapsTheTarget) {
  Leveller lev;
  std::vector<float> l, r;
  Sine quiet{300.0, 48000.0, 0.001f};
  lev.block(l, r, quiet);
  float H = 0.0f;
  for (int i = 0; i < 300; ++i) H = std::max(H, lev.st()->history[i]);
  EXPECT_NEAR(lev.st()->stage_a_target, 0.9999f / H, 1e-5f);
  EXPECT_LT(lev.st()->stage_a_target, 6.89f);
}

TEST(LevoraHdStageA, DisabledStageLeavesItsGain) {
  Leveller lev;
  lev.obj->stage_a_enable = 0;
  std::vector<float> l, r;
  Noise loud{Lcg(2), 0.9f};
  for (int b = 0; b < 20; ++b) lev.block(l, r, loud);
  EXPECT_EQ(lev.st()->stage_a.gain, 1.0f);
  EXPECT_EQ(lev.st()->stage_a.hold, 0);
  EXPECT_NE(lev.st()->stage_b.gain, 1.0f);
}

// Stage-B target from the previous block's smoothed measure m: 0.707 / m,
// times target_level / 0.707 when that exceeds 1 (1.4144 at 1.0), at most 8,
// then raised to the density exponent.
TEST(LevoraHdStageB, TargetFromTheMeasure) {
  for (float level : {1.0f, 0.158489f, 0.707f}) {
    Leveller lev(44100, level);
    lev.obj->intensity = 1.0f;  // a steep measure: silence asks for more than 8
    std::vector<float> l, r;
    Sine programme{700.0, 44100.0, 0.3f};
    int capped = 0;
    for (int b = 0; b < 70; ++b) {
      const float m = lev.st()->smoothed_measure;
      if (b < 40) {
        lev.block(l, r, programme);
      } else {
        lev.block(l, r, [](int32_t, float& a, float& c) { a = c = 0.0f; });
      }
      float want = m == 1.0f ? 1.0f : 0.707f / m;
      if (level / 0.707f > 1.0f) want *= level / 0.707f;
      if (want > 8.0f) ++capped;
      want = std::pow(std::min(want, 8.0f), lev.st()->density);
      EXPECT_NEAR(lev.st()->stage_b_target, want, 1e-6f * want) << level << " block " << b;
    }
    EXPECT_GT(capped, 10);
  }
  EXPECT_NEAR(1.0f / 0.707f, 1.4144f, 1e-4f);
}

// Each stage looks ahead over its own delay line: stage A over the newest 20
// inputs, stage B over the newest 20 stage-A outputs.
TEST(LevoraHdUnits, LookAheadTailsAreTheUpdatedDelayLines) {
  Leveller lev;
  Lcg rng(12);
  const int32_t n = 256;
  std::vector<float> l(n), r(n), scratch(axo_levorahd_scratch_floats(n));
  for (int blk = 0; blk < 3; ++blk) {
    for (int k = 0; k < n; ++k) {
      l[k] = 0.9f * rng.next();
      r[k] = 0.5f * rng.next();
    }
    const std::vector<float> il = l, ir = r;
    AXOStereoBuffers x{l.data(), r.data()};
    float* peaks = scratch.data();
    float* gains = peaks + n + 20;
    int32_t* pos = reinterpret_cast<int32_t*>(gains + n);
    axo_levorahd_analyse(lev.obj, &x, n, peaks, gains, pos);
    const AXOLevoraHdChannel& L = lev.st()->channel[0];
    const AXOLevoraHdChannel& R = lev.st()->channel[1];
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(L.line_a[k], il[n - 20 + k]);
      EXPECT_EQ(peaks[n + k], std::max(std::fabs(il[n - 20 + k]), std::fabs(ir[n - 20 + k])));
    }
    const std::vector<float> wl = l, wr = r;  // stage-A output
    axo_levorahd_apply(lev.obj, &x, n, peaks, gains, pos);
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(L.line_b[k], wl[n - 20 + k]);
      EXPECT_EQ(R.line_b[k], wr[n - 20 + k]);
      EXPECT_EQ(peaks[n + k], std::max(std::fabs(wl[n - 20 + k]), std::fabs(wr[n - 20 + k])));
    }
  }
}

// The output trim target_level / 0.707 when that is at most 1: two
// leavellers that differ only in their trim give outputs in that ratio.
TEST(LevoraHdStageB, OutputTrim) {
  Leveller a(48000, 0.158489f), b(48000, 0.158489f);
  b.obj->target_level = 0.707f;  // trim exactly 1.0; no other use below 0.707
  const float trim = 0.158489f / 0.707f;
  EXPECT_NEAR(trim, 0.2242f, 1e-4f);
  Noise na{Lcg(8), 0.6f}, nb{Lcg(8), 0.6f};
  std::vector<float> la, ra, lb, rb;
  for (int blk = 0; blk < 20; ++blk) {
    a.block(la, ra, na);
    b.block(lb, rb, nb);
    for (int k = 0; k < 256; ++k) {
      ASSERT_EQ(la[k], lb[k] * trim) << blk << " " << k;
      ASSERT_EQ(ra[k], rb[k] * trim);
    }
  }
}

// Whatever the input, the +-1 clips and the trim bound the output by
// min(1, target_level / 0.707) |output_gain|; a target level of 1 is not
// trimmed (loud input reaches the clip).
TEST(LevoraHdStageB, OutputBound) {
  for (float level : {1.0f, 0.5f, 0.158489f, 0.001f}) {
    for (float og : {1.0f, 0.5f, -2.0f}) {
      Leveller lev(32000, level);
      lev.obj->output_gain = og;
      lev.obj->input_gain = 2.0f;
      Noise hot{Lcg(17), 1.5f};
      std::vector<float> l, r;
      float largest = 0.0f;
      const float bound = std::min(1.0f, level / 0.707f) * std::fabs(og) * (1.0f + 1e-6f);
      for (int b = 0; b < 30; ++b) {
        lev.block(l, r, hot);
        for (int k = 0; k < 256; ++k) {
          ASSERT_LE(std::fabs(l[k]), bound) << level << " " << og;
          ASSERT_LE(std::fabs(r[k]), bound);
          largest = std::max(largest, std::fabs(l[k]));
        }
      }
      if (level == 1.0f) {
        EXPECT_GT(largest, 0.99f * std::fabs(og));
      }
    }
  }
}

// The loudness measure: (0.92352784 sqrt(mL + mR))^(0.36 intensity + 0.1)
// over the K-weighted output. At 997 Hz the K-weighting gain is what the
// constant removes, so the measure follows the plain output power there.
TEST(LevoraHdMeasure, KWeightedLoudnessOfTheOutput) {
  for (int32_t rate : {32000, 44100, 48000, 0}) {
    const bool weighted = rate != 0;
    const double fs = weighted ? rate : 48000.0;
    Leveller lev(weighted ? rate : 48000, 0.707f);  // trim exactly 1: the output is what is measured
    if (!weighted) {
      lev.obj->kweight_shelf = lev.obj->kweight_highpass = nullptr;
      axo_levorahd_init(lev.obj);
    }
    // Five whole periods per block, so a block's mean square is exact.
    const double f = fs * 5.0 / 256.0;
    Sine tone{f, fs, 0.2f};
    std::vector<float> l, r;
    for (int b = 0; b < 120; ++b) lev.block(l, r, tone);
    double ms = 0.0;
    for (int k = 0; k < 256; ++k) ms += double(l[k]) * l[k] + double(r[k]) * r[k];
    ms /= 256.0;
    double k_gain = 1.0;
    if (weighted) {
      const AXOLevoraHdKWeighting* kw = axo_levorahd_kweighting_for_rate(rate);
      const double w = axo_test::omega(f, fs);
      k_gain = std::abs(axo_test::biquad_response(kw->shelf, w) * axo_test::biquad_response(kw->highpass, w));
    }
    const double want = 0.92352784 * k_gain * std::sqrt(ms);
    const double p = 0.36 * 0.25 + 0.1;
    EXPECT_NEAR(std::pow(lev.st()->measure, 1.0 / p), want, 0.003 * want) << rate;
  }
}

// Adaptive threshold (used only when the fixed threshold is switched off):
// after 25 blocks in one RMS class the threshold takes that class's value.
TEST(LevoraHdAnalyse, AdaptiveThreshold) {
  struct Row {
    float amp, threshold;
    int32_t AXOLevoraHdChannel::*counter;
  } rows[] = {{0.5f, 0.01f, &AXOLevoraHdChannel::hold_high},
              {0.05f, 0.0316227f, &AXOLevoraHdChannel::hold_middle},
              {0.005f, 0.1f, &AXOLevoraHdChannel::hold_low},
              // just either side of the class bounds 0.1 and 0.01
              {0.15f, 0.01f, &AXOLevoraHdChannel::hold_high},
              {0.135f, 0.0316227f, &AXOLevoraHdChannel::hold_middle},
              {0.0155f, 0.0316227f, &AXOLevoraHdChannel::hold_middle},
              {0.013f, 0.1f, &AXOLevoraHdChannel::hold_low}};
  for (const Row& row : rows) {
    Leveller lev;
    lev.obj->fixed_threshold_enable = 0;
    Sine s{500.0, 48000.0, row.amp};
    std::vector<float> l, r, input;
    // Model: RMS of the input delayed by 20, smoothed 0.1 / 0.9; a class
    // held for 25 blocks in a row sets its threshold.
    double rms = 0.0;
    int cls_prev = -1, held = 0;
    float want_threshold = 0.251188f;
    const float class_threshold[3] = {0.01f, 0.0316227f, 0.1f};
    for (int b = 0; b < 60; ++b) {
      lev.block(l, r, [&](int32_t k, float& a, float& c) {
        s(k, a, c);
        input.push_back(a);
      });
      double ms = 0.0;
      for (int k = 0; k < 256; ++k) {
        const int64_t at = int64_t(b) * 256 + k - 20;
        const double w = at < 0 ? 0.0 : input[size_t(at)];
        ms += w * w;
      }
      rms = 0.1 * std::sqrt(ms / 256.0) + 0.9 * rms;
      ASSERT_NEAR(lev.st()->channel[0].smoothed_rms, rms, 1e-5 * rms + 1e-9) << row.amp << " block " << b;
      const int cls = rms > 0.1 ? 0 : rms > 0.01 ? 1 : 2;
      held = cls == cls_prev ? std::min(held + 1, 25) : 1;
      cls_prev = cls;
      if (held == 25) want_threshold = class_threshold[cls];
      ASSERT_EQ(lev.st()->channel[0].threshold, want_threshold) << row.amp << " block " << b;
    }
    for (const AXOLevoraHdChannel& ch : lev.st()->channel) {
      EXPECT_EQ(ch.threshold, row.threshold) << row.amp;
      EXPECT_EQ(ch.*(row.counter), 25) << row.amp;
      EXPECT_NEAR(ch.smoothed_rms, row.amp / std::sqrt(2.0f), 0.02f * row.amp);
    }
  }
}

// In place and out of place give the same result.
TEST(LevoraHdProcess, InPlaceEqualsOutOfPlace) {
  Leveller a, b;
  Lcg rng(4);
  for (int blk = 0; blk < 30; ++blk) {
    std::vector<float> l(256), r(256), ol(256), orr(256);
    for (int k = 0; k < 256; ++k) {
      l[k] = (blk % 7 == 3) ? 0.0f : 0.8f * rng.next();
      r[k] = (blk % 7 == 3) ? 0.0f : 0.3f * rng.next();
    }
    ASSERT_EQ(b.run(l.data(), r.data(), ol.data(), orr.data(), 256), AXO_DSP_OK);
    ASSERT_EQ(a.run_in_place(l.data(), r.data(), 256), AXO_DSP_OK);
    for (int k = 0; k < 256; ++k) {
      ASSERT_EQ(l[k], ol[k]);
      ASSERT_EQ(r[k], orr[k]);
    }
  }
}

}  // namespace

// Block-to-block recurrences of the trackers, checked from the state the
// module exposes after each block: the stage-A target rule with its count
// limit, the smoothed block level, the density exponent, the smoothed
// loudness measure, the stage-A ramp slope and the silence counter.
TEST(LevoraHdTrackers, BlockRecurrencesFollowTheirRules) {
  Leveller lev(48000, 0.3f);
  std::vector<float> l, r;
  const AXOLevoraHdState& s = *lev.st();
  auto ring_mean = [](const float* ring, int len) {
    double sum = 0.0;
    for (int k = 0; k < len; ++k) sum += ring[k];
    return sum / len;
  };

  // Quiet programme: no peak reaches the limit, so the stage-A gain moves by
  // the block's slope (target - gain)·4e-5 per sample.
  Sine quiet{300.0, 48000.0, 0.001f};
  for (int b = 0; b < 30; ++b) {
    const double a = s.stage_a.gain;
    lev.block(l, r, quiet);
    const double want = a + 256.0 * (double(s.stage_a_target) - a) * 4e-5;
    ASSERT_NEAR(s.stage_a.gain, want, 2e-5 * want) << b;
    ASSERT_EQ(s.channel[0].silence_blocks, 0);
  }

  // One block of noise at the given level, then every recurrence checked.
  Lcg rng(77);
  int over = 0, under_after_over = 0, floored = 0, rising = 0;
  auto noise_block = [&](float amp, int b) {
    const double prev_target = s.stage_a_target;
    const double prev_level = s.smoothed_level;
    const double prev_density = s.density;
    const double prev_smoothed = s.smoothed_measure;
    lev.block(l, r, [&](int32_t, float& a, float& c) {
      a = amp * rng.next();
      c = amp * rng.next();
    });

    // Smoothed block level from the two rings of ten block peaks.
    double h = std::max(ring_mean(s.level_ring_left, 10), ring_mean(s.level_ring_right, 10));
    if (h == 0.0) h = 1.0;
    h = std::max(h, 0.01);
    const double level = 0.02 * h + 0.98 * prev_level;
    ASSERT_NEAR(s.smoothed_level, level, 1e-5 * level) << b;

    // Stage-A target.
    int32_t count = 0;
    for (int k = 0; k < 40; ++k) count += s.count_ring[k];
    const double mean_peak = ring_mean(s.peak_ring, 20);
    const double ceiling = (0.36 * 0.25 + 0.1) * 31.0 + 1.0;
    double target;
    if (count <= 1000 && mean_peak > 1e-6) {
      target = std::min({prev_target * 1.005, ceiling, 1.0 / mean_peak});
      if (over > 0) ++under_after_over;
    } else {
      target = std::max(prev_target * 0.999, 1.0);
      ++over;
    }
    double H = 0.0;
    for (int k = 0; k < 300; ++k) H = std::max(H, double(s.history[k]));
    if (1.0 / H < target) target = 0.9999 / H;
    ASSERT_NEAR(s.stage_a_target, target, 1e-5 * target) << b << " count " << count;

    // Density exponent from the ring of fifty stage-B block peaks.
    double f = 1.0 - 1.1 * ring_mean(s.density_ring, 50);
    double e = prev_density;
    if (f < 0.0) {
      f = 0.0;
      e = 1.0;
    }
    if (f > 1.001 * e) {
      e = 1.001 * e;
      ++rising;
    } else {
      e = std::max(f, 0.999 * e);
    }
    if (e < 0.4) {
      e = 0.4;
      ++floored;
    }
    ASSERT_NEAR(s.density, e, 1e-5) << b;

    // Smoothed loudness measure.
    if (s.measure != 1.0f) {
      const double sm = 0.8 * s.measure + 0.2 * prev_smoothed;
      ASSERT_NEAR(s.smoothed_measure, sm, 1e-5 * sm) << b;
    }
  };

  // A level that climbs and falls, so that the count of local peaks over the
  // last 40 blocks passes through 1000 in both directions.
  for (int b = 0; b < 400; ++b) {
    noise_block(0.05f + 0.5f * static_cast<float>(std::sin(std::numbers::pi * b / 200.0)), b);
  }
  lev.st()->density = 0.41f;
  // A loud stretch that fills the ring of peaks from a low exponent (which
  // first climbs by 0.1% per block, then is held at its floor), then a quiet
  // stretch.
  // The exponent is set just above its floor once the ring of peaks is
  // dense enough that f stays below it.
  bool set_low = false;
  for (int b = 0; b < 60; ++b) {
    noise_block(0.7f, b);
    if (!set_low && ring_mean(s.density_ring, 50) > 0.6) {
      lev.st()->density = 0.4005f;
      set_low = true;
    }
  }
  for (int b = 0; b < 120; ++b) noise_block(0.01f, b);
  EXPECT_GT(floored, 10);
  EXPECT_GT(rising, 10);
  EXPECT_GT(over, 20);
  EXPECT_GT(under_after_over, 20);

  // Silence counter: consecutive blocks whose peak stays below 7e-5.
  for (float amp : {7.4e-5f, 6.6e-5f}) {
    Leveller quiet_lev;
    for (int b = 0; b < 6; ++b) {
      quiet_lev.block(l, r, [&](int32_t k, float& a, float& c) { a = c = (k % 2 ? amp : -amp); });
    }
    // The first block still sees 20 delayed zeros (peak 0), so it counts.
    EXPECT_EQ(quiet_lev.st()->channel[0].silence_blocks, amp > 7e-5f ? 0 : 6) << amp;
  }
}
