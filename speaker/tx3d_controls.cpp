// TX3D engine: the control record and its setters.
//
// Every range test is written as !(lo <= x && x <= hi), so a NaN is refused
// like any other value out of range; floats without a range refuse
// non-finite values. A refused value is never stored.
#include <cmath>
#include <cstdint>

#include "speaker/tx3d_engine.h"

namespace {

bool in_range(float x, float lo, float hi) { return x >= lo && x <= hi; }
bool in_unit(float x) { return in_range(x, 0.0f, 1.0f); }

constexpr float kGeqGainMin = 0.176f;
constexpr float kGeqGainMax = 5.631f;
constexpr float kLimiterOutputMax = 4.0f;
constexpr int32_t kLimiterDelayMin = 60;
constexpr int32_t kLimiterDelayMax = 240;
constexpr float kParlexProcessMax = 3.0f;
constexpr float kLevoraTargetMin = 0.001f;
constexpr float kGrhdMaxGainPerLevel = 32.0f;

// Writes the main technology's input gain into the module that runs it.
void tech_gain_to_module(AXOTx3dEngine* e, int32_t t) {
  // Values below the first real technology have no module and are skipped.
  if (t < AXO_TX3D_TECH_KIVO_HDX || t >= AXO_TX3D_TECH_COUNT) return;
  const float g = e->tech_input_gains[t];
  if (!in_unit(g)) return;
  // RQHP has its own module; the remaining technologies share the rq3d input gain, so that field
  // holds the gain of one technology at a time.
  if (t == AXO_TX3D_TECH_RQHP) {
    e->rqhp->input_gain = g;
  } else {
    e->rq3d->input_gain = g;
  }
}

void set_apexa_enables(AXORq3dCoreObj* core, int32_t enable) {
  core->apexa_left->enable = enable;
  core->apexa_right->enable = enable;
}

// The flag exists in the outer object and in its core, and the two must change together.
void set_spatial(AXORq3dObj* rq3d, int32_t enable) {
  rq3d->spatial_enable = enable;
  rq3d->core->spatial_enable = enable;
}

// Both GRHD reference gains.
void set_reference_gain(AXOTx3dEngine* e, float r) {
  // The rq3d core and the rqhp module each own a GRHD instance. Both get the same value, so
  // switching technology does not change the reference.
  e->rq3d->core->grhd->reference_gain = r;
  e->rqhp->grhd->reference_gain = r;
}

// The GRHD reference level always follows the stored offset and headroom,
// so a write refused later in the record cannot leave it at the bare
// headroom.
void apply_reference_gain(AXOTx3dEngine* e) {
  const float r = e->grhd_reference_offset * e->headroom;
  set_reference_gain(e, r < AXO_TX3D_HEADROOM_MAX ? r : AXO_TX3D_HEADROOM_MAX);
}

// The settings one GRHD instance takes from the GRHD group before its
// speaker sizes: switches, compressor, mode and level.
int32_t grhd_fields(AXOGrhdObj* g, const AXOTx3dControls* c) {
  // Switches are stored as 0 or 1, so a record value of 5 reads back as 1. Fields are stored one
  // by one, and those before a refused value stay changed.
  g->enable = c->grhd_enable != 0;
  g->split_analysis = c->grhd_split_analysis != 0;
  g->level_independent = c->grhd_level_independent != 0;
  if (!in_unit(c->grhd_compressor_level)) return AXO_DSP_OUT_OF_RANGE;
  g->compressor_level = c->grhd_compressor_level;
  // Derived from the compressor level and must be stored along with it: level 0.5 gives 16.
  g->max_gain = kGrhdMaxGainPerLevel * c->grhd_compressor_level;
  // The unsigned cast covers both ends in one test, since -1 becomes a huge number; the modes
  // accepted are 0 and 1.
  if (static_cast<uint32_t>(c->grhd_mode) > 1u) return AXO_DSP_OUT_OF_RANGE;
  g->stereo_mode = c->grhd_mode;
  if (!in_unit(c->grhd_level)) return AXO_DSP_OUT_OF_RANGE;
  g->grhd_level = c->grhd_level;
  return AXO_DSP_OK;
}

// Five gains into one graphic equaliser; the index of the first refused
// gain, or -1.
int32_t geq_store_gains(AXOGeqObj* geq, const AXOTx3dControls* c) {
  geq->enable = c->geq_enable;
  for (int32_t i = 0; i < AXO_GEQ_BANDS; ++i) {
    const float g = c->geq_gains[i];
    // Gains before the refused one are already stored, and the enable flag too.
    if (!in_range(g, kGeqGainMin, kGeqGainMax)) return i;
    geq->gains[i] = g;
    // Marked after each gain, so the equaliser knows of the stored ones even if a later gain is
    // refused.
    axo_geq_mark_changed(geq);
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessors

void axo_tx3d_set_enable(AXOTx3dEngine* engine, int32_t enable) {
  if (engine == nullptr) return;
  engine->enable = enable;
  // The volume stage keeps its own copy of the engine switch, as 0 or 1, while the engine keeps
  // the value as given.
  axo_tx3d_set_mvol_chain_enabled(engine, enable);
}

int32_t axo_tx3d_get_enable(const AXOTx3dEngine* engine) { return engine == nullptr ? 0 : engine->enable; }

void axo_tx3d_set_mvol_chain_enabled(AXOTx3dEngine* engine, int32_t enabled) {
  if (engine == nullptr) return;
  engine->mvol->chain_enabled = enabled != 0 ? 1 : 0;
}

int32_t axo_tx3d_set_bypass_level(AXOTx3dEngine* engine, float x) {
  if (engine == nullptr || !in_unit(x)) return AXO_DSP_OUT_OF_RANGE;
  engine->bypass_level = x;
  return AXO_DSP_OK;
}

float axo_tx3d_get_bypass_level(const AXOTx3dEngine* engine) {
  return engine == nullptr ? 0.0f : engine->bypass_level;
}

void axo_tx3d_set_hpf_enable(AXOTx3dEngine* engine, int32_t enable) {
  if (engine == nullptr) return;
  engine->hpf_left->enable = enable;
  engine->hpf_right->enable = enable;
}

int32_t axo_tx3d_get_hpf_enable(const AXOTx3dEngine* engine) {
  // The setter writes both channels together, so the left one speaks for both.
  return engine == nullptr ? 0 : engine->hpf_left->enable;
}

int32_t axo_tx3d_set_space_hpf_custom(AXOTx3dEngine* engine, const float* section) {
  if (engine == nullptr) return AXO_DSP_OUT_OF_RANGE;
  return axo_spacehpf_set_custom(engine->rq3d->core->space_hpf, section);
}

int32_t axo_tx3d_is_ready(const AXOTx3dEngine* engine) { return engine != nullptr && engine->ready != 0; }

int32_t axo_tx3d_set_grhd_coefs(AXOTx3dEngine* engine, const float* coefs) {
  if (engine == nullptr || coefs == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Both GRHD instances get the same filters, whichever module is running.
  axo_grhd_set_custom_filters(engine->rq3d->core->grhd, coefs);
  axo_grhd_set_custom_filters(engine->rqhp->grhd, coefs);
  return AXO_DSP_OK;
}

// ---------------------------------------------------------------------------
// Setters

void axo_tx3d_update_boost(AXOTx3dEngine* engine) {
  if (engine == nullptr) return;
  // Multiplies the input gain by the gains of the stages that are switched on; the boost makes up
  // for that product. With input gain 0.5, an enabled equaliser at 0.5, the others off and an
  // offset of 1, g is 0.25 and the boost is 4 before the limits. It must be recomputed after a
  // change to these gains, switches, the offset or boost_to_mvol.
  float g = engine->input_gain;
  // The left channel's switch stands for the pair, here and for the next stage.
  if (engine->geq_left->enable != 0) g *= engine->geq_input_gain;
  if (engine->aeq_left->enable != 0) g *= engine->aeq_input_gain;
  if (engine->tone->enable != 0) g *= engine->tone_input_gain;
  // A zero product stands for an unbounded boost; NaN (0 x inf) and values
  // below 1 end at the lower limit.
  float boost = g != 0.0f ? (1.0f / g) * engine->boost_offset
                          : (engine->boost_offset > 0.0f ? AXO_TX3D_BOOST_MAX : AXO_TX3D_BOOST_MIN);
  // The negated test also catches NaN, which a plain less-than would let through. A negative
  // product, possible because the tone gain has no range, ends here too.
  if (!(boost >= AXO_TX3D_BOOST_MIN)) boost = AXO_TX3D_BOOST_MIN;
  if (boost > AXO_TX3D_BOOST_MAX) boost = AXO_TX3D_BOOST_MAX;
  engine->boost = boost;
  // One stage receives the boost and the other keeps the value it last had.
  if (engine->boost_to_mvol != 0) {
    engine->mvol->boost = boost;
  } else {
    engine->limiter->boost = boost;
  }
}

int32_t axo_tx3d_set_input_gain(AXOTx3dEngine* engine, float x) {
  if (engine == nullptr || !in_unit(x)) return AXO_DSP_OUT_OF_RANGE;
  engine->input_gain = x;
  // 1 / x above 8 (x = 0 included) is held at 8.
  engine->headroom = x * AXO_TX3D_HEADROOM_MAX > 1.0f ? 1.0f / x : AXO_TX3D_HEADROOM_MAX;
  apply_reference_gain(engine);
  axo_tx3d_update_boost(engine);
  return AXO_DSP_OK;
}

int32_t axo_tx3d_set_grhd_reference_offset(AXOTx3dEngine* engine, float x) {
  if (engine == nullptr || !in_range(x, 0.0f, AXO_TX3D_HEADROOM_MAX)) return AXO_DSP_OUT_OF_RANGE;
  engine->grhd_reference_offset = x;
  apply_reference_gain(engine);
  return AXO_DSP_OK;
}

int32_t axo_tx3d_set_main_tech(AXOTx3dEngine* engine, int32_t t) {
  if (engine == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // A number outside the list has its own error code, distinct from the one for a null engine.
  if (t < 0 || t >= AXO_TX3D_TECH_COUNT) return AXO_TX3D_INVALID;
  engine->main_tech = t;
  // Loads the gain already stored for this technology. In a full update axo_tx3d_set_gains later
  // replaces it with the one from the record.
  tech_gain_to_module(engine, t);
  AXORq3dObj* rq3d = engine->rq3d;
  switch (t) {
    // The one case that turns the two apexa stages on; the other rq3d cases turn them off, so
    // nothing lingers from an earlier choice.
    case AXO_TX3D_TECH_KIVO_HDX:
      set_spatial(rq3d, 1);
      axo_rq3d_set_mode(rq3d, 1);
      set_apexa_enables(rq3d->core, 1);
      break;
    case AXO_TX3D_TECH_AMHD:
      set_spatial(rq3d, 1);
      axo_rq3d_set_mode(rq3d, 2);  // the mid/side preset
      set_apexa_enables(rq3d->core, 0);
      break;
    case AXO_TX3D_TECH_RQ3D:
      set_spatial(rq3d, 1);
      axo_rq3d_set_mode(rq3d, 0);
      set_apexa_enables(rq3d->core, 0);
      break;
    // Runs through the rq3d module with the spatial part off, using the same mode number as AMHD.
    case AXO_TX3D_TECH_GRHD:
      set_spatial(rq3d, 0);
      axo_rq3d_set_mode(rq3d, 2);
      set_apexa_enables(rq3d->core, 0);
      break;
    // The rq3d switches and mode keep what the previous technology set.
    default:  // none, RQHP: nothing more
      break;
  }
  return AXO_DSP_OK;
}

// Applies the group first to the rq3d core and then again to the rqhp module, which has its own
// instances. A refusal ends the call at once: fields stored so far remain, and if it happens in
// the first half the rqhp side keeps its old settings.
int32_t axo_tx3d_set_grhd_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  AXORq3dCoreObj* core = engine->rq3d->core;
  core->lucen_left->enable = c->lucen_enable;
  core->lucen_right->enable = c->lucen_enable;
  if (!in_unit(c->lucen_level)) return AXO_DSP_OUT_OF_RANGE;
  core->lucen_left->level = c->lucen_level;
  core->lucen_right->level = c->lucen_level;

  // Sizes and bass clarity follow separately, because here they go through rq3d setters while the
  // rqhp half uses different ones.
  int32_t rc = grhd_fields(core->grhd, c);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_rq3d_set_speaker_size(engine->rq3d, AXORq3dSpeakerSizes{c->grhd_audio_size, c->grhd_analysis_size});
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_rq3d_set_bass_clarity_level(engine->rq3d, c->grhd_bass_clarity_level);
  if (rc != AXO_DSP_OK) return rc;

  // Repeats the settings from the same record, so after success the two sides agree and
  // axo_tx3d_get_controls can read just the core.
  AXORqhpObj* rqhp = engine->rqhp;
  rqhp->lucen_left->enable = c->lucen_enable;
  rqhp->lucen_right->enable = c->lucen_enable;
  rc = axo_rqhp_set_lucen_level(rqhp, c->lucen_level);
  if (rc != AXO_DSP_OK) return rc;
  rc = grhd_fields(rqhp->grhd, c);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_grhd_set_speaker_sizes(rqhp->grhd, c->grhd_audio_size, c->grhd_analysis_size);
  if (rc != AXO_DSP_OK) return rc;
  return axo_rqhp_set_bass_clarity_level(rqhp, c->grhd_bass_clarity_level);
}

int32_t axo_tx3d_set_rq3d_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  AXORq3dCoreObj* core = engine->rq3d->core;
  // Switches have no range and are stored before the levels are tested, so a refused level can
  // leave a new switch beside an old level.
  core->voxline->enable = c->voxline_enable;
  if (!in_unit(c->voxline_level)) return AXO_DSP_OUT_OF_RANGE;
  core->voxline->level = c->voxline_level;
  if (!in_unit(c->ambrio_level)) return AXO_DSP_OUT_OF_RANGE;
  core->ambrio_level = c->ambrio_level;
  if (!in_unit(c->axo3d_space_level)) return AXO_DSP_OUT_OF_RANGE;
  core->axo3d->space_level = c->axo3d_space_level;
  if (!in_unit(c->axo3d_center_level)) return AXO_DSP_OUT_OF_RANGE;
  core->axo3d->center_level = c->axo3d_center_level;
  const int32_t rc = axo_rq3d_set_apexa_level(engine->rq3d, c->apexa_level);
  if (rc != AXO_DSP_OK) return rc;
  core->space_hpf->enable = c->space_hpf_enable != 0;
  // The result is held back so that the surround boost switch is stored even if the cutoff is
  // refused.
  const int32_t cutoff = axo_spacehpf_set_cutoff(core->space_hpf, c->space_hpf_cutoff);
  engine->rq3d->pre_stage_enable = c->surround_boost_enable;
  return cutoff;
}

int32_t axo_tx3d_set_rqhp_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  AXORqhpObj* rqhp = engine->rqhp;
  rqhp->decoder_enable = c->rqhp_decoder_enable;
  const int32_t mode = c->rqhp_decoder_mode;
  // The accepted decoder modes are 1, 4 and 8; values between them, such as 2, are refused.
  if (mode != 1 && mode != 4 && mode != 8) return AXO_DSP_OUT_OF_RANGE;
  rqhp->decoder->mode = mode;
  rqhp->voxline->enable = c->rqhp_voxline_enable;
  if (!in_unit(c->rqhp_voxline_level)) return AXO_DSP_OUT_OF_RANGE;
  rqhp->voxline->level = c->rqhp_voxline_level;
  return AXO_DSP_OK;
}

int32_t axo_tx3d_set_geq_gains(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // A refusal on the left leaves the right equaliser untouched.
  if (geq_store_gains(engine->geq_left, c) >= 0) return AXO_DSP_OUT_OF_RANGE;
  const int32_t refused = geq_store_gains(engine->geq_right, c);
  // The equaliser's switch decides whether its gain counts in the boost, and it may just have
  // changed.
  axo_tx3d_update_boost(engine);
  return refused >= 0 ? AXO_DSP_OUT_OF_RANGE : AXO_DSP_OK;
}

int32_t axo_tx3d_set_aeq_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  engine->aeq_left->enable = c->aeq_enable;
  engine->aeq_right->enable = c->aeq_enable;
  if (!in_unit(c->aeq_bypass_gain)) return AXO_DSP_OUT_OF_RANGE;
  engine->aeq_left->bypass_gain = c->aeq_bypass_gain;
  engine->aeq_right->bypass_gain = c->aeq_bypass_gain;
  // The switch stored above is one of the inputs of the boost.
  axo_tx3d_update_boost(engine);
  return AXO_DSP_OK;
}

int32_t axo_tx3d_set_limiter_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  AXOHardLimiterObj* lim = engine->limiter;
  lim->enable = c->limiter_enable;
  // Each value is tested just before its own store: output gain from 0 to 4, delay from 60 to 240,
  // both ends included.
  if (!in_range(c->limiter_output_gain, 0.0f, kLimiterOutputMax)) return AXO_DSP_OUT_OF_RANGE;
  lim->output_gain = c->limiter_output_gain;
  if (c->limiter_delay < kLimiterDelayMin || c->limiter_delay > kLimiterDelayMax) return AXO_DSP_OUT_OF_RANGE;
  lim->delay = c->limiter_delay;
  lim->anticlip_enable = c->limiter_anticlip_enable;
  if (!in_unit(c->limiter_anticlip_level)) return AXO_DSP_OUT_OF_RANGE;
  lim->anticlip_level = c->limiter_anticlip_level;
  return AXO_DSP_OK;
}

int32_t axo_tx3d_set_tone_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  engine->tone->enable = c->tone_enable;
  if (axo_basstreble_set_bass(engine->tone, c->tone_bass) != AXO_DSP_OK) return AXO_DSP_OUT_OF_RANGE;
  // The result is kept until the boost has been recomputed, because the new tone switch is already
  // in force whether or not the treble is accepted.
  const int32_t treble = axo_basstreble_set_treble(engine->tone, c->tone_treble);
  axo_tx3d_update_boost(engine);
  return treble != AXO_DSP_OK ? AXO_DSP_OUT_OF_RANGE : AXO_DSP_OK;
}

int32_t axo_tx3d_set_gains(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  for (int32_t i = 0; i < AXO_TX3D_TECH_COUNT; ++i) {
    if (!in_unit(c->tech_input_gains[i])) return AXO_DSP_OUT_OF_RANGE;
    engine->tech_input_gains[i] = c->tech_input_gains[i];
    // Gains of the other technologies are only remembered. Writing them to the module would
    // overwrite the shared rq3d gain with one that is not in use.
    if (i == engine->main_tech) tech_gain_to_module(engine, i);
  }
  if (!in_unit(c->geq_input_gain)) return AXO_DSP_OUT_OF_RANGE;
  // The engine's copy feeds the boost calculation and the copies in the two channels go with the
  // audio stages, so the three are kept equal.
  engine->geq_input_gain = c->geq_input_gain;
  engine->geq_left->input_gain = c->geq_input_gain;
  engine->geq_right->input_gain = c->geq_input_gain;

  // This gain has no range: infinities and NaN are refused, while negative values and values above
  // 1 are stored.
  if (!std::isfinite(c->tone_input_gain)) return AXO_DSP_OUT_OF_RANGE;
  engine->tone_input_gain = c->tone_input_gain;
  engine->tone->input_gain = c->tone_input_gain;

  if (!in_unit(c->aeq_input_gain)) return AXO_DSP_OUT_OF_RANGE;
  engine->aeq_input_gain = c->aeq_input_gain;
  engine->aeq_left->input_gain = c->aeq_input_gain;
  engine->aeq_right->input_gain = c->aeq_input_gain;

  // Brings the offset back into the reference gain, using the headroom of the current input gain.
  const int32_t rc = axo_tx3d_set_grhd_reference_offset(engine, c->grhd_reference_offset);
  if (rc != AXO_DSP_OK) return rc;
  if (!std::isfinite(c->boost_offset)) return AXO_DSP_OUT_OF_RANGE;
  engine->boost_offset = c->boost_offset;
  // Done once at the end, when the stage gains and the offset are in place. An earlier return
  // skips it, so the boost then still reflects the former values.
  axo_tx3d_update_boost(engine);
  return AXO_DSP_OK;
}

// ---------------------------------------------------------------------------
// The whole record

int32_t axo_tx3d_set_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c) {
  // Applies a whole record in a fixed order and stops at the first refusal, without undoing the
  // groups already applied. The order matters: the input gain sets the headroom and the main
  // technology selects the module, and both are used by axo_tx3d_set_gains at the end.
  if (engine == nullptr || c == nullptr) return AXO_DSP_OUT_OF_RANGE;
  axo_tx3d_set_enable(engine, c->enable);
  int32_t rc = axo_tx3d_set_input_gain(engine, c->input_gain);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_tx3d_set_bypass_level(engine, c->bypass_level);
  if (rc != AXO_DSP_OK) return rc;
  if (c->main_tech < 0) return AXO_TX3D_INVALID;
  rc = axo_tx3d_set_main_tech(engine, c->main_tech);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_tx3d_set_grhd_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;

  AXOLevoraHdObj* lev = engine->levora;
  lev->enable = c->levora_enable;
  // Zero is refused here, unlike most levels: the target must be at least 0.001.
  if (!in_range(c->levora_target_level, kLevoraTargetMin, 1.0f)) return AXO_DSP_OUT_OF_RANGE;
  lev->target_level = c->levora_target_level;
  if (!in_unit(c->levora_intensity)) return AXO_DSP_OUT_OF_RANGE;
  lev->intensity = c->levora_intensity;

  AXOParlexObj* px = engine->parlex;
  px->enable = c->parlex_enable;
  if (!in_unit(c->parlex_clarity_gain)) return AXO_DSP_OUT_OF_RANGE;
  px->clarity_gain = c->parlex_clarity_gain;
  if (!in_range(c->parlex_process_gain, 0.0f, kParlexProcessMax)) return AXO_DSP_OUT_OF_RANGE;
  // The record's process gain is an upper limit inside the module, from 0 to 3.
  px->max_gain = c->parlex_process_gain;

  rc = axo_tx3d_set_rq3d_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_tx3d_set_rqhp_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_tx3d_set_geq_gains(engine, c);
  if (rc != AXO_DSP_OK) return rc;
  axo_tx3d_set_hpf_enable(engine, c->hpf_enable);
  rc = axo_tx3d_set_aeq_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;

  AXOMvolObj* mv = engine->mvol;
  mv->enable = c->mvol_enable;
  // Decides which stage receives the boost, so the boost is recomputed straight afterwards;
  // otherwise the newly chosen stage would keep an old value for now.
  engine->boost_to_mvol = c->mvol_enable;
  axo_tx3d_update_boost(engine);
  // A step or balance out of range is ignored and the old value kept, without an error, because
  // the limits belong to the volume stage and not to the record.
  if (c->mvol_step >= 0 && c->mvol_step <= mv->top_step) mv->step = c->mvol_step;
  if (c->mvol_balance >= -mv->balance_center && c->mvol_balance <= mv->balance_center) {
    // The record counts balance from the middle, the stage from its lower end: with a centre of
    // 10, -3 is stored as 7.
    mv->balance = c->mvol_balance + mv->balance_center;
  }
  mv->mute = c->mvol_mute;

  rc = axo_tx3d_set_limiter_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_tx3d_set_tone_controls(engine, c);
  if (rc != AXO_DSP_OK) return rc;
  // Comes last, as it needs the headroom, the main technology and the stage switches set above.
  return axo_tx3d_set_gains(engine, c);
}

void axo_tx3d_get_controls(const AXOTx3dEngine* engine, AXOTx3dControls* c) {
  // With a null argument the record is left as it was. Otherwise it is filled from the live
  // objects, so after a partly refused update it shows what was really stored.
  if (engine == nullptr || c == nullptr) return;
  c->enable = engine->enable;
  c->input_gain = engine->input_gain;
  c->bypass_level = engine->bypass_level;
  c->main_tech = engine->main_tech;
  c->levora_enable = engine->levora->enable;
  c->levora_target_level = engine->levora->target_level;
  c->levora_intensity = engine->levora->intensity;
  c->parlex_enable = engine->parlex->enable;
  c->parlex_clarity_gain = engine->parlex->clarity_gain;
  c->parlex_process_gain = engine->parlex->max_gain;

  const AXORq3dCoreObj* core = engine->rq3d->core;
  c->voxline_enable = core->voxline->enable;
  c->voxline_level = core->voxline->level;
  c->ambrio_level = core->ambrio_level;
  c->axo3d_space_level = core->axo3d->space_level;
  c->axo3d_center_level = core->axo3d->center_level;
  // For paired stages one channel is read, here the right, on the understanding that the setters
  // keep both equal.
  c->apexa_level = core->apexa_right->level;
  c->space_hpf_enable = core->space_hpf->enable;
  c->space_hpf_cutoff = core->space_hpf->cutoff;
  c->surround_boost_enable = engine->rq3d->pre_stage_enable;

  const AXORqhpObj* rqhp = engine->rqhp;
  c->rqhp_decoder_enable = rqhp->decoder_enable;
  c->rqhp_decoder_mode = rqhp->decoder->mode;
  c->rqhp_voxline_enable = rqhp->voxline->enable;
  c->rqhp_voxline_level = rqhp->voxline->level;

  // The core's GRHD and lucen instances stand for the rqhp ones as well. They can differ after
  // axo_tx3d_set_grhd_controls was refused halfway.
  const AXOGrhdObj* g = core->grhd;
  c->grhd_enable = g->enable;
  c->grhd_level = g->grhd_level;
  c->grhd_audio_size = g->audio_size;
  c->grhd_analysis_size = g->analysis_size;
  c->grhd_split_analysis = g->split_analysis;
  c->grhd_level_independent = g->level_independent;
  c->grhd_mode = g->stereo_mode;
  c->grhd_compressor_level = g->compressor_level;
  c->grhd_bass_clarity_level = g->bass_clarity_level;
  c->lucen_enable = core->lucen_left->enable;
  c->lucen_level = core->lucen_left->level;

  // The right equaliser is written after the left, so its gains are those of an update that the
  // left has fully accepted.
  c->geq_enable = engine->geq_right->enable;
  for (int32_t i = 0; i < AXO_GEQ_BANDS; ++i) c->geq_gains[i] = engine->geq_right->gains[i];
  c->hpf_enable = engine->hpf_left->enable;
  c->aeq_enable = engine->aeq_left->enable;
  c->aeq_bypass_gain = engine->aeq_left->bypass_gain;

  const AXOMvolObj* mv = engine->mvol;
  c->mvol_enable = mv->enable;
  c->mvol_step = mv->step;
  // Reverses the shift made on setting: a stored 7 with a centre of 10 reads back as -3.
  c->mvol_balance = mv->balance - mv->balance_center;
  c->mvol_mute = mv->mute;

  const AXOHardLimiterObj* lim = engine->limiter;
  c->limiter_enable = lim->enable;
  c->limiter_output_gain = lim->output_gain;
  c->limiter_delay = lim->delay;
  c->limiter_anticlip_enable = lim->anticlip_enable;
  c->limiter_anticlip_level = lim->anticlip_level;

  c->tone_enable = engine->tone->enable;
  c->tone_bass = engine->tone->bass_step;
  c->tone_treble = engine->tone->treble_step;

  // Read from the engine's list rather than the modules, which hold a gain just for technologies
  // that have been selected.
  for (int32_t i = 0; i < AXO_TX3D_TECH_COUNT; ++i) c->tech_input_gains[i] = engine->tech_input_gains[i];
  c->geq_input_gain = engine->geq_input_gain;
  c->tone_input_gain = engine->tone_input_gain;
  c->aeq_input_gain = engine->aeq_input_gain;
  c->grhd_reference_offset = engine->grhd_reference_offset;
  c->boost_offset = engine->boost_offset;
}
