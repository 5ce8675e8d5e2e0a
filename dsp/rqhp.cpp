/*
 * Turns a stereo block in place into a headphone mix: the pair is expanded to six channels by the
 * steered decoder or a fixed matrix, folded back to two by vel360, then finished by the lucen,
 * GRHD and optional gain rider stages. One object owns a pointer to each stage, and creation ends
 * with defaults and a 48000 Hz set-up, so it can process at once. A rate set-up swaps coefficients
 * and clears the filter histories held here, but keeps this object's gains, levels and switches.
 * Filter states and rider gain carry over between blocks, so blocks must arrive in stream order.
 */
#include "dsp/rqhp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/rq3d_core.h"

// Each row holds the rate, the passive LFE biquad and the rider recovery per sample. The biquad
// has unity gain at DC with its feedback added: at 32000 Hz the b terms sum to 0.000244, as does 1
// - a1 - a2. Recovery times rate is about 0.1151 in each row, a rise of 1 dB per second whatever
// the rate.
constexpr AXORqhpRateTables axo_rqhp_tables[AXO_RATE_COUNT] = {
    {
        32000,
        {6.100618e-05f, 0.00012201236f, 6.100618e-05f, 1.9777865f, -0.9780305f},
        3.5977957e-06f,
    },
    {
        44100,
        {3.2218974e-05f, 6.4437947e-05f, 3.2218974e-05f, 1.983881f, -0.98400992f},
        2.6106454e-06f,
    },
    {
        48000,
        {2.7213808e-05f, 5.4427615e-05f, 2.7213808e-05f, 1.9851906f, -0.98529953f},
        2.3985303e-06f,
    },
};
// axo_rqhp_create picks its row by enum index, so rows out of order would set up the wrong rate.
static_assert(axo_rate_rows_ordered(axo_rqhp_tables), "one row per rate, in rate order");

namespace {

// Checks every part before changing one, so a refusal leaves the object as it was.
int32_t init_rate(AXORqhpObj* obj, const AXORqhpRateTables& t) {
  if (obj == nullptr || obj->decoder == nullptr || obj->passive == nullptr || obj->voxline == nullptr ||
      obj->vel360 == nullptr || obj->lucen_left == nullptr || obj->lucen_right == nullptr ||
      obj->grhd == nullptr || obj->anticlip == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  // The row is dereferenced unchecked: axo_rq3d_core_tables must cover every rate listed in
  // axo_rqhp_tables.
  const AXORq3dCoreRateTables& core = *axo_rate_row(axo_rq3d_core_tables, t.rate);
  axo_rqdecoder_init_rate(obj->decoder, t.rate);
  // Points into the static table without copying. The histories are cleared along with it because
  // they belong to the previous coefficients.
  obj->passive->lfe_filter = t.lfe_filter;
  obj->passive->state[0] = 0.0f;
  obj->passive->state[1] = 0.0f;
  obj->voxline->section = core.voxline;
  obj->voxline->state[0] = 0.0f;
  obj->voxline->state[1] = 0.0f;
  axo_vel360_init_rate(obj->vel360, t.rate);
  for (AXOAddBackFilter* lucen : {obj->lucen_left, obj->lucen_right}) {
    lucen->section = core.lucen;
    lucen->state[0] = 0.0f;
    lucen->state[1] = 0.0f;
  }
  // A refused size re-selection keeps GRHD's previous filters; RQHP's own
  // set-up carries on regardless.
  axo_grhd_init_rate(obj->grhd, t.rate);
  obj->anticlip->recovery = t.recovery;
  obj->anticlip->gain = 1.0f;
  return AXO_DSP_OK;
}

}  // namespace

// Must match the blocks axo_rqhp_create takes, each rounded up to 8: three add-back filters are
// counted, one for voxline and two for lucen. A new block there needs its term here.
size_t axo_rqhp_create_bytes() {
  const size_t addback = axo_round8(sizeof(AXOAddBackFilter));
  return axo_round8(sizeof(AXORqhpObj)) + axo_rqdecoder_create_bytes() + axo_round8(sizeof(AXORqhpPassiveMatrix)) +
         addback + axo_vel360_create_bytes() + 2 * addback + axo_grhd_create_bytes() +
         axo_round8(sizeof(AXORqhpAntiClip));
}

int32_t axo_rqhp_create(AXORqhpObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  // The caller's pointer stays null until the object is complete, so a failed create never exposes
  // a partial one.
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  AXOBlockWalk walk(workspace, alloc, context, axo_rqhp_create_bytes());

  auto* obj = static_cast<AXORqhpObj*>(walk.block(sizeof(AXORqhpObj)));
  if (obj == nullptr) return AXO_DSP_NO_MEMORY;
  int32_t rc = walk.part(&obj->decoder, axo_rqdecoder_create, axo_rqdecoder_create_bytes());
  if (rc != AXO_DSP_OK) return rc;
  obj->passive = static_cast<AXORqhpPassiveMatrix*>(walk.block(sizeof(AXORqhpPassiveMatrix)));
  if (obj->passive == nullptr) return AXO_DSP_NO_MEMORY;
  obj->voxline = static_cast<AXOAddBackFilter*>(walk.block(sizeof(AXOAddBackFilter)));
  if (obj->voxline == nullptr) return AXO_DSP_NO_MEMORY;
  rc = walk.part(&obj->vel360, axo_vel360_create, axo_vel360_create_bytes());
  if (rc != AXO_DSP_OK) return rc;
  obj->lucen_left = static_cast<AXOAddBackFilter*>(walk.block(sizeof(AXOAddBackFilter)));
  if (obj->lucen_left == nullptr) return AXO_DSP_NO_MEMORY;
  obj->lucen_right = static_cast<AXOAddBackFilter*>(walk.block(sizeof(AXOAddBackFilter)));
  if (obj->lucen_right == nullptr) return AXO_DSP_NO_MEMORY;
  rc = walk.part(&obj->grhd, axo_grhd_create, axo_grhd_create_bytes());
  if (rc != AXO_DSP_OK) return rc;
  obj->anticlip = static_cast<AXORqhpAntiClip*>(walk.block(sizeof(AXORqhpAntiClip)));
  if (obj->anticlip == nullptr) return AXO_DSP_NO_MEMORY;

  axo_addback_filter_setup(obj->voxline, 0.707f, 0.4f);
  axo_addback_filter_setup(obj->lucen_left, 0.71f, 0.4f);
  axo_addback_filter_setup(obj->lucen_right, 0.71f, 0.4f);
  obj->passive->lfe_filter = nullptr;
  obj->anticlip->enable = 1;
  obj->anticlip->floor = AXO_RQHP_RIDER_FLOOR_CREATE;
  obj->anticlip->recovery = 0.0f;
  obj->anticlip->gain = 1.0f;

  // Runs after all parts are linked, since it silently skips null ones. It overrides values set
  // just above: the rider ends up disabled with the default floor.
  axo_rqhp_set_defaults(obj);
  // Every table valid before the first per-rate init (the 48000 Hz set-up).
  init_rate(obj, axo_rqhp_tables[AXO_RATE_48K]);
  *out = obj;
  return AXO_DSP_OK;
}

// Can also restore a live object: filter states, rate tables and the rider's current gain are left
// alone.
void axo_rqhp_set_defaults(AXORqhpObj* obj) {
  if (obj == nullptr) return;
  obj->enable = 1;
  obj->input_gain = 0.5f;
  obj->output_gain = 1.0f;
  // Equal to input_gain, so the bypassed signal gets the same halving as the input of the active
  // path.
  obj->bypass_gain = 0.5f;
  obj->decoder_enable = 1;
  for (AXOAddBackFilter* f : {obj->voxline, obj->lucen_left, obj->lucen_right}) {
    if (f == nullptr) continue;
    f->enable = 1;
    f->level = 0.0f;
  }
  if (AXORqDecoderObj* d = obj->decoder) {
    d->input_gain = 1.0f;
    // Replaces the music mode stored by axo_rqdecoder_create. A caller that chose another mode
    // must write it again after this call.
    d->mode = AXO_RQ_MODE_CINEMA;
    d->phantom_center = 0;
    d->center_hpf_off = 1;
    d->lfe_enable = 0;
  }
  if (AXOGrhdObj* g = obj->grhd) {
    g->enable = 1;
    g->input_gain = 1.0f;
    g->output_gain = 1.0f;
    g->bypass_gain = 1.0f;
    axo_grhd_set_speaker_sizes(g, 1, 1);
    g->bass_only = 0;
    g->grhd_level = 0.6f;
    g->stereo_mode = 0;
    g->level_independent = 1;
    g->split_analysis = 0;
    g->reference_gain = 1.0f;
    // Goes through the setter because a companion value depends on the level: 0.5 gives 0.25 x 0.4
    // + 0.1 = 0.2.
    axo_grhd_set_bass_clarity_level(g, 0.5f);
  }
  if (AXORqhpAntiClip* a = obj->anticlip) {
    a->enable = 0;
    a->floor = AXO_RQHP_RIDER_FLOOR_DEFAULT;
  }
}

int32_t axo_rqhp_init_rate(AXORqhpObj* obj, int32_t hz) {
  return axo_init_from_rows(obj, axo_rqhp_tables, hz, init_rate);
}
int32_t axo_rqhp_init_32k(AXORqhpObj* obj) { return axo_rqhp_init_rate(obj, 32000); }
int32_t axo_rqhp_init_48k(AXORqhpObj* obj) { return axo_rqhp_init_rate(obj, 48000); }
int32_t axo_rqhp_init_44k(AXORqhpObj* obj) { return axo_rqhp_init_rate(obj, 44100); }

int32_t axo_rqhp_set_lucen_level(AXORqhpObj* obj, float x) {
  // Written as a negated range test so that NaN is refused too. Both sides change together or not
  // at all.
  if (obj == nullptr || obj->lucen_left == nullptr || obj->lucen_right == nullptr || !(x >= 0.0f && x <= 1.0f)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  obj->lucen_left->level = x;
  obj->lucen_right->level = x;
  return AXO_DSP_OK;
}

int32_t axo_rqhp_set_bass_clarity_level(AXORqhpObj* obj, float x) {
  if (obj == nullptr || obj->grhd == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Range check and the companion (1 - x)^2 0.4 + 0.1 in double precision.
  return axo_grhd_set_bass_clarity_level(obj->grhd, x);
}

// The channel count must cover the six matrix channels plus the largest scratch user behind them.
// The decoder alone needs 17, so at least 23.
size_t axo_rqhp_workspace_bytes(int32_t frames) {
  return axo_channels_workspace_bytes(AXO_RQHP_WORKSPACE_CHANNELS, frames);
}

// Hard left input of 1 gives left 0.5, right 0, centre 0.355 and surrounds +0.355 and -0.355.
// Equal inputs cancel in the surrounds, opposite ones in the centre and LFE.
void axo_rqhp_passive_process(AXORqhpPassiveMatrix* passive, const AXOStereoBuffers* stereo,
                              const AXOSixChannelBuffers* six, int32_t frames) {
  if (passive == nullptr || stereo == nullptr || six == nullptr || frames <= 0) return;
  const float* in_l = stereo->left;
  const float* in_r = stereo->right;
  const size_t n = static_cast<size_t>(frames);
  for (size_t i = 0; i < n; ++i) {
    const float l = 0.5f * in_l[i];
    const float r = 0.5f * in_r[i];
    const float c = 0.71f * l + 0.71f * r;
    const float s = 0.71f * l - 0.71f * r;
    six->left[i] = l;
    six->right[i] = r;
    six->center[i] = c;
    six->lfe[i] = c;
    six->left_surround[i] = s;
    six->right_surround[i] = -s;
  }
  // Filters the centre copy in place after the loop. The coefficients come from init_rate, which
  // must have run first.
  axo_biquad(six->lfe, frames, passive->lfe_filter, passive->state);
}

// Feedback limiter with one gain for both channels, which keeps the stereo balance. The peak is
// measured after the gain, so a loud sample lowers the gain only from the next sample on.
void axo_rqhp_ride_gain(AXORqhpAntiClip* rider, const AXOStereoBuffers* stereo, int32_t frames) {
  if (rider == nullptr || stereo == nullptr || stereo->left == nullptr || stereo->right == nullptr) return;
  float* l = stereo->left;
  float* r = stereo->right;
  const float floor = rider->floor;
  const float recovery = rider->recovery;
  float g = rider->gain;
  for (int32_t i = 0; i < frames; ++i) {
    const float a = g * l[i];
    const float b = g * r[i];
    l[i] = a;
    r[i] = b;
    const float fa = std::fabs(a), fb = std::fabs(b);
    const float peak = fa > fb ? fa : fb;
    if (peak > AXO_RQHP_RIDER_THRESHOLD) {
      // A peak of 1.0 multiplies the gain by 0.85, a peak of 2.0 by 0.65. Above 5.25 the factor
      // turns negative, and the floor catches it.
      g = g * (1.05f - 0.2f * peak);
      if (g < floor) g = floor;
    } else if (g < 1.0f) {
      // Recovery is proportional to the gain, so a gain of 0 would never rise again; the floor has
      // to be above 0.
      g = g + recovery * g;
      if (g > 1.0f) g = 1.0f;
    }
  }
  rider->gain = g;
}

int32_t axo_rqhp_process(AXORqhpObj* obj, const AXOStereoBuffers* buffers, int32_t frames, void* workspace) {
  if (obj == nullptr || buffers == nullptr || buffers->left == nullptr || buffers->right == nullptr ||
      obj->decoder == nullptr || obj->passive == nullptr || obj->voxline == nullptr || obj->vel360 == nullptr ||
      obj->lucen_left == nullptr || obj->lucen_right == nullptr || obj->grhd == nullptr ||
      obj->anticlip == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames <= 0) return AXO_DSP_OK;
  float* left = buffers->left;
  float* right = buffers->right;

  // Bypass comes before the workspace check, so it works with a null workspace. Filter states and
  // rider gain stand still meanwhile.
  if (obj->enable == 0) {
    axo_apply_gain_unless_unity(left, frames, obj->bypass_gain);
    axo_apply_gain_unless_unity(right, frames, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  if (workspace == nullptr) return AXO_DSP_OUT_OF_RANGE;

  const size_t n = static_cast<size_t>(frames);
  float* ws = axo_scratch_floats(workspace);
  AXOSixChannelBuffers six{ws, ws + n, ws + 2 * n, ws + 3 * n, ws + 4 * n, ws + 5 * n};
  // Six channels take 24 x frames bytes, a multiple of 8, so scratch keeps the alignment of ws.
  float* scratch = ws + static_cast<size_t>(AXO_RQHP_SIX_CHANNELS) * n;

  axo_apply_gain_unless_unity(left, frames, obj->input_gain);
  axo_apply_gain_unless_unity(right, frames, obj->input_gain);

  int32_t rc = AXO_DSP_OK;
  // Only exactly 1 selects the decoder; any other value takes the passive matrix.
  if (obj->decoder_enable == 1) {
    rc = axo_rqdecoder_process(obj->decoder, buffers, &six, frames, scratch);
  } else {
    axo_rqhp_passive_process(obj->passive, buffers, &six, frames);
  }
  if (rc != AXO_DSP_OK) return rc;

  // Voxline: centre + level x first-order(centre), the copy made in scratch.
  axo_addback_process(obj->voxline, six.center, frames, scratch, 0, 1.0f);

  AXORqhpAntiClip* rider = obj->anticlip;
  // Read once, so the prescale and the postscale below are applied as a pair within a block.
  const bool riding = rider->enable != 0;
  if (riding) {
    for (float* c : {six.left, six.right, six.center, six.lfe, six.left_surround, six.right_surround}) {
      axo_apply_gain(c, frames, AXO_RQHP_RIDER_PRESCALE);
    }
  }

  rc = axo_vel360_process(obj->vel360, &six, buffers, frames, scratch);
  if (rc != AXO_DSP_OK) return rc;

  axo_addback_process(obj->lucen_left, left, frames, scratch, 1, 4.0f);
  axo_addback_process(obj->lucen_right, right, frames, scratch, 1, 4.0f);

  // The processed bass is always added back here.
  obj->grhd->bass_only = 0;
  // Gets the workspace from its start: the six channels and scratch are no longer needed and may
  // be overwritten.
  rc = axo_grhd_process(obj->grhd, buffers, frames, workspace);
  if (rc != AXO_DSP_OK) return rc;

  if (riding) {
    // Rides before the postscale, so the threshold applies to the prescaled level, and output_gain
    // cannot affect the detection.
    axo_rqhp_ride_gain(rider, buffers, frames);
    axo_apply_gain(left, frames, AXO_RQHP_RIDER_POSTSCALE);
    axo_apply_gain(right, frames, AXO_RQHP_RIDER_POSTSCALE);
  }

  axo_apply_gain_unless_unity(left, frames, obj->output_gain);
  axo_apply_gain_unless_unity(right, frames, obj->output_gain);
  return AXO_DSP_OK;
}
