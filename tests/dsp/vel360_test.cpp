#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/vel360.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::same_bits;

enum Rate { k32, k48, k44 };
const Rate kRates[] = {k32, k48, k44};

const AXOVel360Tables& tables(Rate r) {
  return r == k32 ? axo_vel360_tables_32k : r == k48 ? axo_vel360_tables_48k : axo_vel360_tables_44k;
}

int32_t init(AXOVel360Obj* v, Rate r) {
  return r == k32 ? axo_vel360_init_32k(v) : r == k48 ? axo_vel360_init_48k(v) : axo_vel360_init_44k(v);
}

// An object with its storage over garbage, set up and initialised.
struct Virtualiser {
  AXOVel360Obj obj;
  AXOVel360Storage storage;
  explicit Virtualiser(Rate r) {
    std::memset(static_cast<void*>(&obj), 0xA5, sizeof(obj));
    std::memset(static_cast<void*>(&storage), 0xA5, sizeof(storage));
    axo_vel360_setup(&obj, &storage);
    EXPECT_EQ(init(&obj, r), AXO_DSP_OK);
  }
};

// Six input channels and two outputs over a whole run.
struct Signals {
  std::vector<float> in[6];
  std::vector<float> out[2];
  explicit Signals(size_t n) {
    for (auto& c : in) c.assign(n, 0.0f);
    for (auto& c : out) c.assign(n, 0.0f);
  }
  size_t size() const { return in[0].size(); }
};

void fill_noise(Signals& s, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (auto& c : s.in) {
    for (float& v : c) v = u(gen);
  }
}

// Runs the six inputs through the virtualiser in blocks of the given sizes
// (cycled), with a scratch buffer misaligned by 4 bytes. Inputs are copied
// first (the left and right inputs are scaled in place).
void run(AXOVel360Obj* v, Signals& s, const std::vector<int32_t>& blocks, bool in_place = false) {
  std::vector<float> in[6];
  for (int c = 0; c < 6; ++c) in[c] = s.in[c];
  int32_t largest = 0;
  for (int32_t b : blocks) largest = b > largest ? b : largest;
  std::vector<float> scratch(static_cast<size_t>(AXO_VEL360_SCRATCH_CHANNELS) * largest + 4);
  void* misaligned = reinterpret_cast<unsigned char*>(scratch.data()) + 4;
  size_t pos = 0, k = 0;
  while (pos < s.size()) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(blocks[k++ % blocks.size()], s.size() - pos));
    AXOSixChannelBuffers six{in[0].data() + pos, in[1].data() + pos, in[2].data() + pos,
                             in[3].data() + pos, in[4].data() + pos, in[5].data() + pos};
    AXOStereoBuffers out{s.out[0].data() + pos, s.out[1].data() + pos};
    if (in_place) out = AXOStereoBuffers{six.left, six.right};
    EXPECT_EQ(axo_vel360_process(v, &six, &out, n, misaligned), AXO_DSP_OK);
    pos += static_cast<size_t>(n);
  }
  if (in_place) {
    s.out[0] = in[0];
    s.out[1] = in[1];
  }
}

// The parallel pair a(x) + b(x) over the whole signal, run in 256-frame
// blocks like the virtualiser's reference runs.
std::vector<float> pair_response(const std::vector<float>& x, const float* a, const float* b) {
  std::vector<float> ya = x, yb = x;
  float sa[2] = {0, 0}, sb[2] = {0, 0};
  for (size_t off = 0; off < x.size(); off += 256) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(256, x.size() - off));
    axo_biquad(ya.data() + off, n, a, sa);
    axo_biquad(yb.data() + off, n, b, sb);
  }
  for (size_t i = 0; i < x.size(); ++i) ya[i] = ya[i] + yb[i];
  return ya;
}

// ---------------------------------------------------------------------------

TEST(Vel360Tables, DelaysAndResponses) {
  EXPECT_EQ(axo_vel360_tables_32k.delay, 17);
  EXPECT_EQ(axo_vel360_tables_48k.delay, 26);
  EXPECT_EQ(axo_vel360_tables_44k.delay, 24);
  for (Rate r : kRates) {
    const AXOVel360Tables& t = tables(r);
    auto db = [&](const float* c, double f) {
      return axo_test::to_db(std::abs(axo_test::biquad_response(c, axo_test::omega(f, t.rate))));
    };
    // front_a: band-pass peaking between 3 and 5 kHz (at about -3 dB).
    double peak = -100, peak_f = 0;
    for (double f = 200; f < 12000; f += 25) {
      if (db(t.front_a, f) > peak) {
        peak = db(t.front_a, f);
        peak_f = f;
      }
    }
    EXPECT_NEAR(peak, -3.04, 0.3) << t.rate;
    EXPECT_GT(peak_f, 3000) << t.rate;
    EXPECT_LT(peak_f, 5000) << t.rate;
    EXPECT_LT(db(t.front_a, 100), -25.0);
    // front_b: flat about -4 dB with a deep notch near 1 kHz.
    EXPECT_NEAR(db(t.front_b, 50), -4.0, 0.6) << t.rate;
    EXPECT_NEAR(db(t.front_b, 8000), -4.0, 0.6) << t.rate;
    double notch = 0, notch_f = 0;
    for (double f = 300; f < 3000; f += 5) {
      if (db(t.front_b, f) < notch) {
        notch = db(t.front_b, f);
        notch_f = f;
      }
    }
    EXPECT_LT(notch, -20.0) << t.rate;
    EXPECT_NEAR(notch_f, 1000, 250) << t.rate;
    // surround_a: band-pass near -7 dB around 2.6 kHz.
    peak = -100;
    for (double f = 200; f < 12000; f += 25) {
      if (db(t.surround_a, f) > peak) {
        peak = db(t.surround_a, f);
        peak_f = f;
      }
    }
    EXPECT_NEAR(peak, -7.03, 0.3) << t.rate;
    EXPECT_NEAR(peak_f, 2650, 300) << t.rate;
    // surround_b: about -2 dB, falling off at the top of the band.
    EXPECT_NEAR(db(t.surround_b, 100), -2.05, 0.1) << t.rate;
    EXPECT_NEAR(db(t.surround_b, 5000), -2.1, 0.1) << t.rate;
    double top = 0;
    for (double f = 12000; f < 15500; f += 50) top = std::min(top, db(t.surround_b, f));
    EXPECT_LT(top, -7.0) << t.rate;
  }
}

// Every rate's sections are designed at the same frequencies in Hz, so the
// peak, notch and roll-off frequencies agree across rates to well under 1 %.
// A row taken from another rate moves them by 8.8 % or more.
TEST(Vel360Tables, FeatureFrequenciesAtTheNamedRate) {
  for (Rate r : kRates) {
    const AXOVel360Tables& t = tables(r);
    SCOPED_TRACE(t.rate);
    auto db = [&](const float* c, double f) {
      return axo_test::to_db(std::abs(axo_test::biquad_response(c, axo_test::omega(f, t.rate))));
    };
    auto arg_extreme = [&](const float* c, double lo, double hi, bool highest) {
      double best_f = lo, best = db(c, lo);
      for (double f = lo; f < hi; f += 1.0) {
        const double v = db(c, f);
        if (highest ? v > best : v < best) {
          best = v;
          best_f = f;
        }
      }
      return best_f;
    };
    EXPECT_NEAR(arg_extreme(t.front_a, 200, 12000, true), 3890, 0.01 * 3890);
    EXPECT_NEAR(arg_extreme(t.front_b, 300, 3000, false), 1149, 0.01 * 1149);
    EXPECT_NEAR(arg_extreme(t.surround_a, 200, 12000, true), 2652, 0.01 * 2652);
    // surround_b: first frequency 3 dB below its level at 100 Hz.
    const double ref = db(t.surround_b, 100);
    double edge = 0;
    for (double f = 100; f < t.rate / 2; f += 1.0) {
      if (db(t.surround_b, f) < ref - 3.0) {
        edge = f;
        break;
      }
    }
    EXPECT_NEAR(edge, 12996, 0.01 * 12996);
  }
}

TEST(Vel360Setup, CreationValuesAndPerRateLayout) {
  for (Rate r : kRates) {
    Virtualiser v(r);
    EXPECT_EQ(v.obj.enable, 1);
    EXPECT_EQ(v.obj.input_gain, 1.0f);
    EXPECT_EQ(v.obj.output_gain, 1.0f);
    EXPECT_EQ(v.obj.bypass_gain, 0.71f);
    const int32_t d = tables(r).delay;
    EXPECT_EQ(v.obj.delay, d);
    EXPECT_EQ(v.obj.front_a, tables(r).front_a);
    EXPECT_EQ(v.obj.surround_b, tables(r).surround_b);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.storage.lines[k], v.storage.line_data + k * d);
    for (float x : v.storage.line_data) ASSERT_EQ(x, 0.0f);
    for (auto& st : v.storage.biquad_state) {
      EXPECT_EQ(st[0], 0.0f);
      EXPECT_EQ(st[1], 0.0f);
    }
  }
  AXOVel360Obj bare{};
  EXPECT_EQ(axo_vel360_init_48k(&bare), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_vel360_init_48k(nullptr), AXO_DSP_OUT_OF_RANGE);
}

// An impulse on the left front: the left output is front_a + front_b of the
// impulse, the right output is exactly 0.5 at sample D and 0 elsewhere.
// The same on the left surround with the surround pair.
TEST(Vel360Process, ImpulseResponsesPerRate) {
  for (Rate r : kRates) {
    const AXOVel360Tables& t = tables(r);
    for (int channel : {0, 4}) {
      Virtualiser v(r);
      Signals s(700);
      s.in[channel][0] = 1.0f;
      run(&v.obj, s, {256});
      const float* a = channel == 0 ? t.front_a : t.surround_a;
      const float* b = channel == 0 ? t.front_b : t.surround_b;
      const std::vector<float> expect = pair_response(s.in[channel], a, b);
      EXPECT_TRUE(same_bits(s.out[0], expect)) << t.rate << " channel " << channel;
      for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_EQ(s.out[1][i], static_cast<int32_t>(i) == t.delay ? 0.5f : 0.0f) << t.rate << " " << i;
      }
    }
  }
}

// The cross-feed stays continuous for blocks shorter than the delay: any
// cut of the blocks gives bit-identical outputs.
TEST(Vel360Process, BlockPartitionInvariance) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int32_t> size(1, 300);
  std::vector<int32_t> random_sizes(2000);
  for (auto& x : random_sizes) x = size(gen);
  for (Rate r : kRates) {
    Signals ref(20000), five(20000), cut(20000);
    fill_noise(ref, 17u);
    for (int c = 0; c < 6; ++c) five.in[c] = cut.in[c] = ref.in[c];
    Virtualiser a(r), b(r), c(r);
    run(&a.obj, ref, {256});
    run(&b.obj, five, {5});
    run(&c.obj, cut, random_sizes);
    for (int o = 0; o < 2; ++o) {
      EXPECT_TRUE(same_bits(ref.out[o], five.out[o])) << tables(r).rate << " out " << o;
      EXPECT_TRUE(same_bits(ref.out[o], cut.out[o])) << tables(r).rate << " out " << o;
    }
  }
}

// Swapping left and right (front and surround) swaps the outputs exactly.
TEST(Vel360Process, MirrorSymmetryAndCentre) {
  Signals s(3000), m(3000);
  fill_noise(s, 23u);
  m.in[0] = s.in[1];
  m.in[1] = s.in[0];
  m.in[2] = s.in[2];
  m.in[3] = s.in[3];
  m.in[4] = s.in[5];
  m.in[5] = s.in[4];
  Virtualiser a(k44), b(k44);
  run(&a.obj, s, {256});
  run(&b.obj, m, {256});
  EXPECT_TRUE(same_bits(s.out[0], m.out[1]));
  EXPECT_TRUE(same_bits(s.out[1], m.out[0]));

  // The centre alone reaches both outputs through the front pair.
  Signals c(3000);
  c.in[2] = s.in[2];
  Virtualiser v(k44);
  run(&v.obj, c, {256});
  EXPECT_TRUE(same_bits(c.out[0], c.out[1]));
  EXPECT_TRUE(same_bits(c.out[0], pair_response(c.in[2], axo_vel360_tables_44k.front_a, axo_vel360_tables_44k.front_b)));
}

TEST(Vel360Process, LfeReachesBothOutputsUnfiltered) {
  Signals s(1000);
  Signals n(1000);
  fill_noise(n, 29u);
  s.in[3] = n.in[3];
  Virtualiser v(k32);
  run(&v.obj, s, {256});
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(s.out[0][i], 0.71f * s.in[3][i]) << i;
    ASSERT_EQ(s.out[1][i], 0.71f * s.in[3][i]) << i;
  }
}

TEST(Vel360Process, DisabledPassesOnlyTheFrontsTimesBypassGain) {
  for (float gain : {0.71f, 1.0f, 0.25f}) {
    Signals s(600);
    fill_noise(s, 31u);
    Virtualiser v(k48);
    v.obj.enable = 0;
    v.obj.bypass_gain = gain;
    v.obj.input_gain = 0.5f;   // not applied on the bypass path
    v.obj.output_gain = 2.0f;
    run(&v.obj, s, {256});
    for (size_t i = 0; i < s.size(); ++i) {
      ASSERT_EQ(s.out[0][i], gain * s.in[0][i]);
      ASSERT_EQ(s.out[1][i], gain * s.in[1][i]);
    }
    // In place as well.
    Signals p(600);
    fill_noise(p, 31u);
    Virtualiser w(k48);
    w.obj.enable = 0;
    w.obj.bypass_gain = gain;
    run(&w.obj, p, {256}, true);
    EXPECT_TRUE(same_bits(p.out[0], s.out[0]));
    EXPECT_TRUE(same_bits(p.out[1], s.out[1]));
  }
}

// input_gain scales the left and right inputs only (the delay lines see the
// scaled samples); output_gain scales both outputs; 1.0 is skipped.
TEST(Vel360Process, GainsAndInPlaceOutput) {
  Signals base(2000);
  fill_noise(base, 37u);
  Signals scaled = base, gained = base, inplace = base;
  for (int c : {0, 1}) {
    for (float& x : scaled.in[c]) x = 0.3f * x;
  }
  Virtualiser a(k44), b(k44), c(k44), d(k44);
  b.obj.input_gain = 0.3f;
  c.obj.output_gain = 1.5f;
  run(&a.obj, scaled, {256});
  run(&b.obj, gained, {256});
  EXPECT_TRUE(same_bits(scaled.out[0], gained.out[0]));
  EXPECT_TRUE(same_bits(scaled.out[1], gained.out[1]));
  Signals plain = base;
  Virtualiser e(k44);
  run(&e.obj, plain, {256});
  run(&c.obj, base, {256});
  for (size_t i = 0; i < base.size(); ++i) {
    ASSERT_EQ(base.out[0][i], plain.out[0][i] * 1.5f);
    ASSERT_EQ(base.out[1][i], plain.out[1][i] * 1.5f);
  }
  // The outputs may be the left and right inputs themselves.
  run(&d.obj, inplace, {256}, true);
  EXPECT_TRUE(same_bits(inplace.out[0], plain.out[0]));
  EXPECT_TRUE(same_bits(inplace.out[1], plain.out[1]));
}

TEST(Vel360Process, InitClearsStateAndBadArguments) {
  Signals s(1500), fresh(1500);
  fill_noise(s, 41u);
  fresh.in[0] = s.in[0];
  for (int c = 1; c < 6; ++c) fresh.in[c] = s.in[c];
  Virtualiser used(k48), clean(k48);
  run(&used.obj, s, {256});
  ASSERT_EQ(axo_vel360_init_48k(&used.obj), AXO_DSP_OK);
  Signals again = fresh;
  run(&used.obj, again, {256});
  run(&clean.obj, fresh, {256});
  EXPECT_TRUE(same_bits(again.out[0], fresh.out[0]));
  EXPECT_TRUE(same_bits(again.out[1], fresh.out[1]));

  std::vector<float> ch(64, 0.25f), scratch(4 * 64 + 2), o(64, 7.0f), o2(64, 7.0f);
  AXOSixChannelBuffers six{ch.data(), ch.data(), ch.data(), ch.data(), ch.data(), ch.data()};
  AXOStereoBuffers out{o.data(), o2.data()};
  EXPECT_EQ(axo_vel360_process(nullptr, &six, &out, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_vel360_process(&clean.obj, nullptr, &out, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_vel360_process(&clean.obj, &six, nullptr, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_vel360_process(&clean.obj, &six, &out, 64, nullptr), AXO_DSP_OUT_OF_RANGE);
  AXOSixChannelBuffers holey = six;
  holey.right_surround = nullptr;
  EXPECT_EQ(axo_vel360_process(&clean.obj, &holey, &out, 64, scratch.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_vel360_process(&clean.obj, &six, &out, 0, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_vel360_process(&clean.obj, &six, &out, -3, scratch.data()), AXO_DSP_OK);
  EXPECT_EQ(o[0], 7.0f);
  // A delay written out of range is used limited to the storage.
  for (int32_t d : {1000, -4, AXO_VEL360_MAX_DELAY}) {
    clean.obj.delay = d;
    std::vector<float> l(64, 0.25f), r(64, 0.5f);
    AXOSixChannelBuffers six2{l.data(), r.data(), ch.data(), ch.data(), ch.data(), ch.data()};
    EXPECT_EQ(axo_vel360_process(&clean.obj, &six2, &out, 64, scratch.data()), AXO_DSP_OK);
    EXPECT_TRUE(std::isfinite(o[63]));
  }
}

}  // namespace
