/*
 * Adapts the differently typed entry points of the speaker modules to one set of signatures, so
 * that a test can loop over the rows without knowing the types. A row's create function returns
 * the object as void*, and the row's other functions cast it back to the concrete type, so a
 * handle may only be passed to functions of the row that made it. The settings under test are
 * written during creation, before the caller sees the object. Most of the code is the row list;
 * the helpers above it build the wrappers and the equaliser's coefficients.
 */
#include "dsp/support/module_table.h"

#include <gtest/gtest.h>

#include "dsp/aeq.h"
#include "dsp/axo3d.h"
#include "dsp/geq.h"
#include "dsp/grhd.h"
#include "dsp/hardlimiter.h"
#include "dsp/levorahd.h"
#include "dsp/module.h"
#include "dsp/mvol.h"
#include "dsp/parlex.h"
#include "dsp/rq3d.h"
#include "dsp/rq3d_core.h"
#include "dsp/rqdecoder.h"
#include "dsp/rqhp.h"
#include "dsp/space_hpf.h"
#include "dsp/tone.h"
#include "dsp/vel360.h"

namespace axo_test {

namespace {

// Wraps a typed rate function by capturing its pointer by value. The cast back to T* is valid only
// for an object created as a T, which holds as long as a row names the same type in its create and
// rate entries.
template <class T>
std::function<int32_t(void*, int32_t)> rate_fn(int32_t (*f)(T*, int32_t)) {
  return [f](void* o, int32_t hz) { return f(static_cast<T*>(o), hz); };
}

// Wraps a typed create function followed by its settings. The TestAlloc is passed as the
// allocator's context, so the memory it hands out lives only as long as that allocator does. A
// failed status is recorded as a nonfatal failure; setup is skipped for a null object, and the
// null goes on to the caller.
template <class T, class Setup>
std::function<void*(TestAlloc&)> create_fn(int32_t (*f)(T**, const AXOWorkspace*, AXOAllocFn, void*), Setup setup) {
  return [f, setup](TestAlloc& a) -> void* {
    T* o = nullptr;
    EXPECT_EQ(f(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
    if (o != nullptr) setup(o);
    return o;
  };
}

// This and the next wrapper have exactly the type of the table's workspace_bytes pointer,
// size_t(int32_t).
size_t hardlimiter_bytes(int32_t n) { return axo_hardlimiter_workspace_bytes(n); }
size_t levorahd_bytes(int32_t n) { return axo_levorahd_workspace_bytes(n); }

// The active equaliser's set: a 24th-order cascade of mild resonances and a
// 257-tap FIR (a decaying pulse).
struct AeqSet {
  // Twelve rows of five values at indices 0 to 59, then a single value at index 60.
  float iir[12 * 5 + 1];
  float fir[258];
  AXOAeqCoefSet set;
  // The set points into this object's own arrays, so a copied AeqSet would still refer to the
  // arrays of the one it was copied from. Users therefore take it by reference from aeq_set().
  AeqSet() {
    for (int s = 0; s < 12; ++s) {
      // With feedback added, each section has a complex pole pair of radius r, because c stays
      // below 2. The radius falls from 0.9 to 0.79, inside the unit circle, so the sections are
      // stable. Section 0 has r = 0.9 and c = 1.6, giving about {0.9, -1.28, 0.6885, 1.44, -0.81}.
      const float r = 0.9f - 0.01f * static_cast<float>(s);
      const float c = 1.6f - 0.1f * static_cast<float>(s);
      const float sec[5] = {0.9f, -0.8f * c, 0.85f * r * r, c * r, -r * r};
      for (int k = 0; k < 5; ++k) iir[5 * s + k] = sec[k];
    }
    iir[60] = 0.9f;
    // Signs alternate while the size shrinks linearly: tap 0 is 0.02, tap 1 about -0.01495 and tap
    // 256 about 0.0029. The last tap reaches 256 samples back, which is the delay given in the aeq
    // row.
    for (int i = 0; i < 257; ++i) fir[i] = (i % 2 == 0 ? 0.02f : -0.015f) * (1.0f - static_cast<float>(i) / 300.0f);
    fir[257] = 1.1f;
    set = AXOAeqCoefSet{24, 256, iir, fir};
  }
};
// Built on the first call and kept until the program ends, so pointers to the set and its arrays
// stay valid for modules in any test.
const AeqSet& aeq_set() {
  static const AeqSet s;
  return s;
}

// Supplies the status of the mvol row, which does not take one from the process call: 0 when both
// stereo pointers are present, -1 otherwise.
int32_t stereo(float* const* ch) { return ch[0] != nullptr && ch[1] != nullptr ? 0 : -1; }

}  // namespace

// Rows are positional initialisers in the field order of ModuleCase, so reordering that struct
// means reordering every row. Each call builds a new vector.
std::vector<ModuleCase> module_cases() {
  return {
      {"axo3d", create_fn(axo_3d_create, [](AXO3dObj*) {}), sizeof(AXO3dObj), rate_fn(axo_3d_init_rate),
       axo_3d_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         // The same buffer pair is passed as input and output, so the module runs in place and the
         // caller's input is overwritten.
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_3d_process(static_cast<AXO3dObj*>(o), &io, &io, n, w);
       },
       false, 0},
      {"geq",
       create_fn(axo_geq_create,
                 [](AXOGeqObj* g) {
                   const float gains[AXO_GEQ_BANDS] = {1.8f, 0.5f, 1.2f, 2.5f, 0.3f};
                   for (int b = 0; b < AXO_GEQ_BANDS; ++b) g->gains[b] = gains[b];
                   // The gains were stored straight into the object, so the change is flagged
                   // separately, after the last of them is written.
                   axo_geq_mark_changed(g);
                 }),
       sizeof(AXOGeqObj), rate_fn(axo_geq_init_rate), axo_geq_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         // This module handles a single channel: only ch[0] is passed, and ch[1] is left as it
         // was.
         return axo_geq_process(static_cast<AXOGeqObj*>(o), ch[0], n, w);
       },
       false, 0},
      {"grhd",
       create_fn(axo_grhd_create,
                 [](AXOGrhdObj* g) {
                   g->enable = 1;
                   axo_grhd_set_bass_clarity_level(g, 0.4f);
                 }),
       sizeof(AXOGrhdObj), rate_fn(axo_grhd_init_rate), axo_grhd_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_grhd_process(static_cast<AXOGrhdObj*>(o), &io, n, w);
       },
       false, 0},
      {"hardlimiter",
       create_fn(axo_hardlimiter_create,
                 [](AXOHardLimiterObj* h) {
                   h->anticlip_enable = 1;
                   h->anticlip_level = 0.7f;
                   h->boost = 4.0f;
                   // The row's delay_frames uses the same constant, so change the two together.
                   h->delay = AXO_HARDLIMITER_MAX_DELAY;  // the largest scratch and look-ahead
                 }),
       sizeof(AXOHardLimiterObj), rate_fn(axo_hardlimiter_init_rate), hardlimiter_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_hardlimiter_process(static_cast<AXOHardLimiterObj*>(o), &io, &io, n, w);
       },
       false, AXO_HARDLIMITER_MAX_DELAY},
      {"levorahd", create_fn(axo_levorahd_create, [](AXOLevoraHdObj*) {}), sizeof(AXOLevoraHdObj),
       rate_fn(axo_levorahd_init_rate), levorahd_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_levorahd_process(static_cast<AXOLevoraHdObj*>(o), &io, &io, n, w);
       },
       false, AXO_LEVORAHD_LATENCY},
      {"mvol",
       create_fn(axo_mvol_create,
                 [](AXOMvolObj* m) {
                   m->step = 90;
                   m->boost = 5.0f;
                 }),
       sizeof(AXOMvolObj), {}, nullptr,
       [](void* o, float* const* ch, int32_t n, void*) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         axo_mvol_process(static_cast<AXOMvolObj*>(o), &io, n);
         return stereo(ch);
       },
       false, 0},
      {"parlex",
       create_fn(axo_parlex_create,
                 [](AXOParlexObj* p) {
                   p->max_gain = 2.0f;
                   p->clarity_gain = 0.6f;
                 }),
       sizeof(AXOParlexObj), rate_fn(axo_parlex_init_rate), axo_parlex_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_parlex_process(static_cast<AXOParlexObj*>(o), &io, &io, n, w);
       },
       false, 0},
      {"rq3d",
       create_fn(axo_rq3d_create,
                 [](AXORq3dObj* q) {
                   q->spatial_enable = 1;
                   // The nested core has its own flag of the same name, which the assignment to
                   // the outer field does not touch.
                   q->core->spatial_enable = 1;
                 }),
       sizeof(AXORq3dObj), rate_fn(axo_rq3d_init_rate), axo_rq3d_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_rq3d_process(static_cast<AXORq3dObj*>(o), &io, &io, n, w);
       },
       false, AXO_RQ3D_INPUT_RING + AXO_RQ3D_OUTPUT_RING},
      {"rq3d_core",
       create_fn(axo_rq3d_core_create,
                 [](AXORq3dCoreObj* c) {
                   c->space_hpf->enable = 1;
                   c->apexa_left->enable = 1;
                   c->apexa_right->enable = 1;
                 }),
       sizeof(AXORq3dCoreObj), rate_fn(axo_rq3d_core_init_rate), axo_rq3d_core_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_rq3d_core_process(static_cast<AXORq3dCoreObj*>(o), &io, &io, n, w);
       },
       false, 0},
      {"rqdecoder",
       create_fn(axo_rqdecoder_create,
                 [](AXORqDecoderObj* d) {
                   d->lfe_enable = 1;
                   d->center_hpf_off = 0;
                   d->mode = AXO_RQ_MODE_CINEMA_FAMILY;
                 }),
       sizeof(AXORqDecoderObj), rate_fn(axo_rqdecoder_init_rate), axo_rqdecoder_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers st{ch[0], ch[1]};
         // The first two of the six outputs share the stereo input's buffers, so the input is
         // overwritten, and all six channel pointers are read here.
         const AXOSixChannelBuffers six{ch[0], ch[1], ch[2], ch[3], ch[4], ch[5]};
         return axo_rqdecoder_process(static_cast<AXORqDecoderObj*>(o), &st, &six, n, w);
       },
       false, 0},
      {"rqhp",
       create_fn(axo_rqhp_create,
                 [](AXORqhpObj* r) {
                   r->anticlip->enable = 1;
                   axo_rqhp_set_lucen_level(r, 0.5f);
                 }),
       sizeof(AXORqhpObj), rate_fn(axo_rqhp_init_rate), axo_rqhp_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_rqhp_process(static_cast<AXORqhpObj*>(o), &io, n, w);
       },
       false, AXO_VEL360_MAX_DELAY},
      {"spacehpf",
       create_fn(axo_spacehpf_create,
                 [](AXOSpaceHpfObj* h) {
                   h->enable = 1;
                   axo_spacehpf_set_cutoff(h, 4);
                 }),
       sizeof(AXOSpaceHpfObj), rate_fn(axo_spacehpf_init_rate), nullptr,
       [](void* o, float* const* ch, int32_t n, void*) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_spacehpf_process(static_cast<AXOSpaceHpfObj*>(o), &io, n);
       },
       false, 0},
      {"tone",
       create_fn(axo_basstreble_create,
                 [](AXOBassTrebleObj* t) {
                   // Both steps are nonzero, so neither shelf is left on its flat row.
                   axo_basstreble_set_bass(t, 7);
                   axo_basstreble_set_treble(t, -5);
                 }),
       sizeof(AXOBassTrebleObj), rate_fn(axo_basstreble_init_rate), nullptr,
       [](void* o, float* const* ch, int32_t n, void*) {
         const AXOStereoBuffers io{ch[0], ch[1]};
         return axo_basstreble_process(static_cast<AXOBassTrebleObj*>(o), &io, n);
       },
       false, 0},
      {"vel360", create_fn(axo_vel360_create, [](AXOVel360Obj*) {}), sizeof(AXOVel360Obj),
       rate_fn(axo_vel360_init_rate), axo_vel360_workspace_bytes,
       [](void* o, float* const* ch, int32_t n, void* w) {
         // The reverse of the decoder row: six channels go in and the stereo result lands on the
         // first two of them. This is why the row sets six_inputs.
         const AXOSixChannelBuffers six{ch[0], ch[1], ch[2], ch[3], ch[4], ch[5]};
         const AXOStereoBuffers st{ch[0], ch[1]};
         return axo_vel360_process(static_cast<AXOVel360Obj*>(o), &six, &st, n, w);
       },
       true, AXO_VEL360_MAX_DELAY},
      {"aeq",
       [](TestAlloc& a) -> void* {
         // Creation takes an extra configuration argument and needs a separate init call, so
         // create_fn does not fit. The values 24 and 256 repeat those in the coefficient set and
         // have to stay in step with it.
         AXOAeqObj* o = nullptr;
         const AXOAeqConfig cfg{24, 256};
         EXPECT_EQ(axo_aeq_create(&o, nullptr, TestAlloc::fn, &a, &cfg), AXO_DSP_OK);
         if (o != nullptr) {
           EXPECT_EQ(axo_aeq_init(o, &aeq_set().set), AXO_DSP_OK);
         }
         return o;
       },
       sizeof(AXOAeqObj), {}, nullptr,
       [](void* o, float* const* ch, int32_t n, void*) {
         return axo_aeq_process(static_cast<AXOAeqObj*>(o), ch[0], ch[0], n);
       },
       false, 256},
  };
}

}  // namespace axo_test
