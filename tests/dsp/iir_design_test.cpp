/*
 * Checks filter coefficient designers against reference rows, closed-form magnitudes and refusal
 * rules. A design call fills a float array with five words per section, b0 b1 b2 and then the two
 * feedback words with their sign flipped; the Butterworth and band-set designers add one output
 * gain word after the last section. The tests then compare those words directly or pass them to
 * the response helpers, which evaluate the filter at an angle w in radians per sample. Buffers are
 * often prefilled with a sentinel, so that a write past the end or during a refused call shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/iir_design.h"
#include "dsp/support/filter_response.h"

namespace {

using axo_test::cascade_response;
using axo_test::omega;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// A whole number this small is exact in float, so comparing with == is reliable. It also lies far
// outside the coefficients the tests expect.
constexpr float kSentinel = -12345.0f;

using Design = int32_t (*)(float, int32_t, int32_t, float*);

std::vector<float> filled(size_t n) { return std::vector<float>(n, kSentinel); }

// A NaN written into the buffer also counts as a change, since NaN compares unequal to the
// sentinel.
bool untouched(const std::vector<float>& v) {
  for (float x : v) {
    if (x != kSentinel) return false;
  }
  return true;
}

TEST(Butterworth, ReferenceRows) {
  struct Row {
    Design design;
    float cutoff;
    int32_t rate;
    // Word order is b0, b1, b2, -a1, -a2, gain, for H = (b0 + b1/z + b2/z^2) / (1 + a1/z +
    // a2/z^2). In the 250 Hz row the numerator at DC sums to 0.0023283 and the denominator is 1 -
    // 1.9306065 + 0.9329348 = 0.0023283, so the low-pass has unity gain there.
    float want[6];
  } rows[] = {
      {axo_design_butterworth_lpf, 250, 32000,
       {0.000582076143f, 0.00116415229f, 0.000582076143f, 1.93060648f, -0.932934761f, 1}},
      {axo_design_butterworth_hpf, 80, 32000, {0.98895431f, -1.9779086f, 0.98895431f, 1.9777865f, -0.97803056f, 1}},
      {axo_design_butterworth_hpf, 300, 48000,
       {0.97261387f, -1.9452277f, 0.97261387f, 1.9444777f, -0.94597793f, 1}},
      {axo_design_butterworth_hpf, 800, 44100,
       {0.92256129f, -1.8451226f, 0.92256129f, 1.8391168f, -0.85112834f, 1}},
  };
  for (const Row& r : rows) {
    float t[6];
    ASSERT_EQ(r.design(r.cutoff, 2, r.rate, t), AXO_DSP_OK);
    // Float steps between 1 and 2 are about 1.2e-7, so the largest words may be off by only one
    // step.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], r.want[i], 2e-7) << r.cutoff << " Hz word " << i;
  }
  // Sets with equal cutoff-to-rate ratios are equal.
  float a[6], b[6];
  // 80 / 32000 and 120 / 48000 are both 0.0025. The comparison allows a few units in the last
  // place, because the two quotients may round differently on the way.
  ASSERT_EQ(axo_design_butterworth_hpf(80, 2, 32000, a), AXO_DSP_OK);
  ASSERT_EQ(axo_design_butterworth_hpf(120, 2, 48000, b), AXO_DSP_OK);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << i;
}

// |H|^2 = 1 / (1 + (tan(w/2)/K)^2N) (low-pass), with K/tan(w/2) for the
// high-pass, K = tan(pi f / fs).
TEST(Butterworth, MagnitudeMatchesClosedFormForOrdersOneToTen) {
  struct Cut {
    float f;
    int32_t rate;
  } cuts[] = {{20, 48000}, {60, 48000},  {100, 48000},  {1000, 48000},
              {5000, 48000}, {15000, 48000}, {250, 32000}, {800, 44100}};
  for (const Cut& c : cuts) {
    // Float coefficients limit the accuracy as 1/K^2 for low cutoffs.
    const double ratio = double(c.rate) / c.f;
    // At 1000 Hz and 48 kHz the ratio is 48 and the tolerance about 3.6e-5; at 20 Hz the ratio is
    // 2400 and it grows to about 0.086. The low cuts are therefore a much looser check than the
    // high ones.
    const double tol = 1e-6 + 1.5e-8 * ratio * ratio;
    const double K = std::tan(std::numbers::pi * c.f / c.rate);
    for (int hp = 0; hp < 2; ++hp) {
      for (int32_t order = 1; order <= 10; ++order) {
        SCOPED_TRACE(::testing::Message() << c.f << " Hz @" << c.rate << (hp ? " HPF" : " LPF") << " order " << order);
        const int32_t sections = axo_butterworth_sections(order);
        std::vector<float> t(5 * sections + 1);
        ASSERT_EQ((hp ? axo_design_butterworth_hpf : axo_design_butterworth_lpf)(c.f, order, c.rate, t.data()),
                  AXO_DSP_OK);
        for (int i = 0; i < 60; ++i) {
          // Sixty log-spaced points run from 5 Hz to 0.999 of half the rate, e.g. 23976 Hz at 48
          // kHz. Both ends matter: tan(w/2) is 0 at DC, which would break the reciprocal below,
          // and it grows without bound at half the rate.
          const double f = 5.0 * std::pow(0.999 * c.rate / 2 / 5.0, i / 59.0);
          const double w = omega(f, c.rate);
          // The tangent ratio carries the bilinear transform's frequency warping, so the analogue
          // Butterworth formula holds exactly for the digital filter. r is 1 at the cutoff.
          double r = std::tan(w / 2) / K;
          if (hp) r = 1 / r;
          const double ideal = 1 / std::sqrt(1 + std::pow(r, 2 * order));
          ASSERT_NEAR(std::abs(cascade_response(t.data(), sections, w)), ideal, tol) << f << " Hz";
        }
        // -3 dB at the cutoff, whatever the order.
        EXPECT_NEAR(std::abs(cascade_response(t.data(), sections, omega(c.f, c.rate))), std::sqrt(0.5), tol);
      }
    }
  }
}

TEST(Butterworth, SectionLayout) {
  for (int hp = 0; hp < 2; ++hp) {
    const Design design = hp ? axo_design_butterworth_hpf : axo_design_butterworth_lpf;
    for (int32_t order : {1, 2, 5, 6, 9}) {
      SCOPED_TRACE(::testing::Message() << (hp ? "HPF" : "LPF") << " order " << order);
      // A pair of poles takes one section and an odd order needs one more for its single pole:
      // order 5 gives 3 sections, order 6 also 3.
      const int32_t sections = (order + 1) / 2;
      // One word more than the sections and the gain need, kept as a guard against writing too
      // far.
      std::vector<float> t = filled(5 * sections + 2);
      ASSERT_EQ(design(1000, order, 48000, t.data()), AXO_DSP_OK);
      EXPECT_EQ(t[5 * sections], 1.0f);         // output gain
      EXPECT_EQ(t[5 * sections + 1], kSentinel);  // nothing beyond it
      for (int32_t s = 0; s < sections; ++s) {
        const float* q = &t[5 * s];
        // The single real pole of an odd order sits in section 0, ahead of the second-order ones.
        // Its z^-2 words must be exactly zero, not just small.
        const bool first_order = (order % 2 == 1) && s == 0;
        if (first_order) {
          EXPECT_EQ(q[2], 0.0f);
          EXPECT_EQ(q[4], 0.0f);
        } else {
          EXPECT_NE(q[4], 0.0f);
        }
        // Zeros exactly at z = -1 (low-pass) or z = +1 (high-pass).
        if (hp) {
          // The numerator at z = 1 is b0 + b1 + b2, and at z = -1 it is b0 - b1 + b2. The
          // comparison is exact, so the rounded b1 has to be precisely twice b0 in size in a
          // second-order section; separately rounded words could leave a small residue at DC or
          // half the rate.
          EXPECT_EQ(q[0] + q[1] + q[2], 0.0f) << s;
        } else {
          EXPECT_EQ(q[0] - q[1] + q[2], 0.0f) << s;
        }
        // Unity gain of each section at DC (low-pass) or Nyquist (high-pass).
        const double g = std::abs(axo_test::biquad_response(q, hp ? std::numbers::pi : 0.0));
        EXPECT_NEAR(g, 1.0, 1e-6 + 1.5e-8 * 48.0 * 48.0) << s;  // as in the magnitude test
      }
      // Second-order sections go from the highest Q (largest pole radius) down.
      for (int32_t s = (order % 2) + 1; s < sections; ++s) EXPECT_LT(-t[5 * s + 4], -t[5 * (s - 1) + 4]) << s;
    }
  }
  // Order 2 low-pass at 1000 Hz / 48 kHz: K = tan(pi/48) and b0 = K^2/(1 + sqrt2 K + K^2).
  float t[6];
  ASSERT_EQ(axo_design_butterworth_lpf(1000, 2, 48000, t), AXO_DSP_OK);
  const double K = std::tan(std::numbers::pi / 48);
  EXPECT_NEAR(t[0], K * K / (1 + std::sqrt(2.0) * K + K * K), 1e-8);
  // Order 0: only the gain.
  std::vector<float> z = filled(3);
  // With no sections the gain word moves to index 0, so a caller still has to provide room for one
  // float.
  ASSERT_EQ(axo_design_butterworth_hpf(1000, 0, 48000, z.data()), AXO_DSP_OK);
  EXPECT_EQ(z[0], 1.0f);
  EXPECT_EQ(z[1], kSentinel);
}

// NaN has its own row because ordered comparisons with it are false, so a test such as f <= 0
// alone would let it through. The buffer check matters as much as the return code: a refused
// design must leave the caller's old coefficients intact.
TEST(Butterworth, RefusesUnsafeInputsWithNothingWritten) {
  struct Row {
    float f;
    int32_t order;
    int32_t rate;
  } refused[] = {
      {24000, 2, 48000},  // half the rate
      {30000, 2, 48000},  {22050, 2, 44101},  // integer half of an odd rate
      {0, 2, 48000},      {-60, 2, 48000},    {kNaN, 2, 48000}, {kInf, 2, 48000}, {-kInf, 2, 48000},
      {100, 2, 0},        {100, 2, -48000},   {100, -1, 48000}, {100, -4, 48000},
  };
  for (int hp = 0; hp < 2; ++hp) {
    const Design design = hp ? axo_design_butterworth_hpf : axo_design_butterworth_lpf;
    for (const Row& r : refused) {
      std::vector<float> t = filled(16);
      EXPECT_EQ(design(r.f, r.order, r.rate, t.data()), AXO_DSP_OUT_OF_RANGE) << r.f << " " << r.order << " " << r.rate;
      EXPECT_TRUE(untouched(t)) << r.f << " " << r.order << " " << r.rate;
    }
    std::vector<float> t = filled(16);
    EXPECT_EQ(design(23999, 2, 48000, t.data()), AXO_DSP_OK);  // one hertz below half the rate
    // The limit is the integer half of the rate: 44101 / 2 gives 22050, so 22050 Hz is refused
    // although the true half is 22050.5, while 22049.5 Hz passes.
    EXPECT_EQ(design(22049.5f, 3, 44101, t.data()), AXO_DSP_OK);
    for (float v : t) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(design(100, 2, 48000, nullptr), AXO_DSP_OUT_OF_RANGE);
  }
}

// ---------------------------------------------------------------------------
// Parametric bands

std::complex<double> section_at(const float* s, double w) { return axo_test::biquad_response(s, w); }

// Aggregate initialisation depends on the field order of AXOPeqBand: type, frequency, q, gain in
// dB, invert flag. Reordering the struct would silently swap the float fields here.
AXOPeqBand band(int32_t type, float f, float q, float gain, int32_t invert = 0) {
  return AXOPeqBand{type, f, q, gain, invert};
}

TEST(PeqBand, ClosedFormPropertiesOfEveryType) {
  const double pi = std::numbers::pi;
  struct Case {
    float f, q, gain;
  } cases[] = {{1000, 0.7f, 6}, {120, 2.0f, -9}, {8000, 0.5f, 12}, {300, 1.0f, -3.5f}};
  for (const Case& cc : cases) {
    for (int32_t rate : {48000, 44100, 32000}) {
      SCOPED_TRACE(::testing::Message() << cc.f << " Hz Q " << cc.q << " " << cc.gain << " dB @" << rate);
      // Amplitude from decibels: 6 dB gives 10^0.3 = 1.995, -9 dB gives 0.355.
      const double A = std::pow(10.0, cc.gain / 20.0);
      const double w0 = omega(cc.f, rate);
      float s[5];
      // Overwrites the shared array s, and mag below reads whatever was designed last. The checks
      // on a type must therefore follow its design call and come before the next one.
      auto design = [&](int32_t type, float gain) {
        const AXOPeqBand b = band(type, cc.f, cc.q, gain);
        EXPECT_EQ(axo_design_peq_band(&b, rate, s), AXO_DSP_OK);
      };
      auto mag = [&](double w) { return std::abs(section_at(s, w)); };
      // Float coefficients: poles near z = 1 make low bands sensitive as 1/w0^2.
      const double rel = 2e-5 + 1e-6 / (w0 * w0);

      // 0: symmetric peaking; |H(w0)| = A, unity at DC and Nyquist, and the
      // cut of -g is the exact inverse of the boost of +g.
      design(0, cc.gain);
      EXPECT_NEAR(mag(w0), A, rel * A);
      EXPECT_NEAR(mag(0), 1.0, rel);
      EXPECT_NEAR(mag(pi), 1.0, rel);
      float boost[5];
      // The first result has to be copied out before the next design call replaces s. For the
      // cases with negative gain this copy holds the cut and s then holds the boost.
      std::copy(s, s + 5, boost);
      design(0, -cc.gain);
      for (double w : {0.01, 0.3, w0, 1.7, 3.0}) {
        // Multiplying the complex responses checks that phase cancels as well as magnitude. Two
        // sections contribute rounding error, hence twice the tolerance.
        EXPECT_NEAR(std::abs(section_at(boost, w) * section_at(s, w) - 1.0), 0.0, 2 * rel) << w;
      }

      // 1 / 2: shelves; DC gain A and Nyquist 1 for the low shelf, the reverse
      // for the high shelf.
      design(1, cc.gain);
      EXPECT_NEAR(mag(0), A, rel * A);
      EXPECT_NEAR(mag(pi), 1.0, rel);
      design(2, cc.gain);
      EXPECT_NEAR(mag(0), 1.0, rel);
      EXPECT_NEAR(mag(pi), A, rel * A);

      // 3 / 4: low- and high-pass whose Q is 10^(gain/20): |H(w0)| = Q.
      design(3, cc.gain);
      EXPECT_NEAR(mag(w0), A, rel * A);
      EXPECT_NEAR(mag(0), 1.0, rel);
      // The target is zero, so a relative tolerance has no meaning and an absolute one is used.
      EXPECT_NEAR(mag(pi), 0.0, 1e-6);
      design(4, cc.gain);
      EXPECT_NEAR(mag(w0), A, rel * A);
      EXPECT_NEAR(mag(0), 0.0, 1e-6);
      EXPECT_NEAR(mag(pi), 1.0, rel);

      // 5: band-pass peaking at A, no DC.
      design(5, cc.gain);
      EXPECT_NEAR(mag(w0), A, rel * A);
      EXPECT_EQ(s[0] + s[1] + s[2], 0.0f);

      // 6: all-pass scaled by A.
      design(6, cc.gain);
      for (double w : {0.0, 0.05, w0, 2.0, pi}) EXPECT_NEAR(mag(w), A, rel * A) << w;

      // 7: notch, zero at w0, unity far from it.
      design(7, cc.gain);
      EXPECT_NEAR(mag(w0), 0.0, rel);
      EXPECT_NEAR(mag(0), 1.0, rel);
      EXPECT_NEAR(mag(pi), 1.0, rel);

      // 8: cookbook peaking, |H(w0)| = A.
      design(8, cc.gain);
      EXPECT_NEAR(mag(w0), A, rel * A);
      EXPECT_NEAR(mag(0), 1.0, rel);
      EXPECT_NEAR(mag(pi), 1.0, rel);

      // 9: plain gain.
      design(9, cc.gain);
      EXPECT_NEAR(s[0], A, 1e-7 * A);
      for (int i = 1; i < 5; ++i) EXPECT_EQ(s[i], 0.0f);

      // invert negates the numerator only.
      for (int32_t type = 0; type <= 9; ++type) {
        float plain[5], inv[5];
        const AXOPeqBand p = band(type, cc.f, cc.q, cc.gain), n = band(type, cc.f, cc.q, cc.gain, 1);
        ASSERT_EQ(axo_design_peq_band(&p, rate, plain), AXO_DSP_OK);
        ASSERT_EQ(axo_design_peq_band(&n, rate, inv), AXO_DSP_OK);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(inv[i], -plain[i]) << type;
        for (int i = 3; i < 5; ++i) EXPECT_EQ(inv[i], plain[i]) << type;
      }
    }
  }
}

TEST(PeqBand, SpecialCases) {
  // A flat peaking band cancels its own poles.
  for (float f : {50.0f, 1000.0f, 15000.0f}) {
    float s[5];
    const AXOPeqBand b = band(0, f, 1.3f, 0.0f);
    ASSERT_EQ(axo_design_peq_band(&b, 48000, s), AXO_DSP_OK);
    EXPECT_EQ(s[0], 1.0f);
    // The feedback words are stored negated, so these equalities make the numerator identical to
    // the denominator and H is 1 at all frequencies, bit for bit in the coefficients.
    EXPECT_EQ(s[1], -s[3]);
    EXPECT_EQ(s[2], -s[4]);
  }
  // Type 3 with gain field -3.0103 dB is the Q = 0.7071 low-pass, i.e. the
  // order-2 Butterworth low-pass at the same frequency.
  float lp[5], bw[6];
  // 10^(-3.0103/20) is 0.7071. The q of 99 is there to show that this type ignores the field.
  const AXOPeqBand b3 = band(3, 2000, 99.0f, -3.0103f);
  ASSERT_EQ(axo_design_peq_band(&b3, 48000, lp), AXO_DSP_OK);
  ASSERT_EQ(axo_design_butterworth_lpf(2000, 2, 48000, bw), AXO_DSP_OK);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(lp[i], bw[i], 3e-6) << i;
  EXPECT_NEAR(axo_test::to_db(std::abs(section_at(lp, omega(2000, 48000)))), -3.0103, 1e-3);

  // Shelves against the cookbook shelf with amplitude a = 10^(gain/40) and
  // bandwidth term 2 sqrt(a) alpha = sin w0 sqrt(r): r from the slope when it
  // is large enough, else held at 0.0081 (steep slopes at high gains, where
  // the slope formula would go negative).
  struct ShelfCase {
    int32_t type;
    float freq, slope, gain;
    bool floored;
  } shelves[] = {{1, 300, 0.5f, 12, false},  {2, 3000, 1.0f, -9, false}, {1, 200, 2.0f, 24, true},
                 {2, 5000, 3.0f, -24, true}, {1, 1000, 4.0f, 18, true}};
  for (const ShelfCase& c : shelves) {
    const double fs = 48000.0, a = std::pow(10.0, c.gain / 40.0), w0 = 2.0 * std::numbers::pi * c.freq / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    // For the 200 Hz row a is 3.981, so r = 3.981 * (4.232 * (1/2 - 1) + 2) = -0.46, which has no
    // real square root and takes the floor. For the 300 Hz row with slope 0.5, r is about 8.97 and
    // is used as it is.
    const double slope_r = a * ((a + 1.0 / a) * (1.0 / c.slope - 1.0) + 2.0);
    // Makes sure each row really falls on the branch its flag claims, so that an edited table
    // cannot quietly stop covering the floor.
    ASSERT_EQ(slope_r < 0.0081, c.floored) << c.freq;
    // The floor is 0.09 squared, so a floored shelf has beta = 0.09 sin w0.
    const double beta = sw * std::sqrt(c.floored ? 0.0081 : slope_r);  // 2 sqrt(a) alpha
    const double sgn = c.type == 1 ? 1.0 : -1.0;                       // high shelf: cos -> -cos
    const double a0 = (a + 1) + sgn * (a - 1) * cw + beta;
    // Same word order as the designers' output, normalised by a0, with both feedback terms
    // negated.
    const double want[5] = {a * ((a + 1) - sgn * (a - 1) * cw + beta) / a0,
                            sgn * 2 * a * ((a - 1) - sgn * (a + 1) * cw) / a0,
                            a * ((a + 1) - sgn * (a - 1) * cw - beta) / a0,
                            sgn * 2 * ((a - 1) + sgn * (a + 1) * cw) / a0,
                            -((a + 1) + sgn * (a - 1) * cw - beta) / a0};
    float got[5];
    const AXOPeqBand b = band(c.type, c.freq, c.slope, c.gain);
    ASSERT_EQ(axo_design_peq_band(&b, 48000, got), AXO_DSP_OK);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 2e-6 * std::max(1.0, std::fabs(want[i]))) << c.freq << " " << i;
  }

  // A type outside 0..9 designs the identity section.
  for (int32_t type : {10, -1, 1000}) {
    float s[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    const AXOPeqBand b = band(type, 1000, 1.0f, 6.0f);
    // An unknown type is not an error: it returns OK and passes the signal through, even though
    // this band asks for 6 dB.
    ASSERT_EQ(axo_design_peq_band(&b, 48000, s), AXO_DSP_OK) << type;
    const float id[5] = {1, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], id[i]) << type;
  }
}

// In the first row the DC gain is 0.000729 / 0.002905 = 0.251, i.e. -12 dB. In the 0 dB row the
// numerator repeats the negated feedback words, so the shelf is flat.
TEST(PeqBand, ToneTableRowsAndResponses) {
  struct Row {
    int32_t type;
    float f;
    float gain;
    int32_t rate;
    float want[5];
  } rows[] = {
      {1, 300, -12, 48000, {0.971765995f, -1.88715994f, 0.916122973f, 1.88607204f, -0.888976991f}},
      {1, 300, 0, 48000, {1, -1.92296302f, 0.924447f, 1.92296302f, -0.924447f}},
      {2, 3000, 12, 32000, {2.85706902f, -3.63011098f, 1.12406397f, 0.780417979f, -0.131439999f}},
  };
  for (const Row& r : rows) {
    float s[5];
    const AXOPeqBand b = band(r.type, r.f, 0.5f, r.gain);
    ASSERT_EQ(axo_design_peq_band(&b, r.rate, s), AXO_DSP_OK);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s[i], r.want[i], 1e-6) << r.f << " " << r.gain << " word " << i;
  }
  auto db = [](const float* s, double f, int32_t rate) {
    return axo_test::to_db(std::abs(section_at(s, omega(f, rate))));
  };
  float bass[5], treble[5];
  const AXOPeqBand bb = band(1, 300, 0.5f, 12), tb = band(2, 3000, 0.5f, -12);
  ASSERT_EQ(axo_design_peq_band(&bb, 48000, bass), AXO_DSP_OK);
  ASSERT_EQ(axo_design_peq_band(&tb, 32000, treble), AXO_DSP_OK);
  EXPECT_NEAR(db(bass, 20, 48000), 11.93, 0.02);
  EXPECT_NEAR(db(bass, 200, 48000), 8.04, 0.02);
  EXPECT_NEAR(db(bass, 500, 48000), 3.48, 0.02);
  // Far above its corner the low shelf must be back at 0 dB; the looser tolerance leaves room for
  // the tail of the slope.
  for (double f : {6000.0, 10000.0, 20000.0}) EXPECT_NEAR(db(bass, f, 48000), 0.0, 0.05) << f;
  EXPECT_NEAR(db(treble, 15000, 32000), -11.99, 0.02);
  EXPECT_NEAR(db(treble, 2000, 32000), -3.89, 0.02);
  for (double f : {20.0, 100.0, 199.0}) EXPECT_NEAR(db(treble, f, 32000), 0.0, 0.1) << f;
}

TEST(PeqBand, RefusesUnsafeInputsWithNothingWritten) {
  struct Row {
    AXOPeqBand b;
    int32_t rate;
  } refused[] = {
      {band(0, 24000, 1, 3), 48000},  {band(0, 0, 1, 3), 48000},      {band(8, -1000, 1, 3), 48000},
      {band(5, kNaN, 1, 3), 48000},   {band(0, 1000, 0, 3), 48000},   {band(1, 1000, -1, 3), 48000},
      {band(2, 1000, kNaN, 3), 48000}, {band(6, 1000, kInf, 3), 48000}, {band(0, 1000, 1, kInf), 48000},
      {band(8, 1000, 1, kNaN), 48000}, {band(0, 1000, 1, 3), 0},       {band(0, 1000, 1, 3), -44100},
      {band(9, 1000, 1, kNaN), 48000}, {band(9, 30000, 1, 0), 48000},  {band(3, 1000, 1, -1e4f), 48000},
      {band(8, 1000, 1, 1e4f), 48000},  {band(8, 1000, 1, -1e4f), 48000},  // linear gain out of range
      {band(12, 24000, 1, 0), 48000},   // even an unknown type keeps the upper bound
  };
  for (const Row& r : refused) {
    float s[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(axo_design_peq_band(&r.b, r.rate, s), AXO_DSP_OUT_OF_RANGE)
        << r.b.type << " " << r.b.frequency << " " << r.b.q << " " << r.b.gain_db << " @" << r.rate;
    for (float v : s) EXPECT_EQ(v, kSentinel);
  }
  // Fields a type does not use are not checked.
  float s[5];
  // Type 3 takes its Q from the gain, so q may be 0; type 9 needs neither a positive frequency nor
  // q; the notch has no use for gain, so even NaN is accepted.
  const AXOPeqBand lp = band(3, 1000, 0, 0), gain_band = band(9, 0, 0, 6), notch = band(7, 1000, 2, kNaN);
  EXPECT_EQ(axo_design_peq_band(&lp, 48000, s), AXO_DSP_OK);
  EXPECT_EQ(axo_design_peq_band(&gain_band, 48000, s), AXO_DSP_OK);
  EXPECT_EQ(axo_design_peq_band(&notch, 48000, s), AXO_DSP_OK);
  EXPECT_EQ(axo_design_peq_band(nullptr, 48000, s), AXO_DSP_OUT_OF_RANGE);
}

TEST(PeqBands, SequencingAndFailure) {
  const AXOPeqBand bands[3] = {band(0, 100, 1, 6), band(1, 300, 0.5f, -3), band(2, 5000, 0.7f, 4)};
  AXOPeqBandSet set{3, bands, 48000};
  // Three sections take 15 words, the gain goes to index 15 and index 16 is the guard.
  std::vector<float> t = filled(17);
  ASSERT_EQ(axo_design_peq_bands(&set, t.data()), AXO_DSP_OK);
  for (int i = 0; i < 3; ++i) {
    float one[5];
    ASSERT_EQ(axo_design_peq_band(&bands[i], 48000, one), AXO_DSP_OK);
    // Exact equality: designing a set must give the same words as designing its bands one at a
    // time, in the same order.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t[5 * i + k], one[k]);
  }
  EXPECT_EQ(t[15], 1.0f);
  EXPECT_EQ(t[16], kSentinel);

  // The second band fails: the first stays written, nothing after it.
  const AXOPeqBand bad[3] = {band(0, 100, 1, 6), band(0, 24000, 1, 6), band(2, 5000, 0.7f, 4)};
  AXOPeqBandSet bad_set{3, bad, 48000};
  std::vector<float> u = filled(16);
  // Bands are designed in order straight into the output, so unlike a single design a failed set
  // can leave partial results. Index 15 also stays unset, so after a failure the buffer holds no
  // complete filter.
  EXPECT_EQ(axo_design_peq_bands(&bad_set, u.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(u[0], t[0]);
  for (size_t i = 5; i < u.size(); ++i) EXPECT_EQ(u[i], kSentinel) << i;

  // No bands: the gain alone. Invalid sets: nothing.
  AXOPeqBandSet none{0, nullptr, 48000};
  std::vector<float> g = filled(2);
  ASSERT_EQ(axo_design_peq_bands(&none, g.data()), AXO_DSP_OK);
  EXPECT_EQ(g[0], 1.0f);
  EXPECT_EQ(g[1], kSentinel);
  AXOPeqBandSet negative{-1, bands, 48000}, null_bands{2, nullptr, 48000};
  std::vector<float> h = filled(11);
  EXPECT_EQ(axo_design_peq_bands(&negative, h.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_design_peq_bands(&null_bands, h.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_design_peq_bands(nullptr, h.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_TRUE(untouched(h));
}

}  // namespace
