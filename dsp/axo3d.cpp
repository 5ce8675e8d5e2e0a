/*
 * Rebuilds a stereo block from filtered and weighted mixes of its two channels. Installing a rate
 * points the object at one row of static tables and picks its side filter from two switches.
 * Processing copies the input to the output and then works there, with mode and alt_variant
 * choosing one of three paths, or none, between the input and output gains. The paths share one
 * state block: the stereo and phase paths both use floats 0 to 2, and the mono and phase paths
 * both use floats 4 to 9. A per-rate init clears all of it.
 */
#include "dsp/axo3d.h"

#include "dsp/kernels.h"

// Per-rate tables. All four side variants lift the bass by about 10 dB below
// 100 Hz and dip near 1 to 2 kHz; above 4 kHz variant 0 is about flat,
// variant 1 rises to about +7 dB, variant 2 falls to about -8 dB, variant 3
// is about +1 dB. Bands 1 and 2 peak near 4 kHz, band 3 near 8 kHz.
constexpr AXO3dRateTables axo_3d_tables[AXO_RATE_COUNT] = {
    {
        32000,
        {
            {-0.85759491f, 1.0444742f, -0.29502094f, 1.0599729f, -0.094697654f},  // variant 0
            {-1.626736f, 2.5522308f, -1.0336717f, 1.0599729f, -0.094697654f},  // variant 1
            {-0.34764177f, 0.37692979f, -0.14649497f, 1.0599729f, -0.094697654f},  // variant 2
            {-0.78016162f, 1.2248425f, -0.56190628f, 1.0599729f, -0.094697654f},  // variant 3
        },
        {-0.99887627f, 1.0f, 0.99061936f},  // side shelf
        {0.30088258f, -1.0f, 0.30088258f},  // sum all-pass
        {
            {0.11902106f, 0.0f, -0.11902106f, 1.4476501f, -0.88991141f},  // band 1
            {0.30763665f, 0.0f, -0.30763665f, 0.94660258f, -0.7154513f},  // band 2
            {0.24033774f, 0.0f, -0.24033774f, 0.13843274f, -0.77769947f},  // band 3
        },
    },
    {
        44100,
        {
            {-0.89159888f, 1.2727932f, -0.44298431f, 1.2667612f, -0.28657338f},  // variant 0
            {-1.7994002f, 3.062119f, -1.3245312f, 1.2667612f, -0.28657338f},  // variant 1
            {-0.3572084f, 0.48337433f, -0.19313459f, 1.2667612f, -0.28657338f},  // variant 2
            {-0.86770254f, 1.4896196f, -0.68889719f, 1.2667612f, -0.28657338f},  // variant 3
        },
        {-0.99918449f, 1.0f, 0.99318445f},  // side shelf
        {0.45568323f, -1.0f, 0.45568323f},  // sum all-pass
        {
            {0.087643839f, 0.0f, -0.087643839f, 1.6778731f, -0.91893375f},  // band 1
            {0.23140524f, 0.0f, -0.23140524f, 1.3477988f, -0.78596157f},  // band 2
            {0.17947593f, 0.0f, -0.17947593f, 0.85916162f, -0.83399361f},  // band 3
        },
    },
    {
        48000,
        {
            {-0.89946318f, 1.3239224f, -0.47771531f, 1.3136111f, -0.33068171f},  // variant 0
            {-1.8387902f, 3.1775689f, -1.3920543f, 1.3136111f, -0.33068171f},  // variant 1
            {-0.35956126f, 0.50657654f, -0.20473455f, 1.3136111f, -0.33068171f},  // variant 2
            {-0.88778365f, 1.5489902f, -0.71893603f, 1.3136111f, -0.33068171f},  // variant 3
        },
        {-0.99925071f, 1.0f, 0.99373645f},  // side shelf
        {0.49127537f, -1.0f, 0.49127537f},  // sum all-pass
        {
            {0.080781631f, 0.0f, -0.080781631f, 1.7204436f, -0.92528099f},  // band 1
            {0.21432476f, 0.0f, -0.21432476f, 1.4261237f, -0.8017602f},  // band 2
            {0.16594799f, 0.0f, -0.16594799f, 1.0050712f, -0.8465063f},  // band 3
        },
    },
};
// The row order matters beyond the lookup by rate: creation indexes the table directly with
// AXO_RATE_48K.
static_assert(axo_rate_rows_ordered(axo_3d_tables), "one row per rate, in rate order");

namespace {

// The object keeps pointers into t and copies no coefficients, so t must outlive it, as the static
// rows do.
void install(AXO3dObj* obj, const AXO3dRateTables& t) {
  // Stored in the order variant 3, 2, 1, 0.
  for (int32_t i = 0; i < 4; ++i) obj->side_variants[i] = t.side_variants[3 - i];
  obj->side_shelf = t.side_shelf;
  obj->sum_allpass = t.sum_allpass;
  for (int32_t i = 0; i < 3; ++i) obj->bands[i] = t.bands[i];
  // Each switch counts as one bit whatever its value, so the index always
  // stays within the four variants.
  const int32_t index = 2 * (obj->alt_variant != 0 ? 1 : 0) + (obj->filter_variant != 0 ? 1 : 0);
  // Slot 3 - index undoes the reversed storage. With alt_variant 0 and filter_variant 1 the index
  // is 1, and slot 2 holds variant 1; with both set it is 3, and slot 0 holds variant 3.
  obj->side_filter = obj->side_variants[3 - index];
}

int32_t init_rate(AXO3dObj* obj, const AXO3dRateTables& t) {
  if (obj == nullptr || obj->state == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Clearing drops filter memory that was built up with the previous coefficients. Gains, levels
  // and mode are kept.
  for (int32_t i = 0; i < AXO_3D_STATE_FLOATS; ++i) obj->state[i] = 0.0f;
  install(obj, t);
  return AXO_DSP_OK;
}

void stereo_path(AXO3dObj* obj, float* __restrict l, float* __restrict r, float* __restrict w1, int32_t n) {
  // The difference must be saved before the last loop overwrites both channels. For l == r it is
  // 0, so once the filters have decayed each output is 2 * l * center_level, which is l itself at
  // the default 0.5.
  for (int32_t i = 0; i < n; ++i) w1[i] = l[i] - r[i];
  axo_biquad(w1, n, obj->side_filter, obj->state);
  axo_first_order(w1, n, obj->side_shelf, obj->state + 2);
  const float center = obj->center_level;
  const float space = obj->space_level;
  for (int32_t i = 0; i < n; ++i) {
    // With l = 0.6, r = 0.2, center 0.5, space 0.8 and a filtered difference of 0.5, c is 0.4 and
    // s is 0.4, giving 0.8 and 0.0.
    const float c = (l[i] + r[i]) * center;
    const float s = space * w1[i];
    l[i] = c + s;
    r[i] = c - s;
  }
}

// Uses all four scratch channels. The difference is stored three times because each band filter
// overwrites its own buffer. center_level plays no part here and the sum is not halved: l = r =
// 0.5 sends 1.0 into the all-pass.
void mono_path(AXO3dObj* obj, float* __restrict l, float* __restrict r, float* __restrict w, int32_t n) {
  float* __restrict w0 = w;
  float* __restrict w1 = w + n;
  // Widening to size_t keeps 2 * n and 3 * n from overflowing 32 bits.
  float* __restrict w2 = w + 2 * static_cast<size_t>(n);
  float* __restrict w3 = w + 3 * static_cast<size_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    w0[i] = l[i] + r[i];
    const float d = l[i] - r[i];
    w1[i] = d;
    w2[i] = d;
    w3[i] = d;
  }
  // A first-order section takes one state float and a biquad two, so the last band ends at float
  // 9, the end of the block.
  axo_first_order(w0, n, obj->sum_allpass, obj->state + 3);
  axo_biquad(w1, n, obj->bands[0], obj->state + 4);
  axo_biquad(w2, n, obj->bands[1], obj->state + 6);
  axo_biquad(w3, n, obj->bands[2], obj->state + 8);
  const float space = obj->space_level;
  for (int32_t i = 0; i < n; ++i) {
    const float v = (w1[i] + w2[i] + w3[i]) * space + w0[i];
    l[i] = v;
    r[i] = v;
  }
}

void phase_path(AXO3dObj* obj, float* __restrict l, float* __restrict r, float* __restrict w1, int32_t n) {
  const AXOStereoBuffers pair{l, r};
  // The pair is both input and output, so the fixed filters run in place.
  axo_stereo_fixed_filters(&pair, &pair, obj->state + 4, n);
  for (int32_t i = 0; i < n; ++i) {
    // The negated right channel stays in r as the unfiltered part, while w1 is the copy that gets
    // filtered.
    r[i] = -r[i];
    w1[i] = r[i];
  }
  axo_biquad(w1, n, obj->side_filter, obj->state);
  axo_first_order(w1, n, obj->side_shelf, obj->state + 2);
  const float space = obj->space_level;
  for (int32_t i = 0; i < n; ++i) {
    const float o = space * w1[i] + r[i];
    // l[i] is overwritten before r[i] is formed, hence the saved value. With la = 0.5, r = -0.1,
    // w1 = 0.5 and space 0.8, o is 0.3 and the outputs are 0.8 and 0.2.
    const float la = l[i];
    l[i] = la + o;
    r[i] = la - o;
  }
}

}  // namespace

// Must name the same blocks as the sizes in axo_3d_create, or a caller's workspace would come out
// too small.
size_t axo_3d_create_bytes() {
  return axo_round8(sizeof(AXO3dObj)) + axo_round8(AXO_3D_STATE_FLOATS * sizeof(float));
}

size_t axo_3d_workspace_bytes(int32_t frames) {
  return axo_channels_workspace_bytes(AXO_3D_SCRATCH_CHANNELS, frames);
}

int32_t axo_3d_create(AXO3dObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[2] = {sizeof(AXO3dObj), AXO_3D_STATE_FLOATS * sizeof(float)};
  void* blocks[2];
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 2, workspace, alloc, context);
  // The block pointers have no initial value, so the result is checked before either is read.
  if (rc != AXO_DSP_OK) return rc;
  AXO3dObj* obj = static_cast<AXO3dObj*>(blocks[0]);
  obj->state = static_cast<float*>(blocks[1]);
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  // Both switches must be set before install below, which reads them; these defaults select
  // variant 1.
  obj->filter_variant = 1;
  obj->space_level = 0.8f;
  obj->center_level = 0.5f;
  obj->alt_variant = 0;
  obj->mode = 2;
  // Valid tables from creation on; the per-rate init installs the rate's.
  install(obj, axo_3d_tables[AXO_RATE_48K]);
  *out = obj;
  return AXO_DSP_OK;
}

int32_t axo_3d_init_rate(AXO3dObj* obj, int32_t hz) {
  return axo_init_from_rows(obj, axo_3d_tables, hz, init_rate);
}
int32_t axo_3d_init_32k(AXO3dObj* obj) { return axo_3d_init_rate(obj, 32000); }
int32_t axo_3d_init_48k(AXO3dObj* obj) { return axo_3d_init_rate(obj, 48000); }
int32_t axo_3d_init_44k(AXO3dObj* obj) { return axo_3d_init_rate(obj, 44100); }

int32_t axo_3d_process(AXO3dObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out, int32_t frames,
                       void* workspace) {
  // The workspace is required even for zero frames or while disabled, although neither case uses
  // it.
  if (obj == nullptr || obj->state == nullptr || in == nullptr || out == nullptr || in->left == nullptr ||
      in->right == nullptr || out->left == nullptr || out->right == nullptr || workspace == nullptr ||
      frames < 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames == 0) return AXO_DSP_OK;
  float* l = out->left;
  float* r = out->right;
  axo_copy(in->left, l, frames);
  axo_copy(in->right, r, frames);

  if (obj->enable == 0) {
    // The filter states do not advance while disabled.
    axo_apply_gain(l, frames, obj->bypass_gain);
    axo_apply_gain(r, frames, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(l, frames, obj->input_gain);
  axo_apply_gain_unless_unity(r, frames, obj->input_gain);

  float* w = axo_scratch_floats(workspace);
  const int32_t mode = obj->mode;
  // The order of the tests matters: alt_variant set with mode 1 takes the stereo path, not the
  // mono one. With alt_variant 0, a mode such as 5 matches no branch and gets only the two gains.
  // The stereo and phase paths receive w + frames, the second scratch channel, where mono_path
  // also keeps its w1.
  if (mode == 2 || (obj->alt_variant != 0 && mode != 0)) {
    stereo_path(obj, l, r, w + frames, frames);
  } else if (mode == 1) {
    mono_path(obj, l, r, w, frames);
  } else if (mode == 0) {
    phase_path(obj, l, r, w + frames, frames);
  }

  axo_apply_gain_unless_unity(l, frames, obj->output_gain);
  axo_apply_gain_unless_unity(r, frames, obj->output_gain);
  return AXO_DSP_OK;
}
