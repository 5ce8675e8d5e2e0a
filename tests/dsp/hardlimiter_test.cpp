#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/hardlimiter.h"
#include "dsp/iir_design.h"
#include "dsp/kernels.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::Lcg;
using axo_test::TestAlloc;

class Limiter {
 public:
  Limiter() {
    EXPECT_EQ(axo_hardlimiter_create(&obj, nullptr, TestAlloc::fn, &pool), AXO_DSP_OK);
    scratch.assign(axo_hardlimiter_scratch_floats(AXO_HARDLIMITER_MAX_FRAMES) + 2, -7.0f);
  }
  AXOHardLimiterState* st() const { return obj->state; }

  // Processes n frames out of place from l/r into ol/or.
  int32_t run(const float* l, const float* r, float* ol, float* orr, int32_t n) {
    const size_t copy = n > 0 ? static_cast<size_t>(n) : 0u;
    std::vector<float> il(l, l + copy), ir(r, r + copy);
    AXOStereoBuffers in{il.data(), ir.data()};
    AXOStereoBuffers out{ol, orr};
    return axo_hardlimiter_process(obj, &in, &out, n, scratch.data());
  }
  // In place over l/r.
  int32_t run_in_place(float* l, float* r, int32_t n) {
    AXOStereoBuffers io{l, r};
    return axo_hardlimiter_process(obj, &io, &io, n, scratch.data());
  }
  // Runs a stereo signal through in blocks of `block` frames, in place.
  void run_signal(std::vector<float>& l, std::vector<float>& r, int32_t block) {
    for (size_t pos = 0; pos < l.size(); pos += static_cast<size_t>(block)) {
      ASSERT_EQ(run_in_place(l.data() + pos, r.data() + pos, block), AXO_DSP_OK);
    }
  }

  TestAlloc pool;
  AXOHardLimiterObj* obj = nullptr;
  std::vector<float> scratch;
};

// ---------------------------------------------------------------------------
// Independent per-sample model of the enabled limiter over a whole signal.
// It keeps the complete input history instead of delay lines and rings of
// time stamps, and finds the running maxima of each look-ahead window by a
// backward scan of the window itself instead of a monotone queue.
class ReferenceLimiter {
 public:
  int32_t delay = 150;
  float boost = 1.0f;
  int32_t anticlip = 0;
  float anticlip_level = 0.2f;
  const float* filter = nullptr;

  ReferenceLimiter() : hl(240, 0.0f), hr(240, 0.0f), peak_ring(268, 0.0f), ms_ring(160, 0.0f) {}

  void process(const float* l, const float* r, float* ol, float* orr, int32_t n) {
    const int32_t D = std::clamp(delay, 1, 240);
    const size_t base = hl.size() - static_cast<size_t>(D);  // history index of X[0]
    hl.insert(hl.end(), l, l + n);
    hr.insert(hr.end(), r, r + n);
    auto XL = [&](int32_t k) { return hl[base + static_cast<size_t>(k)]; };
    auto XR = [&](int32_t k) { return hr[base + static_cast<size_t>(k)]; };
    std::vector<float> P(static_cast<size_t>(D + n));
    for (int32_t k = 0; k < D + n; ++k) P[k] = std::max(std::fabs(XL(k)), std::fabs(XR(k)));

    // Block statistics of the samples output now.
    float pl = 0, pr = 0, sl = 0, sr = 0;
    std::vector<float> mid(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      pl = std::max(pl, std::fabs(XL(k)));
      pr = std::max(pr, std::fabs(XR(k)));
      sl += XL(k) * XL(k);
      sr += XR(k) * XR(k);
      mid[k] = (XL(k) + XR(k)) * 0.5f;
    }
    sl /= static_cast<float>(n);
    sr /= static_cast<float>(n);

    // Peak tracker.
    const int32_t pa = 12800 / n;
    if (peak_pos >= pa) peak_pos = 0;
    peak_ring[peak_pos] = std::max(pl, pr);
    float sum = 0;
    for (int32_t k = 0; k < pa; ++k) sum += peak_ring[k];
    const float mean = sum / static_cast<float>(pa);
    peak_pos = (peak_pos + 1) % pa;
    peak_mean = std::clamp(mean, peak_mean * 0.99009f, peak_mean * 1.01f);
    float drive = 1.0f;
    if (anticlip) drive = std::min(1.0f + 3.0f * anticlip_level * std::pow(0.01f, 1.0f - peak_mean), 4.0f);

    // RMS tracker.
    const int32_t ma = 7680 / n;
    if (ms_pos >= ma) ms_pos = 0;
    ms_ring[ms_pos] = std::max(sl, sr);
    sum = 0;
    for (int32_t k = 0; k < ma; ++k) sum += ms_ring[k];
    ms_pos = (ms_pos + 1) % ma;
    const float inv_rms = 1.0f / std::max(std::sqrt(sum / static_cast<float>(ma)), 0.01f);

    // Bass detector.
    float e0 = 0, e1 = 0;
    for (float m : mid) e0 += m * m;
    e0 /= static_cast<float>(n);
    float ratio = 0;
    if (filter) {
      for (float& m : mid) {
        const float y = filter[0] * m + s1;
        s1 = filter[1] * m + filter[3] * y + s2;
        s2 = filter[2] * m + filter[4] * y;
        m = y;
      }
      if (std::fabs(s1) < 1e-15f) s1 = 0;
      if (std::fabs(s2) < 1e-15f) s2 = 0;
      for (float m : mid) e1 += m * m;
      e1 /= static_cast<float>(n);
      if (e0 > 1.9073486e-6f) ratio = e1 / e0;
    }
    ratios[0] = ratios[1];
    ratios[1] = ratios[2];
    ratios[2] = ratio;
    bass = (ratios[0] + ratios[1] + ratios[2]) / 3.0f > 0.7f;

    // Gain computer.
    const float C = 0.985f;
    const float target = std::min(boost, inv_rms);
    float e = (target - gain) * 0.000225f;
    if (bass) e *= 0.05f;
    float T = gain, t = gain;
    int32_t o = 0;
    int32_t u = std::clamp(held_u, 0, D);
    const bool keep = !((Tp + static_cast<float>(op + 2) * ep < T + e) ||
                        (u > 2 && Tp + static_cast<float>(u + op) * ep < T + static_cast<float>(u - 1) * e));
    std::vector<float> g(static_cast<size_t>(n));
    std::vector<char> survives(static_cast<size_t>(D));
    for (int32_t i = 0; i < n; ++i) {
      bool search = false;
      if (u < 1) {
        u = D;
        search = true;
      } else {
        const bool v = (T + static_cast<float>(u + o) * e) * P[i + u - 1] > C;
        if (v) {
          u -= 1;
          if (i == 0 && !keep) search = true;
        } else {
          if (u != D || (i == 0 && !keep)) search = true;
          u = D;
        }
      }
      if (search) {
        // Running maxima of P[i .. i+D-1]: a sample survives when it exceeds
        // every later one, or equals the largest later one and starts an
        // unbroken run of equal samples that reaches every later equal one.
        float later = -1.0f;
        for (int32_t j = D - 1; j >= 0; --j) {
          const float p = P[i + j];
          bool s = p > later;
          if (!s && p == later && j + 1 < D) s = P[i + j + 1] == p && survives[j + 1];
          survives[j] = s;
          later = std::max(later, p);
        }
        for (int32_t d = 0; d < D; ++d) {
          if (survives[d] && (T + static_cast<float>(d + o + 1) * e) * P[i + d] > C) {
            u = std::min(u, d);
            break;
          }
        }
      }
      if (u < D) {
        t = std::max(t - std::fabs(C - t) / static_cast<float>(u + 1), 0.0f);
        T = t;
        o = 0;
      } else {
        o += 1;
        t = std::max(T + static_cast<float>(o) * e, 0.0f);
      }
      sg = 0.03f * t + 0.97f * sg;
      g[i] = sg;
      if (t * P[i] > 1.0f) t *= 0.99f;
    }
    gain = t;
    Tp = T;
    op = o;
    ep = e;
    held_u = u;

    for (int32_t k = 0; k < n; ++k) {
      ol[k] = g[k] * XL(k);
      orr[k] = g[k] * XR(k);
    }
    if (anticlip) {
      axo_soft_clip(ol, n, drive);
      axo_soft_clip(orr, n, drive);
    } else {
      for (int32_t k = 0; k < n; ++k) {
        ol[k] = std::clamp(ol[k], -1.0f, 1.0f);
        orr[k] = std::clamp(orr[k], -1.0f, 1.0f);
      }
    }
  }

  float gain = 1.0f;

 private:
  std::vector<float> hl, hr;
  std::vector<float> peak_ring, ms_ring;
  int32_t peak_pos = 0, ms_pos = 0;
  float peak_mean = 1.0f;
  float s1 = 0, s2 = 0;
  float ratios[3] = {0, 0, 0};
  bool bass = false;
  float sg = 0, Tp = 0, ep = 0;
  int32_t op = 0, held_u = 0;
};

std::vector<float> sine(size_t n, double freq, double rate, float amp, double phase = 0.0) {
  std::vector<float> v(n);
  for (size_t k = 0; k < n; ++k) {
    v[k] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(k) / rate + phase));
  }
  return v;
}

// ---------------------------------------------------------------------------

TEST(HardLimiterCreate, BlocksValuesAndFailures) {
  TestAlloc pool;
  AXOHardLimiterObj* obj = nullptr;
  ASSERT_EQ(axo_hardlimiter_create(&obj, nullptr, TestAlloc::fn, &pool), AXO_DSP_OK);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(pool.sizes.size(), 4u);
  EXPECT_EQ(pool.sizes[0], sizeof(AXOHardLimiterObj));
  EXPECT_EQ(pool.sizes[1], sizeof(AXOHardLimiterState));
  EXPECT_GE(pool.sizes[2], 4u * 240u * 4u);  // two delay lines, two window rings
  EXPECT_EQ(pool.sizes[3], (268u + 160u) * 4u);
  EXPECT_EQ(obj->enable, 1);
  EXPECT_EQ(obj->input_gain, 1.0f);
  EXPECT_EQ(obj->output_gain, 1.0f);
  EXPECT_EQ(obj->bypass_gain, 1.0f);
  EXPECT_EQ(obj->delay, 150);
  EXPECT_EQ(obj->boost, 1.0f);
  EXPECT_EQ(obj->anticlip_enable, 0);
  EXPECT_EQ(obj->anticlip_level, 0.2f);
  EXPECT_EQ(obj->detector_filter, nullptr);
  const AXOHardLimiterState* st = obj->state;
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->gain, 1.0f);
  EXPECT_EQ(st->smoothed_gain, 0.0f);
  EXPECT_EQ(st->peak_mean, 1.0f);
  EXPECT_EQ(st->inv_rms, 1.0f);
  EXPECT_EQ(st->bass_flag, 0);
  EXPECT_EQ(st->counter, 0);
  EXPECT_EQ(st->window_count, 0);
  EXPECT_EQ(st->window_head, 0);
  EXPECT_EQ(st->window_tail, 239);
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(st->delay_left[k], 0.0f);
    EXPECT_EQ(st->delay_right[k], 0.0f);
    EXPECT_EQ(st->window_stamp[k], k);
  }
  for (int k = 0; k < 268; ++k) EXPECT_EQ(st->peak_ring[k], 0.0f);
  for (int k = 0; k < 160; ++k) EXPECT_EQ(st->ms_ring[k], 0.0f);

  for (int fail = 0; fail < 4; ++fail) {
    TestAlloc p;
    p.fail_at = fail;
    AXOHardLimiterObj* o = reinterpret_cast<AXOHardLimiterObj*>(&p);
    EXPECT_EQ(axo_hardlimiter_create(&o, nullptr, TestAlloc::fn, &p), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(p.sizes.size(), static_cast<size_t>(fail + 1));
  }
  EXPECT_EQ(axo_hardlimiter_create(nullptr, nullptr, TestAlloc::fn, &pool), AXO_DSP_OUT_OF_RANGE);

  // Carved from a caller workspace: works the same, and a short one fails.
  std::vector<uint64_t> ws(4000);
  AXOWorkspace w{ws.data(), ws.size() * 8};
  AXOHardLimiterObj* carved = nullptr;
  ASSERT_EQ(axo_hardlimiter_create(&carved, &w, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_EQ(carved->delay, 150);
  AXOWorkspace small{ws.data(), 1000};
  EXPECT_EQ(axo_hardlimiter_create(&carved, &small, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(carved, nullptr);
}

TEST(HardLimiterTables, DetectorFiltersAreTheButterworthDesign) {
  const int32_t rates[3] = {32000, 44100, 48000};
  for (int32_t rate : rates) {
    const float* t = axo_hardlimiter_detector_for_rate(rate);
    ASSERT_NE(t, nullptr) << rate;
    float want[6];
    ASSERT_EQ(axo_design_butterworth_lpf(250.0f, 2, rate, want), AXO_DSP_OK);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(t[k], want[k], 1e-7 * std::fabs(want[k])) << rate << " " << k;
  }
  // The reference 32 kHz row.
  const float row[5] = {0.000582076143f, 0.00116415229f, 0.000582076143f, 1.93060648f, -0.932934761f};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(axo_hardlimiter_detector_32000[k], row[k], 3e-7 * std::fabs(row[k]));
  EXPECT_EQ(axo_hardlimiter_detector_for_rate(96000), nullptr);
  EXPECT_EQ(axo_hardlimiter_detector_for_rate(0), nullptr);
}

TEST(HardLimiterProcess, FrameCountAndNullArgumentsLeaveOutputUntouched) {
  Limiter lim;
  std::vector<float> l(1100, 0.25f), r(1100, -0.25f), ol(1100, 9.0f), orr(1100, 9.0f);
  for (int32_t n : {47, 1025, 0, -1}) {
    EXPECT_EQ(lim.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OUT_OF_RANGE) << n;
  }
  for (float v : ol) ASSERT_EQ(v, 9.0f);
  for (float v : orr) ASSERT_EQ(v, 9.0f);
  EXPECT_EQ(lim.st()->counter, 0);

  AXOStereoBuffers in{l.data(), r.data()}, out{ol.data(), orr.data()}, half{ol.data(), nullptr};
  EXPECT_EQ(axo_hardlimiter_process(nullptr, &in, &out, 256, lim.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_hardlimiter_process(lim.obj, &in, &out, 256, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_hardlimiter_process(lim.obj, nullptr, &out, 256, lim.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_hardlimiter_process(lim.obj, &in, &half, 256, lim.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  for (float v : ol) ASSERT_EQ(v, 9.0f);

  EXPECT_EQ(lim.run(l.data(), r.data(), ol.data(), orr.data(), 48), AXO_DSP_OK);
  EXPECT_EQ(lim.run(l.data(), r.data(), ol.data(), orr.data(), 1024), AXO_DSP_OK);
}

// Disabled: a pure delay of D times the bypass gain, whatever the block
// sizes (n below and above D), in place or not, and across delay changes,
// which read real history (the delay lines keep the last 240 inputs).
TEST(HardLimiterDisabled, PureDelayAcrossBlockSizesAndDelayChanges) {
  struct Row {
    bool in_place;
    float bypass;
  } rows[] = {{false, 1.0f}, {true, 1.0f}, {false, 0.5f}, {true, -2.0f}};
  const int32_t sizes[] = {48, 100, 256, 1024, 149, 151, 240, 241, 60, 500};
  const int32_t delays[] = {150, 150, 150, 200, 200, 60, 240, 1, 150, 150};
  for (const Row& row : rows) {
    Limiter lim;
    lim.obj->enable = 0;
    lim.obj->bypass_gain = row.bypass;
    Lcg rng(7);
    std::vector<float> inl, inr;  // whole input so far
    size_t pos = 0;
    for (int rep = 0; rep < 3; ++rep) {
      for (size_t b = 0; b < std::size(sizes); ++b) {
        const int32_t n = sizes[b];
        const int32_t D = delays[b];
        lim.obj->delay = D;
        std::vector<float> l(n), r(n), ol(n), orr(n);
        for (int32_t k = 0; k < n; ++k) {
          l[k] = rng.next();
          r[k] = rng.next();
        }
        inl.insert(inl.end(), l.begin(), l.end());
        inr.insert(inr.end(), r.begin(), r.end());
        if (row.in_place) {
          ASSERT_EQ(lim.run_in_place(l.data(), r.data(), n), AXO_DSP_OK);
          ol = l;
          orr = r;
        } else {
          ASSERT_EQ(lim.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OK);
        }
        for (int32_t k = 0; k < n; ++k) {
          const int64_t src = static_cast<int64_t>(pos) + k - D;
          const float wl = src < 0 ? 0.0f : inl[static_cast<size_t>(src)] * (row.bypass == 1.0f ? 1.0f : row.bypass);
          const float wr = src < 0 ? 0.0f : inr[static_cast<size_t>(src)] * (row.bypass == 1.0f ? 1.0f : row.bypass);
          ASSERT_EQ(ol[k], wl) << "block " << b << " k " << k;
          ASSERT_EQ(orr[k], wr) << "block " << b << " k " << k;
        }
        pos += static_cast<size_t>(n);
      }
    }
  }
}

TEST(HardLimiterDisabled, DelayOutsideTheRangeIsClamped) {
  struct Row {
    int32_t set, used;
  } rows[] = {{0, 1}, {-5, 1}, {241, 240}, {100000, 240}};
  for (const Row& row : rows) {
    for (int32_t enable : {0, 1}) {
      Limiter lim;
      lim.obj->enable = enable;
      lim.obj->delay = row.set;
      std::vector<float> l(512, 0.0f), r(512, 0.0f);
      l[10] = 0.5f;
      r[10] = -0.5f;
      lim.run_signal(l, r, 256);
      // Enabled, the gain fades in from 0, so only the position is exact.
      for (int k = 0; k < 512; ++k) {
        if (k == 10 + row.used) {
          EXPECT_NE(l[k], 0.0f) << row.set;
          EXPECT_EQ(l[k], -r[k]);
        } else {
          ASSERT_EQ(l[k], 0.0f) << row.set << " at " << k;
        }
      }
    }
  }
}

TEST(HardLimiterEnabled, SteadySineAtUnityBoostIsTheDelayedInput) {
  Limiter lim;
  lim.obj->detector_filter = axo_hardlimiter_detector_48000;
  const int32_t D = lim.obj->delay;
  std::vector<float> l = sine(256 * 40, 997.0, 48000.0, 0.5f), r = sine(256 * 40, 997.0, 48000.0, 0.5f, 1.0);
  const std::vector<float> il = l, ir = r;
  lim.run_signal(l, r, 256);
  for (size_t k = static_cast<size_t>(D) + 400; k < l.size(); ++k) {
    ASSERT_NEAR(l[k], il[k - D], 1e-5) << k;
    ASSERT_NEAR(r[k], ir[k - D], 1e-5) << k;
  }
  EXPECT_NEAR(lim.st()->gain, 1.0f, 1e-6);
  // The fade-in from reset: the first delayed sample is scaled by the first
  // smoothed gain, about 1 - 0.97^k after k samples.
  const size_t k0 = static_cast<size_t>(D) + 1;
  ASSERT_NE(il[1], 0.0f);
  EXPECT_NEAR(l[k0] / il[1], 1.0 - std::pow(0.97, 152.0), 1e-4);
}

// After reset the unsmoothed gain rises by exactly (target - 1) * 0.000225
// per sample in the first block, whatever its length, and closes 5.76% of the
// gap to the target per 256-frame block without overshooting it.
TEST(HardLimiterEnabled, RampSlopeAfterReset) {
  for (int32_t n : {48, 100, 256, 1024}) {
    Limiter lim;
    lim.obj->boost = 4.0f;
    std::vector<float> l(n, 0.001f), r(n, -0.001f);
    ASSERT_EQ(lim.run_in_place(l.data(), r.data(), n), AXO_DSP_OK);
    const float e = (4.0f - 1.0f) * 0.000225f;
    EXPECT_EQ(lim.st()->ramp_slope, e) << n;
    EXPECT_EQ(lim.st()->gain, 1.0f + static_cast<float>(n) * e) << n;
  }
  Limiter lim;
  lim.obj->boost = 4.0f;
  float prev = 1.0f;
  std::vector<float> l(256), r(256);
  for (int b = 0; b < 200; ++b) {
    std::fill(l.begin(), l.end(), 0.001f);
    std::fill(r.begin(), r.end(), 0.001f);
    ASSERT_EQ(lim.run_in_place(l.data(), r.data(), 256), AXO_DSP_OK);
    const float g = lim.st()->gain;
    // (while the gap is large enough for float to resolve the ratio)
    if (b < 60) {
      EXPECT_NEAR((4.0f - g) / (4.0f - prev), 1.0f - 0.0576f, 1e-4) << b;
    }
    EXPECT_LE(g, 4.0f);
    EXPECT_GT(g, prev);
    prev = g;
  }
  // The smoothed gain seen at the output follows the same ramp.
  EXPECT_NEAR(l[255] / 0.001f, prev, 1e-3);
}

// The heart of the look-ahead: with the gain settled near the boost, a small
// spike that the boost would push over the ceiling is met by a gain pulled
// down ahead of it, over the samples before it arrives. A clamp-only
// limiter would output exactly 1.0 at the spike.
TEST(HardLimiterEnabled, LookAheadPullsTheGainDownBeforeASpike) {
  struct Row {
    float spike;
    int32_t delay;
    bool below_one;  // the look-ahead is long enough for the smoothed gain to follow
  } rows[] = {{0.3f, 150, true}, {0.5f, 240, true}, {0.3f, 60, false}, {1.0f, 150, false}};
  for (const Row& row : rows) {
    Limiter lim;
    lim.obj->boost = 4.0f;
    lim.obj->delay = row.delay;
    const int32_t D = row.delay;
    const float carrier = 0.001f;  // on the right channel: makes the gain visible as out / in
    const int settle = 100;
    std::vector<float> l(256 * (settle + 4), carrier), r(256 * (settle + 4), carrier);
    const size_t spike_at = 256 * settle + 200;  // input index of the spike
    l[spike_at] = row.spike;
    lim.run_signal(l, r, 256);
    auto gain_at = [&](size_t out_index) { return r[out_index] / carrier; };
    const size_t out_spike = spike_at + static_cast<size_t>(D);

    // Settled near the boost until the spike enters the window.
    const float settled = gain_at(out_spike - static_cast<size_t>(D));
    EXPECT_GT(settled, 3.95f) << row.spike;
    EXPECT_NEAR(gain_at(out_spike - static_cast<size_t>(D) - 20), settled, 1e-4f);
    // Pulled down over the preceding D samples, monotonically, to about the
    // gain that puts this peak on the ceiling 0.985 (0.985 / peak).
    for (size_t k = out_spike - static_cast<size_t>(D); k < out_spike; ++k) {
      ASSERT_LE(gain_at(k + 1), gain_at(k) * (1.0f + 1e-6f)) << row.spike << " at " << k;
    }
    if (row.spike < 1.0f) {
      EXPECT_LT(gain_at(out_spike), 0.985f / row.spike * 1.05f) << row.spike;
      EXPECT_GT(gain_at(out_spike), 0.985f / row.spike * 0.98f) << row.spike;
    } else {
      // A full-scale peak offends all the way down: the unsmoothed gain falls
      // linearly onto 0.985 over D samples, and the smoothed gain lags it by
      // slope * 0.97 / 0.03.
      const float slope = (settled - 0.985f) / static_cast<float>(D);
      EXPECT_NEAR(gain_at(out_spike), 0.985f + slope * 0.97f / 0.03f, 0.03f);
    }
    if (row.below_one) {
      EXPECT_GT(l[out_spike], 0.975f) << row.spike;
      EXPECT_LT(l[out_spike], 0.9995f) << row.spike;
    } else {
      // The smoothing lag leaves the product above 1: clamped.
      EXPECT_EQ(l[out_spike], 1.0f) << row.spike;
    }
    for (float v : l) ASSERT_LE(std::fabs(v), 1.0f);
  }
}

// The search picks the first running maximum, in time order, whose
// projected gain times its peak exceeds the ceiling. One sample of the gain
// computer right after reset (which always searches), on crafted peaks with
// a window of 240: the chosen distance u sets the pull t - |C - t| / (u + 1).
TEST(HardLimiterGainComputer, SearchFindsTheFirstOffendingRunningMaximum) {
  struct Peak {
    int32_t at;
    float peak;
  };
  struct Row {
    const char* what;
    float gain;
    std::vector<Peak> peaks;
    int32_t want_u;  // 240: none offends
  } rows[] = {
      {"a run of equal peaks is found at its first sample", 4.0f, {{50, 0.5f}, {51, 0.5f}, {52, 0.5f}}, 50},
      {"a later equal peak apart from it replaces an earlier one", 4.0f, {{50, 0.5f}, {51, 0.2f}, {52, 0.5f}}, 52},
      {"a larger later peak hides an earlier offender", 4.0f, {{20, 0.4f}, {30, 0.6f}}, 30},
      // Rising ramp (e > 0): the falling peaks 0.3, 0.2985, 0.297 project to
      // 0.98453, 0.98880, 0.98527: the second is the first offender, neither
      // the largest peak nor the last offender.
      {"the first offender in time order, not the largest peak", 3.28f, {{10, 0.3f}, {200, 0.2985f}, {230, 0.297f}}, 200},
      {"nothing offends", 4.0f, {{100, 0.2f}, {239, 0.24f}}, 240},
  };
  for (const Row& row : rows) {
    Limiter lim;
    AXOHardLimiterState* st = lim.st();
    lim.obj->boost = 4.0f;
    st->inv_rms = 100.0f;
    st->gain = row.gain;
    const int32_t D = 240;
    std::vector<float> P(D + 1, 0.0f);
    for (const Peak& p : row.peaks) P[p.at] = p.peak;
    float g = -1.0f;
    axo_hardlimiter_compute_gain(lim.obj, P.data(), 1, D, &g);
    EXPECT_EQ(st->target_distance, row.want_u) << row.what;
    const float e = (4.0f - row.gain) * 0.000225f;
    const float t = row.want_u < D ? row.gain - std::fabs(0.985f - row.gain) / static_cast<float>(row.want_u + 1)
                                   : row.gain + e;
    EXPECT_EQ(g, 0.03f * t) << row.what;
    EXPECT_EQ(st->gain, t) << row.what;
  }
}

// A gain can never go below zero, however large the peaks: the output keeps
// the sign of its input.
TEST(HardLimiterEnabled, ExtremePeaksNeverInvertTheSignal) {
  Limiter lim;
  lim.obj->boost = 1.0f;
  Lcg rng(3);
  std::vector<float> l(256 * 20), r(256 * 20);
  for (size_t k = 0; k < l.size(); ++k) {
    l[k] = rng.next() * ((k % 97) == 0 ? 1e5f : 0.01f);
    r[k] = -l[k];
  }
  const std::vector<float> il = l;
  lim.run_signal(l, r, 256);
  for (size_t k = 150; k < l.size(); ++k) {
    ASSERT_GE(l[k] * il[k - 150], 0.0f) << k;
    ASSERT_LE(std::fabs(l[k]), 1.0f);
  }
  EXPECT_GE(lim.st()->gain, 0.0f);
}

// Bass detector: energy mostly below 250 Hz sets the flag within three
// blocks and the ramp then runs twenty times slower; 5 kHz never sets it.
TEST(HardLimiterEnabled, BassDetector100HzVersus5kHz) {
  struct Row {
    double freq;
    bool bass;
  } rows[] = {{100.0, true}, {5000.0, false}};
  for (const Row& row : rows) {
    Limiter lim;
    lim.obj->detector_filter = axo_hardlimiter_detector_48000;
    lim.obj->boost = 4.0f;
    lim.obj->delay = 60;
    std::vector<float> l = sine(256 * 30, row.freq, 48000.0, 0.05f), r = l;
    int first_set = -1;
    for (int b = 0; b < 30; ++b) {
      const float gain_before = lim.st()->gain;
      ASSERT_EQ(lim.run_in_place(l.data() + 256 * b, r.data() + 256 * b, 256), AXO_DSP_OK);
      if (lim.st()->bass_flag && first_set < 0) first_set = b;
      if (first_set >= 0) {
        EXPECT_EQ(lim.st()->bass_flag, 1) << b;
        // The block's own flag and RMS apply to its ramp: 20 times slower.
        const float target = std::min(4.0f, lim.st()->inv_rms);
        EXPECT_NEAR(lim.st()->ramp_slope, (target - gain_before) * 0.000225f * 0.05f, 1e-9) << b;
      }
    }
    if (row.bass) {
      EXPECT_GE(first_set, 2);
      EXPECT_LE(first_set, 3);
      EXPECT_GT(lim.st()->ratios[2], 0.9f);
    } else {
      EXPECT_EQ(first_set, -1);
      EXPECT_LT(lim.st()->ratios[2], 0.01f);
    }
  }
  // Without a detector filter the detector stays off.
  Limiter lim;
  std::vector<float> l = sine(256 * 6, 100.0, 48000.0, 0.05f), r = l;
  lim.run_signal(l, r, 256);
  EXPECT_EQ(lim.st()->bass_flag, 0);
}

// Anti-clip: the output is the soft clip of the gained, delayed signal with
// a drive 1 + 3 level 0.01^(1 - peak_mean), at most 4.
TEST(HardLimiterEnabled, AntiClipDriveAndSoftClip) {
  struct Row {
    float level, amplitude;
  } rows[] = {{1.0f, 0.9f}, {0.2f, 0.9f}, {0.2f, 0.05f}, {0.0f, 0.5f}, {1.0f, 0.3f}};
  for (const Row& row : rows) {
    Limiter soft, hard;
    for (Limiter* lim : {&soft, &hard}) lim->obj->anticlip_level = row.level;
    soft.obj->anticlip_enable = 1;
    for (int b = 0; b < 60; ++b) {
      std::vector<float> l = sine(256, 440.0, 48000.0, row.amplitude, b * 0.3), r = l;
      std::vector<float> hl = l, hr = r;
      ASSERT_EQ(soft.run_in_place(l.data(), r.data(), 256), AXO_DSP_OK);
      ASSERT_EQ(hard.run_in_place(hl.data(), hr.data(), 256), AXO_DSP_OK);
      const float pm = soft.st()->peak_mean;
      const float want = std::min(1.0f + 3.0f * row.level * std::pow(0.01f, 1.0f - pm), 4.0f);
      EXPECT_NEAR(soft.st()->drive, want, 1e-6f * want) << b;
      EXPECT_LE(soft.st()->drive, 4.0f);
      EXPECT_EQ(hard.st()->drive, 1.0f);
      // Same gains in both; the hard one never clamps at these levels.
      axo_soft_clip(hl.data(), 256, soft.st()->drive);
      for (int k = 0; k < 256; ++k) ASSERT_NEAR(l[k], hl[k], 1e-6f) << b << " " << k;
    }
  }
}

// Peaks above full scale drive peak_mean above 1, where the drive formula
// exceeds 4: it is capped, and the output still matches the model.
TEST(HardLimiterEnabled, AntiClipDriveIsCappedAtFour) {
  Limiter lim;
  ReferenceLimiter ref;
  lim.obj->anticlip_enable = ref.anticlip = 1;
  lim.obj->anticlip_level = ref.anticlip_level = 1.0f;
  bool capped = false;
  for (int b = 0; b < 160; ++b) {
    std::vector<float> l = sine(256, 440.0, 48000.0, 1.5f, b * 0.7), r = l, wl(256), wr(256);
    ref.process(l.data(), r.data(), wl.data(), wr.data(), 256);
    ASSERT_EQ(lim.run_in_place(l.data(), r.data(), 256), AXO_DSP_OK);
    for (int k = 0; k < 256; ++k) ASSERT_NEAR(l[k], wl[k], 2e-6f) << b << " " << k;
    ASSERT_LE(lim.st()->drive, 4.0f);
    if (lim.st()->peak_mean > 1.0f) {
      EXPECT_EQ(lim.st()->drive, 4.0f) << b;
      capped = true;
    }
  }
  EXPECT_TRUE(capped);
}

// The whole enabled path against the independent model: mixed programme
// with spikes, silence and bass, variable block sizes, delay and boost
// changes, clamp and soft clip.
TEST(HardLimiterEnabled, MatchesIndependentModel) {
  for (int32_t anticlip : {0, 1}) {
    for (bool in_place : {true, false}) {
      Limiter lim;
      ReferenceLimiter ref;
      lim.obj->detector_filter = ref.filter = axo_hardlimiter_detector_44100;
      lim.obj->anticlip_enable = ref.anticlip = anticlip;
      lim.obj->anticlip_level = ref.anticlip_level = 0.6f;
      Lcg rng(99);
      const int32_t sizes[] = {256, 48, 1024, 300, 77, 256, 999, 128};
      const int32_t delays[] = {150, 150, 240, 60, 1, 2, 239, 150};
      const float boosts[] = {1.0f, 4.0f, 32.0f, 2.5f};
      double phase = 0.0;
      size_t checked = 0, limited = 0;
      for (int b = 0; b < 96; ++b) {
        const int32_t n = sizes[b % 8];
        lim.obj->delay = ref.delay = delays[(b / 3) % 8];
        lim.obj->boost = ref.boost = boosts[(b / 5) % 4];
        std::vector<float> l(n), r(n);
        // programme, silence, bass, loud noise, a few discrete levels (equal
        // peaks next to and apart from each other)
        const int kind = (b / 4) % 5;
        for (int32_t k = 0; k < n; ++k) {
          phase += 2.0 * std::numbers::pi * (kind == 2 ? 80.0 : 1300.0) / 44100.0;
          float v = 0.0f;
          if (kind == 0) v = 0.2f * static_cast<float>(std::sin(phase)) + 0.02f * rng.next();
          if (kind == 2) v = 0.4f * static_cast<float>(std::sin(phase));
          if (kind == 3) v = 0.7f * rng.next();
          if (kind == 4) {
            static const float levels[4] = {0.1f, 0.3f, 0.5f, 0.5f};
            v = levels[rng.s >> 30] * (rng.next() < 0.0f ? -1.0f : 1.0f);
          }
          if (kind != 1 && (rng.s >> 24) < 2) v = 3.0f * rng.next();  // occasional spikes
          l[k] = v;
          r[k] = kind == 2 || kind == 4 ? v : 0.5f * v + 0.01f * rng.next();
        }
        std::vector<float> wl(n), wr(n);
        ref.process(l.data(), r.data(), wl.data(), wr.data(), n);
        std::vector<float> ol(n), orr(n);
        if (in_place) {
          ol = l;
          orr = r;
          ASSERT_EQ(lim.run_in_place(ol.data(), orr.data(), n), AXO_DSP_OK);
        } else {
          ASSERT_EQ(lim.run(l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OK);
        }
        for (int32_t k = 0; k < n; ++k) {
          ASSERT_NEAR(ol[k], wl[k], 2e-6f) << "block " << b << " k " << k;
          ASSERT_NEAR(orr[k], wr[k], 2e-6f) << "block " << b << " k " << k;
          ++checked;
          if (std::fabs(wl[k]) > 0.9f) ++limited;
        }
        ASSERT_NEAR(lim.st()->gain, ref.gain, 1e-5f * std::max(1.0f, ref.gain)) << b;
      }
      EXPECT_GT(limited, 100u);  // the comparison covered the limiting path
      EXPECT_GT(checked, 30000u);
    }
  }
}

// While nothing is limited (boost 1, peaks below the ceiling) the gain is a
// per-sample recursion only, so the enabled output does not depend on how
// the signal is cut into blocks.
TEST(HardLimiterEnabled, SplitInvariantWhileNothingIsLimited) {
  Lcg rng(31);
  std::vector<float> l(20000), r(20000);
  for (size_t k = 0; k < l.size(); ++k) {
    l[k] = 0.9f * rng.next();
    r[k] = 0.6f * rng.next();
  }
  std::vector<float> al = l, ar = r, bl = l, br = r;
  Limiter a, b;
  a.obj->delay = b.obj->delay = 97;
  size_t pos = 0;
  while (pos + 256 <= al.size()) {
    ASSERT_EQ(a.run_in_place(al.data() + pos, ar.data() + pos, 256), AXO_DSP_OK);
    pos += 256;
  }
  const size_t end = pos;
  pos = 0;
  const int32_t sizes[] = {48, 1024, 333, 256, 97, 600, 49, 1000};
  for (int i = 0; pos < end; ++i) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(sizes[i % 8], end - pos));
    if (n < 48) break;
    ASSERT_EQ(b.run_in_place(bl.data() + pos, br.data() + pos, n), AXO_DSP_OK);
    pos += static_cast<size_t>(n);
  }
  ASSERT_GT(pos, 15000u);
  for (size_t k = 0; k < pos; ++k) {
    ASSERT_EQ(al[k], bl[k]) << k;
    ASSERT_EQ(ar[k], br[k]) << k;
  }
  EXPECT_NE(al[5000], 0.0f);
}

// After a reset the limiter behaves like a new one.
TEST(HardLimiterEnabled, ResetRestartsFromCreateState) {
  Limiter a, b;
  a.obj->boost = b.obj->boost = 4.0f;
  std::vector<float> l = sine(256 * 10, 300.0, 48000.0, 0.8f), r = l;
  a.run_signal(l, r, 256);
  axo_hardlimiter_reset(a.obj);
  std::vector<float> l1 = sine(256 * 5, 500.0, 48000.0, 0.6f), r1 = l1, l2 = l1, r2 = l1;
  a.run_signal(l1, r1, 256);
  b.run_signal(l2, r2, 256);
  for (size_t k = 0; k < l1.size(); ++k) ASSERT_EQ(l1[k], l2[k]) << k;
}

}  // namespace
