// TX3D engine: the control record and its setters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "speaker/tx3d_engine.h"
#include "speaker/support/tx3d_fixture.h"

namespace {

using tx3d_test::Engine;

// Checks how control values enter the TX3D engine: through the whole record, through setters for
// one group of fields and through single-value setters. Tests usually take a record with
// controls_of, change fields, write it back, and then inspect the returned status, the record read
// again and the engine's own modules. Two themes recur: a refused value stops the remaining work
// without undoing what was already applied, and some setters also recompute derived values such as
// boost, headroom and the GRHD reference. Markers such as a boost of 17 reveal whether a
// recomputation ran.
AXOTx3dControls controls_of(const AXOTx3dEngine* e) {
  AXOTx3dControls c;
  // A field the getter failed to write would hold 0x5A5A5A5A, about 1.5e16 as a float, instead of
  // random stack contents. That keeps the result repeatable and stands out in a comparison.
  std::memset(&c, 0x5A, sizeof c);
  axo_tx3d_get_controls(e, &c);
  return c;
}

// Comparing bytes is valid because the record has no padding, which the next test asserts. It is
// stricter than ==: 0.0 and -0.0 differ, while identical NaN bits match.
bool same_record(const AXOTx3dControls& a, const AXOTx3dControls& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Tx3dControls, RecordHasItsFieldsInOrderWithoutPadding) {
  // The offsets below are spot checks within these 264 bytes; boost_offset at 65 x 4 is the last
  // field, ending exactly at 66 x 4.
  static_assert(sizeof(AXOTx3dControls) == 66 * 4, "66 scalars of 32 bits");
  EXPECT_EQ(offsetof(AXOTx3dControls, enable), 0u);
  EXPECT_EQ(offsetof(AXOTx3dControls, geq_gains), 35u * 4);
  EXPECT_EQ(offsetof(AXOTx3dControls, tech_input_gains), 55u * 4);
  EXPECT_EQ(offsetof(AXOTx3dControls, boost_offset), 65u * 4);
}

TEST(Tx3dControls, GetSetRoundTripLeavesTheRecordUnchanged) {
  Engine t;
  const AXOTx3dControls before = controls_of(t.e);
  EXPECT_EQ(axo_tx3d_set_controls(t.e, &before), AXO_DSP_OK);
  EXPECT_TRUE(same_record(controls_of(t.e), before));
  // Also after a per-rate set-up and with a changed record.
  ASSERT_EQ(axo_tx3d_init_32k(t.e, nullptr), AXO_DSP_OK);
  AXOTx3dControls c = controls_of(t.e);
  c.tone_bass = 7;
  c.geq_gains[3] = 2.5f;
  // Selecting a technology applies a preset to the modules, yet the comparison below demands that
  // no other field of the record changes with it.
  c.main_tech = 4;
  ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
  const AXOTx3dControls after = controls_of(t.e);
  EXPECT_TRUE(same_record(after, c));
  EXPECT_EQ(axo_tx3d_set_controls(t.e, &after), AXO_DSP_OK);
  EXPECT_TRUE(same_record(controls_of(t.e), after));
}

// The seventeen steps of set_controls, each with one valid change that
// differs from the defaults: `mark` writes it into a record, `applied`
// tells whether an engine's record shows it.
struct Group {
  const char* name;
  std::function<void(AXOTx3dControls&)> mark;
  std::function<bool(const AXOTx3dControls&)> applied;
};
// Order is significant: the entry at index i stands for step i + 1, and the stop test relies on
// that. One field represents the whole step, and its value has to be valid and different from the
// default, or `applied` would hold on an untouched engine.
const std::vector<Group>& groups() {
  // Built once on the first call and then shared by reference.
  static const std::vector<Group> g = {
      {"1 enable", [](AXOTx3dControls& c) { c.enable = 0; }, [](const AXOTx3dControls& c) { return c.enable == 0; }},
      {"2 input gain", [](AXOTx3dControls& c) { c.input_gain = 0.5f; },
       [](const AXOTx3dControls& c) { return c.input_gain == 0.5f; }},
      {"3 bypass", [](AXOTx3dControls& c) { c.bypass_level = 0.75f; },
       [](const AXOTx3dControls& c) { return c.bypass_level == 0.75f; }},
      {"4 main tech", [](AXOTx3dControls& c) { c.main_tech = 3; },
       [](const AXOTx3dControls& c) { return c.main_tech == 3; }},
      {"5 grhd", [](AXOTx3dControls& c) { c.grhd_level = 0.7f; },
       [](const AXOTx3dControls& c) { return c.grhd_level == 0.7f; }},
      {"6 levora", [](AXOTx3dControls& c) { c.levora_intensity = 0.6f; },
       [](const AXOTx3dControls& c) { return c.levora_intensity == 0.6f; }},
      {"7 parlex", [](AXOTx3dControls& c) { c.parlex_process_gain = 2.0f; },
       [](const AXOTx3dControls& c) { return c.parlex_process_gain == 2.0f; }},
      {"8 rq3d", [](AXOTx3dControls& c) { c.ambrio_level = 0.3f; },
       [](const AXOTx3dControls& c) { return c.ambrio_level == 0.3f; }},
      {"9 rqhp", [](AXOTx3dControls& c) { c.rqhp_voxline_level = 0.6f; },
       [](const AXOTx3dControls& c) { return c.rqhp_voxline_level == 0.6f; }},
      {"10 geq", [](AXOTx3dControls& c) { c.geq_gains[2] = 2.0f; },
       [](const AXOTx3dControls& c) { return c.geq_gains[2] == 2.0f; }},
      {"11 hpf", [](AXOTx3dControls& c) { c.hpf_enable = 0; },
       [](const AXOTx3dControls& c) { return c.hpf_enable == 0; }},
      {"12 aeq", [](AXOTx3dControls& c) { c.aeq_bypass_gain = 0.5f; },
       [](const AXOTx3dControls& c) { return c.aeq_bypass_gain == 0.5f; }},
      {"13 mvol enable", [](AXOTx3dControls& c) { c.mvol_enable = 1; },
       [](const AXOTx3dControls& c) { return c.mvol_enable == 1; }},
      {"14 mvol step", [](AXOTx3dControls& c) { c.mvol_step = 40; },
       [](const AXOTx3dControls& c) { return c.mvol_step == 40; }},
      {"15 limiter", [](AXOTx3dControls& c) { c.limiter_delay = 200; },
       [](const AXOTx3dControls& c) { return c.limiter_delay == 200; }},
      {"16 tone", [](AXOTx3dControls& c) { c.tone_bass = 5; },
       [](const AXOTx3dControls& c) { return c.tone_bass == 5; }},
      {"17 gains", [](AXOTx3dControls& c) { c.boost_offset = 2.0f; },
       [](const AXOTx3dControls& c) { return c.boost_offset == 2.0f; }},
  };
  return g;
}

// A record with every group's change and one refused value stops at that
// value's step: every group before it is applied, none after it.
TEST(Tx3dControls, SetControlsStopsAtTheFirstRefusedValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    std::function<void(AXOTx3dControls&)> refuse;
    int32_t status;
    // Steps 1, 11, 13 and 14 have no refusing row.
    int stop_step;  // 1-based; 0 = nothing refused
  };
  const Row rows[] = {
      {"all valid", [](AXOTx3dControls&) {}, AXO_DSP_OK, 0},
      {"input gain 1.5", [](AXOTx3dControls& c) { c.input_gain = 1.5f; }, AXO_DSP_OUT_OF_RANGE, 2},
      {"bypass 1.5", [](AXOTx3dControls& c) { c.bypass_level = 1.5f; }, AXO_DSP_OUT_OF_RANGE, 3},
      {"main -1", [](AXOTx3dControls& c) { c.main_tech = -1; }, AXO_TX3D_INVALID, 4},
      {"main 6", [](AXOTx3dControls& c) { c.main_tech = 6; }, AXO_TX3D_INVALID, 4},
      {"grhd mode 2", [](AXOTx3dControls& c) { c.grhd_mode = 2; }, AXO_DSP_OUT_OF_RANGE, 5},
      {"grhd mode -1", [](AXOTx3dControls& c) { c.grhd_mode = -1; }, AXO_DSP_OUT_OF_RANGE, 5},
      {"lucen NaN", [nan](AXOTx3dControls& c) { c.lucen_level = nan; }, AXO_DSP_OUT_OF_RANGE, 5},
      {"audio size 10", [](AXOTx3dControls& c) { c.grhd_audio_size = 10; }, AXO_DSP_OUT_OF_RANGE, 5},
      {"levora target", [](AXOTx3dControls& c) { c.levora_target_level = 0.0005f; }, AXO_DSP_OUT_OF_RANGE, 6},
      {"parlex 3.5", [](AXOTx3dControls& c) { c.parlex_process_gain = 3.5f; }, AXO_DSP_OUT_OF_RANGE, 7},
      {"cutoff 10", [](AXOTx3dControls& c) { c.space_hpf_cutoff = 10; }, AXO_DSP_OUT_OF_RANGE, 8},
      {"decoder mode 0", [](AXOTx3dControls& c) { c.rqhp_decoder_mode = 0; }, AXO_DSP_OUT_OF_RANGE, 9},
      {"geq gain 0.17", [](AXOTx3dControls& c) { c.geq_gains[4] = 0.17f; }, AXO_DSP_OUT_OF_RANGE, 10},
      {"aeq bypass 1.1", [](AXOTx3dControls& c) { c.aeq_bypass_gain = 1.1f; }, AXO_DSP_OUT_OF_RANGE, 12},
      {"limiter delay 59", [](AXOTx3dControls& c) { c.limiter_delay = 59; }, AXO_DSP_OUT_OF_RANGE, 15},
      {"limiter gain 4.5", [](AXOTx3dControls& c) { c.limiter_output_gain = 4.5f; }, AXO_DSP_OUT_OF_RANGE, 15},
      {"tone bass 13", [](AXOTx3dControls& c) { c.tone_bass = 13; }, AXO_DSP_OUT_OF_RANGE, 16},
      {"tone treble INT_MAX", [](AXOTx3dControls& c) { c.tone_treble = INT32_MAX; }, AXO_DSP_OUT_OF_RANGE, 16},
      {"tech gain 1.1", [](AXOTx3dControls& c) { c.tech_input_gains[5] = 1.1f; }, AXO_DSP_OUT_OF_RANGE, 17},
      {"reference 8.5", [](AXOTx3dControls& c) { c.grhd_reference_offset = 8.5f; }, AXO_DSP_OUT_OF_RANGE, 17},
  };
  const int32_t group_count = static_cast<int32_t>(groups().size());
  for (const Row& row : rows) {
    // A new engine for each row; otherwise changes applied by an earlier row would look applied
    // here.
    Engine t;
    AXOTx3dControls c = controls_of(t.e);
    for (const Group& g : groups()) g.mark(c);
    // Runs after all the marks, because the refused value may overwrite a marked field, as input
    // gain 1.5 does.
    row.refuse(c);
    EXPECT_EQ(axo_tx3d_set_controls(t.e, &c), row.status) << row.what;
    const AXOTx3dControls got = controls_of(t.e);
    for (int32_t i = 0; i < group_count; ++i) {
      const int step = i + 1;
      // With "aeq bypass 1.1" the stop is step 12: groups 1 to 11 must show and 13 to 17 must not.
      // Step 12 itself is not checked, since a step covers several fields and this test does not
      // fix which of them are stored before the refusal.
      if (row.stop_step == 0 || step < row.stop_step) {
        EXPECT_TRUE(groups()[i].applied(got)) << row.what << ": group " << groups()[i].name << " not applied";
      } else if (step > row.stop_step) {
        EXPECT_FALSE(groups()[i].applied(got)) << row.what << ": group " << groups()[i].name << " applied";
      }
    }
  }
}

TEST(Tx3dControls, EdgeValuesOfGeqGainsAndToneSteps) {
  Engine t;
  AXOTx3dControls c = controls_of(t.e);
  // 0.176 and 5.631 must be accepted; 0.17 and 6.0 are refused elsewhere in these tests.
  c.geq_gains[0] = 0.176f;
  c.geq_gains[4] = 5.631f;
  c.tone_bass = -12;
  c.tone_treble = 12;
  ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
  EXPECT_EQ(t.e->geq_left->gains[0], 0.176f);
  EXPECT_EQ(t.e->geq_right->gains[4], 5.631f);
  EXPECT_EQ(t.e->geq_left->changed, 1);
  // The coefficient pointer selects a row at step + 12: step -12 gives the table's start and step
  // 12 gives row 24.
  EXPECT_EQ(t.e->tone->bass_coefs, t.e->tone->bass_table);  // row 0
  EXPECT_EQ(t.e->tone->treble_coefs, t.e->tone->treble_table + 24 * AXO_TONE_ROW_FLOATS);

  // A refused bass step leaves the row (and the step) as they were.
  c.tone_bass = 13;
  EXPECT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OUT_OF_RANGE);
  // Both the step and the pointer are checked, because they must keep describing the same row.
  EXPECT_EQ(t.e->tone->bass_step, -12);
  EXPECT_EQ(t.e->tone->bass_coefs, t.e->tone->bass_table);

  // A refused right-channel gain leaves the left one applied (no rollback).
  Engine u;
  AXOTx3dControls d = controls_of(u.e);
  d.geq_gains[1] = 3.0f;
  // Overwritten by hand so that the 3.0 found at the end must have come from the setter.
  u.e->geq_left->gains[1] = 1.0f;
  ASSERT_EQ(axo_tx3d_set_geq_gains(u.e, &d), AXO_DSP_OK);
  d.geq_gains[3] = 6.0f;
  EXPECT_EQ(axo_tx3d_set_geq_gains(u.e, &d), AXO_DSP_OUT_OF_RANGE);
  // The 3.0 from the accepted call survives the refused one.
  EXPECT_EQ(u.e->geq_left->gains[1], 3.0f);
}

// A refused stage input gain is never stored, so later records (which the
// speaker utility builds from what it reads back) are not blocked by it.
TEST(Tx3dControls, RefusedStageInputGainIsNotStoredAndDoesNotBlockLaterWrites) {
  // Pass 0 tests the GEQ input gain and pass 1 the AEQ input gain.
  for (int which = 0; which < 2; ++which) {
    Engine t;
    AXOTx3dControls c = controls_of(t.e);
    const float before = which == 0 ? t.e->geq_input_gain : t.e->aeq_input_gain;
    (which == 0 ? c.geq_input_gain : c.aeq_input_gain) = 1.1f;
    EXPECT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OUT_OF_RANGE);
    // Reads the record back and writes it again, as a caller that edits one field would. Had 1.1
    // been stored, that second write would be refused as well.
    AXOTx3dControls back = controls_of(t.e);
    EXPECT_EQ(which == 0 ? back.geq_input_gain : back.aeq_input_gain, before);
    // The value also has to stay out of the channel object, not just out of the engine's own
    // field.
    EXPECT_EQ(which == 0 ? t.e->geq_left->input_gain : t.e->aeq_left->input_gain, before);
    back.boost_offset = 2.0f;
    EXPECT_EQ(axo_tx3d_set_controls(t.e, &back), AXO_DSP_OK);
    EXPECT_EQ(t.e->boost_offset, 2.0f);
    // Proves that the later write reached the last step: 2 / (0.355 x 0.5) is about 11.27.
    EXPECT_FLOAT_EQ(t.e->limiter->boost, 2.0f / (0.355f * 0.5f));
  }
}

TEST(Tx3dControls, BoostTable) {
  struct Row {
    float input_gain;
    int geq, aeq, tone, mvol;
    float offset;
    float want;
  };
  // Expected boost is offset / (input gain x 0.5 for each enabled GEQ, AEQ and tone stage), held
  // to 1..32. The last row gives 1.5 / 0.125 = 12, and the third 1 / 0.00125 = 800, cut to 32. An
  // input gain of 0 yields the upper limit. The master volume does not enter the product; it
  // decides which module receives the result.
  const Row rows[] = {
      {0.355f, 0, 1, 0, 0, 1.0f, 1.0f / (0.355f * 0.5f)},  // 5.6338, the defaults
      {0.355f, 0, 1, 0, 1, 1.0f, 1.0f / (0.355f * 0.5f)},  // to the master volume
      {0.01f, 1, 1, 1, 0, 1.0f, 32.0f},                    // 800 limited to 32
      {1.0f, 0, 0, 0, 0, 0.25f, 1.0f},                     // below 1: held at 1
      {1.0f, 0, 0, 0, 0, -3.0f, 1.0f},
      {0.0f, 0, 0, 0, 0, 1.0f, 32.0f},                     // no gain at all
      {0.5f, 1, 0, 1, 0, 1.5f, 1.5f / (0.5f * 0.5f * 0.5f)},
  };
  for (const Row& r : rows) {
    Engine t;
    AXOTx3dControls c = controls_of(t.e);
    c.input_gain = r.input_gain;
    c.geq_enable = r.geq;
    c.aeq_enable = r.aeq;
    c.tone_enable = r.tone;
    c.mvol_enable = r.mvol;
    c.boost_offset = r.offset;
    // 17 is not an expected result of any row, so a module still holding it was not written.
    t.e->limiter->boost = 17.0f;
    t.e->mvol->boost = 17.0f;
    ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
    EXPECT_FLOAT_EQ(t.e->boost, r.want) << r.input_gain << " " << r.offset;
    // The boost goes to the master volume when that is enabled and to the limiter otherwise.
    EXPECT_FLOAT_EQ(r.mvol ? t.e->mvol->boost : t.e->limiter->boost, r.want);
    // The master volume keeps its value while the boost goes to the limiter.
    if (!r.mvol) {
      EXPECT_EQ(t.e->mvol->boost, 17.0f);
    }
  }
}

// Which refusals still run the boost update: a refused treble step does; a
// refused GEQ gain (both channels take the same five gains, so the left one
// always refuses first), bass step or AEQ bypass gain do not.
TEST(Tx3dControls, BoostUpdatePlacementOnRefusals) {
  struct Row {
    const char* what;
    // Calls the group's own setter rather than set_controls, so no other step can run the boost
    // update and blur the result.
    std::function<int32_t(AXOTx3dEngine*, AXOTx3dControls&)> call;
    bool updates;
  };
  const Row rows[] = {
      {"geq left refused",
       [](AXOTx3dEngine* e, AXOTx3dControls& c) {
         c.geq_gains[0] = 0.1f;
         return axo_tx3d_set_geq_gains(e, &c);
       },
       false},
      {"aeq bypass refused",
       [](AXOTx3dEngine* e, AXOTx3dControls& c) {
         c.aeq_bypass_gain = 2.0f;
         return axo_tx3d_set_aeq_controls(e, &c);
       },
       false},
      {"bass refused",
       [](AXOTx3dEngine* e, AXOTx3dControls& c) {
         c.tone_bass = -13;
         return axo_tx3d_set_tone_controls(e, &c);
       },
       false},
      {"treble refused",
       [](AXOTx3dEngine* e, AXOTx3dControls& c) {
         c.tone_treble = 13;
         return axo_tx3d_set_tone_controls(e, &c);
       },
       true},
  };
  for (const Row& r : rows) {
    Engine t;
    AXOTx3dControls c = controls_of(t.e);
    // An update would replace this marker, since the default settings give about 5.63.
    t.e->limiter->boost = 17.0f;
    EXPECT_EQ(r.call(t.e, c), AXO_DSP_OUT_OF_RANGE) << r.what;
    // The limiter must still hold 17 exactly when the row says that no update runs.
    EXPECT_EQ(t.e->limiter->boost == 17.0f, !r.updates) << r.what;
  }
}

TEST(Tx3dControls, HeadroomAndGrhdReference) {
  Engine t;
  // The GRHD object exists twice, under rq3d and under rqhp; the helper also checks that both
  // received the same reference.
  auto refs = [&t] {
    EXPECT_EQ(t.e->rq3d->core->grhd->reference_gain, t.e->rqhp->grhd->reference_gain);
    return t.e->rq3d->core->grhd->reference_gain;
  };
  // Headroom is the inverse of the input gain: 1 / 0.25 = 4. The reference is headroom times the
  // offset, so this setter has to refresh it too.
  ASSERT_EQ(axo_tx3d_set_input_gain(t.e, 0.25f), AXO_DSP_OK);
  EXPECT_EQ(t.e->headroom, 4.0f);
  EXPECT_EQ(refs(), 4.0f);
  ASSERT_EQ(axo_tx3d_set_grhd_reference_offset(t.e, 3.0f), AXO_DSP_OK);
  EXPECT_EQ(refs(), 8.0f);  // 12 limited to 8
  ASSERT_EQ(axo_tx3d_set_grhd_reference_offset(t.e, 1.0f), AXO_DSP_OK);
  EXPECT_EQ(refs(), 4.0f);
  ASSERT_EQ(axo_tx3d_set_grhd_reference_offset(t.e, 0.5f), AXO_DSP_OK);
  EXPECT_EQ(refs(), 2.0f);
  // A gain of 0 has no inverse; headroom is then the upper limit 8.
  ASSERT_EQ(axo_tx3d_set_input_gain(t.e, 0.0f), AXO_DSP_OK);
  EXPECT_EQ(t.e->headroom, 8.0f);
  EXPECT_EQ(axo_tx3d_set_input_gain(t.e, 1.0001f), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_set_grhd_reference_offset(t.e, 8.001f), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_set_grhd_reference_offset(t.e, -0.001f), AXO_DSP_OUT_OF_RANGE);
  // Refused values must not be stored: the gain stays at 0 and the offset at 0.5 from the last
  // accepted calls.
  EXPECT_EQ(t.e->input_gain, 0.0f);
  EXPECT_EQ(t.e->grhd_reference_offset, 0.5f);
}

TEST(Tx3dControls, MainTechnologyPresets) {
  struct Row {
    int32_t tech;
    int32_t spatial, mode, chain, apexa;
    bool mid_side;
  };
  // Technology 4 is missing here because it uses the rqhp module; it is checked separately after
  // the loop.
  const Row rows[] = {
      {1, 1, 1, AXO_RQ3D_CORE_KIVO_CHAIN, 1, false},
      {2, 1, 2, AXO_RQ3D_CORE_MID_SIDE_CHAIN, 0, true},
      {3, 1, 0, AXO_RQ3D_CORE_MID_SIDE_CHAIN, 0, false},
      {5, 0, 2, AXO_RQ3D_CORE_MID_SIDE_CHAIN, 0, true},
  };
  for (const Row& r : rows) {
    Engine t;
    // Start from another technology so every preset field has to move.
    ASSERT_EQ(axo_tx3d_set_main_tech(t.e, r.tech == 1 ? 3 : 1), AXO_DSP_OK);
    // Written straight into the engine, so the module can only get 0.25 when the next call copies
    // the gain of the chosen technology.
    t.e->tech_input_gains[r.tech] = 0.25f;
    ASSERT_EQ(axo_tx3d_set_main_tech(t.e, r.tech), AXO_DSP_OK);
    const AXORq3dObj* m = t.e->rq3d;
    const AXORq3dCoreObj* core = m->core;
    EXPECT_EQ(t.e->main_tech, r.tech);
    EXPECT_EQ(m->input_gain, 0.25f) << r.tech;
    EXPECT_EQ(m->spatial_enable, r.spatial) << r.tech;
    // The spatial switch is kept in both the module and its core, and the preset has to set the
    // two alike.
    EXPECT_EQ(core->spatial_enable, r.spatial) << r.tech;
    EXPECT_EQ(m->mode, r.mode) << r.tech;
    EXPECT_EQ(core->chain_mode, r.chain) << r.tech;
    EXPECT_EQ(core->apexa_left->enable, r.apexa) << r.tech;
    EXPECT_EQ(core->apexa_right->enable, r.apexa) << r.tech;
    // Checked for technologies 2 and 5. Technology 3 uses the same chain, but these gains are not
    // asserted for it.
    if (r.mid_side) {
      EXPECT_EQ(core->side_weight1, 0.5f);
      EXPECT_EQ(core->side_weight2, 1.41f);
      EXPECT_EQ(core->side_gain, 0.63f);
      EXPECT_EQ(core->mid_gain, 0.355f);
      EXPECT_EQ(core->rear_gain, 0.355f);
      EXPECT_EQ(core->surround_gain, 1.0f);
      EXPECT_EQ(core->surround_level, 1.0f);
    }
  }
  // RQHP: its own input gain, nothing else.
  Engine t;
  // Remembers the rq3d state, which choosing technology 4 must leave alone.
  const float rq3d_gain = t.e->rq3d->input_gain;
  const int32_t mode = t.e->rq3d->mode;
  t.e->tech_input_gains[4] = 0.3f;
  ASSERT_EQ(axo_tx3d_set_main_tech(t.e, 4), AXO_DSP_OK);
  EXPECT_EQ(t.e->rqhp->input_gain, 0.3f);
  EXPECT_EQ(t.e->rq3d->input_gain, rq3d_gain);
  EXPECT_EQ(t.e->rq3d->mode, mode);
  // A tech gain written later reaches the module of the current technology.
  AXOTx3dControls c = controls_of(t.e);
  // Index 4 is the current technology, so set_gains must pass the new value on to rqhp at once,
  // without another set_main_tech.
  c.tech_input_gains[4] = 0.6f;
  ASSERT_EQ(axo_tx3d_set_gains(t.e, &c), AXO_DSP_OK);
  EXPECT_EQ(t.e->rqhp->input_gain, 0.6f);
  EXPECT_EQ(t.e->rq3d->input_gain, rq3d_gain);

  // Out of range: -999 and nothing changes.
  for (int32_t bad : {6, -1, INT32_MIN}) {
    EXPECT_EQ(axo_tx3d_set_main_tech(t.e, bad), AXO_TX3D_INVALID);
    EXPECT_EQ(t.e->main_tech, 4);
  }
}

// NaN in any float field is refused, and the record reads back as before;
// the fields without a range refuse infinities too.
TEST(Tx3dControls, NonFiniteValuesAreRefusedInEveryFloatField) {
  Engine t;
  const AXOTx3dControls defaults = controls_of(t.e);
  std::vector<size_t> float_offsets;
// Collects byte offsets so that one loop can put a bad value into any field without naming it.
#define AXO_FLOAT_FIELD(f) float_offsets.push_back(offsetof(AXOTx3dControls, f))
  AXO_FLOAT_FIELD(input_gain);
  AXO_FLOAT_FIELD(bypass_level);
  AXO_FLOAT_FIELD(levora_target_level);
  AXO_FLOAT_FIELD(levora_intensity);
  AXO_FLOAT_FIELD(parlex_clarity_gain);
  AXO_FLOAT_FIELD(parlex_process_gain);
  AXO_FLOAT_FIELD(voxline_level);
  AXO_FLOAT_FIELD(ambrio_level);
  AXO_FLOAT_FIELD(axo3d_space_level);
  AXO_FLOAT_FIELD(axo3d_center_level);
  AXO_FLOAT_FIELD(apexa_level);
  AXO_FLOAT_FIELD(rqhp_voxline_level);
  AXO_FLOAT_FIELD(grhd_level);
  AXO_FLOAT_FIELD(grhd_compressor_level);
  AXO_FLOAT_FIELD(grhd_bass_clarity_level);
  AXO_FLOAT_FIELD(lucen_level);
  // Array elements are added one by one, 4 bytes apart, so each gain gets its own refusal check.
  for (int i = 0; i < AXO_GEQ_BANDS; ++i) float_offsets.push_back(offsetof(AXOTx3dControls, geq_gains) + 4 * i);
  AXO_FLOAT_FIELD(aeq_bypass_gain);
  AXO_FLOAT_FIELD(limiter_output_gain);
  AXO_FLOAT_FIELD(limiter_anticlip_level);
  for (int i = 0; i < AXO_TX3D_TECH_COUNT; ++i) {
    float_offsets.push_back(offsetof(AXOTx3dControls, tech_input_gains) + 4 * i);
  }
  AXO_FLOAT_FIELD(geq_input_gain);
  AXO_FLOAT_FIELD(tone_input_gain);
  AXO_FLOAT_FIELD(aeq_input_gain);
  AXO_FLOAT_FIELD(grhd_reference_offset);
  AXO_FLOAT_FIELD(boost_offset);
#undef AXO_FLOAT_FIELD
  // 16 single fields, 5 GEQ gains, 3 more singles, 6 technology gains and 5 final ones. A float
  // added to the record needs an entry above and a new count here.
  ASSERT_EQ(float_offsets.size(), 35u);  // every float of the record

  // NaN fails every ordered comparison, so a range check written as "below minimum or above
  // maximum" would let it through. The negative NaN differs in its sign bit.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (size_t off : float_offsets) {
    for (float v : bad) {
      AXOTx3dControls c = defaults;
      // The offset is in bytes, so the value is copied bytewise into the record.
      std::memcpy(reinterpret_cast<unsigned char*>(&c) + off, &v, sizeof v);
      // Any status other than OK counts, since this test is not about which code a field returns.
      EXPECT_NE(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK) << "field at byte " << off << " value " << v;
      // Steps before the refused one do run, but they write default values back, so the whole
      // record must still match. This also lets one engine serve all 140 cases.
      EXPECT_TRUE(same_record(controls_of(t.e), defaults)) << "field at byte " << off << " value " << v;
    }
  }
  EXPECT_EQ(axo_tx3d_set_bypass_level(t.e, std::numeric_limits<float>::quiet_NaN()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_set_input_gain(t.e, std::numeric_limits<float>::quiet_NaN()), AXO_DSP_OUT_OF_RANGE);
  // Headroom is derived from the input gain, so a NaN that slipped through would also show here.
  EXPECT_FALSE(std::isnan(t.e->headroom));
}

TEST(Tx3dControls, AccessorsAndNullArguments) {
  Engine t;
  axo_tx3d_set_enable(t.e, 5);
  // The enable value is stored as given and not reduced to 0 or 1, while the master volume's own
  // flag reads 1.
  EXPECT_EQ(axo_tx3d_get_enable(t.e), 5);
  EXPECT_EQ(t.e->mvol->chain_enabled, 1);
  // The flag in the master volume can also be changed by itself, through its own setter.
  axo_tx3d_set_mvol_chain_enabled(t.e, 0);
  EXPECT_EQ(t.e->mvol->chain_enabled, 0);
  EXPECT_EQ(axo_tx3d_set_bypass_level(t.e, 0.25f), AXO_DSP_OK);
  EXPECT_EQ(axo_tx3d_get_bypass_level(t.e), 0.25f);
  EXPECT_EQ(axo_tx3d_set_bypass_level(t.e, -0.1f), AXO_DSP_OUT_OF_RANGE);
  // The refused -0.1 leaves the last accepted level in place.
  EXPECT_EQ(axo_tx3d_get_bypass_level(t.e), 0.25f);
  axo_tx3d_set_hpf_enable(t.e, 0);
  EXPECT_EQ(axo_tx3d_get_hpf_enable(t.e), 0);
  // The getter returns one value for both channels, so the right filter is checked directly.
  EXPECT_EQ(t.e->hpf_right->enable, 0);

  // Six different numbers, so a swapped or shifted coefficient would be noticed.
  const float section[6] = {0.5f, 0.25f, 0.125f, 0.1f, -0.2f, 1.5f};
  EXPECT_EQ(axo_tx3d_set_space_hpf_custom(t.e, section), AXO_DSP_OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.e->rq3d->core->space_hpf->custom_coefs[i], section[i]);
  EXPECT_EQ(axo_tx3d_set_space_hpf_custom(t.e, nullptr), AXO_DSP_OUT_OF_RANGE);

  float coefs[AXO_GRHD_CUSTOM_COPIED];
  for (int i = 0; i < AXO_GRHD_CUSTOM_COPIED; ++i) coefs[i] = 0.01f * static_cast<float>(i + 1);
  EXPECT_EQ(axo_tx3d_set_grhd_coefs(t.e, coefs), AXO_DSP_OK);
  // One call has to fill both GRHD objects, the one under rq3d and the one under rqhp.
  for (int i = 0; i < AXO_GRHD_CUSTOM_COPIED; ++i) {
    EXPECT_EQ(t.e->rq3d->core->grhd->custom_filters[i], coefs[i]);
    EXPECT_EQ(t.e->rqhp->grhd->custom_filters[i], coefs[i]);
  }
  EXPECT_EQ(axo_tx3d_set_grhd_coefs(t.e, nullptr), AXO_DSP_OUT_OF_RANGE);

  AXOTx3dControls c = controls_of(t.e);
  // A null engine or a null record is reported with the same status as a value out of range.
  EXPECT_EQ(axo_tx3d_set_controls(nullptr, &c), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_tx3d_set_controls(t.e, nullptr), AXO_DSP_OUT_OF_RANGE);
  // This getter and the boost update below are called without a status to check, so the test asks
  // just that they return normally on a null engine.
  axo_tx3d_get_controls(nullptr, &c);
  EXPECT_EQ(axo_tx3d_set_main_tech(nullptr, 1), AXO_DSP_OUT_OF_RANGE);
  axo_tx3d_update_boost(nullptr);
}

}  // namespace

namespace {

// The ends of every ranged float of the record: each end is taken exactly,
// the next float beyond it is refused and leaves the field as it was.
TEST(Tx3dControls, RangeEndsOfTheRecordTable) {
  using Field = float& (*)(AXOTx3dControls&);
  struct Row {
    const char* name;
    Field field;
    float lo, hi;
  };
  const Row rows[] = {
      {"input_gain", [](AXOTx3dControls& c) -> float& { return c.input_gain; }, 0.0f, 1.0f},
      {"bypass_level", [](AXOTx3dControls& c) -> float& { return c.bypass_level; }, 0.0f, 1.0f},
      {"levora_target_level", [](AXOTx3dControls& c) -> float& { return c.levora_target_level; }, 0.001f, 1.0f},
      {"levora_intensity", [](AXOTx3dControls& c) -> float& { return c.levora_intensity; }, 0.0f, 1.0f},
      {"parlex_clarity_gain", [](AXOTx3dControls& c) -> float& { return c.parlex_clarity_gain; }, 0.0f, 1.0f},
      {"parlex_process_gain", [](AXOTx3dControls& c) -> float& { return c.parlex_process_gain; }, 0.0f, 3.0f},
      {"grhd_compressor_level", [](AXOTx3dControls& c) -> float& { return c.grhd_compressor_level; }, 0.0f, 1.0f},
      {"grhd_level", [](AXOTx3dControls& c) -> float& { return c.grhd_level; }, 0.0f, 1.0f},
      {"grhd_reference_offset", [](AXOTx3dControls& c) -> float& { return c.grhd_reference_offset; }, 0.0f, 8.0f},
      {"lucen_level", [](AXOTx3dControls& c) -> float& { return c.lucen_level; }, 0.0f, 1.0f},
      {"voxline_level", [](AXOTx3dControls& c) -> float& { return c.voxline_level; }, 0.0f, 1.0f},
      {"ambrio_level", [](AXOTx3dControls& c) -> float& { return c.ambrio_level; }, 0.0f, 1.0f},
      {"axo3d_space_level", [](AXOTx3dControls& c) -> float& { return c.axo3d_space_level; }, 0.0f, 1.0f},
      {"axo3d_center_level", [](AXOTx3dControls& c) -> float& { return c.axo3d_center_level; }, 0.0f, 1.0f},
      {"rqhp_voxline_level", [](AXOTx3dControls& c) -> float& { return c.rqhp_voxline_level; }, 0.0f, 1.0f},
      {"geq_gains[2]", [](AXOTx3dControls& c) -> float& { return c.geq_gains[2]; }, 0.176f, 5.631f},
      {"aeq_bypass_gain", [](AXOTx3dControls& c) -> float& { return c.aeq_bypass_gain; }, 0.0f, 1.0f},
      {"limiter_output_gain", [](AXOTx3dControls& c) -> float& { return c.limiter_output_gain; }, 0.0f, 4.0f},
      {"limiter_anticlip_level", [](AXOTx3dControls& c) -> float& { return c.limiter_anticlip_level; }, 0.0f, 1.0f},
      {"tech_input_gains[4]", [](AXOTx3dControls& c) -> float& { return c.tech_input_gains[4]; }, 0.0f, 1.0f},
      {"geq_input_gain", [](AXOTx3dControls& c) -> float& { return c.geq_input_gain; }, 0.0f, 1.0f},
      {"aeq_input_gain", [](AXOTx3dControls& c) -> float& { return c.aeq_input_gain; }, 0.0f, 1.0f},
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const float end : {r.lo, r.hi}) {
      Engine t;
      AXOTx3dControls c = controls_of(t.e);
      r.field(c) = end;
      ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK) << end;
      AXOTx3dControls back = controls_of(t.e);
      EXPECT_EQ(r.field(back), end);
      const float beyond = std::nextafter(end, end == r.lo ? -inf : inf);
      r.field(c) = beyond;
      EXPECT_NE(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK) << beyond;
      back = controls_of(t.e);
      EXPECT_EQ(r.field(back), end) << beyond;
    }
  }
  // The limiter delay, an integer range.
  for (const int32_t end : {60, 240}) {
    Engine t;
    AXOTx3dControls c = controls_of(t.e);
    c.limiter_delay = end;
    ASSERT_EQ(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
    c.limiter_delay = end == 60 ? 59 : 241;
    EXPECT_NE(axo_tx3d_set_controls(t.e, &c), AXO_DSP_OK);
    EXPECT_EQ(controls_of(t.e).limiter_delay, end);
  }
}

}  // namespace
