#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/iir_design.h"
#include "dsp/support/filter_response.h"

namespace {

using axo_test::cascade_response;
using axo_test::omega;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(CoefIntBits, ClosedForm) {
  struct Row {
    float m;
    int32_t bits;
  } rows[] = {
      {0.0f, 0},  {0.3f, 0},   {0.5f, 1},    {0.75f, 1},    {1.0f, 2},      {1.5f, 2},   {1.9f, 2},
      {2.0f, 3},  {31.99f, 6}, {32.0f, 7},   {128.0f, 9},   {1024.0f, 12},  {2048.0f, 13}, {1e-30f, 0},
      {-1.5f, 2}, {-2.0f, 3},  {kNaN, 0},    {kInf, 0},     {0x1p100f, 102},
  };
  for (const Row& r : rows) EXPECT_EQ(axo_coef_int_bits(r.m), r.bits) << r.m;
  // Exact at every power of two and just below it.
  for (int e = -10; e <= 100; ++e) {
    const float p = std::ldexp(1.0f, e);
    EXPECT_EQ(axo_coef_int_bits(p), std::max(0, e + 2)) << e;
    EXPECT_EQ(axo_coef_int_bits(std::nextafter(p, 0.0f)), std::max(0, e + 1)) << e;
  }
}

// word * 2^(k - W) is the coefficient rounded to the nearest step.
template <typename Word>
void expect_words_round(const float* table, int32_t sections, const Word* out, int W) {
  for (int32_t s = 0; s <= sections; ++s) {
    const int n = s < sections ? 5 : 1;
    const float* c = table + 5 * s;
    const Word* o = out + 6 * s;
    const int k = o[0];
    float m = 0;
    for (int j = 0; j < n; ++j) m = std::max(m, std::fabs(c[j]));
    EXPECT_EQ(k, axo_coef_int_bits(m)) << s;
    for (int j = 0; j < n; ++j) {
      const double step = std::ldexp(1.0, k - W);
      EXPECT_LE(std::fabs(double(o[1 + j]) * step - double(c[j])), step / 2) << s << " " << j;
    }
  }
}

TEST(FxpExport, ShiftAndWordsInEveryWidth) {
  // Largest magnitude 1.9: shift 2.
  const float t[11] = {1.9f, -0.95f, 0.3f, 1.2f, -0.5f, -1.9f, 0.25f, 0, 0, 0, 1.0f};
  int16_t w16[14];
  int32_t w24[14], w32[14];
  axo_coefs_to_fxp16(t, 4, w16);
  axo_coefs_to_fxp24(t, 4, w24);
  axo_coefs_to_fxp32(t, 4, w32);
  EXPECT_EQ(w16[0], 2);
  EXPECT_EQ(w16[1], static_cast<int16_t>(std::round(1.9f * 16384.0f)));
  EXPECT_EQ(w16[1], 31130);
  EXPECT_EQ(w32[1], 2040109440);  // 1.9f * 2^30 is exact
  // 1.9f * 2^22 = 7969177.5 exactly: half away from zero, both signs.
  EXPECT_EQ(w24[1], 7969178);
  EXPECT_EQ(w24[7], -7969178);
  // Gain 1.0: shift 2, word 2^(W-2).
  EXPECT_EQ(w16[12], 2);
  EXPECT_EQ(w16[13], 16384);
  EXPECT_EQ(w24[13], 1 << 22);
  EXPECT_EQ(w32[13], 1 << 30);
  expect_words_round(t, 2, w16, 16);
  expect_words_round(t, 2, w24, 24);
  expect_words_round(t, 2, w32, 32);

  // Order 3 has two sections; order <= 0 writes nothing.
  int32_t sentinel[14];
  for (int32_t& v : sentinel) v = -77;
  axo_coefs_to_fxp32(t, 0, sentinel);
  axo_coefs_to_fxp32(t, -3, sentinel);
  for (int32_t v : sentinel) EXPECT_EQ(v, -77);
  axo_coefs_to_fxp32(t, 3, sentinel);
  EXPECT_EQ(sentinel[13], 1 << 30);
}

TEST(FxpExport, SaturatesWithoutUndefinedConversions) {
  // Non-finite words saturate (NaN gives 0); with shift 0 the word of 0.5 is
  // 2^(W-1), one above the range.
  const float t[6] = {kInf, -kInf, kNaN, 0.5f, -0.5f, kInf};
  int16_t w16[8];
  int32_t w24[8], w32[8];
  axo_coefs_to_fxp16(t, 2, w16);
  axo_coefs_to_fxp24(t, 2, w24);
  axo_coefs_to_fxp32(t, 2, w32);
  const int16_t e16[8] = {0, 32767, -32768, 0, 32767, -32768, 0, 32767};
  const int32_t e24[8] = {0, 8388607, -8388608, 0, 8388607, -8388608, 0, 8388607};
  const int32_t e32[8] = {0, INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN, 0, INT32_MAX};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w16[i], e16[i]) << i;
    EXPECT_EQ(w24[i], e24[i]) << i;
    EXPECT_EQ(w32[i], e32[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// Impulse scaling

// Per-section L1 sums (output, s1, s2) of the impulse response, in double.
std::vector<double> impulse_peaks(const std::vector<float>& table, int32_t sections) {
  std::vector<double> st(2 * sections, 0.0), sums(3 * sections, 0.0);
  for (int t = 0; t < 400000; ++t) {
    double x = t == 0 ? 1.0 : 0.0;
    for (int32_t i = 0; i < sections; ++i) {
      const float* c = &table[5 * i];
      const double y = c[0] * x + st[2 * i];
      st[2 * i] = c[1] * x + c[3] * y + st[2 * i + 1];
      st[2 * i + 1] = c[2] * x + c[4] * y;
      sums[3 * i] += std::fabs(y);
      sums[3 * i + 1] += std::fabs(st[2 * i]);
      sums[3 * i + 2] += std::fabs(st[2 * i + 1]);
      x = y;
    }
  }
  std::vector<double> peaks(sections);
  for (int32_t i = 0; i < sections; ++i) peaks[i] = std::max({sums[3 * i], sums[3 * i + 1], sums[3 * i + 2]});
  return peaks;
}

std::vector<float> scratch_for(int32_t sections) { return std::vector<float>(axo_scale_scratch_floats(sections), -1.0f); }

TEST(ScaleCascade, EachSectionPeaksAtOneAndTheResponseIsKept) {
  struct Case {
    const char* name;
    std::vector<float> table;
    int32_t sections;
  };
  std::vector<Case> cases;
  {
    std::vector<float> t(16);
    ASSERT_EQ(axo_design_butterworth_hpf(60, 6, 48000, t.data()), AXO_DSP_OK);
    cases.push_back({"hpf 60 Hz order 6", t, 3});
    std::vector<float> u(16);
    ASSERT_EQ(axo_design_butterworth_lpf(1000, 5, 44100, u.data()), AXO_DSP_OK);
    cases.push_back({"lpf 1 kHz order 5", u, 3});
    const AXOPeqBand bands[4] = {{0, 100, 1, 9, 0}, {1, 300, 0.5f, -6, 0}, {8, 3000, 4, 12, 0}, {2, 8000, 0.7f, 6, 1}};
    AXOPeqBandSet set{4, bands, 48000};
    std::vector<float> p(21);
    ASSERT_EQ(axo_design_peq_bands(&set, p.data()), AXO_DSP_OK);
    cases.push_back({"peq bands", p, 4});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> t = c.table;
    std::vector<float> scratch = scratch_for(c.sections);
    ASSERT_EQ(axo_scale_cascade(t.data(), c.sections, scratch.data()), AXO_DSP_OK);
    // Measured independently, in double: every section's largest L1 sum is 1
    // (the scaling measures with the float recursion, whose rounding builds
    // up over the long tails of low, high-Q sections).
    for (double p : impulse_peaks(t, c.sections)) EXPECT_NEAR(p, 1.0, 1e-3);
    // Only numerators and the gain change.
    for (int32_t i = 0; i < c.sections; ++i) {
      EXPECT_EQ(t[5 * i + 3], c.table[5 * i + 3]);
      EXPECT_EQ(t[5 * i + 4], c.table[5 * i + 4]);
    }
    // The numerators are divided in float: each word moves by at most half an
    // ulp, so H moves by at most that relative change amplified by the
    // cancellation in each numerator, sum(|b|) / |N(w)|.
    for (int i = 0; i < 50; ++i) {
      const double w = 0.001 * std::pow(3000.0, i / 49.0);
      const auto a = cascade_response(c.table.data(), c.sections, w);
      const auto b = cascade_response(t.data(), c.sections, w);
      const std::complex<double> z1 = std::polar(1.0, -w);
      double bound = 1e-7;  // the gain word
      for (int32_t s = 0; s < c.sections; ++s) {
        const float* q = &c.table[5 * s];
        const double num = std::abs(double(q[0]) + double(q[1]) * z1 + double(q[2]) * z1 * z1);
        bound += 1.2e-7 * (std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2])) / num;
      }
      EXPECT_LE(std::abs(a - b), 2 * bound * std::abs(a)) << w;
    }
  }
}

TEST(ScaleCascade, MatchesTheBuiltInScaledHighPass) {
  // The engine's default high-pass: the 60 Hz order-6 Butterworth with its
  // sections from lowest Q up, scaled. The float measurement reproduces it
  // only to a few 1e-4: the sums depend on the order of float operations.
  struct Row {
    int32_t rate;
    float b0[3];
    float gain;
  } rows[] = {
      {32000, {0.43732506f, 0.8218547f, 0.72032565f}, 3.7756133f},
      {48000, {0.43753245f, 0.8229786f, 0.7216338f}, 3.7904854f},
      {44100, {0.43749583f, 0.822779f, 0.7214079f}, 3.7878242f},
  };
  for (const Row& r : rows) {
    float d[16], t[16];
    ASSERT_EQ(axo_design_butterworth_hpf(60, 6, r.rate, d), AXO_DSP_OK);
    for (int s = 0; s < 3; ++s) std::memcpy(t + 5 * s, d + 5 * (2 - s), 5 * sizeof(float));
    t[15] = 1.0f;
    std::vector<float> scratch = scratch_for(3);
    ASSERT_EQ(axo_scale_cascade(t, 3, scratch.data()), AXO_DSP_OK);
    for (int s = 0; s < 3; ++s) {
      EXPECT_NEAR(t[5 * s], r.b0[s], 1e-3 * r.b0[s]) << r.rate << " section " << s;
      EXPECT_EQ(t[5 * s + 1], -2.0f * t[5 * s]);
    }
    EXPECT_NEAR(t[15], r.gain, 1e-3 * r.gain) << r.rate;
  }
}

TEST(ScaleCascade, DegenerateTables) {
  // The unit section keeps its coefficients and gain.
  float unit[6] = {1, 0, 0, 0, 0, 1};
  std::vector<float> scratch = scratch_for(2);
  ASSERT_EQ(axo_scale_cascade(unit, 1, scratch.data()), AXO_DSP_OK);
  const float want[6] = {1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(unit[i], want[i]);

  // An oscillator (poles on the unit circle) and a NaN table do not decay:
  // bounded passes, refused, table unchanged.
  const float osc[6] = {1, 0, 0, 0, -1, 1};
  const float nan_t[6] = {kNaN, 0, 0, 0.5f, 0, 1};
  for (const float* src : {osc, nan_t}) {
    float t[6];
    std::memcpy(t, src, sizeof t);
    EXPECT_EQ(axo_scale_cascade(t, 1, scratch.data()), AXO_DSP_OUT_OF_RANGE);
    EXPECT_EQ(std::memcmp(t, src, sizeof t), 0);
  }

  // An all-zero section measures 0: left unscaled, no 0/0.
  float z[11] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(axo_scale_cascade(z, 2, scratch.data()), AXO_DSP_OK);
  const float zw[11] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(z[i], zw[i]) << i;

  // No sections: nothing to do.
  float g[1] = {0.5f};
  EXPECT_EQ(axo_scale_cascade(g, 0, nullptr), AXO_DSP_OK);
  EXPECT_EQ(g[0], 0.5f);
  EXPECT_EQ(axo_scale_cascade(g, -1, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_scale_cascade(nullptr, 1, scratch.data()), AXO_DSP_OUT_OF_RANGE);

  // A gain other than 1.0 is carried: the overall response stays.
  float h[6] = {2, 0, 0, 0, 0, 0.25f};
  ASSERT_EQ(axo_scale_cascade(h, 1, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[5], 0.5f);
}

// ---------------------------------------------------------------------------
// Combined design -> scale -> export

// A workspace of the advertised size, handed out one byte in: aligning it
// skips 7 bytes and the last scratch float then ends exactly at the end of
// the allocation, so any overrun is caught by the sanitizer build.
struct Workspace {
  explicit Workspace(int32_t sections)
      : bytes(axo_fxp_design_workspace_bytes(sections)), mem(new unsigned char[bytes]) {}
  void* get() { return mem.get() + 1; }
  size_t bytes;
  std::unique_ptr<unsigned char[]> mem;
};

TEST(FxpDesign, WorkspaceSize) {
  for (int32_t s : {0, 1, 5, 24}) EXPECT_EQ(axo_fxp_design_workspace_bytes(s), size_t(40 * s + 1548));
}

template <int W, typename Word, typename Fn, typename Export>
void check_hpflpf(Fn design, Export to_fxp) {
  for (int32_t kind : {0, 1}) {
    for (int32_t order : {1, 2, 3, 6, 10}) {
      SCOPED_TRACE(::testing::Message() << "W " << W << " kind " << kind << " order " << order);
      const int32_t sections = (order + 1) / 2;
      Workspace ws(sections);
      std::vector<Word> got(6 * sections + 3, Word(-77));
      ASSERT_EQ(design(250.0f, order, 32000, kind, got.data(), ws.get()), AXO_DSP_OK);
      EXPECT_EQ(got[6 * sections + 2], Word(-77));  // nothing beyond the gain words

      // The same steps by hand.
      std::vector<float> t(5 * sections + 1);
      ASSERT_EQ((kind ? axo_design_butterworth_hpf : axo_design_butterworth_lpf)(250.0f, order, 32000, t.data()),
                AXO_DSP_OK);
      std::vector<float> scratch = scratch_for(sections);
      ASSERT_EQ(axo_scale_cascade(t.data(), sections, scratch.data()), AXO_DSP_OK);
      std::vector<Word> want(6 * sections + 2);
      to_fxp(t.data(), order, want.data());
      for (int32_t s = 0; s <= sections; ++s) {
        for (int j = 0; j < (s < sections ? 6 : 2); ++j) {
          const size_t i = 6 * s + j;
          const bool forced = W == 16 && j == 2 && s < sections && !(order % 2 == 1 && s == 0);
          if (forced) {
            EXPECT_EQ(int32_t(got[i]), (kind ? -2 : 2) * int32_t(got[6 * s + 1])) << s;
            EXPECT_LE(std::abs(int32_t(got[i]) - int32_t(want[i])), 2) << s;
          } else {
            EXPECT_EQ(got[i], want[i]) << s << " " << j;
          }
        }
      }
    }
  }
}

TEST(FxpDesign, ButterworthEqualsDesignScaleExport) {
  check_hpflpf<32, int32_t>(axo_design_hpflpf_fxp32, axo_coefs_to_fxp32);
  check_hpflpf<24, int32_t>(axo_design_hpflpf_fxp24, axo_coefs_to_fxp24);
  check_hpflpf<16, int16_t>(axo_design_hpflpf_fxp16, axo_coefs_to_fxp16);
}

TEST(FxpDesign, ButterworthOrderZeroAndRefusals) {
  Workspace ws(0);
  int32_t w32[4] = {-77, -77, -77, -77};
  ASSERT_EQ(axo_design_hpflpf_fxp32(100, 0, 48000, 1, w32, ws.get()), AXO_DSP_OK);
  EXPECT_EQ(w32[0], 2);
  EXPECT_EQ(w32[1], 1 << 30);
  EXPECT_EQ(w32[2], -77);
  int32_t w24[2];
  ASSERT_EQ(axo_design_hpflpf_fxp24(100, 0, 48000, 0, w24, ws.get()), AXO_DSP_OK);
  EXPECT_EQ(w24[1], 1 << 22);
  int16_t w16[2];
  ASSERT_EQ(axo_design_hpflpf_fxp16(100, 0, 48000, 0, w16, ws.get()), AXO_DSP_OK);
  EXPECT_EQ(w16[0], 2);
  EXPECT_EQ(w16[1], 16384);

  Workspace ws2(1);
  struct Row {
    float f;
    int32_t order, rate, kind;
  } refused[] = {{100, 2, 48000, 2}, {100, 2, 48000, -1}, {24000, 2, 48000, 0}, {-100, 2, 48000, 1},
                 {100, -2, 48000, 1}, {kNaN, 2, 48000, 0}, {100, 2, 0, 1}};
  for (const Row& r : refused) {
    int32_t out[8];
    for (int32_t& v : out) v = -77;
    EXPECT_EQ(axo_design_hpflpf_fxp32(r.f, r.order, r.rate, r.kind, out, ws2.get()), AXO_DSP_OUT_OF_RANGE)
        << r.f << " " << r.order << " " << r.kind;
    for (int32_t v : out) EXPECT_EQ(v, -77);
  }
  int32_t out[8];
  EXPECT_EQ(axo_design_hpflpf_fxp32(100, 2, 48000, 0, out, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_design_hpflpf_fxp32(100, 2, 48000, 0, nullptr, ws2.get()), AXO_DSP_OUT_OF_RANGE);
}

TEST(FxpDesign, PeqBandsWithForcedRelationsAndRefusals) {
  const AXOPeqBand bands[6] = {{3, 500, 1, 2, 0},  {4, 2000, 1, -1, 0}, {5, 1000, 3, 6, 0},
                               {0, 120, 2, -6, 0}, {3, 9000, 1, 3, 1},  {7, 60, 5, 0, 0}};
  AXOPeqBandSet set{6, bands, 44100};
  std::vector<float> t(31);
  ASSERT_EQ(axo_design_peq_bands(&set, t.data()), AXO_DSP_OK);
  const std::vector<float> unscaled = t;
  std::vector<float> scratch = scratch_for(6);
  ASSERT_EQ(axo_scale_cascade(t.data(), 6, scratch.data()), AXO_DSP_OK);

  Workspace ws(6);
  std::vector<int32_t> w32(38), m32(38);
  ASSERT_EQ(axo_design_peq_fxp32(&set, w32.data(), ws.get()), AXO_DSP_OK);
  axo_coefs_to_fxp32(t.data(), 12, m32.data());
  EXPECT_EQ(w32, m32);
  std::vector<int32_t> w24(38), m24(38);
  ASSERT_EQ(axo_design_peq_fxp24(&set, w24.data(), ws.get()), AXO_DSP_OK);
  axo_coefs_to_fxp24(t.data(), 12, m24.data());
  EXPECT_EQ(w24, m24);

  // The 32-bit words rebuild the designed response.
  std::vector<float> rebuilt(31);
  for (int s = 0; s <= 6; ++s) {
    const int n = s < 6 ? 5 : 1;
    for (int j = 0; j < n; ++j) rebuilt[5 * s + j] = float(std::ldexp(double(w32[6 * s + 1 + j]), w32[6 * s] - 32));
  }
  for (double f : {30.0, 60.0, 500.0, 1000.0, 2000.0, 9000.0, 18000.0}) {
    const auto a = cascade_response(unscaled.data(), 6, omega(f, 44100));
    const auto b = cascade_response(rebuilt.data(), 6, omega(f, 44100));
    EXPECT_LE(std::abs(a - b), 1e-4 * std::abs(a) + 1e-6) << f;
  }

  std::vector<int16_t> w16(38), m16(38);
  ASSERT_EQ(axo_design_peq_fxp16(&set, w16.data(), ws.get()), AXO_DSP_OK);
  axo_coefs_to_fxp16(t.data(), 12, m16.data());
  auto b = [&](int s, int j) { return int32_t(w16[6 * s + 1 + j]); };
  EXPECT_EQ(b(0, 1), 2 * b(0, 0));   // type 3
  EXPECT_EQ(b(1, 1), -2 * b(1, 0));  // type 4
  EXPECT_EQ(b(2, 1), 0);             // type 5
  EXPECT_EQ(b(2, 2), -b(2, 0));
  EXPECT_EQ(b(4, 1), 2 * b(4, 0));  // inverted type 3 keeps the relation
  for (size_t i = 0; i < w16.size(); ++i) {
    const size_t s = i / 6, j = i % 6;
    const bool forced = (s == 0 || s == 1 || s == 4) ? j == 2 : (s == 2 && (j == 2 || j == 3));
    if (forced) {
      EXPECT_LE(std::abs(int32_t(w16[i]) - int32_t(m16[i])), 2) << i;
    } else {
      EXPECT_EQ(w16[i], m16[i]) << i;
    }
  }

  // No bands: the gain words of 1.0. A refused band: nothing written.
  AXOPeqBandSet none{0, nullptr, 48000};
  int16_t g16[3] = {-77, -77, -77};
  Workspace ws0(0);
  ASSERT_EQ(axo_design_peq_fxp16(&none, g16, ws0.get()), AXO_DSP_OK);
  EXPECT_EQ(g16[0], 2);
  EXPECT_EQ(g16[1], 16384);
  EXPECT_EQ(g16[2], -77);
  const AXOPeqBand bad[2] = {{0, 100, 1, 3, 0}, {0, 22050, 1, 3, 0}};
  AXOPeqBandSet bad_set{2, bad, 44100};
  Workspace ws2(2);
  std::vector<int32_t> untouched(14, -77);
  EXPECT_EQ(axo_design_peq_fxp32(&bad_set, untouched.data(), ws2.get()), AXO_DSP_OUT_OF_RANGE);
  for (int32_t v : untouched) EXPECT_EQ(v, -77);
  EXPECT_EQ(axo_design_peq_fxp32(nullptr, untouched.data(), ws2.get()), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
