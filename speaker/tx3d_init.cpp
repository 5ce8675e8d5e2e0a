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
constexpr BuiltinHpf kBuiltinHpf[AXO_RATE_COUNT] = {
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
static_assert(axo_rate_rows_ordered(kBuiltinHpf), "built-in high-pass rows in rate order");

// Zero passes for either part; a negative count is refused because it would slip under the upper
// limits.
bool aeq_set_fits(const AXOAeqCoefSet& s, const AXOTx3dConfig& cfg) {
  return s.iir_order >= 0 && s.fir_taps >= 0 && s.iir_order <= cfg.aeq_max_iir_order &&
         s.fir_taps <= cfg.aeq_max_fir_taps;
}

}  // namespace

const float* axo_tx3d_builtin_hpf(int32_t hz) {
  const BuiltinHpf* row = axo_rate_row(kBuiltinHpf, hz);
  return row == nullptr ? nullptr : row->table;
}

int32_t axo_tx3d_init_rate(AXOTx3dEngine* e, int32_t hz, const AXOTx3dCoefSets* sets) {
  if (e == nullptr || axo_rate_index(hz, nullptr) != AXO_DSP_OK) return AXO_DSP_OUT_OF_RANGE;

  // 1-3. The sets, and their limits before anything changes.
  const bool hpf_given = sets != nullptr && sets->hpf_given != 0;
  const int32_t hpf_order = hpf_given ? sets->hpf_order : AXO_TX3D_BUILTIN_HPF_ORDER;
  const float* hpf_table = hpf_given ? sets->hpf_coefs : axo_tx3d_builtin_hpf(hz);
  const bool aeq_given = sets != nullptr && sets->aeq_given != 0;
  const AXOAeqCoefSet& aeq_left = aeq_given ? sets->aeq_left_set : *axo_aeq_default_set(hz);
  const AXOAeqCoefSet& aeq_right = aeq_given ? sets->aeq_right_set : *axo_aeq_default_set(hz);
  if (hpf_order > e->config.hpf_max_order || !aeq_set_fits(aeq_left, e->config) ||
      !aeq_set_fits(aeq_right, e->config)) {
    return AXO_DSP_OUT_OF_RANGE;
  }

  // A new stream: the signal states that no module's own per-rate set-up
  // clears (the limiter's look-ahead, the RQ3D analysis, both GRHD
  // instances, the space high-pass, the high-pass, graphic and active
  // equaliser states) go back to a new engine's, so nothing of the previous
  // stream plays on and no old state meets the new rate's sections.
  axo_hardlimiter_reset(e->limiter);
  axo_rq3d_reset_analysis(e->rq3d);
  axo_grhd_reset(e->rq3d->core->grhd);
  axo_grhd_reset(e->rqhp->grhd);
  axo_iir_cascade_reset(e->rq3d->core->space_hpf->cascade);
  axo_iir_cascade_reset(e->hpf_left);
  axo_iir_cascade_reset(e->hpf_right);
  axo_geq_reset(e->geq_left);
  axo_geq_reset(e->geq_right);
  axo_aeq_reset(e->aeq_left);
  axo_aeq_reset(e->aeq_right);

  // 4-7. The modules' own per-rate set-ups, which clear their signal
  // states; only the RQHP's result counts.
  axo_levorahd_init_rate(e->levora, hz);
  axo_parlex_init_rate(e->parlex, hz);
  axo_parlex_reset(e->parlex);
  axo_rq3d_init_rate(e->rq3d, hz);
  int32_t rc = axo_rqhp_init_rate(e->rqhp, hz);
  if (rc == AXO_DSP_OK) {
    // 8. Graphic equalisers: the new weights, section gains rebuilt at the
    // next block.
    for (AXOGeqObj* geq : {e->geq_left, e->geq_right}) {
      axo_geq_init_rate(geq, hz);
      axo_geq_mark_changed(geq);
    }
    // 9. High-pass cascades and active equalisers; the first error stops.
    if (hpf_order < 1) rc = AXO_DSP_OUT_OF_RANGE;
    if (rc == AXO_DSP_OK) rc = axo_iir_cascade_init(e->hpf_left, hpf_order, hpf_table);
    if (rc == AXO_DSP_OK) rc = axo_iir_cascade_init(e->hpf_right, hpf_order, hpf_table);
    if (rc == AXO_DSP_OK) rc = axo_aeq_init(e->aeq_left, &aeq_left);
    if (rc == AXO_DSP_OK) rc = axo_aeq_init(e->aeq_right, &aeq_right);
  }

  // 10-12. Whatever the result: master volume fade-in, the limiter's
  // detector (it depends on the rate only), tone tables with the rows of the
  // stored steps and cleared states.
  axo_mvol_reset(e->mvol);
  axo_hardlimiter_init_rate(e->limiter, hz);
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
