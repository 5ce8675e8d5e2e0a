// TX3D engine: per-rate set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "speaker/tx3d_engine.h"
#include "speaker/support/tx3d_fixture.h"

namespace {

using tx3d_test::bit_equal;
using tx3d_test::Engine;
using tx3d_test::kFrames;
using tx3d_test::noise;

// Magnitude in dB of a cascade table (added-feedback sections, then a gain)
// at f Hz.
double cascade_db(const float* table, int32_t sections, double f, double rate) {
  // z1 is one sample of delay evaluated on the unit circle, e^(-j2πf/rate). For 60 Hz at 48000 Hz
  // the angle is about -0.00785 rad, so low frequencies sit very close to 1 and need double
  // precision.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
  // The overall gain follows the last section, so three sections put it at index 15 of a table of
  // 16 floats.
  std::complex<double> h = table[5 * sections];
  for (int32_t s = 0; s < sections; ++s) {
    const float* c = table + 5 * s;
    // The feedback terms are stored with the sign with which they are added in the difference
    // equation, hence the minus signs in the denominator. Coefficients in the usual a1, a2
    // convention would have to be negated first.
    h *= (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z1 * z1) /
         (1.0 - double(c[3]) * z1 - double(c[4]) * z1 * z1);
  }
  // The factor 20 turns a magnitude into dB: 0.7071 gives -3.01.
  return 20.0 * std::log10(std::abs(h));
}

// One row per supported rate: the init entry point and the module values it must leave behind. The
// window and the delay grow with the rate, while the lag count falls.
struct RateRow {
  int32_t hz;
  int32_t (*init)(AXOTx3dEngine*, const AXOTx3dCoefSets*);
  int32_t lag_count, window, vel360_delay;
};
// The position in this array matters, since the rate-change test picks rows by index. The window
// stays near 2 ms throughout: 64 / 32000, 88 / 44100 and 96 / 48000.
const RateRow kRates[3] = {
    {32000, axo_tx3d_init_32k, 11, 64, 17},
    {44100, axo_tx3d_init_44k, 9, 88, 24},
    {48000, axo_tx3d_init_48k, 8, 96, 26},
};

// A null set pointer selects the built-in tables. Comparing addresses shows that both channels use
// the same static high-pass table and that nothing was copied.
TEST(Tx3dInit, BuiltInSetsAtEveryRate) {
  for (const RateRow& r : kRates) {
    Engine t;
    ASSERT_EQ(r.init(t.e, nullptr), AXO_DSP_OK) << r.hz;
    EXPECT_EQ(axo_tx3d_is_ready(t.e), 1);
    const float* hpf = axo_tx3d_builtin_hpf(r.hz);
    ASSERT_NE(hpf, nullptr);
    EXPECT_EQ(t.e->hpf_left->table, hpf);
    EXPECT_EQ(t.e->hpf_right->table, hpf);
    EXPECT_EQ(t.e->hpf_left->section_count, 3);
    // These figures fit a sixth-order Butterworth high-pass at 60 Hz. At 50 Hz the loss is 10
    // log10(1 + (60/50)^12), about 9.96 dB, and at 80 Hz it is 10 log10(1 + (60/80)^12), about
    // 0.14 dB.
    EXPECT_NEAR(cascade_db(hpf, 3, 50.0, r.hz), -9.97, 0.05) << r.hz;
    EXPECT_NEAR(cascade_db(hpf, 3, 60.0, r.hz), -3.01, 0.05) << r.hz;
    EXPECT_NEAR(cascade_db(hpf, 3, 80.0, r.hz), -0.13, 0.03) << r.hz;
    EXPECT_NEAR(cascade_db(hpf, 3, 150.0, r.hz), 0.0, 0.01) << r.hz;
    EXPECT_NEAR(cascade_db(hpf, 3, 1000.0, r.hz), 0.0, 0.01) << r.hz;
    const AXOAeqCoefSet* aeq = axo_aeq_default_set(r.hz);
    EXPECT_EQ(t.e->aeq_left->cascade->table, aeq->iir_table);
    EXPECT_EQ(t.e->aeq_right->cascade->section_count, 1);
    EXPECT_EQ(t.e->aeq_left->fir_length, 1);
  }
  EXPECT_EQ(axo_tx3d_builtin_hpf(96000), nullptr);
}

// The built-in high-pass really runs: a 40 Hz tone loses about 20 dB.
TEST(Tx3dInit, BuiltInHighPassRemovesLowBass) {
  // The two engines get the same settings except for hpf_enable, so the energy ratio measures the
  // high-pass alone. The limiter is off because its gain depends on the level and could narrow the
  // difference.
  Engine on, off;
  for (Engine* t : {&on, &off}) {
    AXOTx3dControls c;
    axo_tx3d_get_controls(t->e, &c);
    c.main_tech = 0;
    c.limiter_enable = 0;
    c.hpf_enable = t == &on;
    ASSERT_EQ(axo_tx3d_set_controls(t->e, &c), AXO_DSP_OK);
    ASSERT_EQ(axo_tx3d_init_48k(t->e, nullptr), AXO_DSP_OK);
  }
  double e_on = 0, e_off = 0;
  for (int b = 0; b < 40; ++b) {
    std::vector<float> l(kFrames), r(kFrames);
    // The phase runs on across blocks through b * kFrames + i. Restarting it in each block would
    // add jumps whose higher frequencies pass the filter and raise e_on.
    for (int i = 0; i < kFrames; ++i) l[i] = r[i] = 0.5f * std::sin(2.0 * M_PI * 40.0 * (b * kFrames + i) / 48000.0);
    std::vector<float> l2 = l, r2 = r;
    ASSERT_EQ(on.run(l, r), AXO_DSP_OK);
    ASSERT_EQ(off.run(l2, r2), AXO_DSP_OK);
    // The first 20 of the 40 blocks are left out so that the filter's starting transient does not
    // count towards the energy.
    if (b < 20) continue;
    for (int i = 0; i < kFrames; ++i) {
      e_on += double(l[i]) * l[i];
      e_off += double(l2[i]) * l2[i];
    }
  }
  // The sums are energies, so the factor is 10. At 40 Hz the sixth-order slope gives 10 log10(1 +
  // 1.5^12), about 21 dB of loss. The upper bound catches a filter that does not run, the lower
  // one an output that is nearly silent or filtered twice.
  const double db = 10.0 * std::log10(e_on / e_off);
  EXPECT_LT(db, -15.0);
  EXPECT_GT(db, -30.0);
}

// Refused limits change nothing at all.
TEST(Tx3dInit, SetsBeyondTheLimitsChangeNothing) {
  const AXOTx3dConfig small{4, 8, 256};
  Engine t(0, &small);
  ASSERT_EQ(t.status, AXO_DSP_OK);
  // Seed some observable state.
  ASSERT_EQ(axo_basstreble_set_bass(t.e->tone, 6), AXO_DSP_OK);
  // A set-up that gets as far as the modules clears both the fade flag and the tone states, so
  // seeding them with other values shows whether any such step ran before the refusal.
  t.e->mvol->faded_in = 1;
  t.e->tone->states[0][0] = 0.25f;
  // The copies are taken by value before the call, because the engine's own objects are what a
  // partial set-up would overwrite.
  const AXOParlexObj parlex_before = *t.e->parlex;
  const float* bass_row = t.e->tone->bass_coefs;
  const float* detector = t.e->limiter->detector_filter;
  const AXOGeqObj geq_before = *t.e->geq_left;
  EXPECT_EQ(axo_tx3d_init_32k(t.e, nullptr), AXO_DSP_OUT_OF_RANGE);  // built-in order 6 > 4
  EXPECT_EQ(axo_tx3d_is_ready(t.e), 0);
  EXPECT_EQ(t.e->tone->bass_coefs, bass_row);
  EXPECT_EQ(t.e->tone->states[0][0], 0.25f);
  EXPECT_EQ(t.e->mvol->faded_in, 1);
  EXPECT_EQ(t.e->parlex->lag_count, parlex_before.lag_count);
  EXPECT_EQ(t.e->parlex->speech_filter, parlex_before.speech_filter);
  EXPECT_EQ(t.e->limiter->detector_filter, detector);
  EXPECT_EQ(std::memcmp(t.e->geq_left, &geq_before, sizeof geq_before), 0);

  // Given sets beyond the AEQ limits, or with negative counts.
  Engine u;
  // The buffers cover the largest counts tried below: order 24 is 12 sections of five floats plus
  // the gain, 61 in all, and 300 taps exceed 257.
  std::vector<float> iir(5 * 12 + 1, 0.0f), fir(300, 0.0f);
  auto given = [&](int32_t order, int32_t taps) {
    AXOTx3dCoefSets s{};
    s.aeq_given = 1;
    // The left set stays acceptable throughout, so a refusal has to come from checking the right
    // set as well.
    s.aeq_left_set = AXOAeqCoefSet{2, 0, iir.data(), nullptr};
    s.aeq_right_set = AXOAeqCoefSet{order, taps, iir.data(), fir.data()};
    return s;
  };
  // Each pair spoils one count and keeps the other acceptable: orders 24, 9 and -2 come with 0
  // taps, and 257 and -1 taps come with order 2.
  for (const auto& [order, taps] : std::vector<std::pair<int32_t, int32_t>>{{24, 0}, {9, 0}, {2, 257}, {-2, 0}, {2, -1}}) {
    const AXOTx3dCoefSets s = given(order, taps);
    EXPECT_EQ(axo_tx3d_init_48k(u.e, &s), AXO_DSP_OUT_OF_RANGE) << order << " " << taps;
    EXPECT_EQ(axo_tx3d_is_ready(u.e), 0);
  }
  // The same engine that refused every pair above accepts order 8 with 256 taps, so a refusal does
  // not block a later set-up.
  const AXOTx3dCoefSets fits = given(8, 256);
  EXPECT_EQ(axo_tx3d_init_48k(u.e, &fits), AXO_DSP_OK);
}

// A high-pass order below 1 is found after the module set-ups: -1000, the
// master volume and tone are still set up, the engine is not ready.
TEST(Tx3dInit, HighPassOrderZeroIsRefusedAfterTheModuleSteps) {
  Engine t;
  // Both values start away from zero so that the zeros expected below prove a reset rather than an
  // untouched start state.
  t.e->mvol->faded_in = 1;
  t.e->tone->states[2][1] = 0.5f;
  // The table is a real one of six floats, so the refusal comes from the order and not from a
  // missing pointer.
  std::vector<float> hpf(6, 0.0f);
  AXOTx3dCoefSets s{};
  s.hpf_given = 1;
  s.hpf_order = 0;
  s.hpf_coefs = hpf.data();
  EXPECT_EQ(axo_tx3d_init_32k(t.e, &s), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_is_ready(t.e), 0);
  EXPECT_EQ(t.e->mvol->faded_in, 0);
  EXPECT_EQ(t.e->tone->states[2][1], 0.0f);
  EXPECT_EQ(t.e->parlex->lag_count, 11);  // the module steps ran
  EXPECT_EQ(t.e->limiter->detector_filter, axo_hardlimiter_detector_for_rate(32000));
  EXPECT_EQ(t.e->hpf_left->section_count, 0);
}

// Per-rate values land at each rate, also across rate changes, and the
// settings that depend on them follow.
TEST(Tx3dInit, PerRateValuesLandAcrossRateChanges) {
  // The controls are set once, before the first set-up, and have to survive all five rate changes.
  Engine t;
  AXOTx3dControls c;
  axo_tx3d_get_controls(t.e, &c);
  c.tone_enable = 1;
  c.tone_bass = 6;
  c.tone_treble = -5;
  c.geq_enable = 1;
  const float gains[AXO_GEQ_BANDS] = {2.0f, 1.0f, 0.5f, 1.5f, 3.0f};
  for (int i = 0; i < AXO_GEQ_BANDS; ++i) c.geq_gains[i] = gains[i];
  ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);

  // 48 kHz and 32 kHz each come up twice, so a value written only on the first visit would be
  // caught. The run ends at 32 kHz, which the lag count of 11 at the end of the test relies on.
  const int order[] = {2, 0, 1, 2, 0};  // 48k, 32k, 44.1k, 48k, 32k
  for (int idx : order) {
    const RateRow& r = kRates[idx];
    ASSERT_EQ(r.init(t.e, nullptr), AXO_DSP_OK) << r.hz;
    const AXOTx3dEngine* e = t.e;
    EXPECT_EQ(e->parlex->lag_count, r.lag_count) << r.hz;
    EXPECT_EQ(e->parlex->speech_filter, axo_parlex_rate_params(r.hz)->speech_filter) << r.hz;
    EXPECT_EQ(e->rq3d->window, r.window) << r.hz;
    EXPECT_EQ(e->rqhp->vel360->delay, r.vel360_delay) << r.hz;
    EXPECT_EQ(e->limiter->detector_filter, axo_hardlimiter_detector_for_rate(r.hz)) << r.hz;
    EXPECT_EQ(e->levora->kweight_shelf, axo_levorahd_kweighting_for_rate(r.hz)->shelf) << r.hz;
    EXPECT_EQ(e->levora->kweight_highpass, axo_levorahd_kweighting_for_rate(r.hz)->highpass) << r.hz;
    const AXOGeqRateTables* gt = axo_geq_rate_tables(r.hz);
    EXPECT_EQ(e->geq_left->band_weights, gt->band_weights) << r.hz;
    EXPECT_EQ(e->geq_right->allpass_coefs, gt->allpass_coefs) << r.hz;
    const AXOBassTrebleTables* tt = axo_basstreble_rate_tables(r.hz);
    // The row depends on both the step and the rate. Keeping the old pointer across a set-up would
    // leave the filter of the former rate in use with an unchanged step.
    EXPECT_EQ(e->tone->bass_coefs, axo_basstreble_row(tt->bass_table, 6)) << r.hz;
    EXPECT_EQ(e->tone->treble_coefs, axo_basstreble_row(tt->treble_table, -5)) << r.hz;
    EXPECT_EQ(e->tone->bass_step, 6);

    // After one block the section gains come from this rate's weights.
    std::vector<float> l = noise(kFrames, 1), rr = noise(kFrames, 2);
    ASSERT_EQ(t.run(l, rr), AXO_DSP_OK);
    const float* w = gt->band_weights;
    EXPECT_EQ(e->geq_left->section_gains[0], gains[0] * w[0]) << r.hz;
    // Sections 5 and 6 both take the last of the five band gains, 3.0, each with its own weight.
    // The products are compared exactly, which the order of the factors does not disturb.
    EXPECT_EQ(e->geq_left->section_gains[5], w[5] * gains[4]) << r.hz;
    EXPECT_EQ(e->geq_right->section_gains[6], gains[4] * w[6]) << r.hz;
  }
  // A refused rate leaves the values of the last accepted one in place.
  EXPECT_EQ(axo_tx3d_init_rate(t.e, 22050, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(t.e->parlex->lag_count, 11);
}

// The caller's tables are kept by pointer: rewriting them changes the next
// block without another set-up.
TEST(Tx3dInit, CallerTablesAreKeptByPointer) {
  const AXOTx3dConfig cfg{10, 24, 256};
  // Order 2 high-pass table and an order-2 AEQ table, both plain gains.
  std::vector<float> hpf = {1, 0, 0, 0, 0, 1.0f};
  // Left and right have separate buffers with equal contents, so swapped pointers show in the
  // address checks although the sound would be the same.
  std::vector<float> peq_l = {1, 0, 0, 0, 0, 1.0f}, peq_r = {1, 0, 0, 0, 0, 1.0f};
  // The vectors are declared before the engines, so they outlive them, and they are never resized:
  // the engines hold raw pointers into them.
  AXOTx3dCoefSets s{};
  s.hpf_given = 1;
  s.hpf_order = 2;
  s.hpf_coefs = hpf.data();
  s.aeq_given = 1;
  s.aeq_left_set = AXOAeqCoefSet{2, 0, peq_l.data(), nullptr};
  s.aeq_right_set = AXOAeqCoefSet{2, 0, peq_r.data(), nullptr};

  Engine a(0, &cfg), b(0, &cfg);
  for (Engine* t : {&a, &b}) {
    AXOTx3dControls c;
    axo_tx3d_get_controls(t->e, &c);
    c.main_tech = 0;
    ASSERT_EQ(axo_tx3d_set_controls(t->e, &c), AXO_DSP_OK);
    ASSERT_EQ(axo_tx3d_init_44k(t->e, &s), AXO_DSP_OK);
  }
  EXPECT_EQ(a.e->hpf_left->table, hpf.data());
  EXPECT_EQ(a.e->aeq_left->cascade->table, peq_l.data());
  EXPECT_EQ(a.e->aeq_right->cascade->table, peq_r.data());

  // Equal engines with equal input must agree bit for bit. This makes sure that a difference found
  // later comes from the table and not from the engines.
  std::vector<float> l = noise(kFrames, 5, 0.2f), r = noise(kFrames, 6, 0.2f);
  std::vector<float> l2 = l, r2 = r;
  ASSERT_EQ(a.run(l, r), AXO_DSP_OK);
  ASSERT_EQ(b.run(l2, r2), AXO_DSP_OK);
  ASSERT_TRUE(bit_equal(l, l2));

  // Each table in turn: an engine that runs after the table's gain is
  // halved differs from its twin that ran the same block before.
  for (int which = 0; which < 3; ++which) {
    std::vector<float>& table = which == 0 ? hpf : (which == 1 ? peq_l : peq_r);
    // Both engines are new in each pass, so they start from the same filter states and the single
    // block they run differs only in the table's gain.
    Engine fresh(0, &cfg);
    AXOTx3dControls c;
    axo_tx3d_get_controls(fresh.e, &c);
    c.main_tech = 0;
    ASSERT_EQ(axo_tx3d_set_controls(fresh.e, &c), AXO_DSP_OK);
    ASSERT_EQ(axo_tx3d_init_44k(fresh.e, &s), AXO_DSP_OK);
    std::vector<float> x1 = noise(kFrames, 9, 0.2f), y1 = noise(kFrames, 10, 0.2f);
    std::vector<float> x2 = x1, y2 = y1;
    Engine twin(0, &cfg);
    axo_tx3d_get_controls(twin.e, &c);
    c.main_tech = 0;
    ASSERT_EQ(axo_tx3d_set_controls(twin.e, &c), AXO_DSP_OK);
    ASSERT_EQ(axo_tx3d_init_44k(twin.e, &s), AXO_DSP_OK);
    ASSERT_EQ(twin.run(x2, y2), AXO_DSP_OK);  // before the rewrite
    // The order of the steps is the test: both engines were set up with gain 1.0, the twin has
    // already run, and the other one runs after the write. Had set-up copied the table, the
    // outputs would match.
    table[5] = 0.5f;
    ASSERT_EQ(fresh.run(x1, y1), AXO_DSP_OK);  // after it
    // The gain goes back to 1.0 so that the next pass starts from three plain tables again.
    table[5] = 1.0f;
    // The right AEQ table shows in the right channel, while the high-pass and the left AEQ table
    // are looked for in the left.
    const std::vector<float>& changed = which == 2 ? y1 : x1;
    const std::vector<float>& kept = which == 2 ? y2 : x2;
    EXPECT_FALSE(bit_equal(changed, kept)) << "table " << which;
    const std::vector<float>& other = which == 2 ? x1 : y1;
    const std::vector<float>& other_kept = which == 2 ? x2 : y2;
    // The high-pass table serves both channels, so only the AEQ passes can demand an unchanged
    // neighbour. That demand holds only while this setting keeps left and right unmixed.
    if (which != 0) {  // the other channel's set is untouched
      EXPECT_TRUE(bit_equal(other, other_kept)) << "table " << which;
    }
  }
}

}  // namespace

namespace {

// With every module of the chain on (tone, dialog enhancer and master
// volume included, which the product keeps off), a per-rate set-up after
// loud noise leaves the engine sounding exactly as a new one: silence gives
// exact zeros, noise the new engine's samples.
TEST(Tx3dInit, EverySetUpStartsACleanStream) {
  struct Case {
    int32_t tech, first, second;
  };
  const Case cases[] = {{0, 48000, 48000}, {1, 44100, 48000}, {2, 48000, 32000},
                        {3, 32000, 48000}, {4, 48000, 44100}, {5, 32000, 32000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tech " << c.tech << " " << c.first << " -> " << c.second);
    Engine quiet, used, fresh;
    for (Engine* t : {&quiet, &used, &fresh}) {
      ASSERT_EQ(tx3d_test::enable_everything(t->e), AXO_DSP_OK);
      AXOTx3dControls k;
      axo_tx3d_get_controls(t->e, &k);
      k.input_gain = 1.0f;
      k.main_tech = c.tech;
      ASSERT_EQ(axo_tx3d_set_controls(t->e, &k), AXO_DSP_OK);
    }
    // An active equaliser section that is not an identity, so its state
    // carries signal.
    static const float kAeq[6] = {0.2f, 0.4f, 0.2f, 0.5f, -0.3f, 1.0f};
    AXOTx3dCoefSets sets{};
    sets.aeq_given = 1;
    sets.aeq_left_set = {2, 0, kAeq, nullptr};
    sets.aeq_right_set = {2, 0, kAeq, nullptr};
    for (Engine* t : {&quiet, &used}) {
      ASSERT_EQ(axo_tx3d_init_rate(t->e, c.first, &sets), AXO_DSP_OK);
      t->run_noise(12, 5, kFrames, 1.0f);
    }
    for (Engine* t : {&quiet, &used, &fresh}) ASSERT_EQ(axo_tx3d_init_rate(t->e, c.second, &sets), AXO_DSP_OK);
    size_t nonzero = 0;
    for (float x : quiet.run_noise(3, 1, kFrames, 0.0f)) nonzero += x != 0.0f;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_TRUE(bit_equal(used.run_noise(10, 9, kFrames, 1.0f), fresh.run_noise(10, 9, kFrames, 1.0f)));
  }
}

}  // namespace
