/*
 * Tests the bass and treble shelves at three levels: the coefficient tables, the object's creation
 * and step selection, and the processed audio. Table rows are judged by their analytic frequency
 * response, while processing is measured with sines or compared with a chain built from the kernel
 * functions. Throughout, a table holds rows of five coefficients for steps -12 to 12, so the row
 * of step s starts at 5 * (s + 12). An object carries both its step numbers and pointers to the
 * selected rows, and rate set-up resets the pointers but not the numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/tone.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

const int32_t kRates[3] = {32000, 44100, 48000};

TEST(ToneTables, ReferenceRowsAndExactFlatRow) {
  const AXOBassTrebleTables* t48 = axo_basstreble_rate_tables(48000);
  const AXOBassTrebleTables* t32 = axo_basstreble_rate_tables(32000);
  // Fatal, because the initialisers below dereference both pointers.
  ASSERT_TRUE(t48 && t32);
  struct Ref {
    const float* table;
    int32_t step;
    float row[5];
  } refs[] = {
      {t48->bass_table, -12, {0.971765995f, -1.88715994f, 0.916122973f, 1.88607204f, -0.888976991f}},
      {t48->bass_table, 0, {1.0f, -1.92296302f, 0.924447f, 1.92296302f, -0.924447f}},
      {t32->treble_table, 12, {2.85706902f, -3.63011098f, 1.12406397f, 0.780417979f, -0.131439999f}},
  };
  for (const Ref& r : refs) {
    const float* row = axo_basstreble_row(r.table, r.step);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(row[i], r.row[i], 1e-6f) << r.step << " " << i;
  }
  for (int32_t rate : kRates) {
    const AXOBassTrebleTables* t = axo_basstreble_rate_tables(rate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sample_rate, rate);
    for (const float* table : {t->bass_table, t->treble_table}) {
      const float* flat = axo_basstreble_row(table, 0);
      // Twelve rows, for steps -12 to -1, come before the flat one, so it starts at index 60.
      EXPECT_EQ(flat, table + 12 * 5);
      EXPECT_EQ(flat[0], 1.0f);
      // With b0 = 1, b1 = -a1 and b2 = -a2 the numerator equals the denominator, so the response
      // is exactly 1 at every frequency. The comparisons are exact because a near match would
      // leave a small coloration.
      EXPECT_EQ(flat[1], -flat[3]);
      EXPECT_EQ(flat[2], -flat[4]);
    }
  }
  EXPECT_EQ(axo_basstreble_rate_tables(96000), nullptr);
  EXPECT_EQ(axo_basstreble_row(t48->bass_table, 13), nullptr);
  EXPECT_EQ(axo_basstreble_row(t48->bass_table, -13), nullptr);
  EXPECT_EQ(axo_basstreble_row(nullptr, 0), nullptr);
}

// Every row of every table: a stable shelf whose far end is flat and whose
// shelf end has the step's gain (low shelf: DC; high shelf: Nyquist), and
// half the step (in dB) at its corner frequency.
TEST(ToneTables, EveryRowIsAStableShelfOfItsStep) {
  for (int32_t rate : kRates) {
    const AXOBassTrebleTables* t = axo_basstreble_rate_tables(rate);
    for (int32_t s = AXO_TONE_MIN_STEP; s <= AXO_TONE_MAX_STEP; ++s) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, step " << s);
      const float* b = axo_basstreble_row(t->bass_table, s);
      const float* h = axo_basstreble_row(t->treble_table, s);
      for (const float* row : {b, h}) {
        // Poles of 1 - a1 z^-1 - a2 z^-2 inside the unit circle.
        EXPECT_LT(std::fabs(row[4]), 1.0f);
        // Together with |a2| < 1 this is the stability triangle of a second-order section. For the
        // 48000 Hz bass row of step -12 it reads 1.88607 < 1 + 0.88898.
        EXPECT_LT(std::fabs(row[3]), 1.0f - row[4]);
      }
      // At w = 0 the response is the plain sum of coefficients, and at pi the odd powers change
      // sign. The 32000 Hz treble row of step 12 gives about 7.6112 / 1.9119 = 3.981 at Nyquist,
      // which is 12 dB: one step is one decibel.
      const double bass_dc = axo_test::to_db(std::abs(axo_test::biquad_response(b, 0.0)));
      const double bass_ny = axo_test::to_db(std::abs(axo_test::biquad_response(b, 3.14159265358979)));
      const double tre_dc = axo_test::to_db(std::abs(axo_test::biquad_response(h, 0.0)));
      const double tre_ny = axo_test::to_db(std::abs(axo_test::biquad_response(h, 3.14159265358979)));
      EXPECT_NEAR(bass_dc, s, 2e-3);
      EXPECT_NEAR(bass_ny, 0.0, 2e-3);
      EXPECT_NEAR(tre_dc, 0.0, 2e-3);
      EXPECT_NEAR(tre_ny, s, 2e-3);
      // The corners are 300 Hz for bass and 3000 Hz for treble at every rate, so step 12 has to
      // read about 6 dB there.
      const double bass_mid = axo_test::to_db(std::abs(axo_test::biquad_response(b, axo_test::omega(300, rate))));
      const double tre_mid = axo_test::to_db(std::abs(axo_test::biquad_response(h, axo_test::omega(3000, rate))));
      EXPECT_NEAR(bass_mid, s / 2.0, 0.05);
      EXPECT_NEAR(tre_mid, s / 2.0, 0.05);
    }
  }
}

TEST(ToneTables, GeneratedOnceAcrossThreads) {
  const AXOBassTrebleTables* seen[4] = {};
  std::vector<std::thread> th;
  // Each thread writes only its own slot, and the slots are read after the joins, so the array
  // needs no lock.
  for (int i = 0; i < 4; ++i) th.emplace_back([&seen, i] { seen[i] = axo_basstreble_rate_tables(44100); });
  for (auto& t : th) t.join();
  for (int i = 0; i < 4; ++i) {
    // Comparing addresses shows that all callers got the same table object, not merely equal
    // contents.
    EXPECT_EQ(seen[i], axo_basstreble_rate_tables(44100));
    EXPECT_EQ(seen[i]->bass_table[12 * 5], 1.0f);
  }
}

TEST(ToneObject, CreationValuesRateSetupAndStepSelection) {
  TestAlloc store{0xDEADBEEFDEADBEEFull};
  AXOBassTrebleObj* t = nullptr;
  ASSERT_EQ(axo_basstreble_create(&t, nullptr, TestAlloc::fn, &store), AXO_DSP_OK);
  const AXOBassTrebleTables* t48 = axo_basstreble_rate_tables(48000);
  EXPECT_EQ(t->enable, 1);
  EXPECT_EQ(t->input_gain, 1.0f);
  EXPECT_EQ(t->output_gain, 1.0f);
  EXPECT_EQ(t->bypass_gain, 1.0f);
  EXPECT_EQ(t->bass_step, 0);
  EXPECT_EQ(t->treble_step, 0);
  EXPECT_EQ(t->bass_table, t48->bass_table);
  EXPECT_EQ(t->treble_table, t48->treble_table);
  EXPECT_EQ(t->bass_coefs, t48->bass_table + 60);
  EXPECT_EQ(t->treble_coefs, t48->treble_table + 60);
  for (auto& s : t->states) EXPECT_TRUE(s[0] == 0.0f && s[1] == 0.0f);

  // Starts as a non-null dummy that is never dereferenced, so the null check below proves that the
  // failed create wrote to it.
  AXOBassTrebleObj* none = reinterpret_cast<AXOBassTrebleObj*>(8);
  EXPECT_EQ(axo_basstreble_create(&none, nullptr, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(none, nullptr);

  // Steps select rows at once; a refused step leaves step and row.
  ASSERT_EQ(axo_basstreble_set_bass(t, 6), AXO_DSP_OK);
  ASSERT_EQ(axo_basstreble_set_treble(t, -12), AXO_DSP_OK);
  // Step 6 is row 6 + 12 = 18, at offset 90; treble step -12 is row 0, the start of the table.
  EXPECT_EQ(t->bass_coefs, t48->bass_table + 18 * 5);
  EXPECT_EQ(t->treble_coefs, t48->treble_table);
  EXPECT_EQ(axo_basstreble_set_bass(t, 13), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_basstreble_set_treble(t, -13), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(t->bass_step, 6);
  EXPECT_EQ(t->treble_step, -12);
  EXPECT_EQ(t->bass_coefs, t48->bass_table + 18 * 5);
  EXPECT_EQ(t->treble_coefs, t48->treble_table);

  // Per-rate set-up: new tables, flat rows, states cleared, steps kept; the
  // steps then re-select their rows from the new tables.
  t->states[AXO_TONE_RIGHT_TREBLE][1] = 0.5f;
  const AXOBassTrebleTables* t44 = axo_basstreble_rate_tables(44100);
  ASSERT_EQ(axo_basstreble_init_rate(t, 44100), AXO_DSP_OK);
  EXPECT_EQ(t->bass_table, t44->bass_table);
  EXPECT_EQ(t->bass_coefs, t44->bass_table + 60);
  EXPECT_EQ(t->treble_coefs, t44->treble_table + 60);
  // Creation had already zeroed the states, so only the 0.5 planted before the rate call lets this
  // check show that the call clears them.
  EXPECT_EQ(t->states[AXO_TONE_RIGHT_TREBLE][1], 0.0f);
  EXPECT_EQ(t->bass_step, 6);
  ASSERT_EQ(axo_basstreble_set_bass(t, t->bass_step), AXO_DSP_OK);
  ASSERT_EQ(axo_basstreble_set_treble(t, t->treble_step), AXO_DSP_OK);
  EXPECT_EQ(t->bass_coefs, t44->bass_table + 18 * 5);
  EXPECT_EQ(t->treble_coefs, t44->treble_table);
  EXPECT_EQ(axo_basstreble_init_rate(t, 8000), AXO_DSP_OUT_OF_RANGE);
  // A refused rate leaves the 44100 Hz tables in place.
  EXPECT_EQ(t->bass_table, t44->bass_table);
}

// Holds a module object by value, set up without an allocator. The rate has to be set before the
// steps, because rate set-up selects the flat rows and would undo an earlier choice.
struct Tone {
  AXOBassTrebleObj obj;
  Tone(int32_t rate, int32_t bass, int32_t treble) {
    axo_basstreble_init_defaults(&obj);
    EXPECT_EQ(axo_basstreble_init_rate(&obj, rate), AXO_DSP_OK);
    EXPECT_EQ(axo_basstreble_set_bass(&obj, bass), AXO_DSP_OK);
    EXPECT_EQ(axo_basstreble_set_treble(&obj, treble), AXO_DSP_OK);
  }
  // Left-channel gain in dB, with silence on the right.
  double left_db(double f, int32_t rate) {
    // The size matches the default block of measure_gain, which is used below; a larger block
    // would overrun this buffer.
    std::vector<float> right(256);
    // The filter states carry over from one measurement to the next. The default 48000 settling
    // samples let the remains of the previous frequency die away before the fit begins.
    auto h = axo_test::measure_gain(
        [&](float* x, int32_t n) {
          std::fill(right.begin(), right.begin() + n, 0.0f);
          AXOStereoBuffers p{x, right.data()};
          EXPECT_EQ(axo_basstreble_process(&obj, &p, n), AXO_DSP_OK);
          // A fatal assertion returns only from the lambda, so the measurement still goes on.
          // Silence staying exactly zero shows that nothing leaks across from the left channel.
          for (int32_t i = 0; i < n; ++i) ASSERT_EQ(right[i], 0.0f);
        },
        f, rate);
    return axo_test::to_db(std::abs(h));
  }
};

TEST(ToneProcess, ShelfResponses) {
  Tone bass(48000, 12, 0);
  // Slightly under 12 dB, as the full step is reached only at DC.
  EXPECT_NEAR(bass.left_db(20, 48000), 11.93, 0.02);
  EXPECT_NEAR(bass.left_db(200, 48000), 8.04, 0.02);
  EXPECT_NEAR(bass.left_db(500, 48000), 3.48, 0.02);
  for (double f : {6000.0, 10000.0, 20000.0}) EXPECT_LT(std::fabs(bass.left_db(f, 48000)), 0.04) << f;

  Tone treble(32000, 0, -12);
  EXPECT_NEAR(treble.left_db(15000, 32000), -11.99, 0.02);
  EXPECT_NEAR(treble.left_db(2000, 32000), -3.89, 0.02);
  for (double f : {30.0, 100.0, 200.0}) EXPECT_LT(std::fabs(treble.left_db(f, 32000)), 0.1) << f;

  // Both shelves together: the dB figures add.
  Tone both(44100, -6, 9);
  // The tolerances are wider than for a single shelf, since the other shelf still contributes a
  // little at these frequencies.
  EXPECT_NEAR(both.left_db(30, 44100), -6.0, 0.15);
  EXPECT_NEAR(both.left_db(18000, 44100), 9.0, 0.25);
}

TEST(ToneProcess, FlatStepsGainsOrderAndBypass) {
  // Steps 0 and 0: input x input_gain x output_gain.
  AXOBassTrebleObj t;
  axo_basstreble_init_defaults(&t);
  t.input_gain = 0.5f;
  t.output_gain = 1.5f;
  // The copies are taken before processing, which overwrites l and r.
  std::vector<float> l = lcg_noise(300, 1u), r = lcg_noise(300, 2u), l0 = l, r0 = r;
  AXOStereoBuffers p{l.data(), r.data()};
  ASSERT_EQ(axo_basstreble_process(&t, &p, 300), AXO_DSP_OK);
  for (int i = 0; i < 300; ++i) {
    // A tolerance is needed because the flat rows still run through recursive arithmetic, which
    // may round; 0.75 is 0.5 * 1.5.
    ASSERT_NEAR(l[i], l0[i] * 0.75f, 1e-6f) << i;
    ASSERT_NEAR(r[i], r0[i] * 0.75f, 1e-6f) << i;
  }

  // Each channel: input gain, bass, treble with its own states, output gain.
  Tone tone(48000, 5, -3);
  tone.obj.input_gain = 0.8f;
  tone.obj.output_gain = 1.25f;
  std::vector<float> wl = lcg_noise(256, 3u), wr = lcg_noise(256, 4u);
  // Slots 0 and 1 hold left and right bass, 2 and 3 left and right treble. They live outside the
  // loop so that the expected signal carries its history across blocks just as the object does.
  float st[4][2] = {};
  for (int blk = 0; blk < 3; ++blk) {
    std::vector<float> xl = lcg_noise(256, 10u + blk), xr = lcg_noise(256, 20u + blk);
    std::vector<float> el = xl, er = xr;
    AXOStereoBuffers px{xl.data(), xr.data()};
    ASSERT_EQ(axo_basstreble_process(&tone.obj, &px, 256), AXO_DSP_OK);
    axo_apply_gain(el.data(), 256, 0.8f);
    axo_apply_gain(er.data(), 256, 0.8f);
    axo_biquad(el.data(), 256, tone.obj.bass_coefs, st[0]);
    axo_biquad(el.data(), 256, tone.obj.treble_coefs, st[2]);
    axo_biquad(er.data(), 256, tone.obj.bass_coefs, st[1]);
    axo_biquad(er.data(), 256, tone.obj.treble_coefs, st[3]);
    axo_apply_gain(el.data(), 256, 1.25f);
    axo_apply_gain(er.data(), 256, 1.25f);
    // Exact equality, so the reference has to apply the same kernels in the same order: a
    // mathematically equal rearrangement could round differently.
    ASSERT_EQ(xl, el) << blk;
    ASSERT_EQ(xr, er) << blk;
  }
  // A step change keeps the states.
  const float s1 = tone.obj.states[AXO_TONE_LEFT_BASS][0];
  ASSERT_EQ(axo_basstreble_set_bass(&tone.obj, -4), AXO_DSP_OK);
  EXPECT_EQ(tone.obj.states[AXO_TONE_LEFT_BASS][0], s1);

  // Disabled: bypass gain only (skipped at exactly 1.0), states untouched.
  tone.obj.enable = 0;
  tone.obj.bypass_gain = 0.5f;
  std::vector<float> bl = lcg_noise(64, 5u), br = lcg_noise(64, 6u), bl0 = bl, br0 = br;
  AXOStereoBuffers pb{bl.data(), br.data()};
  ASSERT_EQ(axo_basstreble_process(&tone.obj, &pb, 64), AXO_DSP_OK);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(bl[i], bl0[i] * 0.5f);
    ASSERT_EQ(br[i], br0[i] * 0.5f);
  }
  EXPECT_EQ(tone.obj.states[AXO_TONE_LEFT_BASS][0], s1);
  tone.obj.bypass_gain = 1.0f;
  ASSERT_EQ(axo_basstreble_process(&tone.obj, &pb, 64), AXO_DSP_OK);
  // The samples are still at half their original level from the previous call, so a second pass at
  // gain 1.0 must change nothing.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bl[i], bl0[i] * 0.5f);

  // Bad arguments: refused, nothing touched.
  tone.obj.enable = 1;
  AXOStereoBuffers half{bl.data(), nullptr};
  EXPECT_EQ(axo_basstreble_process(&tone.obj, &half, 64), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_basstreble_process(&tone.obj, &pb, 0), AXO_DSP_OK);  // empty block: nothing done
  EXPECT_EQ(axo_basstreble_process(&tone.obj, &pb, -3), AXO_DSP_OK);
  EXPECT_EQ(axo_basstreble_process(&tone.obj, nullptr, 64), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_basstreble_process(nullptr, &pb, 64), AXO_DSP_OUT_OF_RANGE);
  // Done last, because the object cannot process again without its treble row.
  tone.obj.treble_coefs = nullptr;
  EXPECT_EQ(axo_basstreble_process(&tone.obj, &pb, 64), AXO_DSP_OUT_OF_RANGE);
  // Still the halved signal: none of the refused or empty calls above wrote to the left buffer.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bl[i], bl0[i] * 0.5f);
}

}  // namespace
