#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/axo3d.h"
#include "dsp/kernels.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::ref_biquad;
using axo_test::ref_first_order;
using axo_test::TestAlloc;

struct Rate {
  int32_t hz;
  const AXO3dRateTables* tables;
  int32_t (*init)(AXO3dObj*);
};
const Rate kRates[3] = {{32000, &axo_3d_tables_32k, axo_3d_init_32k},
                        {48000, &axo_3d_tables_48k, axo_3d_init_48k},
                        {44100, &axo_3d_tables_44k, axo_3d_init_44k}};

class Axo3d : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(axo_3d_create(&obj_, nullptr, TestAlloc::fn, &alloc_), AXO_DSP_OK);
    ASSERT_NE(obj_, nullptr);
  }
  // In place, in one call.
  void run(std::vector<float>& l, std::vector<float>& r) {
    const int32_t n = static_cast<int32_t>(l.size());
    scratch_.assign(4 * l.size() + 2, 0.0f);
    AXOStereoBuffers b{l.data(), r.data()};
    ASSERT_EQ(axo_3d_process(obj_, &b, &b, n, scratch_.data()), AXO_DSP_OK);
  }
  TestAlloc alloc_;
  AXO3dObj* obj_ = nullptr;
  std::vector<float> scratch_;
};

TEST_F(Axo3d, CreateDefaults) {
  EXPECT_EQ(obj_->enable, 1);
  EXPECT_EQ(obj_->input_gain, 1.0f);
  EXPECT_EQ(obj_->output_gain, 1.0f);
  EXPECT_EQ(obj_->bypass_gain, 1.0f);
  EXPECT_EQ(obj_->filter_variant, 1);
  EXPECT_EQ(obj_->space_level, 0.8f);
  EXPECT_EQ(obj_->center_level, 0.5f);
  EXPECT_EQ(obj_->alt_variant, 0);
  EXPECT_EQ(obj_->mode, 2);
  for (int i = 0; i < AXO_3D_STATE_FLOATS; ++i) EXPECT_EQ(obj_->state[i], 0.0f);
  // Usable tables before the first per-rate init (48000 Hz, variant 1).
  EXPECT_EQ(obj_->side_filter, axo_3d_tables_48k.side_variants[1]);
}

TEST(Axo3dCreate, FailuresAndWorkspaceCarving) {
  for (int fail = 0; fail < 2; ++fail) {
    TestAlloc a;
    a.fail_at = fail;
    AXO3dObj* obj = reinterpret_cast<AXO3dObj*>(0x1);
    EXPECT_EQ(axo_3d_create(&obj, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY);
    EXPECT_EQ(obj, nullptr);
  }
  EXPECT_EQ(axo_3d_create(nullptr, nullptr, TestAlloc::fn, nullptr), AXO_DSP_OUT_OF_RANGE);
  const size_t need = axo_3d_create_bytes() + 7;
  std::vector<unsigned char> mem(need + 8, 0xCC);
  AXOWorkspace ws{mem.data() + 3, need};
  AXO3dObj* obj = nullptr;
  ASSERT_EQ(axo_3d_create(&obj, &ws, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_LE(reinterpret_cast<unsigned char*>(obj->state + AXO_3D_STATE_FLOATS), mem.data() + 3 + need);
  for (int i = 0; i < AXO_3D_STATE_FLOATS; ++i) EXPECT_EQ(obj->state[i], 0.0f);
  AXOWorkspace small{mem.data() + 3, need - 8};
  EXPECT_EQ(axo_3d_create(&obj, &small, nullptr, nullptr), AXO_DSP_NO_MEMORY);
}

// The tables of each named rate have their character at that rate, in Hz:
// the bands peak near 3.56, 5.02 and 7.6 kHz, the side variants lift the
// bass and differ above 4 kHz. A table of another rate puts the peaks and
// the treble levels elsewhere.
TEST(Axo3dTables, CharacterAtTheNamedRate) {
  const double band_peaks[3] = {3560, 5020, 7600};
  // |side variant * shelf| in dB at 50 Hz and at 12 kHz.
  const double at50[4] = {6.87, 6.87, 7.56, 7.56};
  const double at12k[4] = {-0.35, 6.95, -8.65, 0.7};
  const double dips[4] = {2400, 1425, 3800, 2120};
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.hz);
    const AXO3dRateTables& t = *rate.tables;
    for (int b = 0; b < 3; ++b) {
      double best_f = 0, best = 0;
      for (double f = 1000; f < 15000; f += 10) {
        const double m = std::abs(axo_test::biquad_response(t.bands[b], axo_test::omega(f, rate.hz)));
        if (m > best) {
          best = m;
          best_f = f;
        }
      }
      EXPECT_NEAR(best_f, band_peaks[b], 0.02 * band_peaks[b]) << "band " << b;
      EXPECT_NEAR(axo_test::to_db(best), 6.7, 0.1) << "band " << b;
    }
    for (int v = 0; v < 4; ++v) {
      const auto db = [&](double f) {
        const double w = axo_test::omega(f, rate.hz);
        return axo_test::to_db(std::abs(axo_test::biquad_response(t.side_variants[v], w) *
                                        axo_test::first_order_response(t.side_shelf, w)));
      };
      EXPECT_NEAR(db(50), at50[v], 0.1) << "variant " << v;
      EXPECT_NEAR(db(12000), at12k[v], 0.4) << "variant " << v;
      // The mid-band dip sits at the same frequency in Hz at every rate
      // (within 4 %); a row of another rate moves it by 8 % or more.
      double dip_f = 0, dip = 1e9;
      for (double f = 200; f < 8000; f += 5) {
        if (db(f) < dip) {
          dip = db(f);
          dip_f = f;
        }
      }
      EXPECT_NEAR(dip_f, dips[v], 0.05 * dips[v]) << "variant " << v;
    }
    // The sum all-pass is not one design moved across rates (its -90 degree
    // point lies near 6.4, 7.7 and 8.1 kHz at 32000, 44100 and 48000 Hz),
    // so its coefficient is checked against the reference value.
    const float expected_sum_coefficient = rate.hz == 32000 ? 0.30088258f : rate.hz == 44100 ? 0.45568323f : 0.49127537f;
    EXPECT_FLOAT_EQ(t.sum_allpass[0], expected_sum_coefficient);
    EXPECT_FLOAT_EQ(t.sum_allpass[2], expected_sum_coefficient);
    EXPECT_EQ(t.sum_allpass[1], -1.0f);
    // The sum section is an all-pass.
    for (double f : {100.0, 5000.0, 15000.0}) {
      EXPECT_NEAR(std::abs(axo_test::first_order_response(t.sum_allpass, axo_test::omega(f, rate.hz))), 1.0, 1e-6);
    }
  }
}

TEST_F(Axo3d, StereoPathClosedForms) {
  ASSERT_EQ(axo_3d_init_44k(obj_), AXO_DSP_OK);
  obj_->center_level = 0.3f;
  // L = R: the side is 0, both outputs are 2 L center.
  std::vector<float> l = lcg_noise(200, 1), r = l;
  const std::vector<float> x = l;
  run(l, r);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(l[i], (x[i] + x[i]) * 0.3f) << i;
    ASSERT_EQ(r[i], (x[i] + x[i]) * 0.3f) << i;
  }
  // space 0: both outputs are (L + R) center, whatever the side.
  obj_->space_level = 0.0f;
  std::vector<float> a = lcg_noise(200, 2), b = lcg_noise(200, 3);
  const std::vector<float> a0 = a, b0 = b;
  run(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i], (a0[i] + b0[i]) * 0.3f) << i;
    ASSERT_EQ(b[i], (a0[i] + b0[i]) * 0.3f) << i;
  }
}

// An impulse on the left: left - right = 2 space (shelf o side variant)(delta)
// and left + right = 2 center delta, for the variant that the two switches
// select at init, at every rate. The stereo path is also taken for mode 1 and
// other non-zero modes while alt_variant is set; a switch value other than
// 0/1 counts as 1.
TEST(Axo3dProcess, StereoImpulseMatchesTheSelectedVariant) {
  struct Case {
    int32_t filter_variant, alt_variant, mode, variant;
  };
  const Case cases[] = {{0, 0, 2, 0}, {1, 0, 2, 1}, {0, 1, 2, 2}, {1, 1, 2, 3},
                        {0, 1, 1, 2}, {1, 1, 7, 3}, {5, 0, 2, 1}, {-3, 9, 2, 3}};
  const int32_t n = 300;
  for (const Rate& rate : kRates) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << rate.hz << " Hz fv " << c.filter_variant << " alt " << c.alt_variant
                                      << " mode " << c.mode);
      TestAlloc a;
      AXO3dObj* obj = nullptr;
      ASSERT_EQ(axo_3d_create(&obj, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
      obj->filter_variant = c.filter_variant;
      obj->alt_variant = c.alt_variant;
      obj->mode = c.mode;
      obj->space_level = 0.6f;
      obj->center_level = 0.25f;
      ASSERT_EQ(rate.init(obj), AXO_DSP_OK);
      std::vector<float> l(n, 0.0f), r(n, 0.0f), scratch(4 * n + 2);
      l[0] = 1.0f;
      AXOStereoBuffers b{l.data(), r.data()};
      ASSERT_EQ(axo_3d_process(obj, &b, &b, n, scratch.data()), AXO_DSP_OK);
      std::vector<double> d(n, 0.0);
      d[0] = 1.0;
      const std::vector<double> h =
          ref_first_order(ref_biquad(d, rate.tables->side_variants[c.variant]), rate.tables->side_shelf);
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_NEAR(l[i] - r[i], 2.0 * 0.6 * h[i], 2e-6) << i;
        ASSERT_NEAR(l[i] + r[i], i == 0 ? 0.5 : 0.0, 2e-6) << i;
      }
    }
  }
}

TEST_F(Axo3d, MonoPathGivesIdenticalChannelsFromTheBands) {
  obj_->mode = 1;
  ASSERT_EQ(axo_3d_init_32k(obj_), AXO_DSP_OK);
  obj_->space_level = 0.7f;
  std::vector<float> l = lcg_noise(500, 4), r = lcg_noise(500, 5);
  std::vector<double> sum(l.size()), diff(l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    sum[i] = double(l[i]) + r[i];
    diff[i] = double(l[i]) - r[i];
  }
  run(l, r);
  const AXO3dRateTables& t = axo_3d_tables_32k;
  const std::vector<double> w0 = ref_first_order(sum, t.sum_allpass);
  const std::vector<double> b1 = ref_biquad(diff, t.bands[0]);
  const std::vector<double> b2 = ref_biquad(diff, t.bands[1]);
  const std::vector<double> b3 = ref_biquad(diff, t.bands[2]);
  for (size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], r[i]) << i;
    ASSERT_NEAR(l[i], (b1[i] + b2[i] + b3[i]) * 0.7 + w0[i], 1e-5) << i;
  }
}

// Phase network: the fixed all-pass pair gives (La, Rb); then
// o = space * shelf(side(-Rb)) - Rb, L = La + o, R = La - o.
TEST_F(Axo3d, PhaseNetworkPath) {
  obj_->mode = 0;
  obj_->filter_variant = 0;
  ASSERT_EQ(axo_3d_init_48k(obj_), AXO_DSP_OK);
  obj_->space_level = 0.5f;
  std::vector<float> l = lcg_noise(400, 6), r = lcg_noise(400, 7);
  std::vector<float> la = l, rb = r;
  float fixed_state[6] = {};
  const AXOStereoBuffers pair{la.data(), rb.data()};
  axo_stereo_fixed_filters(&pair, &pair, fixed_state, 400);
  std::vector<double> side(400);
  for (size_t i = 0; i < side.size(); ++i) side[i] = -double(rb[i]);
  const std::vector<double> s =
      ref_first_order(ref_biquad(side, axo_3d_tables_48k.side_variants[0]), axo_3d_tables_48k.side_shelf);
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    const double o = 0.5 * s[i] - rb[i];
    ASSERT_NEAR(l[i], la[i] + o, 1e-5) << i;
    ASSERT_NEAR(r[i], la[i] - o, 1e-5) << i;
  }
  // The side filter's state is shared with the stereo path (floats 0-2), the
  // all-pass pair uses 4-9, float 3 (mono all-pass) is untouched.
  EXPECT_NE(obj_->state[0], 0.0f);
  EXPECT_NE(obj_->state[4], 0.0f);
  EXPECT_EQ(obj_->state[3], 0.0f);
}

TEST_F(Axo3d, OtherModesLeaveTheSignalAfterTheGains) {
  ASSERT_EQ(axo_3d_init_48k(obj_), AXO_DSP_OK);
  obj_->mode = 3;
  obj_->input_gain = 0.5f;
  obj_->output_gain = 4.0f;
  std::vector<float> l = lcg_noise(64, 8), r = lcg_noise(64, 9);
  const std::vector<float> l0 = l, r0 = r;
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i], l0[i] * 0.5f * 4.0f);
    EXPECT_EQ(r[i], r0[i] * 0.5f * 4.0f);
  }
}

TEST_F(Axo3d, BypassCopiesAndScalesWithoutTouchingTheInput) {
  ASSERT_EQ(axo_3d_init_48k(obj_), AXO_DSP_OK);
  obj_->enable = 0;
  obj_->bypass_gain = 0.25f;
  const std::vector<float> l = lcg_noise(32, 10), r = lcg_noise(32, 11);
  std::vector<float> ol(32, 9.0f), orr(32, 9.0f), scratch(4 * 32 + 2);
  AXOStereoBuffers in{const_cast<float*>(l.data()), const_cast<float*>(r.data())};
  AXOStereoBuffers out{ol.data(), orr.data()};
  ASSERT_EQ(axo_3d_process(obj_, &in, &out, 32, scratch.data()), AXO_DSP_OK);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(ol[i], l[i] * 0.25f);
    EXPECT_EQ(orr[i], r[i] * 0.25f);
  }
  EXPECT_EQ(l, lcg_noise(32, 10));
  for (int i = 0; i < AXO_3D_STATE_FLOATS; ++i) EXPECT_EQ(obj_->state[i], 0.0f);
}

TEST_F(Axo3d, VariantSwitchTakesEffectAtTheNextInit) {
  ASSERT_EQ(axo_3d_init_48k(obj_), AXO_DSP_OK);
  EXPECT_EQ(obj_->side_filter, axo_3d_tables_48k.side_variants[1]);
  obj_->filter_variant = 0;
  std::vector<float> l(64, 0.0f), r(64, 0.0f);
  l[0] = 1.0f;
  run(l, r);
  EXPECT_EQ(obj_->side_filter, axo_3d_tables_48k.side_variants[1]);
  // Variant 1 at n = 0: left - right = 2 space b0 (variant 1) b0 (shelf).
  EXPECT_NEAR(l[0] - r[0], 2.0 * 0.8 * axo_3d_tables_48k.side_variants[1][0] * axo_3d_tables_48k.side_shelf[0],
              1e-6);
  ASSERT_EQ(axo_3d_init_48k(obj_), AXO_DSP_OK);
  EXPECT_EQ(obj_->side_filter, axo_3d_tables_48k.side_variants[0]);
  for (int i = 0; i < AXO_3D_STATE_FLOATS; ++i) EXPECT_EQ(obj_->state[i], 0.0f);
  // Stored in the order variant 3, 2, 1, 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(obj_->side_variants[i], axo_3d_tables_48k.side_variants[3 - i]);
}

// Any split of a block gives the same output as one call, in every mode.
TEST(Axo3dProcess, SplitInvariance) {
  const int32_t n = 256;
  const std::vector<float> l0 = lcg_noise(n, 12), r0 = lcg_noise(n, 13);
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    std::vector<std::vector<float>> outs;
    for (const std::vector<int32_t>& cuts :
         {std::vector<int32_t>{256}, std::vector<int32_t>(256, 1), std::vector<int32_t>{37, 219},
          std::vector<int32_t>{1, 100, 3, 152}}) {
      TestAlloc a;
      AXO3dObj* obj = nullptr;
      ASSERT_EQ(axo_3d_create(&obj, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
      obj->mode = mode;
      ASSERT_EQ(axo_3d_init_44k(obj), AXO_DSP_OK);
      std::vector<float> l(n), r(n), scratch(4 * n + 2);
      int32_t at = 0;
      for (int32_t k : cuts) {
        AXOStereoBuffers in{const_cast<float*>(l0.data()) + at, const_cast<float*>(r0.data()) + at};
        AXOStereoBuffers out{l.data() + at, r.data() + at};
        ASSERT_EQ(axo_3d_process(obj, &in, &out, k, scratch.data()), AXO_DSP_OK);
        at += k;
      }
      ASSERT_EQ(at, n);
      l.insert(l.end(), r.begin(), r.end());
      outs.push_back(l);
    }
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << "split " << i;
  }
}

TEST_F(Axo3d, BadArguments) {
  std::vector<float> l(8), r(8), scratch(40);
  AXOStereoBuffers ok{l.data(), r.data()};
  AXOStereoBuffers half{nullptr, r.data()};
  EXPECT_EQ(axo_3d_process(nullptr, &ok, &ok, 8, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_process(obj_, nullptr, &ok, 8, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_process(obj_, &ok, &half, 8, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_process(obj_, &ok, &ok, 8, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_process(obj_, &ok, &ok, -2, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_process(obj_, &ok, &ok, 0, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_3d_init_32k(nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_3d_workspace_bytes(256), 7u + 4u * 256u * sizeof(float));
}

}  // namespace
