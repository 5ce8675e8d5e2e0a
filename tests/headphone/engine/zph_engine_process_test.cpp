// Engine block processing: routing, downmix, copy-through, super stereo,
// convolution against a direct oracle, equaliser sub-blocks, the delayed
// budget, argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "headphone/engine/zph_engine.h"
#include "headphone/engine/support/zph_record_builder.h"

namespace {

using zphtest::HpeqRecord;
using zphtest::RoomRecord;
using zphtest::TestEngine;

// Tests that compare downmix output with ASSERT_EQ rather than a tolerance depend on this literal
// being the same float, to the last bit, as the coefficient the engine applies.
constexpr float kH = 0.70710677f;

// Room channel k, ear e: a unit impulse at D(k, e) = 1 + 8k + 4e.
int32_t Delay(int32_t k, int32_t ear) { return 1 + 8 * k + 4 * ear; }
// Sixteenths are exact in float, and the + 1 keeps input 0 apart from silence: input 0 gives
// 0.0625 and input 5 gives 0.375. The amplitude found at a known delay therefore names the input
// that was routed there.
float Amplitude(int32_t input) { return static_cast<float>(input + 1) / 16.0f; }

// Filters are stored two per room channel, ear 0 first, so channel k uses indices 2k and 2k + 1.
// With 8 channels the delays run from 1 (k = 0, ear 0) to 61 (k = 7, ear 1), all different and
// well inside one 512-sample block, so a single processed block shows the whole routing.
RoomRecord IdentityDelayRoom(int32_t pairs, int32_t mask) {
  RoomRecord room(pairs, 1024, mask);
  for (int32_t k = 0; k < pairs; ++k)
    for (int32_t e = 0; e < 2; ++e) room.Impulse(2 * k + e, Delay(k, e));
  return room;
}

// The input buffers live in the fixture and keep their contents between blocks, so a test that
// wants one impulse must clear them before the next call or the impulse is fed again.
void ClearInputs(TestEngine& t) {
  for (auto& ch : t.in) std::fill(ch.begin(), ch.end(), 0.0f);
}

// Each input i: one impulse of amplitude (i + 1)/16 at sample 0.
void ImpulseInputs(TestEngine& t, int32_t n) {
  ClearInputs(t);
  for (int32_t i = 0; i < n; ++i) t.in[i][0] = Amplitude(i);
}

// The routing table: which input fed each room channel (-1: silence),
// read back from the output taps of the identity-delay room.
TEST(ZphEngineRoutingTest, RoutingTable) {
  struct Row {
    const char* what;
    uint64_t inputMask;
    int32_t n;
    int32_t roomMask;
    int32_t roomPairs;
    int32_t rc;
    std::vector<int32_t> feeds;  // per room channel
    int32_t installRc = QEL_OK;  // a room that cannot render is refused at install
  };
  const Row rows[] = {
      {"stereo into 7.1", 0x6, 2, 0x7A7, 8, QEL_OK, {-1, 0, 1, -1, -1, -1, -1, -1}},
      {"5.1 into 7.1: surrounds to the rear bits", 0x3F, 6, 0x7A7, 8, QEL_OK, {0, 1, 2, 5, 3, 4, -1, -1}},
      {"5.1 into a 5-pair 5.0 room", 0x3F, 6, 0x1F, 5, QEL_ERR_INVALID_ARG, {}},
      {"5.0 into a room without centre", 0x1F, 5, 0x3E, 5, QEL_ERR_INVALID_ARG, {}},
      {"no layout into a mask-0 room", 0, 3, 0, 3, QEL_OK, {0, 1, 2}},
      {"no layout into 7.1: in order, rest silent", 0, 3, 0x7A7, 8, QEL_OK, {0, 1, 2, -1, -1, -1, -1, -1}},
      {"no layout, 4 channels, into stereo + 2", 0, 4, 0x6, 4, QEL_OK, {}, QEL_ERR_INVALID_ARG},
      {"LFE dropped when the room lacks it", 0x3F, 6, 0x5F, 6, QEL_OK, {0, 1, 2, 3, 4, -1}},
      {"room mask with fewer bits than pairs (no LFE)", 0x3F, 6, 0x1F, 6, QEL_OK, {}, QEL_ERR_INVALID_ARG},
      {"5.1 into 5.1", 0x3F, 6, 0x3F, 6, QEL_OK, {0, 1, 2, 3, 4, 5}},
      {"room mask with fewer bits than pairs", 0x6, 2, 0x6, 4, QEL_OK, {}, QEL_ERR_INVALID_ARG},
      {"room mask with more bits than pairs", 0x6, 2, 0x7A7, 4, QEL_OK, {}, QEL_ERR_INVALID_ARG},
      {"5.0 (no LFE) into 7.1 keeps the surround move", 0x1F, 5, 0x7A7, 8, QEL_OK, {0, 1, 2, -1, 3, 4, -1, -1}},
      {"7.1 into 7.1", 0x7A7, 8, 0x7A7, 8, QEL_OK, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"surround pair only (no move without both)", 0xE, 3, 0x7A7, 8, QEL_ERR_INVALID_ARG, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestEngine t;
    t.Plain();
    ASSERT_EQ(t.Install(IdentityDelayRoom(r.roomPairs, r.roomMask)), r.installRc);
    if (r.installRc != QEL_OK) continue;
    ImpulseInputs(t, r.n);
    for (auto& o : t.out) std::fill(o.begin(), o.end(), 9.0f);
    ASSERT_EQ(t.Process(r.n, r.inputMask), r.rc);
    if (r.rc != QEL_OK) {
      for (auto& o : t.out)
        for (float x : o) ASSERT_EQ(x, 0.0f) << "a refused layout zeroes the outputs";
      continue;
    }
    ASSERT_EQ(static_cast<int32_t>(r.feeds.size()), r.roomPairs);
    for (int32_t ear = 0; ear < 2; ++ear) {
      std::vector<float> expected(512, 0.0f);
      for (int32_t k = 0; k < r.roomPairs; ++k)
        if (r.feeds[k] >= 0) expected[Delay(k, ear)] += Amplitude(r.feeds[k]);
      for (int32_t i = 0; i < 512; ++i)
        ASSERT_NEAR(t.out[ear][i], expected[i], 1e-6f) << "ear " << ear << " sample " << i;
    }
  }
}

TEST(ZphEngineRoutingTest, SuperStereoRendersCentreLeftRightAndKeepsSilenceSilent) {
  // A stereo room has no centre to render super stereo through: the block
  // renders as plain stereo.
  {
    TestEngine t;
    t.Plain();
    ASSERT_EQ(t.Install(IdentityDelayRoom(2, 0x6)), QEL_OK);
    ZphEngineSetSuperStereoMode(t.engine, 1);
    ImpulseInputs(t, 2);
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    for (int32_t ear = 0; ear < 2; ++ear)
      for (int32_t k = 0; k < 2; ++k) EXPECT_NEAR(t.out[ear][Delay(k, ear)], Amplitude(k), 1e-6f);
  }
  // Into 0x7 (3 pairs) and into 7.1: centre, left, right from a stereo
  // input; the room channels fed silence (7.1's LFE and surrounds) stay
  // silent although the centre is made up.
  for (int32_t roomMask : {0x7, 0x7A7}) {
    SCOPED_TRACE(roomMask);
    const int32_t pairs = std::popcount(static_cast<uint32_t>(roomMask));
    TestEngine t;
    t.Plain();
    ASSERT_EQ(t.Install(IdentityDelayRoom(pairs, roomMask)), QEL_OK);
    for (int32_t mode : {1, 2}) {
      ZphEngineSetSuperStereoMode(t.engine, mode);
      ZphEngineFlush(t.engine);
      const float l = 0.5f, r = -0.25f;
      ClearInputs(t);
      t.in[0][0] = l;
      t.in[1][0] = r;
      ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
      const float c = t.engine->superStereoGain[mode == 1 ? 0 : 2];
      const float g = t.engine->superStereoGain[mode == 1 ? 1 : 3];
      const float feed[3] = {(l + r) * c, (l + r) * g + (l - r) / 2, (l + r) * g - (l - r) / 2};
      for (int32_t ear = 0; ear < 2; ++ear) {
        std::vector<float> expected(512, 0.0f);
        for (int k = 0; k < 3; ++k) expected[Delay(k, ear)] = feed[k];
        for (int i = 0; i < 512; ++i) ASSERT_NEAR(t.out[ear][i], expected[i], 1e-6f) << ear << " " << i;
      }
    }
  }
}

// The super-stereo formula against double arithmetic.
TEST(ZphEngineProcessTest, SuperStereoMatchesTheFormula) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> l(512), r(512), c(512);
  for (int i = 0; i < 512; ++i) l[i] = dist(gen), r[i] = dist(gen);
  // ZphSuperStereo overwrites l and r with its results, so the reference needs copies taken before
  // the call.
  const std::vector<float> l0 = l, r0 = r;
  // The gains come to 0.15 for the centre and 0.477 for the sides.
  const float cg = 3000 * 0.0001f * 0.5f, gg = 9540 * 0.0001f * 0.5f;
  ZphSuperStereo(c.data(), l.data(), r.data(), cg, gg, 512);
  for (int i = 0; i < 512; ++i) {
    // Widening to double before adding keeps float rounding out of the reference, so the 1e-6
    // tolerance covers the error of the tested code.
    const double sum = static_cast<double>(l0[i]) + r0[i], diff = static_cast<double>(l0[i]) - r0[i];
    EXPECT_NEAR(c[i], sum * cg, 1e-6);
    EXPECT_NEAR(l[i], sum * gg + diff / 2, 1e-6);
    EXPECT_NEAR(r[i], sum * gg - diff / 2, 1e-6);
  }
  // With a centre input the three first inputs are C, L, R (centre replaced).
  TestEngine t;
  t.Plain();
  ASSERT_EQ(t.Install(IdentityDelayRoom(3, 0x7)), QEL_OK);
  ZphEngineSetSuperStereoMode(t.engine, 2);
  ClearInputs(t);
  t.in[0][0] = 0.9f;  // centre: overwritten
  t.in[1][0] = 0.5f;
  t.in[2][0] = 0.1f;
  ASSERT_EQ(t.Process(3, 0x7), QEL_OK);
  // The centre is rebuilt from the sides: (0.5 + 0.1) * 0.25 = 0.15, with no trace of the 0.9 that
  // was fed in. The left adds half the difference, (0.5 - 0.1) / 2 = 0.2, which gives 0.35 at
  // sample 9.
  EXPECT_NEAR(t.out[0][Delay(0, 0)], 0.6f * 0.25f, 1e-6f);
  EXPECT_NEAR(t.out[0][Delay(1, 0)], 0.6f * 0.25f + 0.2f, 1e-6f);
  // Super stereo driven by a centre needs three inputs.
  ZphEngineSetSuperStereoMode(t.engine, 1);
  // Both masks have two bits set, matching the two inputs, so the plain channel-count check does
  // not explain the refusal. What they share is bit 0, the centre, with one side missing.
  for (uint64_t mask : {0x3u, 0x5u}) {
    EXPECT_EQ(t.Process(2, mask), QEL_ERR_INVALID_ARG) << mask;
    for (float x : t.out[0]) ASSERT_EQ(x, 0.0f);
  }
}

TEST(ZphEngineProcessTest, DownmixIsExact) {
  TestEngine t;
  // The exact comparisons below need the limiter off, since it could alter the samples. The
  // installed room must leave no mark either: in downmix mode the expected output has neither its
  // delays nor its filters.
  ZphEngineSetLimiter(t.engine, 0);
  ZphEngineSetDownmixMode(t.engine, 1);
  ASSERT_EQ(t.Install(IdentityDelayRoom(6, 0x3F)), QEL_OK);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int ch = 0; ch < 6; ++ch)
    for (float& x : t.in[ch]) x = dist(gen);
  // Process works on the caller's buffers and may scale them in place, so the expected values are
  // computed from a copy taken beforehand.
  const auto in = t.in;
  ASSERT_EQ(t.Process(6, 0x3F), QEL_OK);
  for (int i = 0; i < 512; ++i) {
    // 0 + h*C, then + L, then + h*Ls (LFE dropped)
    float left = 0.0f;
    // Float addition is not associative, so these sums must follow the engine's order, ascending
    // by mask bit, for ASSERT_EQ to hold. Regrouping the terms here or in the engine can change
    // the last bit.
    left += kH * in[0][i];
    left += 1.0f * in[1][i];
    left += kH * in[3][i];
    float right = 0.0f;
    right += kH * in[0][i];
    right += 1.0f * in[2][i];
    right += kH * in[4][i];
    ASSERT_EQ(t.out[0][i], left) << i;
    ASSERT_EQ(t.out[1][i], right) << i;
  }
  // No layout: inputs 0 and 1 are left and right, the rest dropped.
  const float* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  ASSERT_EQ(ZphEngineDownmix(ins, 4, t.outPtr, 512, 0), QEL_OK);
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(t.out[0][i], in[0][i]);
    ASSERT_EQ(t.out[1][i], in[1][i]);
  }
  // The table: left at bit 1 (input 0) plus one bit of each row group
  // (input 1), summed in bit order.
  struct Bit {
    int bit;
    float l, r;
  };
  for (const Bit& b : {Bit{2, 0, 1}, Bit{6, kH, kH}, Bit{16, 0, 0}, Bit{25, kH, kH}, Bit{28, kH, 0},
                       Bit{29, 0, kH}}) {
    // Bit 1 is lower than each bit in the table, so input 0 is the left channel and input 1 is the
    // channel under test. For bit 28 the left becomes in[0] + kH * in[1] and the right stays 0;
    // for bit 16 the second input vanishes from both ears.
    const uint64_t mask = (1ull << b.bit) | (1ull << 1);
    ASSERT_EQ(ZphEngineDownmix(ins, 2, t.outPtr, 512, mask), QEL_OK);
    for (int i = 0; i < 512; ++i) {
      float l = 0.0f;
      l += 1.0f * in[0][i];
      if (b.l != 0) l += b.l * in[1][i];
      float r = 0.0f;
      if (b.r != 0) r += b.r * in[1][i];
      ASSERT_EQ(t.out[0][i], l) << b.bit;
      ASSERT_EQ(t.out[1][i], r) << b.bit;
    }
  }
}

// Every bit of the downmix table on its own: the one input it takes lands
// in each output with exactly the table's gain.
TEST(ZphEngineProcessTest, DownmixGainOfEveryMaskBit) {
  constexpr float h = kH;
  const float table[30][2] = {
      {h, h}, {1, 0}, {0, 1}, {h, 0}, {0, h}, {0, 0}, {h, h}, {h, 0},  // bits 0..7
      {0, h}, {h, 0}, {0, h}, {h, 0}, {0, h}, {h, 0}, {h, h}, {0, h},  // 8..15
      {0, 0}, {h, 0}, {0, h}, {h, h}, {h, 0}, {0, h}, {h, h}, {h, 0},  // 16..23
      {0, h}, {h, h}, {h, 0}, {0, h}, {h, 0}, {0, h},                  // 24..29
  };
  TestEngine t;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(512), unused(512, 5.0f);
  for (float& v : x) v = dist(gen);
  const float* ins[2] = {x.data(), unused.data()};
  for (int bit = 0; bit < 30; ++bit) {
    SCOPED_TRACE(bit);
    ASSERT_EQ(ZphEngineDownmix(ins, 2, t.outPtr, 512, uint64_t{1} << bit), QEL_OK);
    for (int ear = 0; ear < 2; ++ear)
      for (int i = 0; i < 512; ++i) ASSERT_EQ(t.out[ear][i], table[bit][ear] * x[i]) << "ear " << ear << " sample " << i;
  }
}

TEST(ZphEngineProcessTest, CopyThroughByMask) {
  struct Row {
    uint64_t mask;
    int32_t n;
    int32_t left, right;  // input copied, -1: zeros
  };
  // The input index of a channel is the number of mask bits set below it. In 0x7 the left (bit 1)
  // is input 1 and the right (bit 2) is input 2; in 0x5 the left is missing and gives zeros, while
  // the right is input 1. Mask 0 falls back to inputs 0 and 1.
  const Row rows[] = {
      {0x6, 2, 0, 1}, {0x7, 3, 1, 2}, {0x2, 2, 0, -1}, {0x4, 2, -1, 0},
      {0x0, 2, 0, 1}, {0x5, 2, -1, 1}, {0x3F, 6, 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    TestEngine t;
    t.Plain();
    ZphEngineSetBypassConv(t.engine, 1);
    // The value encodes both its channel and its position, for example 3017 for channel 3, sample
    // 17. These integers are exact in float, so a wrong channel or a shifted copy fails the
    // equality.
    for (int ch = 0; ch < 6; ++ch)
      for (int i = 0; i < 512; ++i) t.in[ch][i] = static_cast<float>(ch * 1000 + i);
    std::fill(t.out[0].begin(), t.out[0].end(), 5.0f);
    std::fill(t.out[1].begin(), t.out[1].end(), 5.0f);
    if (std::popcount(r.mask) == 1) {
      // A one-channel mask cannot be processed (two inputs at least): the
      // step on its own.
      const float* ins[2] = {t.in[0].data(), t.in[1].data()};
      ASSERT_EQ(ZphEngineCopyThrough(ins, r.n, t.outPtr, r.mask, 512), QEL_OK);
    } else {
      ASSERT_EQ(t.Process(r.n, r.mask), QEL_OK);
    }
    for (int i = 0; i < 512; ++i) {
      ASSERT_EQ(t.out[0][i], r.left < 0 ? 0.0f : static_cast<float>(r.left * 1000 + i));
      ASSERT_EQ(t.out[1][i], r.right < 0 ? 0.0f : static_cast<float>(r.right * 1000 + i));
    }
  }
}

// Direct convolution in double of `blocks` blocks of every routed input
// with the room's filters, against the engine.
void CheckConvolution(int32_t configuredLength, int32_t recordLength, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << configuredLength << " taps, record " << recordLength);
  TestEngine t({12, configuredLength, 128, 512});
  t.Plain();
  RoomRecord room(2, recordLength, 0x6);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> tap(-32768, 32767);
  for (auto& f : room.taps)
    for (int16_t& v : f) v = static_cast<int16_t>(tap(gen));
  // Each filter gets its own shift, 19 to 22, so mixing up filters or applying one shift to all
  // four gives a wrong level. A tap v counts as v * 2^-shift: 16384 at shift 19 is 0.03125.
  for (int f = 0; f < 4; ++f) room.shifts[f] = static_cast<int16_t>(19 + f);
  ASSERT_EQ(t.Install(room), QEL_OK);

  // Runs for more than three times the filter length so that the engine's input history wraps or
  // refills repeatedly: 1024 taps give 10 blocks and 4096 taps give 28.
  const int blocks = 3 * (configuredLength / 512) + 4;
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::vector<float>> x(2), y(2);
  // Taps past the configured length must be ignored, and taps past the record count as zero. A
  // 2048-tap record in a 1024-tap engine is therefore compared over 1024 taps, and a 700-tap
  // record in a 2048-tap engine over 700.
  const int32_t used = std::min(configuredLength, recordLength);
  for (int b = 0; b < blocks; ++b) {
    for (int ch = 0; ch < 2; ++ch) {
      for (float& v : t.in[ch]) v = dist(gen);
      // The input is recorded before Process runs because that call may change the buffers. The
      // joined blocks form one continuous signal, which lets the reference reach back across block
      // edges.
      x[ch].insert(x[ch].end(), t.in[ch].begin(), t.in[ch].end());
    }
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    for (int ear = 0; ear < 2; ++ear) y[ear].insert(y[ear].end(), t.out[ear].begin(), t.out[ear].end());
  }
  const size_t total = x[0].size();
  for (int ear = 0; ear < 2; ++ear) {
    double errMax = 0, energy = 0;
    for (size_t n = 0; n < total; ++n) {
      double ref = 0;
      for (int ch = 0; ch < 2; ++ch) {
        // Input and room masks are both 0x6, so input ch feeds room channel ch and its filter for
        // this ear is 2 * ch + ear. The j <= n bound treats everything before the first block as
        // silence.
        const int f = 2 * ch + ear;
        const double scale = std::ldexp(1.0, -room.shifts[f]);
        for (int32_t j = 0; j < used && static_cast<size_t>(j) <= n; ++j)
          ref += static_cast<double>(x[ch][n - j]) * room.taps[f][j] * scale;
      }
      errMax = std::max(errMax, std::abs(ref - y[ear][n]));
      energy += ref * ref;
    }
    const double rms = std::sqrt(energy / total);
    // The error limit is relative to the reference level, so a nearly silent reference would prove
    // little. This check makes sure there is a real signal to measure against.
    EXPECT_GT(rms, 0.01);
    EXPECT_LT(errMax, 1e-5 * rms) << "ear " << ear << ": max error " << errMax << ", rms " << rms;
  }
}

TEST(ZphEngineConvolutionTest, RandomRoomsMatchDirectConvolution) {
  CheckConvolution(1024, 1024, 11);
  CheckConvolution(4096, 4096, 12);
  // A longer record is truncated, a shorter one zero-padded (and its zero
  // partitions skipped).
  CheckConvolution(1024, 2048, 13);
  // 700 taps fill one 512-tap partition and part of a second; the other two of the four partitions
  // in 2048 taps hold nothing but zeros.
  CheckConvolution(2048, 700, 14);
}

TEST(ZphEngineConvolutionTest, TruncationAndPaddingSeenThroughImpulses) {
  TestEngine t;
  t.Plain();
  RoomRecord room(2, 2048, 0x6);
  room.Impulse(0, 1500);  // beyond the configured 1024 taps: gone
  room.Impulse(1, 600);
  ASSERT_EQ(t.Install(room), QEL_OK);
  ImpulseInputs(t, 2);
  std::vector<float> left, right;
  // Four blocks cover 2048 samples, enough to reach sample 1500, where the dropped tap would sound
  // if it had been kept. The surviving tap appears at sample 600, which is sample 88 of the second
  // block. Input 1 has no taps and must stay silent in both ears.
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    left.insert(left.end(), t.out[0].begin(), t.out[0].end());
    right.insert(right.end(), t.out[1].begin(), t.out[1].end());
    ClearInputs(t);
  }
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_NEAR(left[i], 0.0f, 1e-6f) << i;
    ASSERT_NEAR(right[i], i == 600 ? Amplitude(0) : 0.0f, 1e-6f) << i;
  }
}

// Headphone equaliser: sub-blocks of hpeqLength, one tap at t delays by t
// across sub-block and block edges; above 512 taps it runs truncated to 512
// in one sub-block.
TEST(ZphEngineEqualiserTest, SubBlocksCarryTheDelayAcrossEdges) {
  struct Row {
    int32_t hpeqLength;
    int32_t tap;       // equaliser tap position
    int32_t impulse;   // input sample
    bool heard;        // false: the tap lies beyond what the equaliser keeps
  };
  // The output is expected at impulse + tap. 120 + 30 = 150 passes the sub-block edge at 128, 500
  // + 100 = 600 passes the block edge at 512, and 6 + 5 = 11 passes an edge of the 8-sample
  // sub-blocks.
  const Row rows[] = {
      {128, 30, 120, true},   // across a sub-block edge
      {128, 100, 500, true},  // across the block edge
      {128, 0, 511, true},
      {8, 5, 6, true},
      {512, 300, 400, true},
      {1024, 300, 400, true},
      {1024, 700, 10, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.hpeqLength << " tap " << r.tap << " at " << r.impulse);
    TestEngine t({2, 512, r.hpeqLength, 512});
    t.Plain();
    ZphEngineSetBypassConv(t.engine, 1);
    ZphEngineSetBypassHeadphoneEq(t.engine, 0);
    HpeqRecord eq(r.hpeqLength);
    // 16384 stands for a gain of 1.0, so -8192 is -0.5. Different values per ear show a swap of
    // the left and right filters.
    eq.left[r.tap] = 16384;
    eq.right[r.tap] = -8192;
    ASSERT_EQ(t.Install(eq), QEL_OK);
    std::vector<float> left, right;
    ClearInputs(t);
    t.in[0][r.impulse] = 1.0f;
    t.in[1][r.impulse] = 1.0f;
    // Three blocks reach past sample 710, where the tap at 700 would be heard if the equaliser had
    // not cut it off at 512.
    for (int b = 0; b < 3; ++b) {
      ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
      left.insert(left.end(), t.out[0].begin(), t.out[0].end());
      right.insert(right.end(), t.out[1].begin(), t.out[1].end());
      ClearInputs(t);
    }
    for (size_t i = 0; i < left.size(); ++i) {
      const bool at = r.heard && static_cast<int32_t>(i) == r.impulse + r.tap;
      ASSERT_NEAR(left[i], at ? 1.0f : 0.0f, 1e-6f) << i;
      ASSERT_NEAR(right[i], at ? -0.5f : 0.0f, 1e-6f) << i;
    }
  }
}

// Delayed budget 2, 6 pairs x 2 partitions: 12 blocks of downmix, then the
// convolution.
TEST(ZphEngineDelayedTest, BudgetSpreadsTransformsAndDownmixesMeanwhile) {
  TestEngine t;
  t.Plain();
  // The budget has to be set before the room is installed: as the end of this test shows, an
  // install under budget 0 is transformed at once. Here 6 pairs * 2 ears * 2 partitions make 24
  // transforms, and at 2 per block they take 12 blocks.
  ASSERT_EQ(ZphEngineSetDelayedModeParam(t.engine, 2), QEL_OK);
  ASSERT_EQ(t.Install(IdentityDelayRoom(6, 0x3F)), QEL_OK);
  EXPECT_EQ(ZphEngineFiltersReady(t.engine), 0);
  for (int b = 0; b < 13; ++b) {
    SCOPED_TRACE(b);
    ImpulseInputs(t, 6);
    ASSERT_EQ(t.Process(6, 0x3F), QEL_OK);
    // The block that completes the last transforms (b = 11) is still downmixed, although
    // FiltersReady reports 1 right after it. Block 12 is the first one to be convolved.
    if (b < 12) {
      // downmix: left = h*C + L + h*Ls, no delay
      EXPECT_EQ(t.out[0][0], kH * Amplitude(0) + Amplitude(1) + kH * Amplitude(3));
      EXPECT_EQ(t.out[0][Delay(1, 0)], 0.0f);
    } else {
      // The impulse at sample 0 is gone and reappears at the room's delays: input 1 at sample 9
      // with 2/16, input 5 at sample 45 of ear 1 with 6/16.
      EXPECT_NEAR(t.out[0][0], 0.0f, 1e-6f);
      EXPECT_NEAR(t.out[0][Delay(1, 0)], Amplitude(1), 1e-6f);
      EXPECT_NEAR(t.out[1][Delay(5, 1)], Amplitude(5), 1e-6f);
    }
    EXPECT_EQ(ZphEngineFiltersReady(t.engine), b >= 11 ? 1 : 0);
  }
  // A budget of 0 transforms nothing: a pending room stays pending.
  ASSERT_EQ(t.Install(IdentityDelayRoom(6, 0x3F)), QEL_OK);
  // The order is the point: this room was installed while the budget was still 2, so it is pending
  // when the budget drops to 0. Installing again afterwards takes the immediate path.
  ASSERT_EQ(ZphEngineSetDelayedModeParam(t.engine, 0), QEL_OK);
  for (int b = 0; b < 3; ++b) ASSERT_EQ(t.Process(6, 0x3F), QEL_OK);
  EXPECT_EQ(ZphEngineFiltersReady(t.engine), 0);
  ASSERT_EQ(t.Install(IdentityDelayRoom(6, 0x3F)), QEL_OK);
  EXPECT_EQ(ZphEngineFiltersReady(t.engine), 1) << "installed with budget 0: transformed at once";
}

TEST(ZphEngineProcessTest, ArgumentChecks) {
  TestEngine t;
  t.Plain();
  ASSERT_EQ(t.Install(IdentityDelayRoom(2, 0x6)), QEL_OK);
  // Each call below departs from a valid one in a single respect, so the returned code can be tied
  // to that argument. The one-input call uses a matching one-bit mask, and the 13-input call uses
  // mask 0 to keep the bit count out of it.
  void* s = t.scratch.data();
  EXPECT_EQ(ZphEngineProcess(nullptr, t.inPtr, t.outPtr, 2, 0x6, 512, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, nullptr, t.outPtr, 2, 0x6, 512, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, nullptr, 2, 0x6, 512, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, t.outPtr, 2, 0x6, 512, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, t.outPtr, 1, 0x2, 512, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, t.outPtr, 13, 0, 512, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, t.outPtr, 2, 0x6, 256, s), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, t.outPtr, 2, 0x6, 512, static_cast<uint8_t*>(s) + 4),
            QEL_ERR_MISALIGNED);
  float* withNull[2] = {t.inPtr[0], nullptr};
  EXPECT_EQ(ZphEngineProcess(t.engine, withNull, t.outPtr, 2, 0x6, 512, s), QEL_ERR_INVALID_ARG);
  float* outNull[2] = {t.outPtr[0], nullptr};
  EXPECT_EQ(ZphEngineProcess(t.engine, t.inPtr, outNull, 2, 0x6, 512, s), QEL_ERR_INVALID_ARG);
  // The mask's channel bits (below bit 30) must count the inputs.
  for (uint64_t mask : {0x7ull, 0x2ull, 0x3Full}) {
    std::fill(t.out[0].begin(), t.out[0].end(), 1.0f);
    EXPECT_EQ(t.Process(2, mask), QEL_ERR_INVALID_ARG) << mask;
    EXPECT_EQ(t.out[0][7], 0.0f);
  }
  EXPECT_EQ(t.Process(2, 0x6 | (1ull << 30) | (1ull << 40)), QEL_OK) << "bits 30 and up take no part";
}

// One non-finite host sample is replaced by 0 and does not latch any state.
TEST(ZphEngineProcessTest, NonFiniteInputIsZeroed) {
  // Engine b is the reference: it is set up like a and receives the same signal, except that it
  // gets a plain 0 where a gets the NaN or the infinity.
  TestEngine a, b;
  for (TestEngine* t : {&a, &b}) {
    ZphEngineSetBypassHeadphoneEq(t->engine, 0);
    // Equaliser, convolution and a reverb gain are in use here, so stages that carry samples from
    // one block to the next have a chance to hold on to a bad value.
    RoomRecord room(2, 1024, 0x6);
    room.Impulse(0, 3);
    room.Impulse(3, 9);
    room.reverbGain = 40000;
    ASSERT_EQ(t->Install(room), QEL_OK);
    HpeqRecord eq(128);
    eq.left[1] = eq.right[2] = 16384;
    ASSERT_EQ(t->Install(eq), QEL_OK);
  }
  for (int blk = 0; blk < 3; ++blk) {
    for (TestEngine* t : {&a, &b})
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i) t->in[ch][i] = 0.3f * std::sin(0.01f * (i + 512 * blk) + ch);
    // The bad samples go into the first block alone. Blocks 1 and 2 then show whether anything
    // from them survived in the engine's history.
    if (blk == 0) {
      a.in[0][17] = std::numeric_limits<float>::quiet_NaN();
      a.in[1][200] = std::numeric_limits<float>::infinity();
      b.in[0][17] = 0.0f;
      b.in[1][200] = 0.0f;
    }
    ASSERT_EQ(a.Process(2, 0x6), QEL_OK);
    ASSERT_EQ(b.Process(2, 0x6), QEL_OK);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 512; ++i) {
        // The equality below would already fail on a NaN, but two equal infinities would pass it,
        // so finiteness is checked separately.
        ASSERT_TRUE(std::isfinite(a.out[ch][i]));
        ASSERT_EQ(a.out[ch][i], b.out[ch][i]);
      }
  }
}

// The gain scales the inputs in place before everything else.
TEST(ZphEngineProcessTest, GainAppliesToInputsInPlace) {
  TestEngine t;
  t.Plain();
  ZphEngineSetBypassConv(t.engine, 1);
  ZphEngineSetGain(t.engine, -6000);
  for (int i = 0; i < 512; ++i) t.in[0][i] = t.in[1][i] = 0.5f;
  ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
  // Callers lose their original samples: after the call the input buffer holds the scaled values.
  // The output matching the same single product shows that the gain is applied once, not again on
  // the way out.
  EXPECT_EQ(t.in[0][3], 0.5f * t.engine->linearGain);
  EXPECT_EQ(t.out[1][3], 0.5f * t.engine->linearGain);
}

// The limiter still runs in downmix mode; a limited output stays in range.
TEST(ZphEngineProcessTest, LimiterRunsInEveryMode) {
  TestEngine t;
  ZphEngineSetDownmixMode(t.engine, 1);
  ASSERT_EQ(t.Install(IdentityDelayRoom(2, 0x6)), QEL_OK);
  for (int b = 0; b < 3; ++b) {
    // A square wave at twice full scale. Downmixing passes left and right with weight 1, so
    // without limiting the output would reach 2.0.
    for (int i = 0; i < 512; ++i) t.in[0][i] = t.in[1][i] = (i % 50) < 25 ? 2.0f : -2.0f;
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    for (int ch = 0; ch < 2; ++ch)
      for (float x : t.out[ch]) ASSERT_LE(std::abs(x), 1.0f);
  }
  // Guards against passing by silence, since zeros would also satisfy the range check. Sample 100
  // lies in the positive half of the wave, away from any zero.
  EXPECT_GT(std::abs(t.out[0][100]), 0.1f);
}

}  // namespace
