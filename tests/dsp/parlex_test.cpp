#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/parlex.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::biquad_response;
using axo_test::mt_noise;
using axo_test::omega;
using axo_test::TestAlloc;

struct Parlex {
  TestAlloc alloc;
  AXOParlexObj* obj = nullptr;
  std::vector<uint64_t> scratch;

  explicit Parlex(int32_t rate = 48000, int32_t max_frames = 1024) : scratch(max_frames + 2) {
    EXPECT_EQ(axo_parlex_create(&obj, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
    EXPECT_EQ(axo_parlex_set_rate(obj, rate), AXO_DSP_OK);
    axo_parlex_clear_state(obj);
  }
  int32_t run(float* l, float* r, int32_t n) {
    const AXOStereoBuffers io{l, r};
    return axo_parlex_process(obj, &io, &io, n, scratch.data());
  }
  // Runs `blocks` blocks of the same input (copied fresh each time); the
  // last output stays in l, r.
  void run_blocks(const std::vector<float>& in, std::vector<float>& l, std::vector<float>& r, int blocks) {
    for (int b = 0; b < blocks; ++b) {
      l = in;
      r = in;
      ASSERT_EQ(run(l.data(), r.data(), static_cast<int32_t>(in.size())), AXO_DSP_OK);
    }
  }
};

TEST(ParlexCreate, CreateValuesAndFailures) {
  Parlex p;
  const AXOParlexObj* o = p.obj;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->enable, 1);
  EXPECT_EQ(o->input_gain, 1.0f);
  EXPECT_EQ(o->output_gain, 1.0f);
  EXPECT_EQ(o->bypass_gain, 1.0f);
  EXPECT_EQ(o->max_gain, 1.5f);
  EXPECT_EQ(o->clarity_gain, 1.0f);
  // Ready to run before any per-rate set-up: the 48 kHz values, cleared state.
  AXOParlexObj* fresh = nullptr;
  TestAlloc a;
  ASSERT_EQ(axo_parlex_create(&fresh, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(fresh->lag_count, 8);
  EXPECT_EQ(fresh->mid_filter, axo_parlex_rate_params(48000)->mid_filter);
  const float* st = reinterpret_cast<const float*>(fresh->state);
  for (size_t i = 0; i < sizeof(AXOParlexState) / sizeof(float); ++i) EXPECT_EQ(st[i], 0.0f) << i;

  for (int fail : {0, 1}) {
    TestAlloc bad;
    bad.fail_at = fail;
    AXOParlexObj* out = reinterpret_cast<AXOParlexObj*>(&bad);
    EXPECT_EQ(axo_parlex_create(&out, nullptr, TestAlloc::fn, &bad), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(axo_parlex_create(nullptr, nullptr, TestAlloc::fn, &a), AXO_DSP_OUT_OF_RANGE);

  // From a caller workspace: both blocks inside it, no callback.
  std::vector<uint64_t> ws(64);
  const AXOWorkspace w{ws.data(), ws.size() * 8};
  AXOParlexObj* carved = nullptr;
  ASSERT_EQ(axo_parlex_create(&carved, &w, nullptr, nullptr), AXO_DSP_OK);
  const auto* lo = reinterpret_cast<const unsigned char*>(ws.data());
  EXPECT_GE(reinterpret_cast<const unsigned char*>(carved->state), lo);
  EXPECT_LE(reinterpret_cast<const unsigned char*>(carved->state + 1), lo + ws.size() * 8);
  const AXOWorkspace small{ws.data(), sizeof(AXOParlexObj)};
  carved = reinterpret_cast<AXOParlexObj*>(&a);
  EXPECT_EQ(axo_parlex_create(&carved, &small, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(carved, nullptr);
}

// The engine's per-rate set-up lists the same values with the rates in
// another order; set_rate must key them by rate.
TEST(ParlexRate, PerRateValuesByRate) {
  struct Row {
    int32_t rate, lags;
    float w[6];
    // The speech filters of 44100 and 48000 Hz are different designs whose
    // responses at either rate lie within a fraction of a dB of each other,
    // so the response checks below cannot tell them apart: the rows are
    // checked against the reference coefficients.
    float speech[5];
  } rows[] = {
      {32000, 11, {0.014962574f, 0.98503745f, 0.35048094f, 0.649519f, 0.21633872f, 0.7836613f},
       {1.05633807f, -0.792253494f, -0.264084518f, 1.26065564f, -0.34676978f}},
      {48000, 8, {0.01f, 0.99f, 0.25f, 0.75f, 0.15f, 0.85f}, {1.0f, -1.0f, 0.0f, 1.45091581f, -0.498912871f}},
      {44100, 9, {0.010879626f, 0.98912036f, 0.26884028f, 0.73115975f, 0.1621292f, 0.83787084f},
       {1.0f, -1.0f, 0.0f, 1.44381833f, -0.492592037f}},
  };
  Parlex p;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    ASSERT_EQ(axo_parlex_set_rate(p.obj, r.rate), AXO_DSP_OK);
    const AXOParlexObj* o = p.obj;
    EXPECT_EQ(o->lag_count, r.lags);
    const float got[6] = {o->release_new, o->release_old, o->band_new, o->band_old, o->attack_new, o->attack_old};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], r.w[i]) << i;
    EXPECT_EQ(o->speech_filter, axo_parlex_rate_params(r.rate)->speech_filter);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(o->speech_filter[i], r.speech[i]) << "speech " << i;
    EXPECT_EQ(o->side_filter, o->mid_filter);
    // Speech filter: about +6 dB near 2 kHz, about -11 dB at 100 Hz; mid
    // band-pass: -3 dB at 8 kHz, about -5 dB at 200 Hz.
    const double rate = r.rate;
    EXPECT_NEAR(axo_test::to_db(std::abs(biquad_response(o->speech_filter, omega(2000, rate)))), 6.0, 0.3);
    EXPECT_NEAR(axo_test::to_db(std::abs(biquad_response(o->speech_filter, omega(100, rate)))), -11.0, 0.6);
    EXPECT_NEAR(axo_test::to_db(std::abs(biquad_response(o->mid_filter, omega(8000, rate)))), -3.0, 0.05);
    EXPECT_NEAR(axo_test::to_db(std::abs(biquad_response(o->mid_filter, omega(200, rate)))), -5.2, 0.1);
  }
  const AXOParlexObj before = *p.obj;
  EXPECT_EQ(axo_parlex_set_rate(p.obj, 22050), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_parlex_set_rate(p.obj, 0), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_parlex_set_rate(nullptr, 48000), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(std::memcmp(&before, p.obj, sizeof before), 0);
  EXPECT_EQ(axo_parlex_rate_params(96000), nullptr);
}

TEST(ParlexRate, ClearStateClearsTheWholeRecord) {
  Parlex p;
  std::memset(p.obj->state, 0x7F, sizeof(AXOParlexState));
  axo_parlex_clear_state(p.obj);
  const float* st = reinterpret_cast<const float*>(p.obj->state);
  for (size_t i = 0; i < sizeof(AXOParlexState) / sizeof(float); ++i) EXPECT_EQ(st[i], 0.0f) << i;
  axo_parlex_clear_state(nullptr);  // no crash
}

TEST(ParlexProcess, DisabledScalesByBypassGainOutOfPlace) {
  Parlex p;
  p.obj->enable = 0;
  p.obj->bypass_gain = 0.5f;
  p.obj->input_gain = 3.0f;  // not applied while disabled
  const std::vector<float> l0 = mt_noise(256, 0.8f, 1), r0 = mt_noise(256, 0.8f, 2);
  std::vector<float> l = l0, r = r0, ol(256), orr(256);
  const AXOStereoBuffers in{l.data(), r.data()}, out{ol.data(), orr.data()};
  const AXOParlexState st = *p.obj->state;
  ASSERT_EQ(axo_parlex_process(p.obj, &in, &out, 256, p.scratch.data()), AXO_DSP_OK);
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(ol[k], 0.5f * l0[k]);
    EXPECT_EQ(orr[k], 0.5f * r0[k]);
    EXPECT_EQ(l[k], l0[k]);
    EXPECT_EQ(r[k], r0[k]);
  }
  EXPECT_EQ(std::memcmp(&st, p.obj->state, sizeof st), 0);
  // In place, and no scratch needed.
  const AXOStereoBuffers io{l.data(), r.data()};
  ASSERT_EQ(axo_parlex_process(p.obj, &io, &io, 256, nullptr), AXO_DSP_OK);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(l[k], 0.5f * l0[k]);
}

// With clarity 0 the output is the ramped input halved: the first block
// after a clear ramps up from 0 to the floor 0.9, later blocks settle at the
// target (1.5 with the create values), giving g x / 2.
TEST(ParlexProcess, ClarityZeroGivesHalfTheRampedInput) {
  struct Case {
    int32_t rate;
    float input_gain, output_gain;
  } cases[] = {{48000, 1.0f, 1.0f}, {32000, 1.0f, 1.0f}, {44100, 2.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Parlex p(c.rate);
    p.obj->clarity_gain = 0.0f;
    p.obj->input_gain = c.input_gain;
    p.obj->output_gain = c.output_gain;
    const float io = c.input_gain * c.output_gain;
    const std::vector<float> x = mt_noise(256, 0.25f, 1);
    std::vector<float> l, r;
    p.run_blocks(x, l, r, 1);
    for (int k = 0; k < 256; ++k) {
      const float ramp = 0.9f * float(k + 1) / 256.0f;
      ASSERT_NEAR(l[k], io * ramp * x[k] / 2, 1e-6f) << k;
      ASSERT_NEAR(r[k], io * ramp * x[k] / 2, 1e-6f) << k;
    }
    p.run_blocks(x, l, r, 300);
    EXPECT_FLOAT_EQ(p.obj->state->applied_gain, 1.5f);
    for (int k = 0; k < 256; ++k) ASSERT_NEAR(l[k], io * 0.75f * x[k], 1e-6f) << k;
  }
}

// The smoothed gain approaches min(1.8, max_gain) in silence (the curve sits
// at its floor 0.9); the applied gain never ends a block below 0.9.
TEST(ParlexProcess, SilenceConvergence) {
  struct Case {
    float max_gain, smoothed, applied;
  } cases[] = {{1.5f, 1.5f, 1.5f}, {3.0f, 1.8f, 1.8f}, {0.5f, 0.5f, 0.9f}, {0.0f, 0.0f, 0.9f}};
  for (int32_t rate : {32000, 44100, 48000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << rate << " max " << c.max_gain);
      Parlex p(rate);
      p.obj->max_gain = c.max_gain;
      std::vector<float> zero(256, 0.0f), l, r;
      p.run_blocks(zero, l, r, 2000);
      EXPECT_NEAR(p.obj->state->smoothed_gain, c.smoothed, 1e-5f);
      EXPECT_NEAR(p.obj->state->applied_gain, c.applied, 1e-5f);
      EXPECT_EQ(p.obj->state->measure, 0.0f);
      for (float v : l) EXPECT_EQ(v, 0.0f);
    }
  }
}

TEST(ParlexStages, CurveAtAFewMeasures) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float measure, p;
  } cases[] = {
      {0.0f, 0.9f},         {0.2441406f, 0.9f},  // b = -sqrt(3): p(b) = 0.105, held at 0.9
      {1.0f, 1.504930f},    {2.0f, 2.356742f},   {104000.0f / 32768.0f, 3.002633f},  // b = 0
      {5.0f, 3.676954f},    {6.1035156f, 3.983199f},  // b = +sqrt(3)
      {100.0f, 3.983199f},  {kNaN, 0.9f},
  };
  for (const Case& c : cases) EXPECT_NEAR(axo_parlex_curve(c.measure), c.p, 2e-5f) << c.measure;
}

// An alternating +-1 mid signal has R(i) = +-1 exactly at every lag when each
// lag is normalised by n - i: ms = 1 and the sum of |R| is the lag count.
TEST(ParlexStages, DetectAndMeasureOnAnAlternatingSignal) {
  for (int32_t rate : {32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    Parlex p(rate);
    std::vector<float> m(256);
    for (int k = 0; k < 256; ++k) m[k] = k % 2 ? -1.0f : 1.0f;
    p.obj->state->mid_rms = 0.4f;
    p.obj->state->measure = 2.0f;
    axo_parlex_detect(p.obj, m.data(), 256);
    EXPECT_FLOAT_EQ(p.obj->state->mean_square, 1.0f);
    const float rms = p.obj->band_new * 1.0f + p.obj->band_old * 0.4f;
    EXPECT_FLOAT_EQ(p.obj->state->mid_rms, rms);
    axo_parlex_measure(p.obj, m.data(), 256);
    const double want = p.obj->attack_new * (1.0 + 2.0 * p.obj->lag_count) / (rms + 1.0 / 32768.0) +
                        p.obj->attack_old * 2.0;
    EXPECT_NEAR(p.obj->state->measure, want, 1e-5 * want);
  }
}

// max_gain above 1.8 lets the measure steer the gain: a loud in-band tone
// drives the target to the curve's value of the settled measure.
TEST(ParlexProcess, MeasureSteersTheGainAboveTheSilenceTarget) {
  Parlex p(48000);
  p.obj->max_gain = 3.0f;
  std::vector<float> tone(256), l, r;
  for (int k = 0; k < 256; ++k) tone[k] = 0.25f * std::sin(2.0f * 3.14159265f * 1500.0f * k / 48000.0f);
  // A 1500 Hz tone is a whole number of cycles every 32 samples, so the
  // block statistics are the same from block to block.
  p.run_blocks(tone, l, r, 400);
  const float measure = p.obj->state->measure;
  const float target = std::min(2.0f * axo_parlex_curve(measure), 3.0f);
  EXPECT_GT(target, 1.8f);
  EXPECT_NEAR(p.obj->state->smoothed_gain, target, 1e-4f);
  // Back to silence: the target falls to 1.8 at the release rate.
  std::vector<float> zero(256, 0.0f);
  p.run_blocks(zero, l, r, 3000);
  EXPECT_NEAR(p.obj->state->smoothed_gain, 1.8f, 1e-4f);
}

// With max_gain <= 1.8 the gain is constant (2 p >= 1.8), so the enhancer is
// a linear filter once settled: 1.5 (1 + c H_speech) / 2.
TEST(ParlexProcess, SettledResponseMixesTheSpeechBand) {
  for (float clarity : {1.0f, 0.5f}) {
    for (double hz : {100.0, 2000.0, 8000.0}) {
      SCOPED_TRACE(testing::Message() << "clarity " << clarity << " at " << hz);
      Parlex p(44100);
      p.obj->clarity_gain = clarity;
      std::vector<float> right(256);
      auto process = [&](float* x, int32_t n) {
        std::copy(x, x + n, right.begin());
        ASSERT_EQ(p.run(x, right.data(), n), AXO_DSP_OK);
        for (int32_t k = 0; k < n; ++k) ASSERT_EQ(right[k], x[k]);
      };
      const std::complex<double> got = axo_test::measure_gain(process, hz, 44100);
      const std::complex<double> want =
          1.5 * (1.0 + double(clarity) * biquad_response(p.obj->speech_filter, omega(hz, 44100))) / 2.0;
      EXPECT_NEAR(std::abs(got - want), 0.0, 1e-4 * std::abs(want));
    }
  }
}

TEST(ParlexProcess, RefusesShortBlocksAndNullPointers) {
  struct Case {
    int32_t rate, n;
    int32_t rc;
  } cases[] = {{48000, 8, AXO_DSP_OUT_OF_RANGE}, {48000, 9, AXO_DSP_OK}, {32000, 11, AXO_DSP_OUT_OF_RANGE},
               {32000, 12, AXO_DSP_OK},          {44100, 1, AXO_DSP_OUT_OF_RANGE}, {44100, 0, AXO_DSP_OK},
               {44100, -5, AXO_DSP_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " n " << c.n);
    Parlex p(c.rate);
    const std::vector<float> x = mt_noise(16, 0.5f, 1);
    std::vector<float> l = x, r = x;
    const AXOParlexState st = *p.obj->state;
    EXPECT_EQ(p.run(l.data(), r.data(), c.n), c.rc);
    if (c.rc != AXO_DSP_OK || c.n <= 0) {
      EXPECT_EQ(l, x);
      EXPECT_EQ(std::memcmp(&st, p.obj->state, sizeof st), 0);
    } else {
      EXPECT_NE(l, x);
    }
  }
  Parlex p;
  std::vector<float> l(256), r(256);
  const AXOStereoBuffers io{l.data(), r.data()}, half{l.data(), nullptr};
  EXPECT_EQ(axo_parlex_process(nullptr, &io, &io, 256, p.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_parlex_process(p.obj, nullptr, &io, 256, p.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_parlex_process(p.obj, &io, &half, 256, p.scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_parlex_process(p.obj, &io, &io, 256, nullptr), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
