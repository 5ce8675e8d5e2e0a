/*
 * Tests a stereo volume stage that scales a block in place by step gain, boost and balance, and
 * ramps over one block when muting or unmuting. The faded_in field carries the mute state from
 * block to block: a change of mute against it selects a ramp, otherwise the block gets plain gain
 * or silence. When boost times step gain exceeds 1, the signal is left unscaled and the product
 * goes out through handoff and handoff_active. Expected samples are computed with the same order
 * of multiplications and compared exactly, so regrouping the arithmetic in the stage can break
 * these tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/mvol.h"
#include "support/test_alloc.h"
#include "support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

// Blocks filled with 0x5A bytes.
constexpr uint64_t kGarbage5A = 0x5A5A5A5A5A5A5A5Aull;

// A stereo block with its untouched copy.
struct Block {
  // Members are initialised in this order, and l0 and r0 copy l and r, so these must stay declared
  // first. The right channel has another seed, which makes swapped channels visible.
  std::vector<float> l, r, l0, r0;
  explicit Block(int32_t n, uint32_t seed = 1u)
      : l(lcg_noise(n, seed)), r(lcg_noise(n, seed + 99u)), l0(l), r0(r) {}
  // The pointers lead into this object's vectors, so the Block must outlive the returned pair.
  AXOStereoBuffers pair() { return AXOStereoBuffers{l.data(), r.data()}; }
  int32_t n() const { return static_cast<int32_t>(l.size()); }
};

// Step 100 has gain 1 and faded_in is set, so processing starts as an identity without the fade-in
// of a new object. Tests then change only the fields they are about.
AXOMvolObj faded_in_object() {
  AXOMvolObj m;
  axo_mvol_set_defaults(&m);
  m.faded_in = 1;
  m.step = 100;
  return m;
}

TEST(MvolCreate, CreationValuesFromAllocatorAndWorkspace) {
  // The allocator hands out memory filled with garbage, so every value checked below must have
  // been written by create.
  TestAlloc store{kGarbage5A};
  AXOMvolObj* m = reinterpret_cast<AXOMvolObj*>(1);
  ASSERT_EQ(axo_mvol_create(&m, nullptr, TestAlloc::fn, &store), AXO_DSP_OK);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(store.calls, 1);
  EXPECT_EQ(m->enable, 1);
  EXPECT_EQ(m->step, 20);
  EXPECT_EQ(m->balance, 10);
  EXPECT_EQ(m->mute, 0);
  EXPECT_EQ(m->bypass_gain, 1.0f);
  EXPECT_EQ(m->chain_enabled, 1);
  EXPECT_EQ(m->boost, 1.0f);
  EXPECT_EQ(m->handoff, 1.0f);
  EXPECT_EQ(m->handoff_active, 1);
  EXPECT_EQ(m->faded_in, 0);
  EXPECT_EQ(m->top_step, 100);
  EXPECT_EQ(m->balance_center, 10);
  EXPECT_EQ(m->step_gains, axo_mvol_step_gain_table);
  EXPECT_EQ(m->balance_gains, axo_mvol_balance_gain_table);

  alignas(8) unsigned char ws[sizeof(AXOMvolObj) + 16];
  // The base is one past an 8-byte boundary, so 7 of the 15 spare bytes go to alignment.
  const AXOWorkspace w{ws + 1, sizeof(ws) - 1};
  AXOMvolObj* mw = nullptr;
  ASSERT_EQ(axo_mvol_create(&mw, &w, nullptr, nullptr), AXO_DSP_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mw) % 8u, 0u);
  EXPECT_GE(reinterpret_cast<unsigned char*>(mw), ws + 1);
  EXPECT_EQ(mw->step, 20);

  // Starting from a non-null value shows that a failed create clears the pointer.
  AXOMvolObj* none = reinterpret_cast<AXOMvolObj*>(1);
  EXPECT_EQ(axo_mvol_create(&none, nullptr, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(none, nullptr);
  const AXOWorkspace tiny{ws, 8};
  EXPECT_EQ(axo_mvol_create(&none, &tiny, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(axo_mvol_create(nullptr, nullptr, TestAlloc::fn, &store), AXO_DSP_OUT_OF_RANGE);
}

TEST(MvolTables, CurveEndsAndBalanceIsCosine) {
  EXPECT_EQ(axo_mvol_step_gain_table[0], 0.0f);
  EXPECT_EQ(axo_mvol_step_gain_table[40], 0.1f);
  // Steps 40 and 50 are -20 dB and -16 dB: 10^(-16/20) is 0.158489.
  EXPECT_EQ(axo_mvol_step_gain_table[50], 0.158489f);
  EXPECT_EQ(axo_mvol_step_gain_table[100], 1.0f);
  for (int i = 1; i < AXO_MVOL_STEP_COUNT; ++i) {
    EXPECT_GT(axo_mvol_step_gain_table[i], axo_mvol_step_gain_table[i - 1]) << i;
  }
  for (int k = 0; k < AXO_MVOL_BALANCE_COUNT; ++k) {
    // Each entry is 9 degrees further along a quarter cosine: k = 5 is 45 degrees, 0.7071, and k =
    // 10 is 90 degrees, 0. The tolerance allows for entries rounded to four decimals.
    EXPECT_NEAR(axo_mvol_balance_gain_table[k], std::cos(9.0 * k * 3.14159265358979 / 180.0), 5e-5) << k;
  }
}

// Step, boost, balance and chain switch of a faded-in, unmuted object: the
// scale of each channel and what is handed to the limiter.
TEST(MvolProcess, StepBoostBalanceAndHandoffTable) {
  const float g50 = 0.158489f;
  // One setting and its expected result. With gain g for step 50, boost 8 gives 1.268, above 1, so
  // it is handed off; boost 4 gives 0.634 and is applied here. Balance reduces only the side it
  // moves away from, by the table entry at its distance from 10: 15 scales the left by entry 5.
  struct Row {
    const char* what;
    int32_t step;
    float boost;
    int32_t balance;
    int32_t chain;
    float step_scale;  // applied to both channels first
    float left_bal, right_bal;
    float handoff;
    int32_t active;
  } rows[] = {
      {"identity", 100, 1.0f, 10, 1, 1.0f, 1.0f, 1.0f, 1.0f, 0},
      {"boost 8 handed off", 50, 8.0f, 10, 1, 1.0f, 1.0f, 1.0f, 8.0f * g50, 1},
      {"boost 4 applied here", 50, 4.0f, 10, 1, 4.0f * g50, 1.0f, 1.0f, 1.0f, 0},
      {"g equal to 1/boost stays here", 40, 10.0f, 10, 1, 10.0f * 0.1f, 1.0f, 1.0f, 1.0f, 0},
      {"plain -20 dB", 40, 1.0f, 10, 1, 0.1f, 1.0f, 1.0f, 1.0f, 0},
      {"step 0 silences", 0, 1.0f, 10, 1, 0.0f, 1.0f, 1.0f, 1.0f, 0},
      {"balance 20: left silenced", 100, 1.0f, 20, 1, 1.0f, 0.0f, 1.0f, 1.0f, 0},
      {"balance 15: left -3 dB", 100, 1.0f, 15, 1, 1.0f, 0.7071f, 1.0f, 1.0f, 0},
      {"balance 5: right -3 dB", 100, 1.0f, 5, 1, 1.0f, 1.0f, 0.7071f, 1.0f, 0},
      {"balance 0: right silenced", 100, 1.0f, 0, 1, 1.0f, 1.0f, 0.0f, 1.0f, 0},
      {"balance with step", 50, 4.0f, 11, 1, 4.0f * g50, 0.9877f, 1.0f, 1.0f, 0},
      // Chain disabled: the plain step gain, handoff left as it was.
      // The boost is used held to 1 .. 32: 0 (a division by zero before),
      // negative, below 1 and NaN count as 1, above 32 as 32.
      {"boost 0 counts as 1", 50, 0.0f, 10, 1, g50, 1.0f, 1.0f, 1.0f, 0},
      {"boost -3 counts as 1", 50, -3.0f, 10, 1, g50, 1.0f, 1.0f, 1.0f, 0},
      {"boost 0.5 counts as 1", 100, 0.5f, 10, 1, 1.0f, 1.0f, 1.0f, 1.0f, 0},
      {"boost NaN counts as 1", 50, std::numeric_limits<float>::quiet_NaN(), 10, 1, g50, 1.0f, 1.0f, 1.0f, 0},
      {"boost 100 counts as 32", 50, 100.0f, 10, 1, 1.0f, 1.0f, 1.0f, 32.0f * g50, 1},
      {"boost 32 handed off", 50, 32.0f, 10, 1, 1.0f, 1.0f, 1.0f, 32.0f * g50, 1},
      {"chain off ignores boost", 50, 8.0f, 10, 0, g50, 1.0f, 1.0f, -7.0f, 5},
      {"chain off with balance", 50, 8.0f, 12, 0, g50, 0.9511f, 1.0f, -7.0f, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AXOMvolObj m = faded_in_object();
    m.step = row.step;
    m.boost = row.boost;
    m.balance = row.balance;
    m.chain_enabled = row.chain;
    // Values the stage would not produce for these rows, so a row can tell "written as 1 and 0"
    // from "left alone", as expected with the chain off.
    m.handoff = -7.0f;
    m.handoff_active = 5;
    Block b(256);
    AXOStereoBuffers p = b.pair();
    axo_mvol_process(&m, &p, b.n());
    for (int32_t i = 0; i < b.n(); ++i) {
      float wl = b.l0[i], wr = b.r0[i];
      if (row.step_scale != 1.0f) {
        // Step first, then balance, as two roundings; one combined factor could differ in the last
        // bit.
        wl *= row.step_scale;
        wr *= row.step_scale;
      }
      if (row.left_bal != 1.0f) wl *= row.left_bal;
      if (row.right_bal != 1.0f) wr *= row.right_bal;
      ASSERT_EQ(b.l[i], wl) << i;
      ASSERT_EQ(b.r[i], wr) << i;
    }
    EXPECT_EQ(m.handoff, row.handoff);
    EXPECT_EQ(m.handoff_active, row.active);
    EXPECT_EQ(m.faded_in, 1);
  }
  EXPECT_NEAR(8.0f * g50, 1.267912f, 1e-6f);
  EXPECT_NEAR(4.0f * g50, 0.633956f, 1e-6f);
}

// Mute while faded in, stay muted, unmute, stay unmuted: one ramp down, exact
// silence, one ramp up (with the balance), then the plain gain.
TEST(MvolProcess, MuteAndUnmuteSequence) {
  // 256 is a power of two, so its ramp weights are exact; 100 brings in weights that have to be
  // rounded.
  for (int32_t n : {256, 100}) {
    SCOPED_TRACE(n);
    AXOMvolObj m = faded_in_object();
    m.step = 50;
    m.boost = 4.0f;
    m.balance = 15;  // left x 0.7071 on the unmuted path only
    const float g = 4.0f * 0.158489f;
    const float fn = static_cast<float>(n);

    // faded_in is still 1 here, and that mismatch with mute is what starts the ramp down.
    m.mute = 1;
    Block b1(n, 3u);
    AXOStereoBuffers p1 = b1.pair();
    axo_mvol_process(&m, &p1, n);
    EXPECT_EQ(m.faded_in, 0);
    for (int32_t k = 0; k < n; ++k) {
      // The weight falls from 1 at the first sample to 1/n at the last, not to 0; exact silence
      // starts with the next block.
      const float w = 1.0f - static_cast<float>(k) / fn;
      ASSERT_EQ(b1.l[k], (b1.l0[k] * g) * w) << k;  // no balance while muting
      ASSERT_EQ(b1.r[k], (b1.r0[k] * g) * w) << k;
    }
    EXPECT_EQ(b1.l[0], b1.l0[0] * g);
    if (n == 256) {
      EXPECT_EQ(b1.r[n - 1], (b1.r0[n - 1] * g) / 256.0f);
    }

    for (int rep = 0; rep < 2; ++rep) {
      Block b(n, 10u + rep);
      AXOStereoBuffers p = b.pair();
      axo_mvol_process(&m, &p, n);
      for (int32_t k = 0; k < n; ++k) {
        ASSERT_EQ(b.l[k], 0.0f);
        ASSERT_EQ(b.r[k], 0.0f);
      }
      EXPECT_EQ(m.faded_in, 0);
    }

    m.mute = 0;
    Block b4(n, 20u);
    AXOStereoBuffers p4 = b4.pair();
    axo_mvol_process(&m, &p4, n);
    EXPECT_EQ(m.faded_in, 1);
    for (int32_t k = 0; k < n; ++k) {
      // The ramp up starts at exactly 0 and ends at (n - 1)/n, so the next block continues at full
      // gain without a jump.
      const float w = static_cast<float>(k) / fn;
      // Balance is multiplied in after the ramp, in contrast to the ramp down, which leaves it
      // out.
      ASSERT_EQ(b4.l[k], ((b4.l0[k] * g) * w) * 0.7071f) << k;
      ASSERT_EQ(b4.r[k], (b4.r0[k] * g) * w) << k;
    }
    EXPECT_EQ(b4.l[0], 0.0f);

    Block b5(n, 30u);
    AXOStereoBuffers p5 = b5.pair();
    axo_mvol_process(&m, &p5, n);
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_EQ(b5.l[k], (b5.l0[k] * g) * 0.7071f) << k;
      ASSERT_EQ(b5.r[k], b5.r0[k] * g) << k;
    }
  }
}

// The ramps take the step gain with hand-off even while the chain switch is
// off, and a fresh or re-rated object fades in over its first block.
TEST(MvolProcess, RampsUseHandoffAndFreshObjectFadesIn) {
  AXOMvolObj m;
  axo_mvol_set_defaults(&m);
  m.chain_enabled = 0;
  m.step = 50;
  m.boost = 8.0f;
  Block b(256, 5u);
  AXOStereoBuffers p = b.pair();
  axo_mvol_process(&m, &p, b.n());  // faded_in 0 at creation: unmute ramp
  // The product 1.268 is above 1, so it is handed off although the chain is off, and the samples
  // below carry only the ramp weight.
  EXPECT_EQ(m.handoff, 8.0f * 0.158489f);
  EXPECT_EQ(m.handoff_active, 1);
  EXPECT_EQ(m.faded_in, 1);
  for (int32_t k = 0; k < b.n(); ++k) {
    ASSERT_EQ(b.l[k], b.l0[k] * (static_cast<float>(k) / 256.0f)) << k;
  }

  m.mute = 1;
  Block bm(256, 6u);
  AXOStereoBuffers pm = bm.pair();
  // Cleared so that the next check proves the ramp down writes the hand-off as well.
  m.handoff = 0.0f;
  axo_mvol_process(&m, &pm, bm.n());
  EXPECT_EQ(m.handoff, 8.0f * 0.158489f);
  EXPECT_EQ(m.faded_in, 0);

  // Per-rate set-up: the next unmuted block fades in again.
  m.mute = 0;
  // Both fields are set to the opposite of what the reset must leave.
  m.faded_in = 1;
  m.handoff_active = 0;
  axo_mvol_reset(&m);
  EXPECT_EQ(m.faded_in, 0);
  EXPECT_EQ(m.handoff_active, 1);
  Block bf(64, 7u);
  AXOStereoBuffers pf = bf.pair();
  axo_mvol_process(&m, &pf, bf.n());
  EXPECT_EQ(bf.r[0], 0.0f);
  // Sample 32 of 64 is halfway up the ramp. Step and boost are handed off again, so the weight 0.5
  // is the only factor.
  EXPECT_EQ(bf.r[32], bf.r0[32] * 0.5f);
}

TEST(MvolProcess, DisabledAppliesOnlyBypassGainAndBadArgumentsDoNothing) {
  AXOMvolObj m = faded_in_object();
  m.enable = 0;
  // Step 0 and mute would each silence the block if the disabled stage still used them.
  m.step = 0;
  m.mute = 1;
  m.bypass_gain = 0.5f;
  Block b(256, 8u);
  AXOStereoBuffers p = b.pair();
  axo_mvol_process(&m, &p, b.n());
  for (int32_t k = 0; k < b.n(); ++k) {
    ASSERT_EQ(b.l[k], b.l0[k] * 0.5f);
    ASSERT_EQ(b.r[k], b.r0[k] * 0.5f);
  }
  EXPECT_EQ(m.faded_in, 1);  // ramps and hand-off untouched while disabled
  EXPECT_EQ(m.handoff, 1.0f);

  m.bypass_gain = 1.0f;
  Block u(16, 9u);
  AXOStereoBuffers pu = u.pair();
  axo_mvol_process(&m, &pu, u.n());
  EXPECT_EQ(u.l, u.l0);
  EXPECT_EQ(u.r, u.r0);

  // Mute is still on and step is still 0, so any of these calls that did process would change the
  // samples or clear faded_in. The cases are a zero count, a negative count, a missing right
  // channel, no buffers and no object.
  m.enable = 1;
  axo_mvol_process(&m, &pu, 0);
  axo_mvol_process(&m, &pu, -4);
  AXOStereoBuffers half{u.l.data(), nullptr};
  axo_mvol_process(&m, &half, u.n());
  axo_mvol_process(&m, nullptr, u.n());
  axo_mvol_process(nullptr, &pu, u.n());
  EXPECT_EQ(u.l, u.l0);
  EXPECT_EQ(u.r, u.r0);
  EXPECT_EQ(m.faded_in, 1);
}

#ifdef NDEBUG
// Built only with NDEBUG, where assert is compiled out and the clamp decides the result. Step 250
// becomes 100, gain 1, and balance -3 becomes 0, which is 90 degrees from the centre and silences
// the right.
TEST(MvolProcess, OutOfRangeStepAndBalanceAreClampedWithoutAssertions) {
  AXOMvolObj m = faded_in_object();
  m.step = 250;
  m.balance = -3;
  Block b(32, 11u);
  AXOStereoBuffers p = b.pair();
  axo_mvol_process(&m, &p, b.n());
  for (int32_t k = 0; k < b.n(); ++k) {
    ASSERT_EQ(b.l[k], b.l0[k]);        // step clamped to 100
    ASSERT_EQ(b.r[k], 0.0f * b.r0[k]);  // balance clamped to 0
  }
}
#else
// With assertions on, the same step must end the process. EXPECT_DEATH runs the call in a child
// process, and the empty pattern accepts any message.
TEST(MvolProcessDeathTest, OutOfRangeStepIsAsserted) {
  AXOMvolObj m = faded_in_object();
  m.step = 250;
  Block b(32, 11u);
  AXOStereoBuffers p = b.pair();
  EXPECT_DEATH(axo_mvol_process(&m, &p, b.n()), "");
}
#endif

}  // namespace
