// After the signal stops, no module's memory settles on subnormal values:
// the end-of-block flush takes tiny values to exact zero, so silent blocks
// cost what any other block costs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dsp/aeq.h"
#include "dsp/grhd.h"
#include "dsp/levorahd.h"
#include "dsp/parlex.h"
#include "dsp/rq3d.h"
#include "dsp/rqdecoder.h"
#include "module_table.h"
#include "test_alloc.h"
#include "test_signals.h"

namespace {

using axo_test::Lcg;
using axo_test::ModuleCase;
using axo_test::TestAlloc;

constexpr int32_t kFrames = 256;

// Counts the subnormal floats among n floats.
int subnormals(const float* v, size_t n) {
  // The comparison gives 0 or 1, so adding it counts. FP_SUBNORMAL leaves out exact zero, which is
  // the value the flush is expected to leave behind.
  int count = 0;
  for (size_t i = 0; i < n; ++i) count += std::fpclassify(v[i]) == FP_SUBNORMAL;
  return count;
}

// Counts the subnormal floats in bytes [first, end) of a record made of
// floats there.
template <class T>
int subnormals_in(const T* rec, size_t first, size_t end) {
  // Offsets are in bytes while the step is one float, so first must be a float boundary and the
  // range may hold nothing but floats. The end is exclusive: passing the offset of a field leaves
  // that field out.
  const unsigned char* base = reinterpret_cast<const unsigned char*>(rec);
  int count = 0;
  for (size_t off = first; off < end; off += sizeof(float)) {
    count += subnormals(reinterpret_cast<const float*>(base + off), 1);
  }
  return count;
}

// The memory each module keeps from block to block, as floats.
int visible_subnormals(const std::string& name, const void* obj) {
  // The name alone decides the cast from void*, so each branch must name the type that the module
  // of that name creates.
  if (name == "rqdecoder") {
    const auto* d = static_cast<const AXORqDecoderObj*>(obj);
    // Two ranges go around the fields from step up to center_hpf_state, which are not counted. The
    // ranges follow declaration order, so moving a field in AXORqSteerState can silently take it
    // in or out of this check.
    return subnormals_in(d->control, offsetof(AXORqSteerState, dialog), offsetof(AXORqSteerState, step)) +
           subnormals_in(d->control, offsetof(AXORqSteerState, center_hpf_state), sizeof(AXORqSteerState)) +
           subnormals(d->mono_prep->allpass_state, 6);
  }
  if (name == "parlex") {
    const auto* p = static_cast<const AXOParlexObj*>(obj);
    // The whole record is read as a flat run of floats, so the count makes sense only while
    // AXOParlexState holds nothing else.
    return subnormals(reinterpret_cast<const float*>(p->state), sizeof(AXOParlexState) / sizeof(float));
  }
  if (name == "rq3d") {
    const auto* q = static_cast<const AXORq3dObj*>(obj);
    const AXORq3dState* s = q->state;
    const float scalars[] = {s->sum_mid_sq,   s->sum_side_sq, s->sum_right_sq, s->sum_left_sq, s->mid_level,
                             q->spread,       q->left_level,  q->right_level,  q->left_gain,   q->right_gain,
                             q->level_gain,   q->direct_gain, q->delayed_gain, q->feedback_gain};
    return subnormals(scalars, std::size(scalars)) + subnormals(s->ring_a.data, AXO_RQ3D_INPUT_RING) +
           subnormals(s->ring_b.data, AXO_RQ3D_INPUT_RING) + subnormals(s->ring_c.data, AXO_RQ3D_OUTPUT_RING) +
           subnormals(s->ring_d.data, AXO_RQ3D_OUTPUT_RING) + subnormals(&s->post_state[0][0], 4) +
           subnormals(s->pre1_state, 2) + subnormals(s->pre2_state, 2) +
           subnormals(q->core->filter_state, AXO_RQ3D_CORE_FILTER_STATES);
  }
  if (name == "aeq") {
    const auto* a = static_cast<const AXOAeqObj*>(obj);
    // A FIR of N taps looks back over N - 1 inputs, and each section in use has two states. States
    // of sections beyond section_count are not looked at.
    return subnormals(a->fir_history, static_cast<size_t>(a->fir_length - 1)) +
           subnormals(a->cascade->states, 2 * static_cast<size_t>(a->cascade->section_count));
  }
  if (name == "grhd") {
    const auto* g = static_cast<const AXOGrhdObj*>(obj);
    const AXOGrhdTracker& t = g->state->tracker;
    const float scalars[] = {t.peak, t.floor, t.inverse_peak, t.held, t.running_max, t.gain};
    return subnormals(reinterpret_cast<const float*>(g->state->channel),
                      2 * sizeof(AXOGrhdChannelState) / sizeof(float)) +
           subnormals(scalars, std::size(scalars));
  }
  if (name == "levorahd") {
    const auto* l = static_cast<const AXOLevoraHdObj*>(obj);
    const AXOLevoraHdState* s = l->state;
    int count = 0;
    for (const AXOLevoraHdChannel& ch : s->channel) {
      const float scalars[] = {ch.block_peak, ch.smoothed_rms, ch.threshold};
      count += subnormals(scalars, 3) + subnormals(ch.line_a, AXO_LEVORAHD_LINE) +
               subnormals(ch.line_b, AXO_LEVORAHD_LINE) + subnormals(ch.shelf_state, 2) +
               subnormals(ch.highpass_state, 2);
    }
    const float scalars[] = {s->stage_a_target, s->stage_b_target, s->stage_a.gain, s->stage_b.gain,
                             s->measure,        s->smoothed_measure, s->density,    s->smoothed_level};
    return count + subnormals(scalars, std::size(scalars)) + subnormals(s->history, AXO_LEVORAHD_HISTORY) +
           subnormals(s->density_ring, AXO_LEVORAHD_DENSITY_RING) + subnormals(s->peak_ring, AXO_LEVORAHD_PEAK_RING);
  }
  // An unknown name fails the test instead of passing with a count of 0, so a module added to the
  // list in the test below must get a branch here too.
  ADD_FAILURE() << "no state view for " << name;
  return 0;
}

TEST(ModuleSilence, NoSubnormalStateAtAnyBlockEndAfterTheSignalStops) {
  for (const ModuleCase& m : axo_test::module_cases()) {
    const std::string name = m.name;
    // These are the names visible_subnormals has a branch for; other modules are skipped.
    if (name != "rqdecoder" && name != "parlex" && name != "rq3d" && name != "aeq" && name != "grhd" &&
        name != "levorahd") {
      continue;
    }
    SCOPED_TRACE(name);
    TestAlloc a;
    void* obj = m.create(a);
    ASSERT_NE(obj, nullptr);
    if (m.init_rate) {
      ASSERT_EQ(m.init_rate(obj, 48000), AXO_DSP_OK);
    }
    // The division drops a remainder of up to three bytes and the two extra floats make up for it:
    // 10 bytes give 2 + 2 floats, or 16 bytes. A module without a workspace still gets one float,
    // so data() has an element to point to.
    std::vector<float> ws(m.workspace_bytes != nullptr ? m.workspace_bytes(kFrames) / sizeof(float) + 2 : 1);
    std::vector<float> c[6];
    float* ch[6];
    for (int k = 0; k < 6; ++k) {
      c[k].assign(kFrames, 0.0f);
      ch[k] = c[k].data();
    }
    Lcg l(7), r(8);
    // Two seconds of noise, then four seconds of digital silence (48000 Hz).
    for (int b = 0; b < 375 + 750; ++b) {
      // process works in place on ch, so the buffers still hold the last output. Without this
      // clearing, that output would come back as input and the signal would never stop.
      for (int k = 0; k < 6; ++k) std::fill(c[k].begin(), c[k].end(), 0.0f);
      if (b < 375) {
        for (int32_t i = 0; i < kFrames; ++i) {
          c[0][i] = 0.5f * l.next();
          c[1][i] = 0.5f * r.next();
        }
      }
      ASSERT_EQ(m.process(obj, ch, kFrames, ws.data()), AXO_DSP_OK);
      const int bad = visible_subnormals(name, obj);
      if (bad != 0) {
        ADD_FAILURE() << bad << " subnormal values at the end of block " << b;
        // One bad block is enough to report; stopping avoids up to 1125 repeats, and the loop goes
        // on with the next module.
        break;
      }
    }
  }
}

// The FIR history holds past inputs: tiny ones (a decaying tail from the
// stages before) are dropped at block end, so the silent block after them
// is exact silence rather than a run of subnormal products.
TEST(ModuleSilence, AeqFirHistoryDropsTinyInputsAtBlockEnd) {
  TestAlloc a;
  AXOAeqObj* o = nullptr;
  const AXOAeqConfig cfg{2, 256};
  ASSERT_EQ(axo_aeq_create(&o, nullptr, TestAlloc::fn, &a, &cfg), AXO_DSP_OK);
  // An identity section with unit gain, so the result depends on the FIR alone.
  const float iir[6] = {1, 0, 0, 0, 0, 1};
  std::vector<float> fir(258, 0.01f);
  fir[257] = 1.0f;
  const AXOAeqCoefSet set{2, 256, iir, fir.data()};
  ASSERT_EQ(axo_aeq_init(o, &set), AXO_DSP_OK);
  // 1e-30 is still a normal float and 1e-40 is already subnormal; both must be dropped, so
  // flushing subnormals alone would not pass. Even 1e-40 times the 0.01 tap, 1e-42, is above the
  // smallest float of about 1.4e-45, so the output check can expect a nonzero value.
  for (float tiny : {1e-30f, 1e-40f}) {
    SCOPED_TRACE(tiny);
    std::vector<float> x(kFrames, tiny), y(kFrames);
    ASSERT_EQ(axo_aeq_process(o, x.data(), y.data(), kFrames), AXO_DSP_OK);
    EXPECT_NE(y[kFrames - 1], 0.0f);  // the block itself is filtered as it came
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(o->fir_history[i], 0.0f) << i;
    // The output starts at 1 so that samples left unwritten cannot pass for silence.
    std::vector<float> z(kFrames, 0.0f), w(kFrames, 1.0f);
    ASSERT_EQ(axo_aeq_process(o, z.data(), w.data(), kFrames), AXO_DSP_OK);
    for (float v : w) ASSERT_EQ(v, 0.0f);
  }
}

}  // namespace
