#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>

#include "dsp/grhd_design.h"
#include "dsp/support/filter_response.h"

namespace {

using axo_test::biquad_response;
using axo_test::omega;

constexpr float kSentinel = -12345.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// H(e^jw) of a resonant section {k, c1, c2}: k (1 - z^-2) / (1 - c1 z^-1 - c2 z^-2).
std::complex<double> resonant_response(const float* s, double w) {
  const float as_biquad[5] = {s[0], 0.0f, -s[0], s[1], s[2]};
  return biquad_response(as_biquad, w);
}

// Runs the difference equation y = k (x - x[-2]) + c1 y[-1] + c2 y[-2] on a
// sine and returns the steady-state amplitude, independently of the
// frequency-response helper.
double resonant_sine_gain(const float* s, double w) {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, peak = 0;
  const int total = 200000;
  for (int t = 0; t < total; ++t) {
    const double x = std::sin(w * t);
    const double y = s[0] * (x - x2) + s[1] * y1 + s[2] * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if (t > total / 2) peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

TEST(GrhdSizeFilter, OnePoleReferenceAt120Hz) {
  float f[8];
  ASSERT_EQ(axo_grhd_design_size_filter(120.0f, 32000, f), AXO_DSP_OK);
  EXPECT_NEAR(f[0], 0.01167115, 6e-9);
  EXPECT_NEAR(f[1], 0.9766577f, 1e-7);
  EXPECT_NEAR(f[1] + 2.0f * f[0], 1.0f, 2e-7);
}

// Every design: the one-pole section has unity gain at 0 Hz and a zero at
// half the rate (b (1 + z^-1) / (1 - a z^-1)); each resonant section has the magnitude of its column's
// gain at its column's frequency, inverted sign, and poles inside the unit
// circle. 274 Hz and 275 Hz fall on either side of the column switch.
TEST(GrhdSizeFilter, SectionsMeetTheirColumnTargets) {
  struct Column {
    double f1_mul, f1_add, g1, f2_mul, f2_add, g2;
  };
  const Column low{1.01, 0, -2.5, 1.75, 0, 6.1};
  const Column high{1.05, 0, 1.5, 1.05, 147, 5.4};
  const float freqs[] = {20, 40, 100, 120, 274, 275, 400, 500, 600};
  const int32_t rates[] = {32000, 44100, 48000};
  for (int32_t rate : rates) {
    for (float fhz : freqs) {
      SCOPED_TRACE(testing::Message() << fhz << " Hz at " << rate);
      float f[8];
      ASSERT_EQ(axo_grhd_design_size_filter(fhz, rate, f), AXO_DSP_OK);
      const float one_pole[3] = {f[0], f[0], f[1]};
      // Unity at 0 Hz is a + 2b = 1, exact up to the rounding of a to float.
      EXPECT_NEAR(double(f[1]) + 2.0 * double(f[0]), 1.0, 1.2e-7);
      EXPECT_NEAR(std::abs(axo_test::first_order_response(one_pole, std::numbers::pi)), 0.0, 1e-12);

      const Column& c = fhz < 275.0f ? low : high;
      const double fi[2] = {c.f1_mul * fhz + c.f1_add, c.f2_mul * fhz + c.f2_add};
      const double gi[2] = {c.g1, c.g2};
      for (int s = 0; s < 2; ++s) {
        const float* sec = f + 2 + 3 * s;
        const double w = omega(fi[s], rate);
        const double want = std::pow(10.0, gi[s] / 20.0);
        // Section 1 carries the single-precision cosine: about 1e-4 relative
        // at the lowest sizes.
        EXPECT_NEAR(std::abs(resonant_response(sec, w)) / want, 1.0, 2e-4) << "section " << s + 1;
        EXPECT_LT(sec[0], 0.0f);
        EXPECT_GT(sec[2], -1.0f);  // c2 = -R^2 with R < 1
        EXPECT_LT(sec[2], 0.0f);
      }
    }
  }
}

// Section 1's gain factor k is formed with cos(theta) rounded to single
// precision (section 2 with the double value). At the lowest sizes at
// 48000 Hz the rounding moves k by 6e-6 (40 Hz) to 8e-5 (20 Hz) relative,
// far beyond float resolution, so k is checked against the closed form
// computed here.
TEST(GrhdSizeFilter, SectionOneUsesTheSinglePrecisionCosine) {
  const auto k_of = [](double fi, double fs, double gain_db, double q, bool round_cos) {
    const double th = 2.0 * std::numbers::pi * fi / fs;
    const double r = std::exp(-std::numbers::pi * fi / (fs * q));
    const double c1 = 2.0 * r * std::cos(th * std::sqrt(1.0 - 1.0 / (4.0 * q * q)));
    const double c2 = -r * r;
    const double c = round_cos ? double(float(std::cos(th))) : std::cos(th);
    const double sn = std::sin(th);
    const double cos2 = 2.0 * c * c - 1.0, sin2 = 2.0 * sn * c;
    return -std::pow(10.0, gain_db / 20.0) * std::hypot(cos2 - c1 * c - c2, sin2 - c1 * sn) /
           std::hypot(cos2 - 1.0, sin2);
  };
  for (float fhz : {20.0f, 40.0f}) {
    SCOPED_TRACE(fhz);
    float f[8];
    ASSERT_EQ(axo_grhd_design_size_filter(fhz, 48000, f), AXO_DSP_OK);
    const double k1 = k_of(1.01 * fhz, 48000, -2.5, 2.1, true);
    const double k2 = k_of(1.75 * fhz, 48000, 6.1, 1.34, false);
    EXPECT_NEAR(f[2] / k1, 1.0, 1e-6);
    EXPECT_NEAR(f[5] / k2, 1.0, 1e-6);
    // The two rules are told apart at this size.
    EXPECT_GT(std::fabs(k_of(1.01 * fhz, 48000, -2.5, 2.1, false) / k1 - 1.0), 5e-6);
  }
}

TEST(GrhdSizeFilter, RunningSectionsGiveTheTargetGain) {
  float f[8];
  ASSERT_EQ(axo_grhd_design_size_filter(100.0f, 48000, f), AXO_DSP_OK);
  EXPECT_NEAR(resonant_sine_gain(f + 2, omega(101.0, 48000)), std::pow(10.0, -2.5 / 20.0), 1e-3);
  EXPECT_NEAR(resonant_sine_gain(f + 5, omega(175.0, 48000)), std::pow(10.0, 6.1 / 20.0), 1e-3);
}

TEST(GrhdSizeFilter, RefusesUnusableInputsAndWritesNothing) {
  struct Case {
    float f;
    int32_t rate;
  } cases[] = {{0.0f, 48000}, {-40.0f, 48000}, {kNaN, 48000}, {kInf, 48000}, {100.0f, 0}, {100.0f, -48000}};
  for (const Case& c : cases) {
    float f[8];
    for (float& v : f) v = kSentinel;
    EXPECT_EQ(axo_grhd_design_size_filter(c.f, c.rate, f), AXO_DSP_OUT_OF_RANGE) << c.f << " " << c.rate;
    for (float v : f) EXPECT_EQ(v, kSentinel);
  }
  EXPECT_EQ(axo_grhd_design_size_filter(100.0f, 48000, nullptr), AXO_DSP_OUT_OF_RANGE);
}

TEST(GrhdClarityFilter, AllPassAtTheClarityFrequency) {
  struct Case {
    float f;
    int32_t rate;
    double f_clarity;
  } cases[] = {
      {100, 48000, 283.5}, {274, 32000, 776.79}, {275, 32000, 751.275}, {400, 44100, 963.9},
      {8000, 32000, 13891.5}, {9000, 32000, 15592.5}, {9239, 32000, 15999.039},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " Hz at " << c.rate);
    float s[6];
    for (float& v : s) v = kSentinel;
    ASSERT_EQ(axo_grhd_design_clarity_filter(c.f, c.rate, s), AXO_DSP_OK);
    EXPECT_EQ(s[2], 1.0f);
    EXPECT_FLOAT_EQ(s[1], -s[3]);
    EXPECT_FLOAT_EQ(s[0], -s[4]);
    EXPECT_EQ(s[5], 1.0f);
    for (double hz : {20.0, 1000.0, 0.45 * c.rate}) {
      EXPECT_NEAR(std::abs(biquad_response(s, omega(hz, c.rate))), 1.0, 1e-5) << hz;
    }
    // A second-order all-pass turns by half a cycle at its frequency (right
    // below half the rate the float coefficients no longer place it).
    if (c.f_clarity < 0.45 * c.rate) {
      EXPECT_NEAR(std::abs(biquad_response(s, omega(c.f_clarity, c.rate)) + 1.0), 0.0, 2e-3);
    }
  }
}

TEST(GrhdClarityFilter, LeavesTheOutputAloneAtOrAboveHalfTheRate) {
  const struct {
    float f;
    int32_t rate;
  } cases[] = {{9240, 32000},  // f' = 16000.74
               {20000, 48000}, {0, 48000}, {-1, 48000}, {kNaN, 48000}, {kInf, 48000}, {100, 0}};
  for (const auto& c : cases) {
    float s[6];
    for (float& v : s) v = kSentinel;
    EXPECT_EQ(axo_grhd_design_clarity_filter(c.f, c.rate, s), AXO_DSP_OUT_OF_RANGE) << c.f;
    for (float v : s) EXPECT_EQ(v, kSentinel);
  }
  EXPECT_EQ(axo_grhd_design_clarity_filter(100.0f, 48000, nullptr), AXO_DSP_OUT_OF_RANGE);
}

TEST(GrhdDesignFilters, FillsTheCustomBlockInItsLayout) {
  AXOGrhdCustomFilters fresh;
  for (float v : fresh.coefs) EXPECT_EQ(v, 0.0f);

  AXOGrhdCustomFilters c;
  for (float& v : c.coefs) v = kSentinel;
  ASSERT_EQ(axo_grhd_design_filters(300.0f, 60.0f, 44100, &c), AXO_DSP_OK);
  float audio[8], analysis[8], clarity[6];
  ASSERT_EQ(axo_grhd_design_size_filter(300.0f, 44100, audio), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_design_size_filter(60.0f, 44100, analysis), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_design_clarity_filter(300.0f, 44100, clarity), AXO_DSP_OK);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c.coefs[i], audio[i]) << i;
    EXPECT_EQ(c.coefs[8 + i], analysis[i]) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.coefs[16 + i], clarity[i]) << i;
  EXPECT_EQ(c.coefs[22], kSentinel);
  EXPECT_EQ(c.coefs[23], kSentinel);
}

TEST(GrhdDesignFilters, ClarityOutOfRangeKeepsTheOldAllPass) {
  AXOGrhdCustomFilters c;
  ASSERT_EQ(axo_grhd_design_filters(20.0f, 20.0f, 32000, &c), AXO_DSP_OK);
  float old_clarity[6];
  for (int i = 0; i < 6; ++i) old_clarity[i] = c.coefs[16 + i];
  ASSERT_EQ(axo_grhd_design_filters(9240.0f, 20.0f, 32000, &c), AXO_DSP_OK);
  float audio[8];
  ASSERT_EQ(axo_grhd_design_size_filter(9240.0f, 32000, audio), AXO_DSP_OK);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.coefs[i], audio[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.coefs[16 + i], old_clarity[i]);
}

TEST(GrhdDesignFilters, RefusedSizeWritesNothing) {
  AXOGrhdCustomFilters c;
  for (float& v : c.coefs) v = kSentinel;
  EXPECT_EQ(axo_grhd_design_filters(100.0f, 0.0f, 48000, &c), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_design_filters(kNaN, 100.0f, 48000, &c), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_design_filters(100.0f, 100.0f, 0, &c), AXO_DSP_OUT_OF_RANGE);
  for (float v : c.coefs) EXPECT_EQ(v, kSentinel);
  EXPECT_EQ(axo_grhd_design_filters(100.0f, 100.0f, 48000, nullptr), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
