#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/aeq.h"
#include "dsp/iir_design.h"
#include "dsp/kernels.h"
#include "support/test_alloc.h"
#include "support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

// Blocks filled with 0xC3 bytes.
constexpr uint64_t kGarbageC3 = 0xC3C3C3C3C3C3C3C3ull;

struct Aeq {
  TestAlloc arena{kGarbageC3};
  AXOAeqObj* obj = nullptr;
  explicit Aeq(AXOAeqConfig cfg = {24, 256}) {
    EXPECT_EQ(axo_aeq_create(&obj, nullptr, TestAlloc::fn, &arena, &cfg), AXO_DSP_OK);
  }
};

// A 12-band table (order 24) with an output gain, from the band design.
std::vector<float> peq_table(float gain_word) {
  std::vector<AXOPeqBand> bands;
  for (int i = 0; i < 12; ++i) {
    bands.push_back(AXOPeqBand{i % 3 == 0 ? 8 : 0, 40.0f * std::pow(1.7f, static_cast<float>(i)), 1.2f,
                               (i % 2 ? -1.0f : 1.0f) * (2.0f + i), 0});
  }
  std::vector<float> t(5 * 12 + 1);
  const AXOPeqBandSet set{12, bands.data(), 48000};
  EXPECT_EQ(axo_design_peq_bands(&set, t.data()), AXO_DSP_OK);
  t[60] = gain_word;
  return t;
}

TEST(AeqCreate, BlocksInOrderCreationValuesAndFailures) {
  Aeq a({24, 256});
  ASSERT_NE(a.obj, nullptr);
  ASSERT_EQ(a.arena.sizes.size(), 3u);
  EXPECT_EQ(a.arena.sizes[0], sizeof(AXOAeqObj));
  EXPECT_EQ(a.arena.sizes[1], (256u + 2u) * sizeof(float));
  EXPECT_EQ(a.arena.sizes[2], axo_iir_cascade_size(24));
  const AXOAeqObj& o = *a.obj;
  EXPECT_EQ(o.enable, 1);
  EXPECT_EQ(o.input_gain, 1.0f);
  EXPECT_EQ(o.output_gain, 1.0f);
  EXPECT_EQ(o.bypass_gain, 1.0f);
  EXPECT_EQ(o.fir_coefs, nullptr);
  EXPECT_EQ(o.fir_length, 0);
  EXPECT_EQ(o.max_iir_order, 24);
  EXPECT_EQ(o.max_fir_taps, 256);
  for (int i = 0; i < 258; ++i) ASSERT_EQ(o.fir_history[i], 0.0f);
  ASSERT_NE(o.cascade, nullptr);
  EXPECT_EQ(o.cascade->enable, 1);
  EXPECT_EQ(o.cascade->max_order, 24);
  EXPECT_EQ(o.cascade->section_count, 0);
  EXPECT_EQ(o.cascade->table, nullptr);

  // Before any load: nothing filtered.
  std::vector<float> x = lcg_noise(256, 2024u), x0 = x, y(256);
  ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 256), AXO_DSP_OK);
  EXPECT_EQ(y, x0);

  struct Fail {
    AXOAeqConfig cfg;
    int fail_at;
    int32_t rc;
    size_t calls;
  } fails[] = {
      {{8, 256}, 0, AXO_DSP_NO_MEMORY, 3},   // object
      {{8, 256}, 1, AXO_DSP_NO_MEMORY, 3},   // history
      {{8, 256}, 2, AXO_DSP_NO_MEMORY, 3},   // cascade
      {{0, 256}, -1, AXO_DSP_OUT_OF_RANGE, 2},
      {{-4, 16}, -1, AXO_DSP_OUT_OF_RANGE, 2},
      {{0, 16}, 1, AXO_DSP_NO_MEMORY, 2},    // the missing block is reported first
      {{8, -1}, -1, AXO_DSP_OUT_OF_RANGE, 0},
  };
  for (const Fail& f : fails) {
    TestAlloc ar{kGarbageC3};
    ar.fail_at = f.fail_at;
    AXOAeqObj* o2 = reinterpret_cast<AXOAeqObj*>(8);
    EXPECT_EQ(axo_aeq_create(&o2, nullptr, TestAlloc::fn, &ar, &f.cfg), f.rc)
        << f.cfg.max_iir_order << " " << f.cfg.max_fir_taps << " " << f.fail_at;
    EXPECT_EQ(o2, nullptr);
    EXPECT_LE(ar.sizes.size(), f.calls);
  }
  AXOAeqObj* o3 = nullptr;
  EXPECT_EQ(axo_aeq_create(&o3, nullptr, TestAlloc::fn, &a.arena, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o3, nullptr);

  // From a workspace: the three blocks carved in order.
  const AXOAeqConfig cfg{8, 16};
  std::vector<unsigned char> ws(sizeof(AXOAeqObj) + 18 * 4 + axo_iir_cascade_size(8) + 32, 0x77);
  const AXOWorkspace w{ws.data() + 5, ws.size() - 5};
  AXOAeqObj* wo = nullptr;
  ASSERT_EQ(axo_aeq_create(&wo, &w, nullptr, nullptr, &cfg), AXO_DSP_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wo) % 8u, 0u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(wo), reinterpret_cast<uintptr_t>(wo->fir_history));
  EXPECT_LT(reinterpret_cast<uintptr_t>(wo->fir_history), reinterpret_cast<uintptr_t>(wo->cascade));
  EXPECT_EQ(wo->cascade->max_order, 8);
  EXPECT_EQ(wo->fir_history[17], 0.0f);
  const AXOWorkspace small{ws.data(), 40};
  EXPECT_EQ(axo_aeq_create(&wo, &small, nullptr, nullptr, &cfg), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(wo, nullptr);
}

// Order 24 without FIR: twelve sections; the output is the cascade kernel's
// output (gain word included), block after block; a set beyond the limit is
// refused and the loaded one stays in force.
TEST(AeqProcess, CascadeOnlyAndRefusedSetKeepsThePrevious) {
  Aeq a({24, 256});
  std::vector<float> table = peq_table(0.8f);
  const AXOAeqCoefSet set{24, 0, table.data(), nullptr};
  ASSERT_EQ(axo_aeq_init(a.obj, &set), AXO_DSP_OK);
  EXPECT_EQ(a.obj->cascade->section_count, 12);
  EXPECT_EQ(a.obj->cascade->table, table.data());
  EXPECT_EQ(a.obj->fir_length, 1);

  std::vector<float> big(5 * 13 + 1, 0.0f);
  big[0] = big[65] = 1.0f;
  const AXOAeqCoefSet too_big{26, 0, big.data(), nullptr};
  std::vector<float> ref_states(24, 0.0f);
  for (int blk = 0; blk < 4; ++blk) {
    if (blk == 2) {
      EXPECT_EQ(axo_aeq_init(a.obj, &too_big), AXO_DSP_OUT_OF_RANGE);
      EXPECT_EQ(a.obj->cascade->table, table.data());
      EXPECT_EQ(a.obj->cascade->section_count, 12);
    }
    std::vector<float> x = lcg_noise(256, 50u + blk), want = x, y(256);
    ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 256), AXO_DSP_OK);
    axo_iir_cascade(want.data(), 256, table.data(), ref_states.data(), 12);
    ASSERT_EQ(y, want) << blk;
    ASSERT_EQ(x, want) << blk;  // the cascade runs over the input in place
  }

  // Kept pointer: a write into the caller's table acts from the next block.
  table[60] = -0.8f;
  std::vector<float> x = lcg_noise(256, 60u), want = x, y(256);
  ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 256), AXO_DSP_OK);
  axo_iir_cascade(want.data(), 256, table.data(), ref_states.data(), 12);
  EXPECT_EQ(y, want);

  // The cascade's own enable switch.
  a.obj->cascade->enable = 0;
  std::vector<float> u = lcg_noise(64, 61u), u0 = u, v(64);
  ASSERT_EQ(axo_aeq_process(a.obj, u.data(), v.data(), 64), AXO_DSP_OK);
  EXPECT_EQ(v, u0);
}

// Taps 1: a two-coefficient FIR whose one-sample history carries across
// blocks; reloading the same set keeps history and states, a new FIR length
// clears the history.
TEST(AeqProcess, FirHistoryAcrossBlocksReloadsAndLengthChange) {
  Aeq a({8, 256});
  const float iir[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const float fir2[3] = {0.5f, 0.25f, 2.0f};
  const AXOAeqCoefSet set{2, 1, iir, fir2};
  ASSERT_EQ(axo_aeq_init(a.obj, &set), AXO_DSP_OK);
  EXPECT_EQ(a.obj->fir_length, 2);
  EXPECT_EQ(a.obj->fir_coefs, fir2);

  float prev = 0.0f;
  for (int blk = 0; blk < 3; ++blk) {
    if (blk == 2) {
      ASSERT_EQ(axo_aeq_init(a.obj, &set), AXO_DSP_OK);  // same set again
    }
    std::vector<float> x = lcg_noise(100, 70u + blk), x0 = x, y(100);
    ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 100), AXO_DSP_OK);
    for (int i = 0; i < 100; ++i) {
      const float before = i == 0 ? prev : x0[i - 1];
      const float want = ((0.0f + 0.5f * x0[i]) + 0.25f * before) * 2.0f;
      ASSERT_EQ(y[i], want) << blk << " " << i;
    }
    prev = x0[99];
    EXPECT_EQ(a.obj->fir_history[0], prev);
  }

  // A longer FIR first, so that every history entry holds an input.
  const float fir6[7] = {0.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1.0f};
  const AXOAeqCoefSet set6{2, 5, iir, fir6};
  ASSERT_EQ(axo_aeq_init(a.obj, &set6), AXO_DSP_OK);
  std::vector<float> x6 = lcg_noise(64, 80u), y6(64);
  ASSERT_EQ(axo_aeq_process(a.obj, x6.data(), y6.data(), 64), AXO_DSP_OK);
  for (int i = 0; i < 5; ++i) ASSERT_NE(a.obj->fir_history[i], 0.0f);

  // Length change: four coefficients, history cleared.
  const float fir4[5] = {1.0f, -0.5f, 0.25f, 0.125f, 1.0f};
  const AXOAeqCoefSet set4{2, 3, iir, fir4};
  ASSERT_EQ(axo_aeq_init(a.obj, &set4), AXO_DSP_OK);
  EXPECT_EQ(a.obj->fir_length, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.obj->fir_history[i], 0.0f);
  std::vector<float> x = lcg_noise(50, 90u), xin = x, y(50), want(50), hist(3, 0.0f);
  ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 50), AXO_DSP_OK);
  axo_fir(xin.data(), 50, fir4, 4, want.data(), hist.data());
  EXPECT_EQ(y, want);
}

// The FIR in place (and over an overlapping output) gives what it gives out
// of place, also for blocks longer than the in-place chunk.
TEST(AeqProcess, InPlaceAndOverlappingOutputMatchOutOfPlace) {
  std::vector<float> fir(41 + 1);
  for (int i = 0; i <= 40; ++i) fir[i] = 1.0f / static_cast<float>(i + 2) * (i % 2 ? -1.0f : 1.0f);
  fir[41] = 0.9f;
  std::vector<float> iir = peq_table(1.1f);
  const AXOAeqCoefSet set{24, 40, iir.data(), fir.data()};
  Aeq sep, inpl, shifted;
  for (Aeq* a : {&sep, &inpl, &shifted}) {
    ASSERT_EQ(axo_aeq_init(a->obj, &set), AXO_DSP_OK);
    a->obj->input_gain = 0.5f;
    a->obj->output_gain = 1.5f;
  }
  for (int32_t n : {600, 256, 17}) {
    std::vector<float> x = lcg_noise(n, static_cast<uint32_t>(n)), y(n);
    std::vector<float> z = x;
    std::vector<float> w(n + 5, 0.0f);
    std::copy(x.begin(), x.end(), w.begin() + 5);
    ASSERT_EQ(axo_aeq_process(sep.obj, x.data(), y.data(), n), AXO_DSP_OK);
    ASSERT_EQ(axo_aeq_process(inpl.obj, z.data(), z.data(), n), AXO_DSP_OK);
    ASSERT_EQ(axo_aeq_process(shifted.obj, w.data() + 5, w.data() + 2, n), AXO_DSP_OK);
    EXPECT_EQ(z, y) << n;
    EXPECT_EQ(std::vector<float>(w.begin() + 2, w.begin() + 2 + n), y) << n;
  }
}

TEST(AeqProcess, DisabledNegativeGainWordsAndBadArguments) {
  Aeq a({8, 256});
  std::vector<float> iir = {0.5f, 0.1f, 0.0f, 0.3f, 0.0f, -0.5f};  // negative output gain
  std::vector<float> fir = {0.75f, 0.25f, -1.0f};                  // negative FIR gain
  const std::vector<float> iir0 = iir, fir0 = fir;
  const AXOAeqCoefSet set{2, 1, iir.data(), fir.data()};
  ASSERT_EQ(axo_aeq_init(a.obj, &set), AXO_DSP_OK);
  std::vector<float> x = lcg_noise(256, 5u), want = x, y(256), st(2, 0.0f), hist(1, 0.0f), mid(256);
  ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 256), AXO_DSP_OK);
  axo_iir_cascade(want.data(), 256, iir0.data(), st.data(), 1);
  axo_fir(want.data(), 256, fir0.data(), 2, mid.data(), hist.data());
  EXPECT_EQ(y, mid);
  EXPECT_EQ(iir, iir0);  // tables used as they are, never modified
  EXPECT_EQ(fir, fir0);

  // Disabled with bypass 0.5: half the input, the input untouched, out of
  // place; in place the block itself is halved.
  a.obj->enable = 0;
  a.obj->bypass_gain = 0.5f;
  a.obj->input_gain = 0.25f;
  std::vector<float> b = lcg_noise(256, 6u), b0 = b, by(256);
  ASSERT_EQ(axo_aeq_process(a.obj, b.data(), by.data(), 256), AXO_DSP_OK);
  EXPECT_EQ(b, b0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(by[i], 0.5f * b0[i]);
  ASSERT_EQ(axo_aeq_process(a.obj, b.data(), b.data(), 256), AXO_DSP_OK);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[i], 0.5f * b0[i]);
  EXPECT_EQ(a.obj->fir_history[0], x[255]);  // no FIR history moved while disabled

  // Refused process calls touch nothing.
  a.obj->enable = 1;
  std::vector<float> c = lcg_noise(8, 7u), c0 = c, cy(8, 3.0f);
  EXPECT_EQ(axo_aeq_process(a.obj, c.data(), cy.data(), 0), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process(a.obj, c.data(), cy.data(), -1), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process(a.obj, nullptr, cy.data(), 8), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process(a.obj, c.data(), nullptr, 8), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process(nullptr, c.data(), cy.data(), 8), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(c, c0);
  EXPECT_EQ(cy, std::vector<float>(8, 3.0f));
}

// Sets the loader refuses with nothing changed, and the order-0 rule that
// refuses after loading the FIR part.
TEST(AeqInit, RefusedSetsChangeNothing) {
  Aeq a({8, 16});
  const float iir[11] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float fir[4] = {1, 0, 0, 1};
  const AXOAeqCoefSet good{4, 2, iir, fir};
  ASSERT_EQ(axo_aeq_init(a.obj, &good), AXO_DSP_OK);
  a.obj->fir_history[0] = 0.5f;
  a.obj->fir_history[1] = -0.5f;

  const AXOAeqCoefSet refused[] = {
      {4, -1, iir, fir},       // negative taps
      {-2, 2, iir, fir},       // negative order
      {4, 3, iir, nullptr},    // FIR taps without a table
      {4, 2, nullptr, fir},    // order without a table
      {10, 2, iir, fir},       // order above the maximum
      {4, 17, iir, fir},       // taps above the maximum
  };
  for (const AXOAeqCoefSet& s : refused) {
    EXPECT_EQ(axo_aeq_init(a.obj, &s), AXO_DSP_OUT_OF_RANGE) << s.iir_order << " " << s.fir_taps;
    EXPECT_EQ(a.obj->fir_length, 3);
    EXPECT_EQ(a.obj->fir_coefs, fir);
    EXPECT_EQ(a.obj->fir_history[0], 0.5f);
    EXPECT_EQ(a.obj->cascade->section_count, 2);
    EXPECT_EQ(a.obj->cascade->table, iir);
  }
  EXPECT_EQ(axo_aeq_init(a.obj, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_init(nullptr, &good), AXO_DSP_OUT_OF_RANGE);

  // Order 0: refused, but the FIR part of the set is already loaded.
  const float fir5[7] = {1, 0, 0, 0, 0, 0, 1};
  const AXOAeqCoefSet order0{0, 5, nullptr, fir5};
  EXPECT_EQ(axo_aeq_init(a.obj, &order0), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(a.obj->fir_length, 6);
  EXPECT_EQ(a.obj->fir_coefs, fir5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.obj->fir_history[i], 0.0f);
  EXPECT_EQ(a.obj->cascade->section_count, 2);

  // No FIR: taps 0 with no table is a valid set.
  const AXOAeqCoefSet iir_only{3, 0, iir, nullptr};
  EXPECT_EQ(axo_aeq_init(a.obj, &iir_only), AXO_DSP_OK);
  EXPECT_EQ(a.obj->fir_length, 1);
}

TEST(AeqDefaults, IdentitySetPerRate) {
  const AXOAeqCoefSet* d32 = axo_aeq_default_set(32000);
  const AXOAeqCoefSet* d44 = axo_aeq_default_set(44100);
  const AXOAeqCoefSet* d48 = axo_aeq_default_set(48000);
  ASSERT_TRUE(d32 && d44 && d48);
  EXPECT_EQ(axo_aeq_default_set(96000), nullptr);
  EXPECT_NE(d32->iir_table, d48->iir_table);
  for (const AXOAeqCoefSet* d : {d32, d44, d48}) {
    EXPECT_EQ(d->iir_order, 2);
    EXPECT_EQ(d->fir_taps, 0);
    EXPECT_GT(d->iir_table[5], 0.0f);  // plain form: a positive gain word
    Aeq a({8, 256});
    ASSERT_EQ(axo_aeq_init(a.obj, d), AXO_DSP_OK);
    EXPECT_EQ(a.obj->cascade->section_count, 1);
    a.obj->input_gain = 0.5f;
    std::vector<float> x = lcg_noise(256, 8u), x0 = x, y(256);
    ASSERT_EQ(axo_aeq_process(a.obj, x.data(), y.data(), 256), AXO_DSP_OK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(y[i], 0.5f * x0[i]);
  }
}

}  // namespace

namespace {

// The stereo call equals the left call followed by the right one, bit for
// bit: paired cascades, differing sets, a disabled side, differing section
// counts, in place and out of place, over blocks of several lengths.
TEST(AeqProcess, StereoCallMatchesTwoOneChannelCalls) {
  const std::vector<float> tl = peq_table(0.9f), tr = peq_table(1.1f);
  std::vector<float> fir_l = lcg_noise(258, 5, 0.05f), fir_r = lcg_noise(258, 6, 0.05f);
  fir_l[257] = 1.0f;
  fir_r[257] = 0.8f;
  const std::vector<float> short_table(tl.begin(), tl.begin() + 5 * 3);
  std::vector<float> t6 = short_table;
  t6.push_back(1.0f);
  struct Row {
    const char* what;
    int32_t right_order;  // 24, or 6 (three sections: the fallback)
    int32_t right_enable;
    bool in_place;
  } rows[] = {{"paired", 24, 1, false},
              {"paired in place", 24, 1, true},
              {"right disabled", 24, 0, false},
              {"different section counts", 6, 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Aeq sl, sr, ml, mr;
    const AXOAeqCoefSet left{24, 256, tl.data(), fir_l.data()};
    const AXOAeqCoefSet right{row.right_order, 256, row.right_order == 24 ? tr.data() : t6.data(), fir_r.data()};
    for (AXOAeqObj* o : {sl.obj, ml.obj}) ASSERT_EQ(axo_aeq_init(o, &left), AXO_DSP_OK);
    for (AXOAeqObj* o : {sr.obj, mr.obj}) {
      ASSERT_EQ(axo_aeq_init(o, &right), AXO_DSP_OK);
      o->enable = row.right_enable;
      o->input_gain = 0.7f;
    }
    uint32_t seed = 10;
    for (int32_t n : {256, 100, 255, 1, 256}) {
      SCOPED_TRACE(n);
      const std::vector<float> l0 = lcg_noise(static_cast<size_t>(n), seed++), r0 = lcg_noise(static_cast<size_t>(n), seed++);
      std::vector<float> l = l0, r = r0, wl = l0, wr = r0, ol(static_cast<size_t>(n)), orr(ol.size()),
                         wol(ol.size()), wor(ol.size());
      if (row.in_place) {
        ASSERT_EQ(axo_aeq_process_stereo(sl.obj, sr.obj, l.data(), r.data(), l.data(), r.data(), n), AXO_DSP_OK);
        ASSERT_EQ(axo_aeq_process(ml.obj, wl.data(), wl.data(), n), AXO_DSP_OK);
        ASSERT_EQ(axo_aeq_process(mr.obj, wr.data(), wr.data(), n), AXO_DSP_OK);
      } else {
        ASSERT_EQ(axo_aeq_process_stereo(sl.obj, sr.obj, l.data(), r.data(), ol.data(), orr.data(), n), AXO_DSP_OK);
        ASSERT_EQ(axo_aeq_process(ml.obj, wl.data(), wol.data(), n), AXO_DSP_OK);
        ASSERT_EQ(axo_aeq_process(mr.obj, wr.data(), wor.data(), n), AXO_DSP_OK);
        EXPECT_TRUE(axo_test::same_bits(ol, wol));
        EXPECT_TRUE(axo_test::same_bits(orr, wor));
      }
      EXPECT_TRUE(axo_test::same_bits(l, wl));  // the inputs are scaled in place alike
      EXPECT_TRUE(axo_test::same_bits(r, wr));
    }
  }
  Aeq a, b;
  std::vector<float> x(8), y(8);
  EXPECT_EQ(axo_aeq_process_stereo(nullptr, b.obj, x.data(), x.data(), y.data(), y.data(), 8), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process_stereo(a.obj, b.obj, x.data(), nullptr, y.data(), y.data(), 8), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_aeq_process_stereo(a.obj, b.obj, x.data(), x.data(), y.data(), y.data(), 0), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
