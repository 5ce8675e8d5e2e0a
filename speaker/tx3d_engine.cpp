// TX3D engine: creation, defaults and the module chain.
#include <cstdint>

#include "speaker/tx3d_engine.h"

namespace {

// Order in which creation statuses are examined.
enum CreateSlot : int32_t {
  kSlotEngine,
  kSlotLevora,
  kSlotParlex,
  kSlotRq3d,
  kSlotRqhp,
  kSlotGeqLeft,
  kSlotGeqRight,
  kSlotHpfLeft,
  kSlotHpfRight,
  kSlotAeqLeft,
  kSlotAeqRight,
  kSlotMvol,
  kSlotLimiter,
  kSlotTone,
  kSlotCount
};

constexpr float kDefaultInputGain = 0.355f;
constexpr float kDefaultReference = 1.0f / 0.355f;
constexpr float kDefaultTechGains[AXO_TX3D_TECH_COUNT] = {1.0f, 1.0f, 1.0f, 0.79f, 1.0f, 1.0f};
constexpr float kDefaultModuleBoost = 2.82f;
constexpr int32_t kDefaultMvolStep = 25;
constexpr int32_t kDefaultLimiterDelay = 150;

// Defaults shared by both GRHD instances.
void grhd_defaults(AXOGrhdObj* g) {
  g->enable = 1;
  g->split_analysis = 1;
  g->level_independent = 1;
  g->compressor_level = 0.25f;
  g->max_gain = 8.0f;
  g->stereo_mode = 1;
  g->grhd_level = 0.4f;
  axo_grhd_set_speaker_sizes(g, 2, 1);
  axo_grhd_set_bass_clarity_level(g, 0.5f);
  g->reference_gain = kDefaultReference;
}

// The enable and the three gains that most modules carry.
template <class M>
void gain_defaults(M* m, int32_t enable, float input_gain, float output_gain, float bypass_gain) {
  m->enable = enable;
  m->input_gain = input_gain;
  m->output_gain = output_gain;
  m->bypass_gain = bypass_gain;
}

void addback_defaults(AXOAddBackFilter* f, int32_t enable, float level) {
  f->enable = enable;
  f->level = level;
}

bool in_unit(float x) { return x >= 0.0f && x <= 1.0f; }

// Largest input magnitude the chain takes in: 2^16, 96 dB above full scale.
// Far above any real signal, and low enough that no stage's squares,
// energies or gain products can overflow (an input of 1e23 once turned into
// an infinite product in the bass enhancer's gain rule, and NaN after it).
constexpr float kInputBound = 65536.0f;

// The input guard: non-finite samples become 0, so that no module state ever
// takes one in, and finite ones are held within +-kInputBound. x - x is
// exactly 0 for a finite x and NaN for NaN and infinities, so the test needs
// no branch on the value's class.
void guard_input(float* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float v = x[i];
    const float held = v > kInputBound ? kInputBound : (v < -kInputBound ? -kInputBound : v);
    x[i] = (v - v == 0.0f) ? held : 0.0f;
  }
}

bool overlaps(const float* a, const float* b, int32_t n) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(float);
  return pa < pb + bytes && pb < pa + bytes;
}

// Brings the input pair into the output pair, whatever the host's buffers
// share. Only the left copy can destroy input still to be read (when the
// left output lies on the right input, crossed or not); the right input
// then waits in the workspace, which no module has used yet.
void copy_input(const AXOStereoBuffers* in, const AXOStereoBuffers* out, int32_t n, void* workspace) {
  if (n <= 0) return;
  if (in->left != out->left && in->right != out->right && overlaps(out->left, in->right, n)) {
    float* right = axo_scratch_floats(workspace);
    axo_copy(in->right, right, n);
    axo_copy(in->left, out->left, n);
    axo_copy(right, out->right, n);
    return;
  }
  axo_copy(in->left, out->left, n);
  axo_copy(in->right, out->right, n);
}

// The enabled chain on `io` in place.
int32_t run_enabled(AXOTx3dEngine* e, const AXOStereoBuffers* io, int32_t n, void* workspace) {
  int32_t rc = axo_levorahd_process(e->levora, io, io, n, workspace);
  if (rc != AXO_DSP_OK) return rc;
  axo_apply_gain_unless_unity(io->left, n, e->input_gain);
  axo_apply_gain_unless_unity(io->right, n, e->input_gain);
  rc = axo_parlex_process(e->parlex, io, io, n, workspace);
  if (rc != AXO_DSP_OK) return rc;

  switch (e->main_tech) {
    case AXO_TX3D_TECH_NONE:
      break;
    case AXO_TX3D_TECH_KIVO_HDX:
    case AXO_TX3D_TECH_AMHD:
    case AXO_TX3D_TECH_RQ3D:
    case AXO_TX3D_TECH_GRHD:
      rc = axo_rq3d_process(e->rq3d, io, io, n, workspace);
      break;
    case AXO_TX3D_TECH_RQHP:
      rc = axo_rqhp_process(e->rqhp, io, n, workspace);
      break;
    default:
      return AXO_TX3D_INVALID;
  }
  if (rc != AXO_DSP_OK) return rc;

  // Both channels side by side in one vector when both cascades run.
  if (e->hpf_left->enable != 0 && e->hpf_right->enable != 0) {
    axo_iir_cascade_run_stereo(e->hpf_left, e->hpf_right, io->left, io->right, n);
  } else if (e->hpf_left->enable != 0) {
    axo_iir_cascade_run(e->hpf_left, io->left, n);
  } else if (e->hpf_right->enable != 0) {
    axo_iir_cascade_run(e->hpf_right, io->right, n);
  }
  rc = axo_geq_process_stereo(e->geq_left, e->geq_right, io->left, io->right, n, workspace);
  if (rc != AXO_DSP_OK) return rc;
  rc = axo_basstreble_process(e->tone, io, n);
  if (rc != AXO_DSP_OK) return rc;

  // The active equalisers write into the workspace (left, then right
  // channel of it), copied back to the pair.
  float* w = axo_scratch_floats(workspace);
  rc = axo_aeq_process_stereo(e->aeq_left, e->aeq_right, io->left, io->right, w, w + n, n);
  if (rc != AXO_DSP_OK) return rc;
  axo_copy(w, io->left, n);
  axo_copy(w + n, io->right, n);

  axo_mvol_process(e->mvol, io, n);
  if (e->boost_to_mvol != 0) {
    const float h = e->mvol->handoff;
    if (h >= AXO_TX3D_BOOST_MIN && h <= AXO_TX3D_BOOST_MAX) e->limiter->boost = h;
  }
  rc = axo_hardlimiter_process(e->limiter, io, io, n, workspace);
  axo_hard_clip(io->left, n);
  axo_hard_clip(io->right, n);
  return rc;
}

// The disabled road: leveller and limiter in their bypass (delays kept), the
// master volume with its own settings, then the clip to [-1, 1].
int32_t run_disabled(AXOTx3dEngine* e, const AXOStereoBuffers* io, int32_t n, void* workspace) {
  AXOLevoraHdObj* lev = e->levora;
  AXOHardLimiterObj* lim = e->limiter;
  const int32_t lev_enable = lev->enable;
  const int32_t lim_enable = lim->enable;
  const float lim_bypass = lim->bypass_gain;
  lev->enable = 0;
  lim->enable = 0;
  if (in_unit(e->bypass_level)) lim->bypass_gain = e->bypass_level;

  const int32_t rc_lev = axo_levorahd_process(lev, io, io, n, workspace);
  axo_mvol_process(e->mvol, io, n);
  const int32_t rc_lim = axo_hardlimiter_process(lim, io, io, n, workspace);
  // The limiter's bypass plays out its look-ahead line, which can hold
  // samples from before limiting: the road ends at full scale like the
  // enabled one.
  axo_hard_clip(io->left, n);
  axo_hard_clip(io->right, n);

  lev->enable = lev_enable;
  lim->enable = lim_enable;
  lim->bypass_gain = lim_bypass;
  return rc_lev != AXO_DSP_OK ? rc_lev : rc_lim;
}

}  // namespace

int32_t axo_tx3d_create(AXOTx3dEngine** out, AXOAllocFn alloc, void* context, const AXOTx3dConfig* config) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const AXOTx3dConfig cfg = config != nullptr ? *config : AXO_TX3D_DEFAULT_CONFIG;
  const AXOAeqConfig aeq_cfg{cfg.aeq_max_iir_order, cfg.aeq_max_fir_taps};

  // Every block comes from the allocator (the engine never carves from a
  // workspace, so the parts' sizes are not needed); every creation is
  // attempted, then the statuses are examined in slot order.
  AXOBlockWalk walk(nullptr, alloc, context, 0);
  int32_t status[kSlotCount];
  void* record = walk.block(sizeof(AXOTx3dEngine));
  status[kSlotEngine] = record != nullptr ? AXO_DSP_OK : AXO_DSP_NO_MEMORY;

  AXOTx3dEngine m{};  // module pointers gathered before the record is known to exist
  status[kSlotLevora] = walk.part(&m.levora, axo_levorahd_create, 0);
  status[kSlotParlex] = walk.part(&m.parlex, axo_parlex_create, 0);
  status[kSlotRq3d] = walk.part(&m.rq3d, axo_rq3d_create, 0);
  status[kSlotRqhp] = walk.part(&m.rqhp, axo_rqhp_create, 0);
  status[kSlotGeqLeft] = walk.part(&m.geq_left, axo_geq_create, 0);
  status[kSlotGeqRight] = walk.part(&m.geq_right, axo_geq_create, 0);
  status[kSlotHpfLeft] = walk.part(&m.hpf_left, axo_iir_cascade_create, 0, cfg.hpf_max_order);
  status[kSlotHpfRight] = walk.part(&m.hpf_right, axo_iir_cascade_create, 0, cfg.hpf_max_order);
  status[kSlotAeqLeft] = walk.part(&m.aeq_left, axo_aeq_create, 0, &aeq_cfg);
  status[kSlotAeqRight] = walk.part(&m.aeq_right, axo_aeq_create, 0, &aeq_cfg);
  status[kSlotMvol] = walk.part(&m.mvol, axo_mvol_create, 0);
  status[kSlotLimiter] = walk.part(&m.limiter, axo_hardlimiter_create, 0);
  status[kSlotTone] = walk.part(&m.tone, axo_basstreble_create, 0);
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (status[i] != AXO_DSP_OK) return status[i];
  }

  AXOTx3dEngine* e = static_cast<AXOTx3dEngine*>(record);  // zeroed by the acquisition
  *e = m;
  e->config = cfg;
  e->ready = 0;
  axo_tx3d_set_defaults(e);
  *out = e;
  return AXO_DSP_OK;
}

void axo_tx3d_set_defaults(AXOTx3dEngine* e) {
  if (e == nullptr) return;
  // 1. Engine.
  e->enable = 1;
  e->input_gain = kDefaultInputGain;
  e->bypass_level = 1.0f;
  e->main_tech = AXO_TX3D_TECH_AMHD;
  e->headroom = kDefaultReference < AXO_TX3D_HEADROOM_MAX ? kDefaultReference : AXO_TX3D_HEADROOM_MAX;

  // 2. Leveller.
  AXOLevoraHdObj* lev = e->levora;
  lev->enable = 0;
  lev->input_gain = 1.0f;
  lev->output_gain = 1.0f;
  lev->target_level = 0.2f;
  lev->intensity = 0.25f;

  // 3. Dialog enhancer.
  AXOParlexObj* px = e->parlex;
  gain_defaults(px, 0, 1.0f, 1.0f, 1.0f);
  px->clarity_gain = 1.0f;
  px->max_gain = 1.5f;

  // 4. RQ3D module and its core.
  AXORq3dObj* rq3d = e->rq3d;
  gain_defaults(rq3d, 1, 1.0f, 1.0f, 1.0f);
  AXORq3dCoreObj* core = rq3d->core;
  addback_defaults(core->voxline, 1, 0.4f);
  core->ambrio_level = 0.6f;
  core->axo3d->space_level = 0.8f;
  core->axo3d->center_level = 0.5f;
  addback_defaults(core->apexa_left, 0, 0.4f);
  addback_defaults(core->apexa_right, 0, 0.4f);
  core->space_hpf->enable = 1;
  axo_spacehpf_set_cutoff(core->space_hpf, 0);
  rq3d->pre_stage_enable = 0;
  addback_defaults(core->lucen_left, 1, 0.1f);
  addback_defaults(core->lucen_right, 1, 0.1f);
  // 5. The core's GRHD.
  grhd_defaults(core->grhd);

  // 6. RQHP, then its GRHD.
  AXORqhpObj* rqhp = e->rqhp;
  gain_defaults(rqhp, 1, 1.0f, 1.0f, 1.0f);
  rqhp->decoder_enable = 1;
  rqhp->decoder->mode = 1;
  rqhp->anticlip->enable = 0;
  addback_defaults(rqhp->voxline, 1, 0.2f);
  rqhp->lucen_left->enable = 1;
  rqhp->lucen_right->enable = 1;
  axo_rqhp_set_lucen_level(rqhp, 0.1f);
  grhd_defaults(rqhp->grhd);

  // 7. Graphic equalisers.
  for (AXOGeqObj* geq : {e->geq_left, e->geq_right}) {
    geq->enable = 0;
    geq->input_gain = 0.5f;
    for (float& g : geq->gains) g = 1.0f;
    axo_geq_mark_changed(geq);
    geq->mode = 2;
  }

  // 8. High-pass cascades.
  e->hpf_left->enable = 1;
  e->hpf_right->enable = 1;

  // 9. Active equalisers.
  gain_defaults(e->aeq_left, 1, 0.5f, 1.0f, 1.0f);
  gain_defaults(e->aeq_right, 1, 0.5f, 1.0f, 1.0f);

  // 10. Master volume.
  AXOMvolObj* mv = e->mvol;
  mv->enable = 0;
  e->boost_to_mvol = 0;
  mv->boost = kDefaultModuleBoost;
  if (mv->top_step >= kDefaultMvolStep) mv->step = kDefaultMvolStep;
  mv->mute = 0;
  mv->balance = mv->balance_center;
  mv->chain_enabled = 1;

  // 11. Hard limiter.
  AXOHardLimiterObj* lim = e->limiter;
  gain_defaults(lim, 1, 1.0f, 1.0f, 1.0f);
  lim->delay = kDefaultLimiterDelay;
  lim->boost = kDefaultModuleBoost;
  lim->anticlip_enable = 0;
  lim->anticlip_level = 0.2f;

  // 12. Tone.
  AXOBassTrebleObj* tone = e->tone;
  gain_defaults(tone, 0, 0.5f, 1.0f, 1.0f);
  axo_basstreble_set_bass(tone, 0);
  axo_basstreble_set_treble(tone, 0);

  // 13. Technology gains and the AMHD presets.
  for (int32_t i = 0; i < AXO_TX3D_TECH_COUNT; ++i) e->tech_input_gains[i] = kDefaultTechGains[i];
  axo_tx3d_set_main_tech(e, AXO_TX3D_TECH_AMHD);

  // 14. Stage gains and offsets.
  e->geq_input_gain = 0.5f;
  e->tone_input_gain = 0.5f;
  e->aeq_input_gain = 0.5f;
  e->grhd_reference_offset = 1.0f;
  e->boost_offset = 1.0f;

  // 15. Output boost.
  axo_tx3d_update_boost(e);
}

size_t axo_tx3d_workspace_bytes(int32_t frames) {
  if (frames <= 0) return 0;
  // The largest of the workspaces the modules take, and the active
  // equalisers' two output channels.
  const size_t needs[] = {
      axo_levorahd_workspace_bytes(frames), axo_parlex_workspace_bytes(frames),
      axo_rq3d_workspace_bytes(frames),     axo_rqhp_workspace_bytes(frames),
      axo_geq_workspace_bytes(frames),      axo_hardlimiter_workspace_bytes(frames),
      axo_channels_workspace_bytes(2, frames),
  };
  size_t bytes = 0;
  for (size_t b : needs) bytes = b > bytes ? b : bytes;
  return bytes;
}

int32_t axo_tx3d_process(AXOTx3dEngine* engine, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         uint32_t frames, void* workspace) {
  if (engine == nullptr || in == nullptr || out == nullptr || in->left == nullptr || in->right == nullptr ||
      out->left == nullptr || out->right == nullptr || workspace == nullptr || frames > INT32_MAX) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (engine->ready == 0) return AXO_TX3D_INVALID;
  const int32_t n = static_cast<int32_t>(frames);
  copy_input(in, out, n, workspace);
  guard_input(out->left, n);
  guard_input(out->right, n);
  const AXOStereoBuffers io = *out;
  return engine->enable != 0 ? run_enabled(engine, &io, n, workspace) : run_disabled(engine, &io, n, workspace);
}
