#include "headphone/engine/zph_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kDelay = 32;

// A freshly reset limiter on the heap (the record is ~18 KB); the memory is
// dirtied first to show that the reset does not rely on zeroed memory.
std::unique_ptr<ZphLimiter> makeLimiter() {
  auto l = std::make_unique<ZphLimiter>();
  std::memset(l.get(), 0x5A, sizeof(ZphLimiter));
  ZphLimiterReset(l.get());
  return l;
}

// Runs a stereo signal through in calls of `block` samples (in place).
void run(ZphLimiter* l, std::vector<float>& a, std::vector<float>& b, int32_t block) {
  for (size_t at = 0; at < a.size(); at += block) {
    float* ch[2] = {a.data() + at, b.data() + at};
    ASSERT_EQ(ZphLimiterProcess(ch, 2, block, l), QEL_OK);
  }
}

TEST(ZphLimiter, ResetSetsTheConstants) {
  auto l = makeLimiter();
  EXPECT_EQ(l->ceiling, 1.0f);
  EXPECT_EQ(l->lowerKnee, 0.85f);
  EXPECT_EQ(l->upperKnee, 0.95f);
  EXPECT_EQ(l->scale, 1.0f);
  EXPECT_EQ(l->groupLength, 32);
  EXPECT_EQ(l->divisor, 32);
  EXPECT_EQ(std::bit_cast<uint32_t>(l->attack), 0x3E4093C4u);
  EXPECT_EQ(std::bit_cast<uint32_t>(l->fastRelease), 0x39DA6800u);
  EXPECT_EQ(std::bit_cast<uint32_t>(l->slowRelease), 0x395A7000u);
  EXPECT_FLOAT_EQ(l->attack, 0.18806368f);
  EXPECT_FLOAT_EQ(l->fastRelease, 0.00041657686f);
  EXPECT_FLOAT_EQ(l->slowRelease, 0.00020831823f);
  EXPECT_EQ(l->sumUnits, 0);
  EXPECT_EQ(l->lastGroupPeak, 0.0f);
  for (float r : l->ring) EXPECT_EQ(r, 0.0f);
  for (int c = 0; c < ZPH_LIMITER_MAX_CHANNELS; ++c) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l->history[c]) % 16, 0u) << c;
    for (int i = 0; i < kDelay; ++i) ASSERT_EQ(l->history[c][i], 0.0f);
    // Each history lies inside the record with room for 32 + 512 samples.
    EXPECT_GE(l->history[c], l->historyStorage);
    EXPECT_LE(l->history[c] + kDelay + ZPH_LIMITER_MAX_BLOCK,
              l->historyStorage + sizeof(l->historyStorage) / sizeof(float));
    if (c > 0) {
      EXPECT_GE(l->history[c] - l->history[c - 1], kDelay + ZPH_LIMITER_MAX_BLOCK);
    }
  }
}

TEST(ZphLimiter, QuietSignalsPassDelayedByExactly32) {
  // Zeros stay zeros; a constant 0.5 and a signal peaking at 0.8 come out
  // bit-identical, 32 samples late (silence first).
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  const size_t n = 512 * 6;
  std::vector<float> zeros(n, 0.0f), half(n, 0.5f), peaks(n);
  for (float& x : peaks) x = u(gen);
  for (size_t i = 0; i < n; i += 97) peaks[i] = (i % 2) ? 0.8f : -0.8f;
  struct Signal {
    const char* name;
    std::vector<float>* s;
  } signals[] = {{"zeros", &zeros}, {"0.5", &half}, {"peaks 0.8", &peaks}};
  for (const Signal& sig : signals) {
    auto l = makeLimiter();
    std::vector<float> a = *sig.s, b = *sig.s;
    for (float& x : b) x = -x;
    run(l.get(), a, b, 512);
    for (size_t i = 0; i < n; ++i) {
      const float want = i < kDelay ? 0.0f : (*sig.s)[i - kDelay];
      ASSERT_EQ(a[i], want) << sig.name << " sample " << i;
      ASSERT_EQ(b[i], -want) << sig.name << " sample " << i;
    }
  }
}

TEST(ZphLimiter, SteadyStateOfConstantInputsAboveTheKnee) {
  // With the envelope settled at the input level m, the output is
  // m x min(F, 1) / m, F = (0.85 + m) / 2, halved again towards 0.95 above it.
  const float cases[][2] = {{0.9f, 0.875f}, {1.0f, 0.925f}, {1.1f, 0.9625f}, {1.5f, 1.0f}, {2.0f, 1.0f},
                            {-1.0f, -0.925f}};
  for (const auto& c : cases) {
    auto l = makeLimiter();
    std::vector<float> a(512 * 8, c[0]), b(512 * 8, 0.0f);
    run(l.get(), a, b, 512);
    for (size_t i = a.size() - 512; i < a.size(); ++i) {
      ASSERT_NEAR(a[i], c[1], 1e-5) << "input " << c[0] << " sample " << i;
      ASSERT_EQ(b[i], 0.0f);
    }
  }
}

TEST(ZphLimiter, SquareWaveOfTwoNeverExceedsTheCeiling) {
  auto l = makeLimiter();
  const size_t n = 512 * 8;
  std::vector<float> a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = b[i] = ((i / 50) % 2) ? 2.0f : -2.0f;
  run(l.get(), a, b, 512);
  float mostReduced = 1.0f;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_LE(std::fabs(a[i]), 1.0f) << i;
    if (i >= 512) mostReduced = std::min(mostReduced, std::fabs(a[i]));
  }
  // The gain works as well as the clip: once settled, the samples are scaled
  // to the ceiling, not merely clipped to it.
  auto& h = l->history[0];
  for (int i = kDelay; i < 512; ++i) ASSERT_NEAR(std::fabs(h[i]), 1.0f, 2e-3) << i;
  EXPECT_GT(mostReduced, 0.9f);
}

TEST(ZphLimiter, GainIsReducedBeforeASpikeLeavesTheDelayLine) {
  auto l = makeLimiter();
  std::vector<float> a(512, 0.5f), b(512, 0.5f);
  float* ch[2] = {a.data(), b.data()};
  ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);  // settle at 0.5
  a.assign(512, 0.5f);
  b.assign(512, 0.5f);
  const int spike = 200;  // leaves the delay line at output 232 of this call
  a[spike] = 2.0f;
  ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);
  // Before the clip the spike was already scaled to about the ceiling
  // (positions from 32 on keep the pre-clip values until the next call).
  EXPECT_LT(l->history[0][spike + kDelay], 1.1f);
  EXPECT_GT(l->history[0][spike + kDelay], 0.9f);
  EXPECT_LE(a[spike + kDelay], 1.0f);
  // The samples ahead of it on both channels are attenuated too (linked gain).
  for (int k = 1; k <= 16; ++k) {
    EXPECT_LT(a[spike + kDelay - k], 0.5f) << k;
    EXPECT_EQ(b[spike + kDelay - k], a[spike + kDelay - k]) << k;
  }
  // Long before it nothing is touched.
  for (int i = kDelay; i < spike; ++i) ASSERT_EQ(a[i], 0.5f) << i;
}

TEST(ZphLimiter, GroupPeakLooksOneGroupBackOnly) {
  auto l = makeLimiter();
  std::vector<float> a(512, 0.1f), b(512, 0.1f);
  for (int i = 480; i < 512; ++i) a[i] = 2.0f;  // loud last group
  float* ch[2] = {a.data(), b.data()};
  ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);
  EXPECT_EQ(l->lastGroupPeak, 2.0f);
  EXPECT_EQ(l->groupPeaks[15], 2.0f);
  EXPECT_EQ(l->groupPeaks[14], 0.1f);
  a.assign(512, 0.3f);
  b.assign(512, -0.4f);
  ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);
  // The previous call's last group counts for the first group only.
  EXPECT_EQ(l->groupPeaks[0], 2.0f);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(l->groupPeaks[k], 0.4f) << k;
  EXPECT_EQ(l->lastGroupPeak, 0.4f);
}

// The limiter as a plain stream: for output sample j (global index) the
// delayed input is x[j - 32]; its group peak covers the input group of j
// and the one before (the samples being delayed and the 32 ahead of them);
// the envelope, its running sum and the gain follow sample by sample. It
// knows nothing of calls, history buffers or per-call group tables, so
// agreeing with it bit for bit pins the envelope rule (coefficient choice,
// 2^-23 truncation, exact running sum) and the knee, across call edges.
struct ReferenceLimiter {
  int attacks = 0, fastReleases = 0, slowReleases = 0, scaled = 0;

  std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& x) {
    const size_t n = x[0].size();
    const float attack = std::bit_cast<float>(0x3E4093C4u);
    const float fast = std::bit_cast<float>(0x39DA6800u);
    const float slow = std::bit_cast<float>(0x395A7000u);
    const float lower = 0.85f, upper = 0.95f, ceiling = 1.0f;
    // Own peak of every input group over all channels.
    std::vector<float> own(n / 32, 0.0f);
    for (const std::vector<float>& ch : x)
      for (size_t t = 0; t < n; ++t) own[t / 32] = std::max(own[t / 32], std::fabs(ch[t]));
    float ring[32] = {};
    double sum = 0.0;  // exact: at most 32 values on the 2^-23 grid
    std::vector<std::vector<float>> y(x.size(), std::vector<float>(n));
    for (size_t j = 0; j < n; ++j) {
      const size_t g = j / 32;
      const float w = std::max(own[g], g > 0 ? own[g - 1] : 0.0f);
      const float a = ring[(j + 31) % 32];
      float d;
      if (w > 2.0f * a || w > std::max(a, lower)) {
        d = attack;
        ++attacks;
      } else if (w > 1.414f * a) {
        d = fast;
        ++fastReleases;
      } else {
        d = slow;
        ++slowReleases;
      }
      const float e = std::trunc((1.0f - d) * a * 8388608.0f + d * w * 8388608.0f) / 8388608.0f;
      sum = sum + e - ring[j % 32];
      ring[j % 32] = e;
      const float m = std::max(static_cast<float>(sum) / 32.0f, 1e-10f);
      float gain = 1.0f;
      bool apply = false;
      if (m > lower) {
        float f = (lower + m) / 2.0f;
        if (upper < f) f = (upper + f) / 2.0f;
        if (m > f) {
          gain = std::min(f, ceiling) / m;
          apply = true;
          ++scaled;
        }
      }
      for (size_t c = 0; c < x.size(); ++c) {
        float v = j >= 32 ? x[c][j - 32] : 0.0f;
        if (apply) v *= gain;
        y[c][j] = std::clamp(v, -ceiling, ceiling);
      }
    }
    return y;
  }
};

TEST(ZphLimiter, MatchesAStreamReferenceBitForBit) {
  // Quiet passages, a slow swell through the knee, loud bursts, isolated
  // spikes and long decays: every coefficient and the knee get their turn.
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const size_t n = 512 * 40;
  std::vector<std::vector<float>> x(3, std::vector<float>(n));
  for (size_t t = 0; t < n; ++t) {
    const size_t block = t / 512;
    float level;
    switch (block % 8) {
      case 0: level = 0.05f; break;                                         // quiet
      case 1: level = 0.3f + 0.9f * static_cast<float>(t % 512) / 512; break;  // swell
      case 2: level = 2.5f; break;                                          // burst
      case 3: level = 0.6f; break;                                          // release
      case 4: level = 0.0f; break;                                          // silence
      case 5: level = 0.8f; break;
      case 6: level = 1.05f; break;                                         // just over
      default: level = 0.01f; break;
    }
    x[0][t] = level * u(gen);
    x[1][t] = 0.5f * level * u(gen);
    x[2][t] = 0.2f * level * u(gen);
    if (t % 1500 == 700) x[1][t] = 3.0f;  // a spike on one channel only
  }
  ReferenceLimiter ref;
  const std::vector<std::vector<float>> want = ref.run(x);
  // Each branch of the envelope rule was taken many times.
  EXPECT_GT(ref.attacks, 500);
  EXPECT_GT(ref.fastReleases, 100);
  EXPECT_GT(ref.slowReleases, 500);
  EXPECT_GT(ref.scaled, 500);

  for (int32_t block : {512, 160, 32}) {
    SCOPED_TRACE(testing::Message() << "calls of " << block);
    auto l = makeLimiter();
    std::vector<std::vector<float>> y = x;
    for (size_t at = 0; at < n; at += block) {
      float* ch[3] = {y[0].data() + at, y[1].data() + at, y[2].data() + at};
      ASSERT_EQ(ZphLimiterProcess(ch, 3, block, l.get()), QEL_OK);
    }
    for (size_t c = 0; c < 3; ++c)
      for (size_t t = 0; t < n; ++t) ASSERT_EQ(y[c][t], want[c][t]) << "channel " << c << " sample " << t;
  }
}

TEST(ZphLimiter, EnvelopeStaysOnThe2Pow23Grid) {
  auto l = makeLimiter();
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int block = 0; block < 20; ++block) {
    // Peaks below 1.0: from 1.0 up, the scaled envelope is a whole number
    // as a float anyway, and the grid would hold without any truncation.
    std::vector<float> a(512), b(512);
    for (size_t i = 0; i < 512; ++i) {
      a[i] = u(gen) * (block % 3 == 0 ? 0.3f : 0.03f);
      b[i] = u(gen) * 0.2f;
    }
    float* ch[2] = {a.data(), b.data()};
    ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);
    for (int i = 0; i < 32; ++i) {
      const float scaled = l->ring[i] * 8388608.0f;
      ASSERT_EQ(scaled, std::trunc(scaled)) << "block " << block << " slot " << i;
      ASSERT_GE(l->ring[i], 0.0f);
    }
    for (int i = 32; i < ZPH_LIMITER_RING; ++i) ASSERT_EQ(l->ring[i], 0.0f);
  }
}

// Exact sum of the 32 ring values (each a multiple of 2^-23), in 2^-23 units.
int64_t ringUnits(const ZphLimiter* l) {
  int64_t units = 0;
  for (int i = 0; i < ZPH_LIMITER_GROUP; ++i) {
    const double scaled = static_cast<double>(l->ring[i]) * 8388608.0;
    EXPECT_EQ(scaled, std::trunc(scaled)) << "slot " << i;
    units += static_cast<int64_t>(scaled);
  }
  return units;
}

// A 1.2-peak sine limited for `blocks` blocks of 512; returns the output.
std::vector<float> limitSine(ZphLimiter* l, int blocks) {
  std::vector<float> a(512 * static_cast<size_t>(blocks)), b;
  for (size_t i = 0; i < a.size(); ++i) a[i] = 1.2f * std::sin(0.0392699f * static_cast<float>(i));
  b = a;
  run(l, a, b, 512);
  return a;
}

TEST(ZphLimiter, RunningSumStaysExactOverALongSession) {
  // Gaussian noise at rms 1.0 keeps the envelope busy at every magnitude;
  // a float sum updated by + new - old drifts away from the ring's sum
  // within seconds and never comes back. A periodic table of noise keeps
  // the run fast; its period is not a multiple of the block.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int64_t kMinutes = 3;
#else
  constexpr int64_t kMinutes = 30;
#endif
  constexpr int64_t kBlocks = kMinutes * 60 * 48000 / 512;
  std::mt19937 gen(3);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> table(65537 + 512);
  for (float& v : table) v = g(gen);
  auto l = makeLimiter();
  std::vector<float> a(512), b(512);
  size_t at = 0;
  for (int64_t k = 0; k < kBlocks; ++k) {
    std::copy_n(table.begin() + at, 512, a.begin());
    std::copy_n(table.begin() + (at + 9001) % 65537, 512, b.begin());
    at = (at + 512) % 65537;
    float* ch[2] = {a.data(), b.data()};
    ASSERT_EQ(ZphLimiterProcess(ch, 2, 512, l.get()), QEL_OK);
    if (k % 10000 == 0) {
      ASSERT_EQ(l->sumUnits, ringUnits(l.get())) << "block " << k;
    }
  }
  ASSERT_EQ(l->sumUnits, ringUnits(l.get()));
  EXPECT_GT(l->sumUnits, 0);

  // Ten seconds of silence: the envelope decays to exactly zero and so does
  // the sum; the limiter is then in its fresh state and limits a loud sine
  // exactly as a fresh one does.
  std::vector<float> z(512 * 938, 0.0f), z2 = z;
  run(l.get(), z, z2, 512);
  EXPECT_EQ(ringUnits(l.get()), 0);
  EXPECT_EQ(l->sumUnits, 0);
  auto fresh = makeLimiter();
  const std::vector<float> want = limitSine(fresh.get(), 40);
  const std::vector<float> got = limitSine(l.get(), 40);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  // The sine is soft-limited, not hard-clipped: few samples at the ceiling.
  size_t atCeiling = 0;
  for (float v : got) atCeiling += std::fabs(v) >= 1.0f;
  EXPECT_LT(atCeiling, got.size() / 100);
}

TEST(ZphLimiter, EnvelopeUnitsSaturate) {
  EXPECT_EQ(ZphLimiterEnvelopeUnits(0.0f), 0);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(0x1p-23f), 1);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(3.5f), 3 * 8388608 + 4194304);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(0x1p34f), ZPH_LIMITER_MAX_UNITS);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(1e30f), ZPH_LIMITER_MAX_UNITS);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(INFINITY), ZPH_LIMITER_MAX_UNITS);
  EXPECT_EQ(ZphLimiterEnvelopeUnits(NAN), 0);
}

TEST(ZphLimiter, HugeInputsStayFiniteAndClipped) {
  // An envelope far above 256 must not overflow an integer truncation.
  auto l = makeLimiter();
  std::vector<float> a(1024, 1000.0f), b(1024, -1e7f);
  run(l.get(), a, b, 512);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(a[i] >= 0.0f && a[i] <= 1.0f) << i;
    ASSERT_TRUE(b[i] <= 0.0f && b[i] >= -1.0f) << i;
  }
  // Settled: the loudest channel sits at the ceiling, the other keeps its
  // ratio to it (one gain for all channels).
  EXPECT_NEAR(b.back(), -1.0f, 1e-5);
  EXPECT_NEAR(a.back(), 1e-4f, 1e-8);
  EXPECT_GT(l->ring[0], 256.0f);
}

TEST(ZphLimiter, CallSizeDoesNotChangeTheOutput) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(-1.6f, 1.6f);
  const size_t n = 512 * 6;
  std::vector<float> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    const float env = (i / 700) % 2 ? 1.0f : 0.3f;
    a[i] = u(gen) * env;
    b[i] = u(gen) * env * 0.5f;
  }
  std::vector<float> refA = a, refB = b;
  auto ref = makeLimiter();
  run(ref.get(), refA, refB, 512);
  for (int32_t block : {256, 96, 32}) {
    auto l = makeLimiter();
    std::vector<float> x = a, y = b;
    run(l.get(), x, y, block);
    EXPECT_EQ(x, refA) << block;
    EXPECT_EQ(y, refB) << block;
  }
}

TEST(ZphLimiter, ScaleMovesCeilingAndKnees) {
  auto l = makeLimiter();
  l->scale = 2.0f;
  std::vector<float> a(512, 0.6f), b(512, 0.0f);
  run(l.get(), a, b, 512);
  EXPECT_EQ(l->ceiling, 0.5f);
  EXPECT_EQ(l->lowerKnee, 0.425f);
  EXPECT_EQ(l->upperKnee, 0.475f);
  EXPECT_LE(a.back(), 0.5f);
  l->scale = 0.0f;  // counts as 1
  run(l.get(), a, b, 512);
  EXPECT_EQ(l->ceiling, 1.0f);
  EXPECT_EQ(l->lowerKnee, 0.85f);
}

TEST(ZphLimiter, Clip) {
  const float src[] = {-3.0f, -1.0f, -0.5f, 0.0f, 0.999f, 1.0f, 1.5f, INFINITY};
  float dst[8];
  ZphLimiterClip(src, dst, 8, 1.0f);
  const float want[] = {-1.0f, -1.0f, -0.5f, 0.0f, 0.999f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  float inPlace[] = {0.7f, -0.7f};
  ZphLimiterClip(inPlace, inPlace, 2, 0.5f);
  EXPECT_EQ(inPlace[0], 0.5f);
  EXPECT_EQ(inPlace[1], -0.5f);
  // Null buffers are left alone rather than dereferenced.
  ZphLimiterClip(nullptr, inPlace, 2, 0.1f);
  EXPECT_EQ(inPlace[0], 0.5f);
  ZphLimiterClip(src, nullptr, 8, 1.0f);
}

TEST(ZphLimiter, CallsOutsideThePreconditions) {
  auto l = makeLimiter();
  std::vector<float> buf[9];
  float* ch[9];
  for (int c = 0; c < 9; ++c) {
    buf[c].assign(544, 0.25f);
    ch[c] = buf[c].data();
  }
  float* withNull[2] = {ch[0], nullptr};
  EXPECT_EQ(ZphLimiterProcess(withNull, 2, 32, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(nullptr, 2, 32, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(ch, 2, 32, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(ch, 2, 0, l.get()), QEL_OK);
#ifdef NDEBUG
  // Release builds refuse the call and leave buffers and state untouched.
  const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(l.get()),
                                          reinterpret_cast<unsigned char*>(l.get()) + sizeof(ZphLimiter));
  EXPECT_EQ(ZphLimiterProcess(ch, 9, 32, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(ch, 2, 33, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(ch, 2, 544, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphLimiterProcess(ch, -1, 32, l.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(std::memcmp(before.data(), l.get(), sizeof(ZphLimiter)), 0);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(buf[c][0], 0.25f);
#else
  // Debug builds stop at the broken precondition.
  EXPECT_DEATH(ZphLimiterProcess(ch, 9, 32, l.get()), "");
  EXPECT_DEATH(ZphLimiterProcess(ch, 2, 33, l.get()), "");
  EXPECT_DEATH(ZphLimiterProcess(ch, 2, 544, l.get()), "");
#endif
}

}  // namespace

namespace {

// A block of non-finite samples leaves nothing behind: the next blocks
// come out as from a fresh limiter.
TEST(ZphLimiter, NonFiniteBlockLeavesNoStateBehind) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (float bad : values) {
    SCOPED_TRACE(bad);
    auto used = makeLimiter(), fresh = makeLimiter();
    std::vector<float> a(512, bad), b(512, -bad);
    run(used.get(), a, b, 512);
    std::vector<float> zero(512, 0.0f), zero2(512, 0.0f);
    run(fresh.get(), zero, zero2, 512);
    std::mt19937 gen(12);
    std::uniform_real_distribution<float> d(-1.5f, 1.5f);  // loud enough to limit
    std::vector<float> ua(4096), ub(4096);
    for (size_t i = 0; i < ua.size(); ++i) ua[i] = d(gen), ub[i] = d(gen);
    std::vector<float> fa = ua, fb = ub;
    run(used.get(), ua, ub, 512);
    run(fresh.get(), fa, fb, 512);
    // From the first sample: the delayed samples of the bad block are gone too.
    for (size_t i = 0; i < ua.size(); ++i) {
      ASSERT_TRUE(std::isfinite(ua[i]) && std::isfinite(ub[i])) << i;
      ASSERT_EQ(ua[i], fa[i]) << i;
      ASSERT_EQ(ub[i], fb[i]) << i;
    }
  }
}

}  // namespace
