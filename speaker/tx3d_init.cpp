// TX3D engine: per-rate set-up.
#include <cstdint>

#include "speaker/tx3d_engine.h"

namespace {

// Each section covers two orders and the +1 rounds an odd order up: order 6 gives (6 + 1) / 2 = 3.
constexpr int32_t kHpfSections = (AXO_TX3D_BUILTIN_HPF_ORDER + 1) / 2;
// Five floats per section and one after the last: 5 * 3 + 1 = 16, the length of each table below.
constexpr int32_t kHpfFloats = 5 * kHpfSections + 1;

// The built-in high-pass of each rate: a steep sixth-order high-pass near
// 60 Hz (about -10 dB at 50 Hz, -0.13 dB at 80 Hz, flat from 150 Hz).
struct BuiltinHpf {
  int32_t rate;
  float table[kHpfFloats];
};
constexpr BuiltinHpf kBuiltinHpf[3] = {
    {32000,
     {0.43732506f, -0.8746501f, 0.43732506f, 1.9773602f, -0.9774975f,  //
      0.8218547f, -1.6437094f, 0.8218547f, 1.9833395f, -0.98347723f,   //
      0.72032565f, -1.4406513f, 0.72032565f, 1.993782f, -0.9939204f,   //
      3.7756133f}},
    {44100,
     {0.43749583f, -0.87499166f, 0.43749583f, 1.9835484f, -0.98362094f,  //
      0.822779f, -1.645558f, 0.822779f, 1.9879106f, -0.9879833f,         //
      0.7214079f, -1.4428158f, 0.7214079f, 1.9955119f, -0.9955848f,      //
      3.7878242f}},
    {48000,
     {0.43753245f, -0.8750649f, 0.43753245f, 1.9848804f, -0.98494166f,  //
      0.8229786f, -1.6459572f, 0.8229786f, 1.9888929f, -0.98895425f,    //
      0.7216338f, -1.4432676f, 0.7216338f, 1.9958812f, -0.9959428f,     //
      3.7904854f}},
};

// Zero passes for either part; a negative count is refused because it would slip under the upper
// limits.
bool aeq_set_fits(const AXOAeqCoefSet& s, const AXOTx3dConfig& cfg) {
  return s.iir_order >= 0 && s.fir_taps >= 0 && s.iir_order <= cfg.aeq_max_iir_order &&
         s.fir_taps <= cfg.aeq_max_fir_taps;
}

}  // namespace

// Matches the rate exactly: 44100 finds the second entry, 22050 gives nullptr. The result points
// into constant data that the caller must not free.
const float* axo_tx3d_builtin_hpf(int32_t hz) {
  for (const BuiltinHpf& b : kBuiltinHpf) {
    if (b.rate == hz) return b.table;
  }
  return nullptr;
}

// Gathers and checks what the rate needs, then sets the engine block by block. An error returned
// before step 4 leaves the engine as it was; one from step 7 or 9 comes after earlier blocks have
// been set for the new rate.
int32_t axo_tx3d_init_rate(AXOTx3dEngine* e, int32_t hz, const AXOTx3dCoefSets* sets) {
  if (e == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const float* builtin_hpf = axo_tx3d_builtin_hpf(hz);
  const AXOAeqCoefSet* builtin_aeq = axo_aeq_default_set(hz);
  const AXOLevoraHdKWeighting* kweight = axo_levorahd_kweighting_for_rate(hz);
  const float* detector = axo_hardlimiter_detector_for_rate(hz);
  // A rate is accepted only when all four lookups know it. Since the high-pass table holds just
  // 32000, 44100 and 48000, the last branch of each choice by hz below can only mean 48000.
  if (builtin_hpf == nullptr || builtin_aeq == nullptr || kweight == nullptr || detector == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }

  // 1-3. The sets, and their limits before anything changes.
  const bool hpf_given = sets != nullptr && sets->hpf_given != 0;
  const int32_t hpf_order = hpf_given ? sets->hpf_order : AXO_TX3D_BUILTIN_HPF_ORDER;
  const float* hpf_table = hpf_given ? sets->hpf_coefs : builtin_hpf;
  const bool aeq_given = sets != nullptr && sets->aeq_given != 0;
  // One flag covers both channels, so without it left and right share the built-in set. The
  // references copy nothing: *sets must stay alive during the call.
  const AXOAeqCoefSet& aeq_left = aeq_given ? sets->aeq_left_set : *builtin_aeq;
  const AXOAeqCoefSet& aeq_right = aeq_given ? sets->aeq_right_set : *builtin_aeq;
  // An order below 1 passes this test and becomes an error at step 9, after steps 4 to 8 have run.
  if (hpf_order > e->config.hpf_max_order || !aeq_set_fits(aeq_left, e->config) ||
      !aeq_set_fits(aeq_right, e->config)) {
    return AXO_DSP_OUT_OF_RANGE;
  }

  // 4. Leveller.
  e->levora->kweight_shelf = kweight->shelf;
  e->levora->kweight_highpass = kweight->highpass;
  axo_levorahd_init(e->levora);

  // 5. Dialog enhancer.
  axo_parlex_set_rate(e->parlex, hz);
  axo_parlex_clear_state(e->parlex);

  // 6. RQ3D.
  const AXORq3dRateTables* rq = hz == 32000 ? &axo_rq3d_tables_32k
                                : hz == 44100 ? &axo_rq3d_tables_44k
                                              : &axo_rq3d_tables_48k;
  if (hz == 32000) {
    axo_rq3d_core_init_32k(e->rq3d->core);
  } else if (hz == 44100) {
    axo_rq3d_core_init_44k(e->rq3d->core);
  } else {
    axo_rq3d_core_init_48k(e->rq3d->core);
  }
  e->rq3d->post_filter = rq->post_filter;
  e->rq3d->window = rq->window;
  e->rq3d->pre_filter1 = rq->pre_filter1;
  e->rq3d->attack = rq->attack;
  e->rq3d->pre_filter2 = rq->pre_filter2;
  e->rq3d->release = rq->release;
  axo_rq3d_init(e->rq3d);

  // 7. RQHP.
  int32_t rc = hz == 32000 ? axo_rqhp_init_32k(e->rqhp)
               : hz == 44100 ? axo_rqhp_init_44k(e->rqhp)
                             : axo_rqhp_init_48k(e->rqhp);
  if (rc == AXO_DSP_OK) {
    // 8. Graphic equalisers: the new weights, section gains rebuilt at the
    // next block.
    for (AXOGeqObj* geq : {e->geq_left, e->geq_right}) {
      axo_geq_init_rate(geq, hz);
      axo_geq_mark_changed(geq);
    }
    // 9. High-pass cascades and active equalisers.
    if (hpf_order < 1) rc = AXO_DSP_OUT_OF_RANGE;
    // The first error stops the chain and is returned as it is: if the left cascade fails, the
    // right one and both equalisers are skipped, while steps 10 to 12 still run.
    if (rc == AXO_DSP_OK) rc = axo_iir_cascade_init(e->hpf_left, hpf_order, hpf_table);
    if (rc == AXO_DSP_OK) rc = axo_iir_cascade_init(e->hpf_right, hpf_order, hpf_table);
    if (rc == AXO_DSP_OK) rc = axo_aeq_init(e->aeq_left, &aeq_left);
    if (rc == AXO_DSP_OK) rc = axo_aeq_init(e->aeq_right, &aeq_right);
  }

  // 10-12. Whatever the result: master volume fade-in, the limiter's
  // detector (it depends on the rate only), tone tables with the rows of the
  // stored steps.
  axo_mvol_init_rate(e->mvol);
  e->limiter->detector_filter = detector;
  axo_basstreble_init_rate(e->tone, hz);
  axo_basstreble_set_bass(e->tone, e->tone->bass_step);
  axo_basstreble_set_treble(e->tone, e->tone->treble_step);

  if (rc == AXO_DSP_OK) e->ready = 1;
  return rc;
}

// The set-up compares only orders and tap counts, so the caller must pass coefficients designed
// for this rate.
int32_t axo_tx3d_init_32k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets) {
  return axo_tx3d_init_rate(engine, 32000, sets);
}
int32_t axo_tx3d_init_44k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets) {
  return axo_tx3d_init_rate(engine, 44100, sets);
}
int32_t axo_tx3d_init_48k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets) {
  return axo_tx3d_init_rate(engine, 48000, sets);
}
