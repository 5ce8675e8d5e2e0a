#include "headphone/engine/zph_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const int32_t kLeft48[] = {173, 223, 311, 383, 443};
const int32_t kRight48[] = {163, 191, 337, 439, 701};
const int32_t kLeft44[] = {159, 205, 286, 352, 408};
const int32_t kRight44[] = {150, 176, 310, 404, 645};
const float kA[] = {0.5f, 0.45f, 0.4f, 0.35f, 0.3f};
const float kB[] = {0.75f, 0.7975f, 0.84f, 0.8775f, 0.91f};

// A reverberator in its own 8-aligned block.
struct Reverb {
  std::vector<uint64_t> mem;
  ZphReverb* r = nullptr;
  Reverb() : mem(ZphReverbGetSize() / 8 + 1) { EXPECT_EQ(ZphReverbInit(&r, mem.data()), QEL_OK); }

  // Runs a stereo signal through in blocks of `block` samples, in place.
  void run(std::vector<float>& l, std::vector<float>& rt, int32_t block) {
    std::vector<float> work(2 * block);
    for (size_t at = 0; at < l.size(); at += block) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(block, l.size() - at));
      float* outs[2] = {l.data() + at, rt.data() + at};
      ASSERT_EQ(ZphReverbProcess(r, outs, n, work.data()), QEL_OK);
    }
  }
};

std::vector<float> noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

void expectLengths(const ZphReverb* r, const int32_t* left, const int32_t* right, int32_t cross) {
  for (int k = 0; k < ZPH_REVERB_STAGES; ++k) {
    EXPECT_EQ(r->stages[k].length, left[k]) << "left stage " << k + 1;
    EXPECT_EQ(r->stages[ZPH_REVERB_STAGES + k].length, right[k]) << "right stage " << k + 1;
  }
  EXPECT_EQ(r->cross[0].length, cross);
  EXPECT_EQ(r->cross[1].length, cross);
}

TEST(ZphReverb, InitDefaults) {
  Reverb v;
  const ZphReverb* r = v.r;
  EXPECT_EQ(static_cast<void*>(v.r), v.mem.data());
  EXPECT_EQ(r->rate, 48000);
  EXPECT_EQ(std::bit_cast<uint32_t>(r->level), 0x3F266600u);
  EXPECT_EQ(r->cutoff, 230);
  expectLengths(r, kLeft48, kRight48, 20);
  for (int k = 0; k < 2 * ZPH_REVERB_STAGES; ++k) {
    EXPECT_EQ(r->stages[k].a, kA[k % 5]);
    EXPECT_EQ(r->stages[k].b, kB[k % 5]);
    EXPECT_EQ(r->stages[k].position, 0);
  }
  // Bilinear low-pass at 230 Hz / 48 kHz: c = cot(pi * 230 / 48000) = 66.4249.
  for (const ZphReverbLowpassSection& s : r->lowpass) {
    EXPECT_EQ(s.order, 1);
    EXPECT_EQ(s.a0, 1.0f);
    EXPECT_NEAR(s.b0, 0.0148313, 1e-6);
    EXPECT_EQ(s.b1, s.b0);
    EXPECT_NEAR(s.a1, -0.970337, 1e-6);
  }
  // The buffers lie inside the record and do not overlap.
  const auto* lo = reinterpret_cast<const unsigned char*>(r);
  const unsigned char* hi = lo + ZphReverbGetSize();
  for (int k = 0; k + 1 < ZPH_REVERB_STAGES; ++k) {
    EXPECT_EQ(r->stages[k + 1].buffer - r->stages[k].buffer, kLeft48[k]);
    EXPECT_EQ(r->stages[6 + k].buffer - r->stages[5 + k].buffer, kRight48[k]);
  }
  EXPECT_LE(reinterpret_cast<const unsigned char*>(r->stages[9].buffer + 701), hi);
  EXPECT_GE(reinterpret_cast<const unsigned char*>(r->cross[0].buffer), lo);
}

TEST(ZphReverb, InitRefusesBadMemory) {
  std::vector<uint64_t> mem(ZphReverbGetSize() / 8 + 2);
  ZphReverb* r = nullptr;
  EXPECT_EQ(ZphReverbInit(&r, reinterpret_cast<unsigned char*>(mem.data()) + 4), QEL_ERR_MISALIGNED);
  EXPECT_EQ(ZphReverbInit(&r, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbInit(nullptr, mem.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(r, nullptr);
}

TEST(ZphReverb, LevelZeroLeavesTheSignalBitIdentical) {
  Reverb v;
  ASSERT_EQ(ZphReverbSetLevel(v.r, 0), QEL_OK);
  std::vector<float> l = noise(2048, 1), r = noise(2048, 2);
  const std::vector<float> l0 = l, r0 = r;
  v.run(l, r, 512);
  EXPECT_EQ(std::memcmp(l.data(), l0.data(), l.size() * 4), 0);
  EXPECT_EQ(std::memcmp(r.data(), r0.data(), r.size() * 4), 0);
}

// Before the shortest allpass delay has passed, the wet signal is the
// low-passed, scaled input times the five stages' direct terms (-a each).
// One sample after an impulse the low-pass gives level x b0 x (1 - a1) and
// the dry signal is 0, which exposes the effective input gain.
double effectiveGain(ZphReverb* r) {
  EXPECT_EQ(ZphReverbClear(r), QEL_OK);
  std::vector<float> l(8, 0.0f), rt(8, 0.0f), work(16);
  l[0] = 1.0f;
  float* outs[2] = {l.data(), rt.data()};
  EXPECT_EQ(ZphReverbProcess(r, outs, 8, work.data()), QEL_OK);
  double chain = static_cast<double>(r->lowpass[0].b0) * (1.0 - r->lowpass[0].a1);
  for (float a : kA) chain *= -a;
  return l[1] / chain;
}

TEST(ZphReverb, LevelScaleAndRateCompensation) {
  Reverb v;
  ASSERT_EQ(ZphReverbSetLevel(v.r, 65536), QEL_OK);
  EXPECT_EQ(v.r->level, 1.0f);
  EXPECT_NEAR(effectiveGain(v.r), 1.0, 1e-5);
  ASSERT_EQ(ZphReverbChangeRate(v.r, 44100), QEL_OK);
  EXPECT_NEAR(effectiveGain(v.r), 0.91875, 1e-5);
  ASSERT_EQ(ZphReverbSetLevel(v.r, 32768), QEL_OK);
  EXPECT_EQ(v.r->level, 0.5f);
}

TEST(ZphReverb, SetRateAndChangeRate) {
  Reverb v;
  // SetRate loads the table but leaves the stored rate to ChangeRate.
  ASSERT_EQ(ZphReverbSetRate(v.r, 44100), QEL_OK);
  expectLengths(v.r, kLeft44, kRight44, 19);
  EXPECT_EQ(v.r->rate, 48000);
  ASSERT_EQ(ZphReverbSetRate(v.r, 48000), QEL_OK);
  expectLengths(v.r, kLeft48, kRight48, 20);

  // An unsupported rate changes nothing at all.
  std::vector<float> l = noise(710, 3), r = noise(710, 4);  // no length divides 710
  v.run(l, r, 355);
  const float b0Before = v.r->lowpass[0].b0;
  std::vector<unsigned char> before(ZphReverbGetSize());
  std::memcpy(before.data(), v.r, before.size());
  EXPECT_EQ(ZphReverbSetRate(v.r, 32000), QEL_ERR_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(before.data(), v.r, before.size()), 0);

  // ChangeRate to an unsupported rate: the low-pass follows it, the stages
  // (lengths, positions, contents) and the stored rate stay.
  EXPECT_EQ(ZphReverbChangeRate(v.r, 32000), QEL_ERR_UNSUPPORTED);
  ZphReverbLowpassSection at32{};
  ASSERT_EQ(ZphReverbLowpass(&at32, 230, 32000), QEL_OK);
  EXPECT_EQ(v.r->lowpass[0].b0, at32.b0);
  EXPECT_EQ(v.r->lowpass[1].a1, at32.a1);
  EXPECT_NE(at32.b0, b0Before);
  EXPECT_EQ(v.r->rate, 48000);
  const size_t stagesAt = offsetof(ZphReverb, stages);
  EXPECT_EQ(std::memcmp(before.data() + stagesAt, reinterpret_cast<unsigned char*>(v.r) + stagesAt,
                        before.size() - stagesAt),
            0);

  ASSERT_EQ(ZphReverbChangeRate(v.r, 44100), QEL_OK);
  EXPECT_EQ(v.r->rate, 44100);
  expectLengths(v.r, kLeft44, kRight44, 19);
  // The stages start afresh: positions 0, buffers zero over the new length
  // (the reverberator had been running, so they held its tail).
  for (const ZphReverbAllpassStage& st : v.r->stages) {
    EXPECT_EQ(st.position, 0);
    for (int32_t i = 0; i < st.length; ++i) ASSERT_EQ(st.buffer[i], 0.0f) << i;
  }
  for (const ZphReverbCrossDelay& d : v.r->cross) {
    EXPECT_EQ(d.position, 0);
    for (int32_t i = 0; i < ZPH_REVERB_CROSS_LENGTH; ++i) ASSERT_EQ(d.buffer[i], 0.0f) << i;
  }
  ZphReverbLowpassSection at44{};
  ZphReverbLowpass(&at44, 230, 44100);
  EXPECT_EQ(v.r->lowpass[0].b0, at44.b0);
  ASSERT_EQ(ZphReverbChangeRate(v.r, 48000), QEL_OK);
  EXPECT_EQ(v.r->rate, 48000);
  expectLengths(v.r, kLeft48, kRight48, 20);
}

TEST(ZphReverb, EachAllpassStageIsAnExactAllpass) {
  // Impulse response of every stage at both rates: h[0] = -a, h[kD] = b a^(k-1),
  // zero elsewhere; the energy sums to 1. Fed in odd-sized calls so that runs
  // wrap around the buffer's end.
  for (int32_t rate : {48000, 44100}) {
    Reverb v;
    ASSERT_EQ(ZphReverbSetRate(v.r, rate), QEL_OK);
    for (int k = 0; k < 2 * ZPH_REVERB_STAGES; ++k) {
      ZphReverbAllpassStage* st = &v.r->stages[k];
      const int32_t d = st->length;
      const int32_t n = 40 * d;
      std::vector<float> h(n, 0.0f);
      h[0] = 1.0f;
      for (int32_t at = 0; at < n; at += 37) {
        ASSERT_EQ(ZphReverbAllpassProcess(st, h.data() + at, std::min(37, n - at)), QEL_OK);
      }
      SCOPED_TRACE(testing::Message() << "rate " << rate << " stage " << k);
      const double a = st->a, b = st->b;
      double energy = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        double want = 0.0;
        if (i == 0) want = -a;
        else if (i % d == 0) want = b * std::pow(a, i / d - 1);
        ASSERT_NEAR(h[i], want, 1e-7) << "sample " << i;
        energy += static_cast<double>(h[i]) * h[i];
      }
      EXPECT_NEAR(energy, 1.0, 1e-6);
    }
  }
}

TEST(ZphReverb, LowpassUnityAtDcAndHalfPowerAtTheCutoff) {
  for (int32_t fc : {230, 1000, 5000}) {
    ZphReverbLowpassSection s{};
    ASSERT_EQ(ZphReverbLowpass(&s, fc, 48000), QEL_OK);
    std::vector<float> dc(20000, 1.0f);
    ASSERT_EQ(ZphReverbLowpassProcess(&s, dc.data(), static_cast<int32_t>(dc.size())), QEL_OK);
    EXPECT_NEAR(dc.back(), 1.0, 1e-4) << fc;

    ZphReverbLowpassSection t{};
    ZphReverbLowpass(&t, fc, 48000);
    // Amplitude of the settled output by projection onto sin and cos.
    const size_t settle = 20000, n = 40000;
    std::vector<float> sine(settle + n);
    const double w = 2.0 * M_PI * fc / 48000.0;
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(w * i));
    ASSERT_EQ(ZphReverbLowpassProcess(&t, sine.data(), static_cast<int32_t>(sine.size())), QEL_OK);
    double ps = 0.0, pc = 0.0;
    for (size_t i = settle; i < sine.size(); ++i) {
      ps += sine[i] * std::sin(w * i);
      pc += sine[i] * std::cos(w * i);
    }
    const double amplitude = 2.0 / n * std::hypot(ps, pc);
    EXPECT_NEAR(amplitude, std::sqrt(0.5), 1e-3) << fc;
  }
}

TEST(ZphReverb, CutoffIsKeptInsideAStableRange) {
  // A missing (0) or negative cut-off behaves as 20 Hz; one at or above half
  // the rate as 0.45 x rate; every result is finite with a pole inside the unit circle.
  const struct {
    int32_t fc, rate, asFc;
  } cases[] = {{0, 48000, 20}, {-500, 48000, 20}, {24000, 48000, 21600}, {36000, 48000, 21600},
               {6000, 11025, -1}, {INT32_MAX, 8000, 3600}};
  for (const auto& c : cases) {
    ZphReverbLowpassSection s{}, ref{};
    ASSERT_EQ(ZphReverbLowpass(&s, c.fc, c.rate), QEL_OK);
    EXPECT_TRUE(std::isfinite(s.b0) && std::isfinite(s.a1)) << c.fc;
    EXPECT_LT(std::fabs(s.a1), 1.0f) << c.fc;
    if (c.asFc > 0) {
      ZphReverbLowpass(&ref, c.asFc, c.rate);
      EXPECT_EQ(s.b0, ref.b0) << c.fc;
      EXPECT_EQ(s.a1, ref.a1) << c.fc;
    }
  }
  // Through the record: the request is stored, the clamp is applied per rate.
  Reverb v;
  ASSERT_EQ(ZphReverbSetCutoff(v.r, 6000, 11025), QEL_OK);
  EXPECT_EQ(v.r->cutoff, 6000);
  ASSERT_EQ(ZphReverbChangeRate(v.r, 48000), QEL_OK);
  ZphReverbLowpassSection at48{};
  ZphReverbLowpass(&at48, 6000, 48000);
  EXPECT_EQ(v.r->lowpass[0].b0, at48.b0);
  ASSERT_EQ(ZphReverbSetCutoff(v.r, 0, 48000), QEL_OK);
  std::vector<float> l = noise(4096, 5), r = noise(4096, 6);
  v.run(l, r, 512);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}

// An impulse on one side adds nothing to the other side for the cross
// delay's length, then 0.7 times this side's wet signal from that long ago.
void checkCross(int32_t rate, int32_t delay, int side) {
  Reverb v;
  ASSERT_EQ(ZphReverbChangeRate(v.r, rate), QEL_OK);
  ASSERT_EQ(ZphReverbSetLevel(v.r, 65536), QEL_OK);
  const size_t n = 2000;
  std::vector<float> ch[2] = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  ch[side][0] = 1.0f;
  v.run(ch[0], ch[1], 64);  // the delay wraps across calls
  const std::vector<float>& self = ch[side];
  const std::vector<float>& other = ch[1 - side];
  SCOPED_TRACE(testing::Message() << "rate " << rate << " side " << side);
  for (int32_t i = 0; i < delay; ++i) ASSERT_EQ(other[i], 0.0f) << i;
  // self[0] holds the dry impulse as well; later samples are the wet signal alone.
  EXPECT_NEAR(other[delay], 0.7f * (self[0] - 1.0f), 1e-7);
  EXPECT_NE(other[delay], 0.0f);
  for (size_t i = delay + 1; i < n; ++i) ASSERT_EQ(other[i], 0.7f * self[i - delay]) << i;
}

TEST(ZphReverb, CrossDelayImpulse) {
  for (int side : {0, 1}) {
    checkCross(48000, 20, side);
    checkCross(44100, 19, side);
  }
}

bool anySubnormal(const float* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::fpclassify(p[i]) == FP_SUBNORMAL) return true;
  return false;
}

TEST(ZphReverb, TinyValuesNeverBecomeSubnormalInTheBuffers) {
  Reverb v;
  ASSERT_EQ(ZphReverbSetLevel(v.r, 65536), QEL_OK);
  std::vector<float> work(1024);
  for (int block = 0; block < 400; ++block) {
    // A loud burst, then tiny input, then silence: the tails decay through
    // the whole float range.
    std::vector<float> l(512), r(512);
    for (int i = 0; i < 512; ++i) {
      const float x = block < 4 ? 0.5f * std::sin(0.05f * i) : (block < 100 ? 1e-30f : 0.0f);
      l[i] = x;
      r[i] = -x;
    }
    float* outs[2] = {l.data(), r.data()};
    ASSERT_EQ(ZphReverbProcess(v.r, outs, 512, work.data()), QEL_OK);
    for (const ZphReverbAllpassStage& st : v.r->stages)
      ASSERT_FALSE(anySubnormal(st.buffer, st.length)) << "block " << block;
    for (const ZphReverbCrossDelay& d : v.r->cross)
      ASSERT_FALSE(anySubnormal(d.buffer, d.length)) << "block " << block;
    ASSERT_FALSE(anySubnormal(l.data(), 512) || anySubnormal(r.data(), 512)) << "block " << block;
  }
}

TEST(ZphReverb, LowpassStateSettlesAtZeroAfterTheSignalStops) {
  // Noise, then seconds of silence: the first-order low-pass decays, and
  // without a flush its state would settle on a subnormal value for good
  // (every later block then running on denormal arithmetic). Checked at the
  // default cut-off and at the highest, whose faster decay goes subnormal
  // within a block.
  for (int32_t cutoff : {230, 24000}) {
    SCOPED_TRACE(testing::Message() << "cut-off " << cutoff);
    Reverb v;
    ASSERT_EQ(ZphReverbSetCutoff(v.r, cutoff, 48000), QEL_OK);
    // While the signal runs the sections compute the plain recursion.
    ZphReverbLowpassSection ref = v.r->lowpass[0];
    std::vector<float> l = noise(48000, 21), r = noise(48000, 22);
    std::vector<float> want(l.size());
    {
      const float g = v.r->level;
      float x1 = 0.0f, y1 = 0.0f;
      for (size_t i = 0; i < l.size(); ++i) {
        const float in = g * l[i];
        want[i] = ref.b0 * in + ref.b1 * x1 - ref.a1 * y1;
        x1 = in;
        y1 = want[i];
      }
    }
    std::vector<float> scaled(l.size());
    for (size_t i = 0; i < l.size(); ++i) scaled[i] = v.r->level * l[i];
    for (size_t at = 0; at < scaled.size(); at += 512) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(512, scaled.size() - at));
      ASSERT_EQ(ZphReverbLowpassProcess(&ref, scaled.data() + at, n), QEL_OK);
    }
    EXPECT_EQ(scaled, want);

    v.run(l, r, 512);
    std::vector<float> zl(48000 * 3, 0.0f), zr = zl;
    v.run(zl, zr, 512);
    for (const ZphReverbLowpassSection& s : v.r->lowpass) {
      EXPECT_EQ(s.x1, 0.0f);
      EXPECT_EQ(s.y1, 0.0f);
    }
    for (const ZphReverbAllpassStage& st : v.r->stages) EXPECT_FALSE(anySubnormal(st.buffer, st.length));
    for (const ZphReverbCrossDelay& d : v.r->cross) EXPECT_FALSE(anySubnormal(d.buffer, d.length));
    EXPECT_FALSE(anySubnormal(zl.data() + zl.size() - 512, 512) || anySubnormal(zr.data() + zr.size() - 512, 512));
  }
}

TEST(ZphReverb, BlockSplitDoesNotChangeTheOutput) {
  Reverb a, b;
  std::vector<float> l1 = noise(3000, 7), r1 = noise(3000, 8);
  std::vector<float> l2 = l1, r2 = r1;
  a.run(l1, r1, 512);
  b.run(l2, r2, 77);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

TEST(ZphReverb, ClearForgetsThePast) {
  Reverb used, fresh;
  std::vector<float> l = noise(5000, 9), r = noise(5000, 10);
  used.run(l, r, 500);
  ASSERT_EQ(ZphReverbClear(used.r), QEL_OK);
  EXPECT_NE(used.r->stages[0].position, 0);  // positions are kept
  for (const ZphReverbLowpassSection& s : used.r->lowpass) {
    EXPECT_EQ(s.x1, 0.0f);
    EXPECT_EQ(s.y1, 0.0f);
  }
  std::vector<float> l1 = noise(3000, 11), r1 = noise(3000, 12);
  std::vector<float> l2 = l1, r2 = r1;
  used.run(l1, r1, 512);
  fresh.run(l2, r2, 512);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(ZphReverbClear(nullptr), QEL_ERR_INVALID_ARG);
}

TEST(ZphReverb, BrokenStagesAndBadArgumentsAreRefused) {
  std::vector<float> l(64, 0.1f), r(64, 0.1f), work(128);
  float* outs[2] = {l.data(), r.data()};
  {
    Reverb v;
    v.r->stages[7].length = 0;
    EXPECT_EQ(ZphReverbProcess(v.r, outs, 64, work.data()), QEL_ERR_INVALID_ARG);
  }
  {
    Reverb v;
    v.r->lowpass[1].order = 0;
    EXPECT_EQ(ZphReverbProcess(v.r, outs, 64, work.data()), QEL_ERR_INVALID_ARG);
  }
  {
    Reverb v;
    v.r->cross[1].buffer = nullptr;
    EXPECT_EQ(ZphReverbProcess(v.r, outs, 64, work.data()), QEL_ERR_INVALID_ARG);
  }
  Reverb v;
  float* half[2] = {l.data(), nullptr};
  EXPECT_EQ(ZphReverbProcess(v.r, half, 64, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbProcess(v.r, outs, 64, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbProcess(v.r, outs, -1, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbProcess(nullptr, outs, 64, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbProcess(v.r, outs, 0, work.data()), QEL_OK);
  EXPECT_EQ(ZphReverbChangeRate(v.r, 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphReverbSetCutoff(v.r, 230, 0), QEL_ERR_INVALID_ARG);
}

}  // namespace

namespace {

// A non-finite sample leaves nothing behind: one inside a noise block, and
// every later block is finite; a whole block of them, and the reverberator
// then renders as a fresh one.
TEST(ZphReverb, NonFiniteInputLeavesNoStateBehind) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (float bad : values) {
    SCOPED_TRACE(bad);
    {
      Reverb v;
      ASSERT_EQ(ZphReverbSetLevel(v.r, 65536), QEL_OK);
      std::vector<float> l = noise(512, 30), r = noise(512, 31);
      l[100] = bad;
      v.run(l, r, 512);
      for (int block = 0; block < 20; ++block) {
        std::vector<float> nl = noise(512, 32 + block), nr = noise(512, 60 + block);
        v.run(nl, nr, 512);
        for (int i = 0; i < 512; ++i)
          ASSERT_TRUE(std::isfinite(nl[i]) && std::isfinite(nr[i])) << "block " << block << " sample " << i;
      }
    }
    Reverb used, fresh;
    for (Reverb* v : {&used, &fresh}) ASSERT_EQ(ZphReverbSetLevel(v->r, 65536), QEL_OK);
    std::vector<float> l(512, bad), r(512, bad);
    used.run(l, r, 512);
    std::vector<float> ul = noise(4096, 40), ur = noise(4096, 41);
    std::vector<float> fl = ul, fr = ur;
    used.run(ul, ur, 512);
    fresh.run(fl, fr, 512);
    for (size_t i = 0; i < ul.size(); ++i) {
      ASSERT_EQ(ul[i], fl[i]) << i;
      ASSERT_EQ(ur[i], fr[i]) << i;
    }
  }
}

}  // namespace
