#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::lcg_noise;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(Copy, OverlappingRangesMoveWithoutSmearing) {
  float up[10], down[10];
  for (int i = 0; i < 10; ++i) up[i] = down[i] = static_cast<float>(i);
  axo_copy(up, up + 1, 9);  // destination one above the source
  for (int i = 1; i < 10; ++i) EXPECT_EQ(up[i], static_cast<float>(i - 1)) << i;
  EXPECT_EQ(up[0], 0.0f);
  axo_copy(down + 1, down, 9);  // destination one below
  for (int i = 0; i < 9; ++i) EXPECT_EQ(down[i], static_cast<float>(i + 1)) << i;
  EXPECT_EQ(down[9], 9.0f);

  float keep[3] = {1, 2, 3};
  axo_copy(keep, keep + 1, 0);
  axo_copy(keep, keep + 1, -5);
  axo_copy(nullptr, keep, 3);
  EXPECT_EQ(keep[0], 1.0f);
  EXPECT_EQ(keep[1], 2.0f);
  EXPECT_EQ(keep[2], 3.0f);
}

// After every push the line holds the last `length` samples of everything
// pushed so far (zeros before the first), whatever the block sizes: blocks
// shorter, equal to and longer than the line.
TEST(DelayLinePush, KeepsTheNewestSamplesAcrossBlockSizes) {
  for (int32_t length : {1, 5, 24, 240}) {
    SCOPED_TRACE(length);
    std::vector<float> line(static_cast<size_t>(length), 0.0f);
    std::vector<float> history(static_cast<size_t>(length), 0.0f);
    uint32_t seed = 40u;
    for (int32_t n : {1, 3, length - 1, length, length + 7, 2, 3 * length, 1}) {
      if (n <= 0) continue;
      const std::vector<float> x = lcg_noise(static_cast<size_t>(n), seed++);
      axo_delay_line_push(line.data(), length, x.data(), n);
      history.insert(history.end(), x.begin(), x.end());
      const std::vector<float> want(history.end() - length, history.end());
      ASSERT_EQ(line, want) << n;
    }
  }
  // Nothing moves for empty blocks, empty lines or null pointers.
  std::vector<float> line = {1, 2, 3};
  const std::vector<float> kept = line;
  const float x[2] = {8, 9};
  axo_delay_line_push(line.data(), 3, x, 0);
  axo_delay_line_push(line.data(), 3, x, -2);
  axo_delay_line_push(line.data(), 0, x, 2);
  axo_delay_line_push(line.data(), -1, x, 2);
  axo_delay_line_push(line.data(), 3, nullptr, 2);
  axo_delay_line_push(nullptr, 3, x, 2);
  EXPECT_EQ(line, kept);
}

TEST(Gain, MultipliesAndAppliesNaN) {
  float x[5] = {1, -2, 0.5f, 0, 3};
  axo_apply_gain(x, 5, 0.5f);
  const float want[5] = {0.5f, -1, 0.25f, 0, 1.5f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], want[i]);
  axo_apply_gain(x, 0, 100.0f);
  EXPECT_EQ(x[0], 0.5f);
  // The module rule skips exactly 1.0 only: NaN is applied.
  axo_apply_gain_unless_unity(x, 5, kNaN);
  for (float v : x) EXPECT_TRUE(std::isnan(v));
}

TEST(HardClip, ClampsAtUnitAndKeepsNaN) {
  struct Row {
    float in, out;
  } rows[] = {{0.999f, 0.999f}, {1.0001f, 1.0f}, {1.0f, 1.0f},   {-1.0f, -1.0f}, {-0.5f, -0.5f},
              {-7.0f, -1.0f},   {kInf, 1.0f},    {-kInf, -1.0f}, {0.0f, 0.0f}};
  for (const Row& r : rows) {
    float v = r.in;
    axo_hard_clip(&v, 1);
    EXPECT_EQ(v, r.out) << r.in;
  }
  float n = kNaN;
  axo_hard_clip(&n, 1);
  EXPECT_TRUE(std::isnan(n));
}

TEST(SoftClip, TableVectorsSymmetryAndExtremes) {
  struct Row {
    float in, out;
  } rows[] = {
      {0.5f, 0.450224094f},      // exactly on table entry 16
      {2.0f, 0.999950886f},      // entry 64
      {10.0f, 2.48761892f},      // beyond the table: 10 (1 - t[128])
      {1.0f, 0.788415164f},      // entry 32
      {0.515625f, 0.46294737f},  // halfway between entries 16 and 17
      {0.0f, 0.0f},
  };
  for (const Row& r : rows) {
    float v = r.in, w = -r.in;
    axo_soft_clip(&v, 1, 1.0f);
    axo_soft_clip(&w, 1, 1.0f);
    EXPECT_NEAR(v, r.out, 1e-6) << r.in;
    EXPECT_EQ(w, -v) << r.in;  // odd symmetry is exact
  }
  // At |v| = i/32 the interpolation weight is 0, so the output is exactly
  // v (1 - t[i]): this reads back every entry of the 129-entry table.
  const float table[129] = {
      0.0577280298f, 0.0578960069f, 0.0583997257f, 0.0592385195f, 0.0604113005f, 0.0619165301f,
      0.0637522414f, 0.0659160465f, 0.0684051141f, 0.0712162033f, 0.0743456483f, 0.0777893737f,
      0.0815429091f, 0.0856013745f, 0.0899595097f, 0.0946116596f, 0.0995518118f, 0.104773588f,
      0.110270262f, 0.116034754f, 0.122059658f, 0.128337264f, 0.134859547f, 0.141618192f,
      0.148604617f, 0.155809954f, 0.163225085f, 0.17084071f, 0.17864725f, 0.186634958f,
      0.194793895f, 0.203113943f, 0.211584836f, 0.220196202f, 0.228937522f, 0.237798184f,
      0.246767506f, 0.255834758f, 0.264989138f, 0.274219841f, 0.283516049f, 0.292866975f,
      0.302261859f, 0.311690003f, 0.321140796f, 0.330603689f, 0.340068251f, 0.3495242f,
      0.358961433f, 0.368369997f, 0.377740055f, 0.387062132f, 0.39632687f, 0.405525178f,
      0.414648235f, 0.423687547f, 0.43263483f, 0.441482216f, 0.450222075f, 0.458847195f,
      0.467350692f, 0.475726068f, 0.483967245f, 0.492068499f, 0.500024557f, 0.507830501f,
      0.515482008f, 0.522975087f, 0.53030616f, 0.537472188f, 0.544470668f, 0.551299453f,
      0.557956874f, 0.56444186f, 0.570753694f, 0.576892197f, 0.582857728f, 0.588651001f,
      0.594273329f, 0.599726439f, 0.605012536f, 0.610134244f, 0.615094662f, 0.619897306f,
      0.624546111f, 0.629045367f, 0.633399844f, 0.637614608f, 0.641695023f, 0.645646751f,
      0.649475873f, 0.653188586f, 0.656791389f, 0.660290837f, 0.663693786f, 0.667007148f,
      0.67023778f, 0.673392773f, 0.676478982f, 0.679503322f, 0.682472467f, 0.685392916f,
      0.688270986f, 0.691112638f, 0.693923295f, 0.696708202f, 0.699471772f, 0.702217996f,
      0.704950094f, 0.707670569f, 0.710380971f, 0.713081896f, 0.715772867f, 0.718452334f,
      0.721117377f, 0.723763764f, 0.726385653f, 0.728975713f, 0.731524765f, 0.734021842f,
      0.73645401f, 0.738806069f, 0.741060555f, 0.743197739f, 0.745195031f, 0.747027397f,
      0.748666704f, 0.750081718f, 0.751238108f,
  };
  for (int i = 0; i < 129; ++i) {
    float v = static_cast<float>(i) / 32.0f + (i == 0 ? 1e-30f : 0.0f);
    const float in = v;
    axo_soft_clip(&v, 1, 1.0f);
    EXPECT_EQ(v, in * (1.0f - table[i])) << "entry " << i;
  }

  // Drive scales the input before the table.
  float a = 0.25f, b = 0.5f;
  axo_soft_clip(&a, 1, 2.0f);
  axo_soft_clip(&b, 1, 1.0f);
  EXPECT_EQ(a, b);
  // Small signals: scaled by 1 - t[0].
  float small = 1e-5f;
  axo_soft_clip(&small, 1, 1.0f);
  EXPECT_NEAR(small / 1e-5f, 1.0 - 0.0577280298, 1e-6);
  // Continuous where the table ends.
  float below = 3.9999998f, at = 4.0f;
  axo_soft_clip(&below, 1, 1.0f);
  axo_soft_clip(&at, 1, 1.0f);
  EXPECT_NEAR(below, at, 1e-5);
  // Huge, infinite and NaN inputs: no index is formed for them.
  float x[5] = {1e30f, -3e9f, kInf, -kInf, kNaN};
  axo_soft_clip(x, 5, 1.0f);
  EXPECT_FLOAT_EQ(x[0], 1e30f * (1.0f - 0.751238108f));
  EXPECT_FLOAT_EQ(x[1], -3e9f * (1.0f - 0.751238108f));
  EXPECT_EQ(x[2], kInf);
  EXPECT_EQ(x[3], -kInf);
  EXPECT_TRUE(std::isnan(x[4]));
  float nan_drive = 0.5f;
  axo_soft_clip(&nan_drive, 1, kNaN);
  EXPECT_TRUE(std::isnan(nan_drive));
}

// The four recursive kernels behind one signature.
struct Form {
  const char* name;
  void (*run)(float*, int32_t, const float*, float*);
  bool biquad;
  bool df1;
};
const Form kForms[] = {
    {"biquad", axo_biquad, true, false},
    {"first_order", axo_first_order, false, false},
    {"biquad_df1", axo_biquad_df1, true, true},
    {"first_order_df1", axo_first_order_df1, false, true},
};
const float kBiquad[5] = {0.2f, -0.1f, 0.05f, 1.6f, -0.8f};  // resonant, stable
const float kFirst[3] = {0.3f, 0.2f, 0.7f};

// y[n] = sum b x - the direct-form difference equation in double, zero start.
std::vector<double> difference_equation(const Form& f, const std::vector<float>& x) {
  double b0, b1, b2 = 0, a1, a2 = 0;
  if (f.biquad) {
    b0 = kBiquad[0], b1 = kBiquad[1], b2 = kBiquad[2], a1 = kBiquad[3], a2 = kBiquad[4];
  } else {
    b0 = kFirst[0], b1 = kFirst[1], a1 = kFirst[2];
  }
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    auto X = [&](size_t k) { return n >= k ? double(x[n - k]) : 0.0; };
    auto Y = [&](size_t k) { return n >= k ? y[n - k] : 0.0; };
    y[n] = b0 * X(0) + b1 * X(1) + b2 * X(2) + a1 * Y(1) + a2 * Y(2);
  }
  return y;
}

TEST(RecursiveKernels, MatchDifferenceEquationAndAreSplitInvariant) {
  const std::vector<float> in = lcg_noise(256, 12345u);
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    const float* sec = f.biquad ? kBiquad : kFirst;
    const std::vector<double> ref = difference_equation(f, in);

    std::vector<float> whole = in;
    float st_whole[4] = {0, 0, 0, 0};
    f.run(whole.data(), 256, sec, st_whole);
    for (size_t i = 0; i < 256; ++i) ASSERT_NEAR(whole[i], ref[i], 2e-5) << i;

    std::vector<float> parts = in;
    float st_parts[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) f.run(parts.data() + 64 * k, 64, sec, st_parts);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(whole[i], parts[i]) << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(st_whole[k], st_parts[k]);

    // n <= 0 and null pointers leave samples and states alone.
    float probe = 0.75f;
    float st[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    f.run(&probe, 0, sec, st);
    f.run(&probe, -3, sec, st);
    f.run(&probe, 1, nullptr, st);
    f.run(&probe, 1, sec, nullptr);
    EXPECT_EQ(probe, 0.75f);
    EXPECT_EQ(st[0], 0.5f);
    EXPECT_EQ(st[1], 0.25f);
  }
}

TEST(RecursiveKernels, SineSteadyStateMatchesTransferFunction) {
  for (double freq : {100.0, 3000.0, 9000.0}) {
    float st[2] = {0, 0};
    const auto g = axo_test::measure_gain([&](float* x, int32_t n) { axo_biquad(x, n, kBiquad, st); }, freq, 48000);
    const auto h = axo_test::biquad_response(kBiquad, axo_test::omega(freq, 48000));
    EXPECT_NEAR(std::abs(g - h), 0.0, 1e-4 * std::abs(h) + 1e-6) << freq;
    float s1[1] = {0};
    const auto g1 =
        axo_test::measure_gain([&](float* x, int32_t n) { axo_first_order(x, n, kFirst, s1); }, freq, 48000);
    const auto h1 = axo_test::first_order_response(kFirst, axo_test::omega(freq, 48000));
    EXPECT_NEAR(std::abs(g1 - h1), 0.0, 1e-4 * std::abs(h1)) << freq;
  }
}

TEST(StateFlush, TinyStatesReadZeroAtBlockEndOnly) {
  const float ident_section[5] = {1, 0, 0, 0, 0};
  // Transposed forms: s1 = b1 x, s2 = b2 x, s = b1 x after a one-sample block.
  const float pass_s1[5] = {0, 1, 0, 0, 0}, pass_s2[5] = {0, 0, 1, 0, 0}, pass_s[3] = {0, 1, 0};
  struct Row {
    float x, kept;
  } rows[] = {{9e-16f, 0.0f}, {-9e-16f, 0.0f}, {2e-15f, 2e-15f}, {-2e-15f, -2e-15f}, {1e-15f, 1e-15f}};
  for (const Row& r : rows) {
    float x = r.x, st[2] = {0, 0};
    axo_biquad(&x, 1, pass_s1, st);
    EXPECT_EQ(st[0], r.kept) << r.x;
    x = r.x;
    st[0] = st[1] = 0;
    axo_biquad(&x, 1, pass_s2, st);
    EXPECT_EQ(st[1], r.kept) << r.x;
    x = r.x;
    float s = 0;
    axo_first_order(&x, 1, pass_s, &s);
    EXPECT_EQ(s, r.kept) << r.x;
  }
  // Within a block a tiny state is still used: the delayed sample comes out.
  float two[2] = {9e-16f, 0.0f}, s = 0;
  axo_first_order(two, 2, pass_s, &s);
  EXPECT_EQ(two[1], 9e-16f);
  EXPECT_EQ(s, 0.0f);

  // The cascade flushes the states of every section, whichever section of a
  // two- or three-section cascade holds the tiny values.
  const float delay_both[5] = {0, 1, 1, 0, 0};
  for (int32_t sections : {2, 3}) {
    for (int32_t tiny = 0; tiny < sections; ++tiny) {
      for (const Row& r : rows) {
        std::vector<float> table;
        for (int32_t k = 0; k < sections; ++k) {
          const float* sec = k == tiny ? delay_both : ident_section;
          table.insert(table.end(), sec, sec + 5);
        }
        table.push_back(1.0f);
        float x = r.x, st6[6] = {0, 0, 0, 0, 0, 0};
        axo_iir_cascade(&x, 1, table.data(), st6, sections);
        for (int32_t k = 0; k < 2 * sections; ++k) {
          const float want = (k / 2 == tiny) ? r.kept : 0.0f;
          EXPECT_EQ(st6[k], want) << sections << " sections, tiny in " << tiny << ", state " << k << ", x " << r.x;
        }
      }
    }
  }

  // Direct form I flushes y1 only.
  const float ident[5] = {1, 0, 0, 0, 0}, ident1[3] = {1, 0, 0};
  float d[2] = {9e-16f, 9e-16f}, st4[4] = {0, 0, 0, 0};
  axo_biquad_df1(d, 2, ident, st4);
  EXPECT_EQ(st4[0], 9e-16f);  // x1
  EXPECT_EQ(st4[1], 9e-16f);  // x2
  EXPECT_EQ(st4[2], 0.0f);    // y1 flushed
  EXPECT_EQ(st4[3], 9e-16f);  // y2 kept
  float d1 = 9e-16f, st2[2] = {0, 0};
  axo_first_order_df1(&d1, 1, ident1, st2);
  EXPECT_EQ(st2[0], 9e-16f);
  EXPECT_EQ(st2[1], 0.0f);
}

// A NaN or an infinity that reaches a state is cleared at block end in every
// recursive kernel (the direct form I input history included), so the next
// block is finite again.
TEST(StateFlush, NonFiniteStatesReadZeroAtBlockEnd) {
  const float bq[5] = {0.3f, 0.2f, 0.1f, 0.5f, -0.2f}, fo[3] = {0.4f, 0.3f, 0.5f};
  const float table[11] = {0.3f, 0.2f, 0.1f, 0.5f, -0.2f, 0.6f, -0.1f, 0.2f, 0.3f, -0.1f, 0.9f};
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    float st[4] = {0, 0, 0, 0};
    std::vector<float> x = lcg_noise(8, 1);
    x[6] = x[7] = bad;
    auto zero = [&](int k) {
      for (int i = 0; i < k; ++i) EXPECT_EQ(st[i], 0.0f) << i;
    };
    axo_biquad(x.data(), 8, bq, st);
    zero(2);
    axo_first_order(x.data(), 8, fo, st);
    zero(1);
    x[6] = x[7] = bad;
    axo_biquad_df1(x.data(), 8, bq, st);
    zero(4);
    x[6] = x[7] = bad;
    axo_first_order_df1(x.data(), 8, fo, st);
    zero(2);
    x[6] = x[7] = bad;
    axo_iir_cascade(x.data(), 8, table, st, 2);
    zero(4);
    std::vector<float> next = lcg_noise(8, 2);
    axo_iir_cascade(next.data(), 8, table, st, 2);
    for (float v : next) EXPECT_TRUE(std::isfinite(v));
  }
  float v[3] = {std::numeric_limits<float>::quiet_NaN(), 1e-16f, -2.0f};
  axo_flush_states(v, 3);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], -2.0f);
  float w[3] = {-std::numeric_limits<float>::infinity(), 1e-16f, 5e-39f};
  axo_clear_non_finite(w, 3);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[1], 1e-16f);  // small inputs stay
  EXPECT_EQ(w[2], 5e-39f);
}

TEST(IirCascadeKernel, RunsSectionsThenTheGainWord) {
  const std::vector<float> in = lcg_noise(200, 7);
  const float sections[25] = {0.2f, -0.1f, 0.05f, 1.6f, -0.8f, 0.5f, 0.4f, 0.1f,  0.3f,  -0.2f, 1.1f, 0.3f, 0.05f,
                              -0.4f, 0.1f, 0.7f, -1.2f, 0.6f, 1.5f, -0.6f, 0.9f, 0.1f, -0.2f, -0.3f, 0.2f};
  for (int32_t count = 1; count <= 5; ++count) {
    SCOPED_TRACE(count);
    std::vector<float> table(sections, sections + 5 * count);
    table.push_back(0.75f);  // gain word
    std::vector<float> got = in, want = in;
    std::vector<float> states(2 * count, 0.0f), ref_states(2 * count, 0.0f);
    for (int block = 0; block < 2; ++block) {  // states carry over
      axo_iir_cascade(got.data() + 100 * block, 100, table.data(), states.data(), count);
      for (int32_t k = 0; k < count; ++k) axo_biquad(want.data() + 100 * block, 100, &table[5 * k], &ref_states[2 * k]);
      axo_apply_gain(want.data() + 100 * block, 100, 0.75f);
    }
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(states, ref_states);
  }
  float states[4] = {0, 0, 0, 0};

  // No sections: only the gain word.
  std::vector<float> g = in;
  const float only_gain[1] = {0.25f};
  axo_iir_cascade(g.data(), 200, only_gain, nullptr, 0);
  for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], in[i] * 0.25f);
  // No table: nothing happens.
  std::vector<float> h = in;
  axo_iir_cascade(h.data(), 200, nullptr, states, 2);
  EXPECT_EQ(h, in);
}

// The two-lane kernels give each channel exactly what the one-channel
// kernels give it: outputs and states bit for bit, blocks of any length,
// each channel with its own coefficients, states carried across blocks.
TEST(StereoKernels, BitIdenticalToOneChannelRuns) {
  // Stable sections (poles inside the unit circle), different per channel.
  auto section = [](int k, float shift) {
    const float r = 0.95f - 0.03f * static_cast<float>(k) - shift;
    const float c = 1.7f - 0.2f * static_cast<float>(k) + shift;
    return std::vector<float>{0.4f + shift, -0.3f * c, 0.2f, c * r, -r * r};
  };
  for (int32_t count : {0, 1, 2, 3, 5, 6, 7, 12, 13}) {
    SCOPED_TRACE(count);
    std::vector<float> tl, tr;
    for (int k = 0; k < count; ++k) {
      const std::vector<float> a = section(k, 0.0f), b = section(k, 0.01f);
      tl.insert(tl.end(), a.begin(), a.end());
      tr.insert(tr.end(), b.begin(), b.end());
    }
    tl.push_back(0.8f);
    tr.push_back(1.25f);
    const size_t ns = 2 * static_cast<size_t>(count) + 2;
    std::vector<float> sl(ns, 0.0f), sr(ns, 0.0f), ml(ns, 0.0f), mr(ns, 0.0f);
    std::vector<float> plain_l(ns, 0.0f), plain_r(ns, 0.0f);
    std::vector<float> bl(2, 0.0f), br(2, 0.0f), bml(2, 0.0f), bmr(2, 0.0f);
    uint32_t seed = 1;
    for (int32_t n : {256, 1, 7, 255, 64, 3}) {
      SCOPED_TRACE(n);
      const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++), r0 = lcg_noise(static_cast<size_t>(n), seed++);
      std::vector<float> l = l0, r = r0, wl = l0, wr = r0;
      axo_iir_cascade_stereo(l.data(), r.data(), n, tl.data(), sl.data(), tr.data(), sr.data(), count);
      axo_iir_cascade(wl.data(), n, tl.data(), ml.data(), count);
      axo_iir_cascade(wr.data(), n, tr.data(), mr.data(), count);
      // The plain road: one section after the other over the whole block.
      std::vector<float> pl = l0, pr = r0;
      for (int32_t k = 0; k < count; ++k) {
        axo_biquad(pl.data(), n, &tl[5 * static_cast<size_t>(k)], &plain_l[2 * static_cast<size_t>(k)]);
        axo_biquad(pr.data(), n, &tr[5 * static_cast<size_t>(k)], &plain_r[2 * static_cast<size_t>(k)]);
      }
      axo_apply_gain(pl.data(), n, tl.back());
      axo_apply_gain(pr.data(), n, tr.back());
      ASSERT_TRUE(axo_test::same_bits(wl, pl));
      ASSERT_TRUE(axo_test::same_bits(wr, pr));
      ASSERT_TRUE(axo_test::same_bits(ml, plain_l));
      ASSERT_TRUE(axo_test::same_bits(mr, plain_r));
      ASSERT_TRUE(axo_test::same_bits(l, wl));
      ASSERT_TRUE(axo_test::same_bits(r, wr));
      ASSERT_TRUE(axo_test::same_bits(sl, ml));
      ASSERT_TRUE(axo_test::same_bits(sr, mr));
      if (count == 0) continue;
      // One section with its own states.
      std::vector<float> bl_x = l0, br_x = r0, wbl = l0, wbr = r0;
      axo_biquad_stereo(bl_x.data(), br_x.data(), n, tl.data(), tr.data(), bl.data(), br.data());
      axo_biquad(wbl.data(), n, tl.data(), bml.data());
      axo_biquad(wbr.data(), n, tr.data(), bmr.data());
      ASSERT_TRUE(axo_test::same_bits(bl_x, wbl));
      ASSERT_TRUE(axo_test::same_bits(br_x, wbr));
      ASSERT_TRUE(axo_test::same_bits(bl, bml));
      ASSERT_TRUE(axo_test::same_bits(br, bmr));
    }
  }
  // Direct form I, biquad and first order, own coefficients per channel.
  const float dl[5] = {0.3f, 0.2f, 0.1f, 1.2f, -0.5f}, dr[5] = {0.25f, -0.1f, 0.2f, 0.9f, -0.3f};
  const float fl[3] = {0.6f, -0.4f, 0.7f}, fr[3] = {0.5f, 0.3f, -0.2f};
  std::vector<float> ql(4, 0.0f), qr(4, 0.0f), mql(4, 0.0f), mqr(4, 0.0f);
  std::vector<float> fsl(2, 0.0f), fsr(2, 0.0f), mfl(2, 0.0f), mfr(2, 0.0f);
  uint32_t seed = 90;
  for (int32_t n : {256, 1, 7, 255, 64}) {
    SCOPED_TRACE(n);
    const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++), r0 = lcg_noise(static_cast<size_t>(n), seed++);
    std::vector<float> l = l0, r = r0, wl = l0, wr = r0;
    axo_biquad_df1_stereo(l.data(), r.data(), n, dl, dr, ql.data(), qr.data());
    axo_biquad_df1(wl.data(), n, dl, mql.data());
    axo_biquad_df1(wr.data(), n, dr, mqr.data());
    axo_first_order_df1_stereo(l.data(), r.data(), n, fl, fr, fsl.data(), fsr.data());
    axo_first_order_df1(wl.data(), n, fl, mfl.data());
    axo_first_order_df1(wr.data(), n, fr, mfr.data());
    ASSERT_TRUE(axo_test::same_bits(l, wl));
    ASSERT_TRUE(axo_test::same_bits(r, wr));
    ASSERT_TRUE(axo_test::same_bits(ql, mql));
    ASSERT_TRUE(axo_test::same_bits(qr, mqr));
    ASSERT_TRUE(axo_test::same_bits(fsl, mfl));
    ASSERT_TRUE(axo_test::same_bits(fsr, mfr));
  }
}

TEST(Fir, MatchesConvolutionAcrossBlocks) {
  struct Case {
    int32_t taps;
    std::vector<int32_t> blocks;
  } cases[] = {
      {2, {1, 1, 1, 1, 5, 1}},           // T = 2, n = 1: one history sample
      {257, {100, 37, 1, 300, 256, 3}},  // n below T - 1, then above T
      {5, {256, 3, 4, 1}},
      {1, {10, 3}},                      // no history at all
      // Groups of 16 and 4 outputs and the single ones after them, on both
      // sides of the history seam.
      {24, {16, 17, 15, 33, 64, 4, 3, 1}},
      {513, {512, 511, 513, 7}},  // history and head just fill the joined buffer
      {600, {256, 700, 17}},      // beyond it: the first outputs take the plain path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taps);
    const std::vector<float> h_taps = lcg_noise(static_cast<size_t>(c.taps), 99u + c.taps);
    std::vector<float> h = h_taps;
    h.push_back(0.5f);  // gain word
    size_t total = 0;
    for (int32_t b : c.blocks) total += static_cast<size_t>(b);
    const std::vector<float> x = lcg_noise(total, 3u);
    // Initial history: inputs "before time 0".
    const std::vector<float> pre = lcg_noise(static_cast<size_t>(c.taps - 1), 555u);
    std::vector<float> history = pre;
    if (history.empty()) history.push_back(0.0f);
    auto input = [&](int64_t t) -> double {
      return t >= 0 ? double(x[static_cast<size_t>(t)]) : double(pre[static_cast<size_t>(int64_t(pre.size()) + t)]);
    };
    size_t start = 0;
    for (int32_t n : c.blocks) {
      std::vector<float> y(static_cast<size_t>(n), -99.0f);
      axo_fir(x.data() + start, n, h.data(), c.taps, y.data(), history.data());
      for (int32_t i = 0; i < n; ++i) {
        const int64_t t = int64_t(start) + i;
        double acc = 0;
        float acc_f = 0.0f;  // the defined float order: m ascending, then the gain
        for (int32_t m = 0; m < c.taps; ++m) {
          acc += double(h[m]) * input(t - m);
          acc_f += h[m] * float(input(t - m));
        }
        ASSERT_NEAR(y[i], 0.5 * acc, 2e-5) << "t=" << t;
        ASSERT_EQ(y[i], acc_f * 0.5f) << "t=" << t;
      }
      start += static_cast<size_t>(n);
      // History: the last T - 1 inputs in time order.
      for (int32_t k = 0; k < c.taps - 1; ++k) {
        ASSERT_EQ(double(history[k]), input(int64_t(start) - (c.taps - 1) + k)) << k;
      }
    }
  }
}

TEST(StereoSumDiff, InPlace) {
  float l[3] = {1, 0.5f, -2}, r[3] = {0.25f, 0.5f, 1};
  AXOStereoBuffers b{l, r};
  axo_stereo_sum_diff(&b, 3);
  const float wl[3] = {1.25f, 1.0f, -1.0f}, wr[3] = {0.75f, 0.0f, -3.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l[i], wl[i]);
    EXPECT_EQ(r[i], wr[i]);
  }
  axo_stereo_sum_diff(nullptr, 3);
  axo_stereo_sum_diff(&b, 0);
  EXPECT_EQ(l[0], 1.25f);
}

TEST(StereoFixedFilters, AllPassOnBothChannelsInAndOutOfPlace) {
  // The six sections {b0, b1, a1}, left then right, word for word.
  const float want_sections[6][3] = {{-0.971839905f, 1.0f, 0.97183609f},  {-0.785430908f, 1.0f, 0.785429001f},
                                     {0.54309845f, 1.0f, -0.543100357f},  {-0.99288559f, 1.0f, 0.992883682f},
                                     {-0.917785645f, 1.0f, 0.91778183f},  {-0.469726562f, 1.0f, 0.469724655f}};
  for (int k = 0; k < 6; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(axo_fixed_allpass_sections[k][c], want_sections[k][c]) << k << " " << c;
  }
  const int rate = 48000;
  for (double freq : {300.0, 1000.0, 5000.0, 15000.0}) {
    const double w = axo_test::omega(freq, rate);
    std::complex<double> hl = 1.0, hr = 1.0;
    for (int k = 0; k < 3; ++k) hl *= axo_test::first_order_response(axo_fixed_allpass_sections[k], w);
    for (int k = 3; k < 6; ++k) hr *= axo_test::first_order_response(axo_fixed_allpass_sections[k], w);
    // The sections are all-passes up to the rounding of their coefficients.
    EXPECT_NEAR(std::abs(hl), 1.0, 1e-4) << freq;
    EXPECT_NEAR(std::abs(hr), 1.0, 1e-4) << freq;
    EXPECT_GT(std::abs(std::arg(hl / hr)), 1e-3) << freq;  // different phase

    // The kernel runs exactly those sections: left through states 0-2, right 3-5.
    float state[6] = {0, 0, 0, 0, 0, 0};
    std::vector<float> r_buf(256);
    const auto gl = axo_test::measure_gain(
        [&](float* x, int32_t n) {
          AXOStereoBuffers b{x, r_buf.data()};
          axo_stereo_fixed_filters(&b, &b, state, n);
        },
        freq, rate);
    EXPECT_NEAR(std::abs(gl - hl), 0.0, 1e-4) << freq;
    float state_r[6] = {0, 0, 0, 0, 0, 0};
    std::vector<float> l_buf(256);
    const auto gr = axo_test::measure_gain(
        [&](float* x, int32_t n) {
          AXOStereoBuffers b{l_buf.data(), x};
          axo_stereo_fixed_filters(&b, &b, state_r, n);
        },
        freq, rate);
    EXPECT_NEAR(std::abs(gr - hr), 0.0, 1e-4) << freq;
  }

  // Out of place equals in place and leaves the input alone.
  const std::vector<float> l0 = lcg_noise(256, 1), r0 = lcg_noise(256, 2);
  std::vector<float> li = l0, ri = r0, lo(256), ro(256), lin = l0, rin = r0;
  float s_in[6] = {0}, s_out[6] = {0};
  AXOStereoBuffers same{li.data(), ri.data()};
  axo_stereo_fixed_filters(&same, &same, s_in, 256);
  AXOStereoBuffers src{lin.data(), rin.data()}, dst{lo.data(), ro.data()};
  axo_stereo_fixed_filters(&src, &dst, s_out, 256);
  EXPECT_EQ(li, lo);
  EXPECT_EQ(ri, ro);
  EXPECT_EQ(lin, l0);
  EXPECT_EQ(rin, r0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s_in[k], s_out[k]);
}

}  // namespace

// Two sections in one sample loop give what two one-section passes give,
// outputs and all four state pairs, across blocks of any length.
TEST(StereoKernels, SectionPairMatchesTwoPasses) {
  const float f_l[5] = {0.4f, -0.5f, 0.2f, 1.5f, -0.7f}, f_r[5] = {0.3f, 0.1f, -0.2f, 1.2f, -0.5f};
  const float g_l[5] = {0.9f, 0.2f, 0.1f, -0.3f, -0.2f}, g_r[5] = {1.1f, -0.4f, 0.3f, 0.6f, -0.4f};
  float fl[2] = {}, fr[2] = {}, gl[2] = {}, gr[2] = {};
  float wfl[2] = {}, wfr[2] = {}, wgl[2] = {}, wgr[2] = {};
  uint32_t seed = 40;
  for (int32_t n : {256, 1, 9, 255, 64}) {
    SCOPED_TRACE(n);
    const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++), r0 = lcg_noise(static_cast<size_t>(n), seed++);
    std::vector<float> l = l0, r = r0, wl = l0, wr = r0;
    axo_biquad_pair_stereo(l.data(), r.data(), n, f_l, f_r, fl, fr, g_l, g_r, gl, gr);
    axo_biquad(wl.data(), n, f_l, wfl);
    axo_biquad(wl.data(), n, g_l, wgl);
    axo_biquad(wr.data(), n, f_r, wfr);
    axo_biquad(wr.data(), n, g_r, wgr);
    ASSERT_TRUE(axo_test::same_bits(l, wl));
    ASSERT_TRUE(axo_test::same_bits(r, wr));
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(fl[k], wfl[k]);
      ASSERT_EQ(fr[k], wfr[k]);
      ASSERT_EQ(gl[k], wgl[k]);
      ASSERT_EQ(gr[k], wgr[k]);
    }
  }
}

// The stereo add-back block equals the two one-channel blocks, biquad and
// first order, with each side's own section, level and state.
TEST(StereoKernels, AddBackBlockPairMatchesTwoCalls) {
  const float sec_l[5] = {0.5f, -0.3f, 0.1f, 1.4f, -0.6f}, sec_r[5] = {0.7f, 0.2f, -0.1f, 0.8f, -0.3f};
  for (int32_t biquad : {1, 0}) {
    SCOPED_TRACE(biquad);
    AXOAddBackFilter fl, fr, wl, wr;
    axo_addback_filter_setup(&fl, 0.0f, 0.3f);
    axo_addback_filter_setup(&fr, 0.0f, 0.6f);
    fl.section = sec_l;
    fr.section = sec_r;
    wl = fl;
    wr = fr;
    uint32_t seed = 70;
    for (int32_t n : {256, 5, 255}) {
      const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++),
                               r0 = lcg_noise(static_cast<size_t>(n), seed++);
      std::vector<float> l = l0, r = r0, el = l0, er = r0;
      axo_addback_filter_block_stereo(&fl, &fr, l.data(), r.data(), n, biquad, 4.0f);
      axo_addback_filter_block(&wl, el.data(), n, biquad, 4.0f);
      axo_addback_filter_block(&wr, er.data(), n, biquad, 4.0f);
      ASSERT_TRUE(axo_test::same_bits(l, el));
      ASSERT_TRUE(axo_test::same_bits(r, er));
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(fl.state[k], wl.state[k]);
        ASSERT_EQ(fr.state[k], wr.state[k]);
      }
    }
  }
}
