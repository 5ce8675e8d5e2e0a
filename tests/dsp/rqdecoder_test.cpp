#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/rqdecoder.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

// ---------------------------------------------------------------------------
// Fixtures

using axo_test::TestAlloc;

// Blocks filled with a NaN pattern.
constexpr uint64_t kNaNPattern = 0xFFF0DEADFFF0BEEFull;

enum Rate { k32, k48, k44 };
const Rate kRates[] = {k32, k48, k44};

const AXORqDecoderTables& tables(Rate r) {
  return r == k32 ? axo_rqdecoder_tables_32k : r == k48 ? axo_rqdecoder_tables_48k : axo_rqdecoder_tables_44k;
}

int32_t init(AXORqDecoderObj* d, Rate r) {
  return r == k32 ? axo_rqdecoder_init_32k(d) : r == k48 ? axo_rqdecoder_init_48k(d) : axo_rqdecoder_init_44k(d);
}

// A decoder with its memory, initialised for a rate.
struct Decoder {
  TestAlloc alloc{kNaNPattern};
  AXORqDecoderObj* d = nullptr;
  explicit Decoder(Rate r, int32_t mode = AXO_RQ_MODE_CINEMA) {
    EXPECT_EQ(axo_rqdecoder_create(&d, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
    EXPECT_EQ(init(d, r), AXO_DSP_OK);
    d->mode = mode;
  }
};

// Six output channels over a whole run.
struct Six {
  std::vector<float> ch[6];
  explicit Six(size_t n) {
    for (auto& c : ch) c.assign(n, 0.0f);
  }
  AXOSixChannelBuffers at(size_t offset) {
    return AXOSixChannelBuffers{ch[0].data() + offset, ch[1].data() + offset, ch[2].data() + offset,
                                ch[3].data() + offset, ch[4].data() + offset, ch[5].data() + offset};
  }
};

// Runs the whole input through the decoder in blocks of the given sizes
// (cycled), with a scratch buffer deliberately misaligned by 4 bytes.
Six run(AXORqDecoderObj* d, std::vector<float> l, std::vector<float> r, const std::vector<int32_t>& blocks,
        std::vector<float>* trace = nullptr) {
  const size_t total = l.size();
  Six out(total);
  int32_t largest = 0;
  for (int32_t b : blocks) largest = b > largest ? b : largest;
  std::vector<float> scratch(static_cast<size_t>(AXO_RQDECODER_SCRATCH_CHANNELS) * largest + 4);
  void* misaligned = reinterpret_cast<unsigned char*>(scratch.data()) + 4;
  size_t pos = 0;
  size_t k = 0;
  while (pos < total) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(blocks[k++ % blocks.size()], total - pos));
    AXOStereoBuffers st{l.data() + pos, r.data() + pos};
    AXOSixChannelBuffers six = out.at(pos);
    EXPECT_EQ(axo_rqdecoder_process(d, &st, &six, n, misaligned), AXO_DSP_OK);
    if (trace != nullptr) trace->push_back(d->control->current[AXO_RQ_G_CENTER]);
    pos += static_cast<size_t>(n);
  }
  return out;
}

// Programme-like noise: a correlated part that pans slowly plus independent
// parts, so that every detector and smoother moves.
void programme(size_t n, uint32_t seed, std::vector<float>& l, std::vector<float>& r) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  l.resize(n);
  r.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const float pan = 0.5f + 0.5f * std::sin(static_cast<float>(i) * 0.00021f);
    const float phase = std::sin(static_cast<float>(i) * 0.000077f);
    const float common = 0.4f * u(gen);
    l[i] = pan * common + 0.2f * u(gen);
    r[i] = (1.0f - pan) * common * phase + 0.15f * u(gen);
  }
}

bool same_bits(const Six& a, const Six& b) {
  for (int c = 0; c < 6; ++c) {
    if (!axo_test::same_bits(a.ch[c], b.ch[c])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST(RqDecoderMath, FastLog2) {
  EXPECT_NEAR(axo_fast_log2(0.5f), -0.0309773f, 2e-7f);
  // Below 2^-31 (zero and negative values included) the input is floored.
  const float floor_value = axo_fast_log2(std::ldexp(1.0f, -31));
  EXPECT_NEAR(floor_value, -0.0309773f - 30.0f * 0.03125f, 1e-6f);
  EXPECT_EQ(axo_fast_log2(0.0f), floor_value);
  EXPECT_EQ(axo_fast_log2(-3.0f), floor_value);
  EXPECT_EQ(axo_fast_log2(std::ldexp(1.0f, -40)), floor_value);
  EXPECT_GT(axo_fast_log2(std::ldexp(1.0f, -30)), floor_value);
  // Inputs of 0.5 and more are not normalised: 2.0 is the raw polynomial.
  const double x = 2.0;
  EXPECT_NEAR(axo_fast_log2(2.0f), (0.12477448 - 0.04215279 * x) * x - 0.08282631, 1e-7);
  // Halving the input lowers the result by exactly 1/32.
  for (float v : {0.5f, 0.61f, 0.75f, 0.999f}) {
    for (int k = 1; k <= 20; ++k) {
      const float xk = std::ldexp(v, -k);
      EXPECT_EQ(axo_fast_log2(xk), axo_fast_log2(v) + 0.03125f * static_cast<float>(-k)) << v << " " << k;
    }
  }
  // About log2(x)/32 up to 1, and monotone over the detector range.
  float prev = -1e9f;
  for (float v = 1e-9f; v < 1.45f; v *= 1.01f) {
    const float y = axo_fast_log2(v);
    EXPECT_GE(y, prev) << v;
    if (v <= 1.0f) {
      EXPECT_NEAR(y, std::log2(v) / 32.0, 3e-4) << v;
    }
    prev = y;
  }
}

TEST(RqDecoderMath, FastPow10) {
  EXPECT_EQ(axo_fast_pow10(0.0f), 1.0f);
  EXPECT_EQ(axo_fast_pow10(-0.0f), 1.0f);
  EXPECT_NEAR(axo_fast_pow10(-4.0f), 1e-4f, 1e-10f);
  // Continuous where the decade changes.
  for (float edge : {-1.0f, -2.0f, -3.0f}) {
    const float below = std::nextafter(edge, -10.0f);
    const float at = axo_fast_pow10(edge);
    EXPECT_NEAR(axo_fast_pow10(below), at, 2e-6f * at) << edge;
    EXPECT_NEAR(at, std::pow(10.0f, edge), 1e-6f * std::pow(10.0f, edge) + 2e-7f) << edge;
  }
  // About 10^x over the whole range, and monotone.
  float prev = 0.0f;
  for (float x = -4.0f; x <= 0.0f; x += 0.001f) {
    const float y = axo_fast_pow10(x);
    EXPECT_NEAR(y, std::pow(10.0, x), 0.005 * std::pow(10.0, x)) << x;
    EXPECT_GE(y, prev) << x;
    prev = y;
  }
}

TEST(RqDecoderMath, DialogGainAndClamp) {
  EXPECT_NEAR(axo_rq_dialog_gain(0.0f), 0.998148f, 1e-6f);
  EXPECT_EQ(axo_rq_dialog_gain(0.1223f), 0.01f);
  EXPECT_EQ(axo_rq_dialog_gain(5.0f), 0.01f);
  // The limit itself is still on the curve, which falls from about 1 to
  // about 0.044 there and then steps down to 0.01.
  const double x = 0.12222f;
  const double poly = (0.6388448 * x * x * x * x + 0.0011647 - 0.0013519 * x - 0.1951225 * x * x +
                       0.999218 * x * x * x) * 857.0;
  EXPECT_NEAR(axo_rq_dialog_gain(0.12222f), poly, 1e-6);
  EXPECT_NEAR(axo_rq_dialog_gain(0.12222f), 0.0442f, 2e-4f);
  EXPECT_NEAR(axo_rq_dialog_gain(0.05f), 0.6326f, 1e-4f);
  float prev = 2.0f;
  for (float v = 0.0f; v <= 0.12f; v += 0.001f) {
    const float y = axo_rq_dialog_gain(v);
    EXPECT_LT(y, prev) << v;
    prev = y;
  }
  EXPECT_EQ(axo_rq_clamp4(-5.0f), -4.0f);
  EXPECT_EQ(axo_rq_clamp4(-4.0f), -4.0f);
  EXPECT_EQ(axo_rq_clamp4(-1.5f), -1.5f);
  EXPECT_EQ(axo_rq_clamp4(0.25f), 0.0f);
}

// ---------------------------------------------------------------------------
// Creation and set-up

TEST(RqDecoderCreate, CreationValuesOverPoisonedMemory) {
  TestAlloc alloc{kNaNPattern};
  AXORqDecoderObj* d = reinterpret_cast<AXORqDecoderObj*>(8);
  ASSERT_EQ(axo_rqdecoder_create(&d, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(alloc.calls, 3);
  EXPECT_EQ(d->input_gain, 1.0f);
  EXPECT_EQ(d->mode, 4);
  EXPECT_EQ(d->phantom_center, 0);
  EXPECT_EQ(d->center_hpf_off, 1);
  EXPECT_EQ(d->lfe_enable, 0);
  EXPECT_EQ(d->mono_prep->gain, 0.71f);
  // Usable before any per-rate init: the 48000 Hz timing and tables.
  EXPECT_EQ(d->control->period, 139);
  EXPECT_EQ(d->control->half, 69);
  EXPECT_EQ(d->control->step, 0);
  EXPECT_EQ(d->control->position, 0);
  EXPECT_EQ(d->analysis_filter, axo_rqdecoder_tables_48k.analysis_filter);
  std::vector<float> l(300, 0.3f), r(300, -0.1f);
  const Six out = run(d, l, r, {300});
  for (const auto& c : out.ch) {
    for (float v : c) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(RqDecoderCreate, MissingBlocksAndWorkspace) {
  for (int32_t k = 0; k < 3; ++k) {
    TestAlloc alloc{kNaNPattern};
    alloc.fail_at = k;
    AXORqDecoderObj* d = reinterpret_cast<AXORqDecoderObj*>(8);
    EXPECT_EQ(axo_rqdecoder_create(&d, nullptr, TestAlloc::fn, &alloc), AXO_DSP_NO_MEMORY) << k;
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(axo_rqdecoder_create(nullptr, nullptr, TestAlloc::fn, nullptr), AXO_DSP_OUT_OF_RANGE);

  const size_t bytes = axo_rqdecoder_create_bytes();
  std::vector<uint64_t> mem(bytes / 8 + 2, 0xFFFFFFFFFFFFFFFFull);
  AXOWorkspace short_ws{mem.data(), bytes - 1};
  AXORqDecoderObj* d = reinterpret_cast<AXORqDecoderObj*>(8);
  EXPECT_EQ(axo_rqdecoder_create(&d, &short_ws, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(d, nullptr);
  AXOWorkspace ws{mem.data(), bytes};
  ASSERT_EQ(axo_rqdecoder_create(&d, &ws, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_EQ(static_cast<void*>(d), static_cast<void*>(mem.data()));
  EXPECT_LE(reinterpret_cast<unsigned char*>(d->mono_prep) + sizeof(AXORqMonoPrep),
            reinterpret_cast<unsigned char*>(mem.data()) + bytes);
  EXPECT_EQ(d->mode, 4);
}

TEST(RqDecoderCreate, PerRateTimingAndTables) {
  for (Rate r : kRates) {
    Decoder dec(r);
    const AXORqDecoderTables& t = tables(r);
    const AXORqSteerState* s = dec.d->control;
    EXPECT_EQ(s->period, t.period);
    EXPECT_EQ(s->half, t.period / 2);
    EXPECT_EQ(s->half_f, static_cast<float>(t.half));
    EXPECT_EQ(s->inv_half, 1.0f / static_cast<float>(t.half));
    EXPECT_EQ(dec.d->center_hpf, t.center_hpf);
    EXPECT_EQ(dec.d->surround_lowpass, t.surround_lowpass);
    EXPECT_EQ(s->rise_attack[0], 0.25622857f);
    EXPECT_EQ(s->rise_release[1], 0.99273169f);
  }
  EXPECT_EQ(axo_rqdecoder_tables_32k.period, 92);
  EXPECT_EQ(axo_rqdecoder_tables_48k.period, 139);
  EXPECT_EQ(axo_rqdecoder_tables_44k.period, 128);
  // Spot rows, one per table kind, and the 48000 Hz rows that repeat the
  // 44100 Hz design.
  EXPECT_EQ(axo_rqdecoder_tables_32k.low_analysis_filter[2], 0.2035711f);
  EXPECT_EQ(axo_rqdecoder_tables_48k.analysis_filter[0], -0.0069562872f);
  EXPECT_EQ(axo_rqdecoder_tables_48k.low_analysis_filter[0], -0.0022660692f);
  EXPECT_EQ(axo_rqdecoder_tables_44k.low_analysis_filter[0], -0.0024608094f);
  EXPECT_EQ(axo_rqdecoder_tables_44k.analysis_filter[0], -0.0075540929f);
  EXPECT_EQ(axo_rqdecoder_tables_48k.surround_lowpass[3], 0.79610723f);
  EXPECT_EQ(axo_rqdecoder_tables_44k.surround_lowpass[3], 0.69810814f);
  EXPECT_EQ(axo_rqdecoder_tables_48k.lfe_lowpass[0], 3.2218999e-05f);
  EXPECT_EQ(0, std::memcmp(axo_rqdecoder_tables_48k.center_hpf, axo_rqdecoder_tables_44k.center_hpf, 12));
  EXPECT_EQ(0, std::memcmp(axo_rqdecoder_tables_48k.front_lowpass, axo_rqdecoder_tables_44k.front_lowpass, 20));
}

// The low-pass and high-pass sections have unit gain where they pass, and
// the surround split is complementary (sum of the two is flat).
TEST(RqDecoderCreate, TableResponses) {
  for (Rate r : kRates) {
    const AXORqDecoderTables& t = tables(r);
    auto fo = [](const float* c, double w) {
      const double re = std::cos(w), im = -std::sin(w);
      // (b0 + b1 z^-1) / (1 - a1 z^-1)
      const double nr = c[0] + c[1] * re, ni = c[1] * im;
      const double dr = 1.0 - c[2] * re, di = -c[2] * im;
      return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    };
    auto bq = [](const float* c, double w) {
      const double r1 = std::cos(w), i1 = -std::sin(w), r2 = std::cos(2 * w), i2 = -std::sin(2 * w);
      const double nr = c[0] + c[1] * r1 + c[2] * r2, ni = c[1] * i1 + c[2] * i2;
      const double dr = 1.0 - c[3] * r1 - c[4] * r2, di = -c[3] * i1 - c[4] * i2;
      return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    };
    EXPECT_NEAR(fo(t.center_hpf, M_PI), 1.0, 1e-4);
    EXPECT_NEAR(fo(t.surround_lp, 0.0), 1.0, 1e-4);
    EXPECT_NEAR(fo(t.surround_hp, M_PI), 1.0, 1e-4);
    EXPECT_NEAR(bq(t.front_lowpass, 0.0), 1.0, 1e-3);
    EXPECT_NEAR(bq(t.lfe_lowpass, 0.0), 1.0, 1e-3);
    EXPECT_NEAR(bq(t.surround_lowpass, 0.0), 1.0, 1e-3);
    // The analysis filters are high-passes scaled far down.
    EXPECT_LT(fo(t.analysis_filter, M_PI), 0.012);
    EXPECT_LT(fo(t.low_analysis_filter, M_PI), 0.006);
    EXPECT_LT(fo(t.analysis_filter, 0.0), 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Schedule

// After a reset the outputs are silent through position 22 and then ramp
// linearly over H frames to their targets, where they hold until the next
// period's step 22. At position 22 itself the gains are re-based to
// t - inc * H, which leaves at most a rounding residue of the target.
TEST(RqDecoderSchedule, SilenceThenLinearRampPerRate) {
  for (Rate r : kRates) {
    const AXORqDecoderTables& t = tables(r);
    const int32_t P = t.period, H = t.half;
    for (int32_t mode : {AXO_RQ_MODE_MUSIC, AXO_RQ_MODE_CINEMA}) {
      Decoder dec(r, mode);
      const size_t n = static_cast<size_t>(2 * P);
      const Six out = run(dec.d, std::vector<float>(n, 0.5f), std::vector<float>(n, 0.25f), {37});
      for (int c = 0; c < 6; ++c) {
        for (int32_t p = 0; p <= 21; ++p) ASSERT_EQ(out.ch[c][p], 0.0f) << t.rate << " ch " << c << " p " << p;
        EXPECT_LE(std::fabs(out.ch[c][22]), 1e-7f) << t.rate << " ch " << c;
      }
      // Outputs that carry one gain each ramp linearly (the surrounds carry
      // the product of two ramping gains).
      const std::vector<int> single_gain =
          mode == AXO_RQ_MODE_MUSIC ? std::vector<int>{0, 1, 2} : std::vector<int>{2};
      for (int c : single_gain) {
        const std::vector<float>& y = out.ch[c];
        const float end = y[22 + H];
        ASSERT_GT(std::fabs(end), 0.01f) << c;
        const double step = (static_cast<double>(end) - y[22]) / H;
        for (int32_t j = 1; j <= H; ++j) {
          EXPECT_NEAR(y[22 + j], y[22] + step * j, 5e-6 * std::fabs(end)) << t.rate << " ch " << c << " j " << j;
        }
        // Hold to the end of the period and through positions 0..21 of the next.
        for (int32_t p = 23 + H; p < P + 22; ++p) ASSERT_EQ(y[p], end) << t.rate << " ch " << c << " p " << p;
      }
      // With steady input (front-dominant) the front gain reaches the dialog
      // gain of level 0.
      if (mode == AXO_RQ_MODE_MUSIC) {
        EXPECT_NEAR(out.ch[0][22 + H], 0.63f * 0.5f * axo_rq_dialog_gain(0.0f), 2e-6f) << t.rate;
      }
    }
  }
}

// Processing in any cut of blocks gives bit-identical output: the sub-blocks
// of at most P - 1 frames with detectors before the scheduler, and the state
// carried across blocks, make the result independent of the block sizes.
TEST(RqDecoderSchedule, BlockPartitionInvariance) {
  struct Config {
    int32_t mode, lfe, phantom, hpf_off;
  };
  const Config configs[] = {
      {AXO_RQ_MODE_CINEMA, 0, 0, 1},
      {AXO_RQ_MODE_MUSIC, 0, 0, 1},
      {AXO_RQ_MODE_MONO, 0, 0, 1},
      {AXO_RQ_MODE_CINEMA | AXO_RQ_MODE_CINEMA_RISE, 1, 0, 0},
      {AXO_RQ_MODE_CINEMA_FAMILY, 1, 1, 0},
  };
  std::mt19937 gen(1234);
  std::uniform_int_distribution<int32_t> size(1, 300);
  std::vector<int32_t> random_sizes(4000);
  for (auto& s : random_sizes) s = size(gen);
  for (Rate r : kRates) {
    const size_t n = static_cast<size_t>(2 * tables(r).rate);
    std::vector<float> l, rr;
    programme(n, 99u + static_cast<uint32_t>(r), l, rr);
    for (const Config& c : configs) {
      Decoder a(r, c.mode), b(r, c.mode);
      for (AXORqDecoderObj* d : {a.d, b.d}) {
        d->lfe_enable = c.lfe;
        d->phantom_center = c.phantom;
        d->center_hpf_off = c.hpf_off;
      }
      std::vector<float> trace;
      const Six ref = run(a.d, l, rr, {256}, &trace);
      const Six cut = run(b.d, l, rr, random_sizes);
      EXPECT_TRUE(same_bits(ref, cut)) << "rate " << tables(r).rate << " mode " << c.mode << " lfe " << c.lfe;
      // The steering really moved: the centre gain took many values.
      std::sort(trace.begin(), trace.end());
      EXPECT_GT(std::unique(trace.begin(), trace.end()) - trace.begin(), 50);
    }
  }
  // Frame by frame as well.
  Decoder a(k32), b(k32);
  std::vector<float> l, rr;
  programme(20000, 5u, l, rr);
  EXPECT_TRUE(same_bits(run(a.d, l, rr, {256}), run(b.d, l, rr, {1})));
}

// Each latched sum covers the P frames that end at its latch position: the
// sample at the latch position is added before the sum is latched.
TEST(RqDecoderSchedule, DetectorSumsCoverOnePeriodEndingAtTheLatch) {
  for (Rate rate : kRates) {
    const int32_t P = tables(rate).period;
    std::vector<float> l, r;
    programme(static_cast<size_t>(P) + 4, 71u, l, r);
    std::vector<float> x0(l.size()), x1(l.size());
    for (size_t i = 0; i < l.size(); ++i) {
      x0[i] = 0.63f * l[i];
      x1[i] = 0.63f * r[i];
    }
    float s0[2] = {0}, s1[2] = {0};
    axo_first_order_df1(x0.data(), static_cast<int32_t>(x0.size()), tables(rate).analysis_filter, s0);
    axo_first_order_df1(x1.data(), static_cast<int32_t>(x1.size()), tables(rate).analysis_filter, s1);
    float left = 0, right = 0, diff = 0, sum = 0;
    for (int32_t i = 2; i <= P + 1; ++i) {  // positions 2 .. P-1, 0, 1
      left += std::fabs(x0[i]);
      right += std::fabs(x1[i]);
    }
    for (int32_t i = 4; i <= P + 3; ++i) {  // positions 4 .. P-1, 0 .. 3
      diff += std::fabs(x0[i] - x1[i]);
      sum += std::fabs(x0[i] + x1[i]);
    }
    Decoder dec(rate);
    run(dec.d, l, r, {static_cast<int32_t>(l.size())});
    const AXORqSteerState* s = dec.d->control;
    EXPECT_EQ(s->left.sum, left) << P;
    EXPECT_EQ(s->right.sum, right) << P;
    EXPECT_EQ(s->diff.sum, diff) << P;
    EXPECT_EQ(s->sum.sum, sum) << P;
    EXPECT_EQ(s->diff.accumulator, 0.0f);  // latched at the last frame
    EXPECT_EQ(s->left.accumulator, std::fabs(x0[P + 2]) + std::fabs(x0[P + 3]));
  }
}

// ---------------------------------------------------------------------------
// Matrix and outputs

TEST(RqDecoderOutputs, IdenticalInputsGiveSilentSurroundsAndFrontDominance) {
  for (int32_t mode : {AXO_RQ_MODE_CINEMA, AXO_RQ_MODE_MUSIC}) {
    for (int32_t lfe : {0, 1}) {
      Decoder dec(k44, mode);
      dec.d->lfe_enable = lfe;
      std::vector<float> l, r;
      programme(8000, 7u, l, r);
      const Six out = run(dec.d, l, l, {256});
      for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(out.ch[4][i], 0.0f) << i;
        ASSERT_EQ(out.ch[5][i], 0.0f) << i;
      }
      EXPECT_GT(dec.d->control->front_dom, 0.0f);
      EXPECT_EQ(dec.d->control->rear_dom, 0.0f);
    }
  }
  // Opposite inputs steer to the rear instead.
  Decoder dec(k44, AXO_RQ_MODE_CINEMA);
  std::vector<float> l, r;
  programme(8000, 7u, l, r);
  for (size_t i = 0; i < l.size(); ++i) r[i] = -l[i];
  run(dec.d, l, r, {256});
  EXPECT_GT(dec.d->control->rear_dom, 0.0f);
  EXPECT_EQ(dec.d->control->front_dom, 0.0f);
  // Mode bit 16 suppresses the rear dominance.
  Decoder dec16(k44, AXO_RQ_MODE_CINEMA_REAR);
  run(dec16.d, l, r, {256});
  EXPECT_EQ(dec16.d->control->rear_dom, 0.0f);
}

// A source on one side steers the surround to that side: the opposite
// surround gain is lowered, and the mirror image gives the mirror result.
TEST(RqDecoderOutputs, SideSteeringFollowsTheSource) {
  std::vector<float> l, r;
  programme(12000, 11u, l, r);
  std::vector<float> zero(l.size(), 0.0f);
  Decoder left(k48), right(k48);
  run(left.d, l, zero, {256});
  run(right.d, zero, l, {256});
  const float* cl = left.d->control->current;
  const float* cr = right.d->control->current;
  EXPECT_LT(left.d->control->lr_smooth, 0.0f);
  EXPECT_GT(right.d->control->lr_smooth, 0.0f);
  EXPECT_GT(cl[AXO_RQ_G_LS], cl[AXO_RQ_G_RS]);
  EXPECT_GT(cr[AXO_RQ_G_RS], cr[AXO_RQ_G_LS]);
  EXPECT_NEAR(cl[AXO_RQ_G_LS], cr[AXO_RQ_G_RS], 1e-5f);
  EXPECT_NEAR(cl[AXO_RQ_G_RS], cr[AXO_RQ_G_LS], 1e-5f);
}

// Music and Mono have no cross-feed: with only a left input, the right front
// output stays exactly 0; Cinema feeds some of it across. The centre gain
// follows the surround gain t5 there.
TEST(RqDecoderOutputs, CrossFeedOnlyInTheCinemaFamily) {
  std::vector<float> l, r;
  programme(6000, 3u, l, r);
  std::vector<float> zero(l.size(), 0.0f);
  Decoder music(k32, AXO_RQ_MODE_MUSIC);
  const Six m = run(music.d, l, zero, {256});
  for (float v : m.ch[1]) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(music.d->control->current[0], 0.0f);
  EXPECT_EQ(music.d->control->current[1], 0.0f);
  EXPECT_EQ(music.d->control->current[3], music.d->control->current[5]);

  Decoder cinema(k32, AXO_RQ_MODE_CINEMA);
  const Six c = run(cinema.d, l, zero, {256});
  double energy = 0.0;
  for (float v : c.ch[1]) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 1e-6);
  EXPECT_GT(cinema.d->control->current[0], 0.0f);

  Decoder mono(k32, AXO_RQ_MODE_MONO);
  run(mono.d, l, zero, {256});
  EXPECT_EQ(mono.d->control->current[0], 0.0f);
  EXPECT_EQ(mono.d->control->current[1], 0.0f);
}

// Mono preparation: the right input is replaced by the left one, so the
// right input has no influence; the stereo pair leaves as sum and difference
// of the all-pass pair of 0.71 L.
TEST(RqDecoderOutputs, MonoPreparation) {
  std::vector<float> l, r, r2, unused;
  programme(3000, 21u, l, r);
  programme(3000, 22u, unused, r2);
  Decoder a(k48, AXO_RQ_MODE_MONO), b(k48, AXO_RQ_MODE_MONO);
  EXPECT_TRUE(same_bits(run(a.d, l, r, {256}), run(b.d, l, r2, {256})));

  Decoder c(k48, AXO_RQ_MODE_MONO);
  std::vector<float> pl = l, pr = r;
  Six out(256);
  std::vector<float> scratch(17 * 256 + 2);
  AXOStereoBuffers st{pl.data(), pr.data()};
  AXOSixChannelBuffers six = out.at(0);
  ASSERT_EQ(axo_rqdecoder_process(c.d, &st, &six, 256, scratch.data()), AXO_DSP_OK);
  std::vector<float> el(256), er(256);
  float states[6] = {0};
  for (int i = 0; i < 256; ++i) el[i] = er[i] = 0.71f * l[i];
  AXOStereoBuffers ex{el.data(), er.data()};
  axo_stereo_fixed_filters(&ex, &ex, states, 256);
  axo_stereo_sum_diff(&ex, 256);
  EXPECT_EQ(0, std::memcmp(pl.data(), el.data(), 256 * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(pr.data(), er.data(), 256 * sizeof(float)));
}

TEST(RqDecoderOutputs, InputGainSkippedAtUnity) {
  std::vector<float> l, r;
  programme(1000, 8u, l, r);
  Decoder a(k44), b(k44);
  b.d->input_gain = 0.5f;
  std::vector<float> hl(l.size()), hr(r.size());
  for (size_t i = 0; i < l.size(); ++i) {
    hl[i] = 0.5f * l[i];
    hr[i] = 0.5f * r[i];
  }
  EXPECT_TRUE(same_bits(run(a.d, hl, hr, {256}), run(b.d, l, r, {256})));
}

// With lfe_enable 1 (and mode bit 16 clear) the LFE output is the 80 Hz
// low-pass run twice over a5 = 0.8 (0.63 L) + 0.8 (0.63 R); otherwise it is 0.
TEST(RqDecoderOutputs, LfeOutput) {
  for (Rate rate : kRates) {
    std::vector<float> l, r;
    programme(2048, 31u, l, r);
    Decoder dec(rate);
    dec.d->lfe_enable = 1;
    const Six out = run(dec.d, l, r, {256});
    std::vector<float> a5(l.size());
    for (size_t i = 0; i < l.size(); ++i) a5[i] = 0.8f * (0.63f * l[i]) + 0.8f * (0.63f * r[i]);
    float s1[4] = {0}, s2[4] = {0};
    for (size_t off = 0; off < a5.size(); off += 256) {
      axo_biquad_df1(a5.data() + off, 256, tables(rate).lfe_lowpass, s1);
      axo_biquad_df1(a5.data() + off, 256, tables(rate).lfe_lowpass, s2);
    }
    EXPECT_EQ(0, std::memcmp(out.ch[3].data(), a5.data(), a5.size() * sizeof(float)));
    double energy = 0.0;
    for (float v : out.ch[3]) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-4);
  }
  std::vector<float> l, r;
  programme(2048, 31u, l, r);
  Decoder off(k32), rear(k32, AXO_RQ_MODE_CINEMA | AXO_RQ_MODE_CINEMA_REAR);
  rear.d->lfe_enable = 1;
  for (Decoder* d : {&off, &rear}) {
    const Six out = run(d->d, l, r, {256});
    for (float v : out.ch[3]) ASSERT_EQ(v, 0.0f);
  }
}

// The centre high-pass and the phantom centre act on the centre signal only
// after the steering, so they can be checked against a decoder without them.
TEST(RqDecoderOutputs, CentreHighPassAndPhantomCentre) {
  std::vector<float> l, r;
  programme(4096, 41u, l, r);
  Decoder plain(k44), hpf(k44), phantom(k44);
  hpf.d->center_hpf_off = 0;
  phantom.d->phantom_center = 1;
  const Six p = run(plain.d, l, r, {256});
  const Six h = run(hpf.d, l, r, {256});
  const Six f = run(phantom.d, l, r, {256});
  std::vector<float> centre = p.ch[2];
  float st[2] = {0};
  for (size_t off = 0; off < centre.size(); off += 256)
    axo_first_order_df1(centre.data() + off, 256, axo_rqdecoder_tables_44k.center_hpf, st);
  EXPECT_EQ(0, std::memcmp(h.ch[2].data(), centre.data(), centre.size() * sizeof(float)));
  for (int c : {0, 1, 3, 4, 5}) EXPECT_EQ(p.ch[c], h.ch[c]) << c;
  for (size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(f.ch[2][i], 0.0f);
    ASSERT_EQ(f.ch[0][i], p.ch[0][i] + 0.71f * p.ch[2][i]);
    ASSERT_EQ(f.ch[1][i], p.ch[1][i] + 0.71f * p.ch[2][i]);
  }
}

// Cinema with lfe_enable 0: left = (a0 + g1 a3) g2, right = (a1 + g0 a2) g2,
// surrounds g7 s and -g9 s with s = g5 a4. Checked where the gains hold
// (between the ramp end and the next step 22).
TEST(RqDecoderOutputs, CinemaMatrixWhereGainsHold) {
  Decoder dec(k32, AXO_RQ_MODE_CINEMA);
  const int32_t P = 92, H = 46;
  std::vector<float> l, r;
  programme(static_cast<size_t>(P) * 20, 51u, l, r);
  std::vector<float> l0 = l, r0 = r;
  const Six out = run(dec.d, l, r, {static_cast<int32_t>(l.size())});
  // After the run the current gains hold the values of the last period's hold.
  const float* c = dec.d->control->current;
  const size_t last = l.size() - 1;  // position P - 1 of the last period
  const float a0 = 0.63f * l0[last], a1 = 0.63f * r0[last];
  EXPECT_EQ(out.ch[0][last], (a0 + c[1] * -a1) * c[2]);
  EXPECT_EQ(out.ch[1][last], (a1 + c[0] * -a0) * c[2]);
  EXPECT_EQ(out.ch[2][last], (0.8f * a0 + 0.8f * a1) * c[3]);
  const float s = c[5] * (0.8f * a0 - 0.8f * a1);
  EXPECT_EQ(out.ch[4][last], c[7] * s);
  EXPECT_EQ(out.ch[5][last], -(c[9] * s));
  EXPECT_EQ(out.ch[3][last], 0.0f);
  // And the position really is in the hold of its period.
  EXPECT_GE(static_cast<int32_t>(last % P), 23 + H);
}

// ---------------------------------------------------------------------------
// Steering steps

// The dialog tracker of step 8, driven by placing the controller at
// position 8 with prepared inputs.
TEST(RqDecoderSteps, DialogTracker) {
  struct Case {
    const char* name;
    float fb_value, lr_smooth;
    float lh0, lh1, lh7, fh0, fh1, fh7;
    float dialog_before, dialog_after;
  };
  const float up = 0.5f + 0.0173f, down = 0.5f - 0.0173f;
  const Case cases[] = {
      {"steady rises", -0.1f, 0.018f, 0.018f, 0.018f, 0.018f, -0.1f, -0.1f, -0.1f, 0.5f, up},
      {"negative lr |c| used", -0.1f, -0.018f, 0.018f, 0.018f, 0.018f, -0.1f, -0.1f, -0.1f, 0.5f, up},
      {"both lr trends falling rises", -0.1f, 0.017f, 0.018f, 0.019f, 0.018f, -0.1f, -0.1f, -0.1f, 0.5f, up},
      {"lr trend differs holds", -0.1f, 0.018f, 0.018f, 0.019f, 0.018f, -0.1f, -0.1f, -0.1f, 0.5f, 0.5f},
      {"lr not steady holds", -0.1f, 0.018f, 0.018f, 0.018f, 0.0155f, -0.1f, -0.1f, -0.1f, 0.5f, 0.5f},
      {"fb trend differs holds", -0.1f, 0.018f, 0.018f, 0.018f, 0.018f, -0.1f, -0.099f, -0.1f, 0.5f, 0.5f},
      {"fb not steady holds", -0.1f, 0.018f, 0.018f, 0.018f, 0.018f, -0.1f, -0.1f, -0.105f, 0.5f, 0.5f},
      {"fb outside window falls", -0.05f, 0.018f, 0.018f, 0.018f, 0.018f, -0.05f, -0.05f, -0.05f, 0.5f, down},
      {"lr outside window falls", -0.1f, 0.03f, 0.03f, 0.03f, 0.03f, -0.1f, -0.1f, -0.1f, 0.5f, down},
      {"floor at 0", -0.05f, 0.018f, 0.018f, 0.018f, 0.018f, -0.05f, -0.05f, -0.05f, 0.01f, 0.0f},
      {"ceiling at 1", -0.1f, 0.018f, 0.018f, 0.018f, 0.018f, -0.1f, -0.1f, -0.1f, 0.99f, 1.0f},
  };
  for (const Case& k : cases) {
    Decoder dec(k32);
    AXORqSteerState* s = dec.d->control;
    s->position = 8;
    s->step = 8;
    s->fb_value = k.fb_value;
    s->lr_smooth = k.lr_smooth;
    for (int i = 0; i < 8; ++i) {
      s->lr_history[i] = i == 0 ? k.lh0 : i == 1 ? k.lh1 : i == 7 ? k.lh7 : 0.5f;
      s->fb_history[i] = i == 0 ? k.fh0 : i == 1 ? k.fh1 : i == 7 ? k.fh7 : 0.5f;
    }
    s->dialog = k.dialog_before;
    s->fb_pair[0] = 0.0f;
    s->fb_pair[1] = 1.0f;
    s->fb_track = -0.2f;
    std::vector<float> zero(1, 0.0f);
    run(dec.d, zero, zero, {1});
    EXPECT_FLOAT_EQ(s->dialog, k.dialog_after) << k.name;
    EXPECT_EQ(s->step, 9) << k.name;
    EXPECT_EQ(s->lr_history[0], std::fabs(k.lr_smooth)) << k.name;
    EXPECT_EQ(s->lr_history[1], k.lh0) << k.name;
    EXPECT_EQ(s->lr_history[2], k.lh1) << k.name;
    EXPECT_EQ(s->fb_history[0], k.fb_value) << k.name;
    EXPECT_EQ(s->fb_history[1], k.fh0) << k.name;
    // fb_track stayed -0.2 (pair {0, 1}): rear-dominant branch.
    const float x = s->dialog + 0.2f;
    EXPECT_EQ(s->dialog_level, std::max((x * 1.3486135f + 0.0335188f) * x - 0.0444056f, 0.0f)) << k.name;
    EXPECT_EQ(s->rear_dom, 0.2f) << k.name;
    EXPECT_EQ(s->front_dom, 0.0f) << k.name;
  }
}

// Step 7 picks the smoothing constants from the activity; step 9 switches
// the low tracker to its slow pair when the rear dominance reaches the top.
// Steps 1, 3, 5 and 6: the detector smoothers and the activity measure,
// each run alone on seeded state.
TEST(RqDecoderSteps, DetectorSmoothersAndActivity) {
  const auto run_step_alone = [](Decoder& dec, int32_t step) {
    AXORqSteerState* s = dec.d->control;
    s->position = step;
    s->step = step;
    std::vector<float> zero(1, 0.0f);
    run(dec.d, zero, zero, {1});
  };
  for (int32_t lfe : {1, 0}) {
    Decoder dec(k44);
    dec.d->lfe_enable = lfe;
    AXORqSteerState* s = dec.d->control;
    s->low_ratio = 0.75f;
    s->low_smooth = -0.5f;
    run_step_alone(dec, 1);
    if (lfe == 1) {
      // low_ratio has had the left low detector's logarithm taken off.
      EXPECT_EQ(s->low_smooth, 0.6966f * s->low_ratio + 0.57f * -0.5f);
    } else {
      EXPECT_EQ(s->low_ratio, 0.0f);
      EXPECT_EQ(s->low_smooth, 0.0f);
    }
  }
  {
    Decoder dec(k44);
    AXORqSteerState* s = dec.d->control;
    s->lr_ratio = 0.4f;
    s->lr_smooth = -0.2f;
    run_step_alone(dec, 3);
    EXPECT_EQ(s->lr_smooth, 0.345f * 0.4f + 0.75f * -0.2f);
    s->fb_ratio = -0.3f;
    s->fb_smooth = 0.1f;
    run_step_alone(dec, 5);
    EXPECT_EQ(s->fb_smooth, 0.345f * -0.3f + 0.75f * 0.1f);
  }
  // Step 6: activity is twice the largest of |low_smooth / 2|, |lr_smooth|
  // and |1.3 fb_smooth|; the low term only with the LFE path on.
  struct Case {
    int32_t lfe;
    float low, lr, fb, activity;
  } cases[] = {
      {1, -0.5f, 0.1f, 0.1f, 0.5f},
      {0, -0.5f, 0.1f, 0.1f, 2.0f * (1.3f * 0.1f)},
      {1, 0.1f, -0.2f, 0.1f, 0.4f},
      {1, 0.1f, 0.05f, -0.2f, 2.0f * (1.3f * 0.2f)},
  };
  for (const Case& k : cases) {
    Decoder dec(k44);
    dec.d->lfe_enable = k.lfe;
    AXORqSteerState* s = dec.d->control;
    s->low_smooth = k.low;
    s->lr_smooth = k.lr;
    s->fb_smooth = k.fb;
    run_step_alone(dec, 6);
    EXPECT_EQ(s->low_half, k.lfe == 1 ? 0.5f * k.low : 0.0f);
    EXPECT_EQ(s->lr_value, k.lr);
    EXPECT_EQ(s->fb_value, k.fb);
    EXPECT_EQ(s->fb_scaled, 1.3f * k.fb);
    EXPECT_EQ(s->activity, k.activity) << k.lfe << " " << k.low << " " << k.lr << " " << k.fb;
  }
}

// Steps 10, 11, 13, 14 and 16 to 20 on seeded state, Cinema and Music
// families: the side tracker, the cross terms and the target gains.
TEST(RqDecoderSteps, SideTrackerCrossTermsAndTargets) {
  const auto step_alone = [](Decoder& dec, int32_t step) {
    AXORqSteerState* s = dec.d->control;
    s->position = step;
    s->step = step;
    std::vector<float> zero(1, 0.0f);
    run(dec.d, zero, zero, {1});
  };
  const auto gain = [](float x) { return axo_fast_pow10(axo_rq_clamp4(x)); };
  for (int32_t mode : {AXO_RQ_MODE_CINEMA, AXO_RQ_MODE_MUSIC}) {
    const bool cinema = mode == AXO_RQ_MODE_CINEMA;
    for (float lr_value : {0.8f, -0.8f}) {  // |a| above b: the cross terms differ
      SCOPED_TRACE(testing::Message() << mode << " " << lr_value);
      Decoder dec(k44, mode);
      AXORqSteerState* s = dec.d->control;
      s->lr_pair[0] = 0.25f;
      s->lr_pair[1] = 0.75f;
      s->lr_value = lr_value;
      s->lr_track = 0.1f;
      s->surr_scale = 0.05f;
      step_alone(dec, 10);
      const float track = 0.25f * lr_value + 0.75f * 0.1f;
      EXPECT_EQ(s->lr_track, track);
      const float v = 128.0f * track * 0.05f;
      EXPECT_EQ(s->side_pos, std::max(v, 0.0f));
      EXPECT_EQ(s->side_neg, std::max(-v, 0.0f));
      EXPECT_EQ(s->half_side, 0.5f * track);

      s->front_dom = 0.02f;
      step_alone(dec, 11);
      const float b = 0.15571538f - 1.5f * 0.02f, a = 0.5f * track;
      EXPECT_EQ(s->cross_a, std::max({b, a, 0.0f}));
      EXPECT_EQ(s->cross_b, std::max({b, -a, 0.0f}));
      EXPECT_EQ(s->abs_half, std::fabs(a));

      step_alone(dec, 13);
      EXPECT_EQ(s->target[0], cinema ? gain(-19.26592f * s->cross_b) : 0.0f);
      step_alone(dec, 14);
      EXPECT_EQ(s->target[1], cinema ? gain(-19.26592f * s->cross_a) : 0.0f);
      s->target[5] = 0.625f;
      step_alone(dec, 16);
      EXPECT_EQ(s->target[3],
                cinema ? gain(-19.26592f * (0.5f * s->abs_half + 0.015571537f - 0.075f * 0.02f)) : 0.625f);
      s->surr_pos = 0.03f;
      s->surr_neg = 0.04f;
      const float k = cinema ? -7.706368f : -2.71f;
      step_alone(dec, 17);
      EXPECT_EQ(s->target[6], gain(k * 0.03f));
      step_alone(dec, 18);
      EXPECT_EQ(s->target[7], gain(k * s->side_pos));
      step_alone(dec, 19);
      EXPECT_EQ(s->target[8], gain(k * 0.04f));
      step_alone(dec, 20);
      EXPECT_EQ(s->target[9], gain(k * s->side_neg));
    }
  }
}

TEST(RqDecoderSteps, SmootherConstants) {
  struct Case {
    int32_t mode;
    float activity;
    float c;
  };
  const Case cases[] = {
      {AXO_RQ_MODE_CINEMA, 0.5f, 0.31143075f},  {AXO_RQ_MODE_MUSIC, 0.5f, 0.15571538f},
      {AXO_RQ_MODE_CINEMA, 0.2f, 0.2f},          {AXO_RQ_MODE_CINEMA, 0.01f, 0.072667174f},
      {AXO_RQ_MODE_MUSIC, 0.0005f, 1.0f},
  };
  for (const Case& k : cases) {
    Decoder dec(k44, k.mode);
    AXORqSteerState* s = dec.d->control;
    s->position = 7;
    s->step = 7;
    s->activity = k.activity;
    s->fb_scaled = 0.25f;
    std::vector<float> zero(1, 0.0f);
    run(dec.d, zero, zero, {1});
    const float d = 1.051326f - 0.771407f * k.c, e = 1.024525f - 0.368133f * k.c;
    EXPECT_EQ(s->low_pair[1], d) << k.activity;
    EXPECT_EQ(s->low_pair[0], 1.0f - d);
    EXPECT_EQ(s->lr_pair[1], e);
    EXPECT_EQ(s->fb_pair[0], 1.0f - e);
    EXPECT_EQ(s->fb_scaled, 0.5f);
  }
  for (float rear : {0.1f, 0.2f, 0.3f}) {
    Decoder dec(k44);
    AXORqSteerState* s = dec.d->control;
    s->position = 9;
    s->step = 9;
    s->rear_dom = rear;
    s->low_pair[0] = 0.25f;
    s->low_pair[1] = 0.75f;
    s->low_half = 0.01f;
    s->low_track = 0.02f;
    std::vector<float> zero(1, 0.0f);
    run(dec.d, zero, zero, {1});
    const float r = rear < 0.16298209f ? 0.16298209f : rear > 0.24395409f ? 0.24395409f : rear;
    const bool slow = rear >= 0.24395409f;
    const float p0 = slow ? 0.0047299862f : 0.25f, p1 = slow ? 0.99527f : 0.75f;
    EXPECT_EQ(s->low_track, p0 * 0.01f + p1 * 0.02f) << rear;
    EXPECT_EQ(s->surr_scale, 0.91177356f * r - 0.14430588f) << rear;
    const float v = 256.0f * s->low_track * s->surr_scale;
    EXPECT_EQ(s->surr_pos, std::max(v, 0.0f));
    EXPECT_EQ(s->surr_neg, std::max(-v, 0.0f));
  }
}

// Mode bit 2 adds the rise tracker to the surround attenuation of step 15.
TEST(RqDecoderSteps, RiseTracker) {
  for (int32_t mode : {AXO_RQ_MODE_CINEMA, AXO_RQ_MODE_CINEMA | AXO_RQ_MODE_CINEMA_RISE}) {
    for (float rise : {0.0f, 1.0f}) {
      Decoder dec(k48, mode);
      AXORqSteerState* s = dec.d->control;
      s->position = 15;
      s->step = 15;
      s->abs_half = 0.05f;
      s->front_dom = 0.3f;
      s->rise_track = rise;
      std::vector<float> zero(1, 0.0f);
      run(dec.d, zero, zero, {1});
      float x = 0.05f;
      if (mode & AXO_RQ_MODE_CINEMA_RISE) {
        const float c = 32.0f * 0.3f * 0.05f;  // 0.48
        const float expect = c > rise ? 0.74377143f * rise + 0.25622857f * c : 0.99273169f * rise + 0.0072682858f * c;
        EXPECT_EQ(s->rise_track, expect) << rise;
        x = expect + x;
      } else {
        EXPECT_EQ(s->rise_track, rise);
      }
      EXPECT_EQ(s->target[5], axo_fast_pow10(axo_rq_clamp4(-7.706368f * x))) << mode << " " << rise;
    }
  }
}

// Step 22 turns the targets into increments and re-bases the gains so that
// H increments reach the target.
TEST(RqDecoderSteps, IncrementsOfStep22) {
  Decoder dec(k48);
  AXORqSteerState* s = dec.d->control;
  s->position = 22;
  s->step = 22;
  const float targets[10] = {0.1f, 0.2f, 0.9f, 0.4f, 7.0f, 0.6f, 1.0f, 0.0001f, 0.5f, 0.33f};
  const float currents[10] = {0.3f, 0.0f, 0.5f, 0.4f, 9.0f, 1.0f, 0.2f, 0.7f, 0.5f, 0.0f};
  std::memcpy(s->target, targets, sizeof(targets));
  std::memcpy(s->current, currents, sizeof(currents));
  std::vector<float> zero(1, 0.0f);
  run(dec.d, zero, zero, {1});
  EXPECT_EQ(s->step, AXO_RQ_STEP_WAIT);
  EXPECT_EQ(s->position, 23);
  for (int k = 0; k < 10; ++k) {
    if (k == 4) {
      EXPECT_EQ(s->target[4], 7.0f);
      EXPECT_EQ(s->current[4], 9.0f);
      continue;
    }
    const float inc = (targets[k] - currents[k]) * (1.0f / 69.0f);
    EXPECT_EQ(s->target[k], inc) << k;
    EXPECT_EQ(s->current[k], targets[k] - inc * 69.0f) << k;
  }
}

// ---------------------------------------------------------------------------
// Bad input

TEST(RqDecoderProcess, BadArgumentsAndUnpreparedTiming) {
  Decoder dec(k32);
  std::vector<float> l(64, 0.1f), r(64, 0.2f), scratch(17 * 64 + 2);
  Six out(64);
  AXOStereoBuffers st{l.data(), r.data()};
  AXOSixChannelBuffers six = out.at(0);
  EXPECT_EQ(axo_rqdecoder_process(nullptr, &st, &six, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqdecoder_process(dec.d, nullptr, &six, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, nullptr, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 64, nullptr), AXO_DSP_OUT_OF_RANGE);
  AXOSixChannelBuffers holey = six;
  holey.lfe = nullptr;
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &holey, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  // Zero and negative frame counts do nothing.
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 0, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, -5, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(dec.d->control->position, 0);
  EXPECT_EQ(l[0], 0.1f);
  // A control block with a timing no set-up writes is refused.
  for (int32_t period : {0, 1, 23, -5}) {
    dec.d->control->period = period;
    EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE) << period;
  }
  dec.d->control->period = 92;
  dec.d->control->half = 70;  // ramp would run past the period
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  dec.d->control->half = 46;
  dec.d->control->position = 92;
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  dec.d->control->position = 0;
  EXPECT_EQ(axo_rqdecoder_process(dec.d, &st, &six, 64, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(dec.d->control->position, 64);
}

// A per-rate init after running returns the controller to the start.
TEST(RqDecoderProcess, InitRestartsTheController) {
  std::vector<float> l, r;
  programme(3000, 61u, l, r);
  Decoder fresh(k44), used(k44);
  run(used.d, r, l, {200});
  used.d->mono_prep->allpass_state[2] = 0.5f;
  ASSERT_EQ(axo_rqdecoder_init_44k(used.d), AXO_DSP_OK);
  EXPECT_EQ(used.d->mono_prep->allpass_state[2], 0.0f);
  EXPECT_TRUE(same_bits(run(fresh.d, l, r, {256}), run(used.d, l, r, {256})));
}

}  // namespace
