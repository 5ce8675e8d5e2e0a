/*
 * Widens a stereo block and adds bass and filtered add-backs to it, in place in the output
 * buffers. Processing copies and gains the input, then takes one of two routes: a sum/difference
 * split followed by a filter cascade and GRHD, or GRHD bass set aside first, the 3D stage, and the
 * bass mixed back. Both end in the same add-back stage. Stages pass signals through one scratch
 * block cut into channels of n samples, so which channel is still in use at each call matters.
 * Creation must succeed first; it leaves 48000 Hz filters in place until a rate init installs
 * others.
 */
#include "dsp/rq3d_core.h"

namespace {

constexpr float kVoxlineApexaWord = 0.707f;
constexpr float kLucenWord = 0.71f;
// Only a starting value: axo_rq3d_core_set_defaults overwrites the level of all five add-backs
// before create returns.
constexpr float kCreateLevel = 0.4f;
constexpr float kLucenLevelMult = 4.0f;

// Returns null when the block is missing, so each caller tests the result before going on.
AXOAddBackFilter* addback(AXOBlockWalk& walk, float third_word) {
  AXOAddBackFilter* f = static_cast<AXOAddBackFilter*>(walk.block(sizeof(AXOAddBackFilter)));
  if (f != nullptr) axo_addback_filter_setup(f, third_word, kCreateLevel);
  return f;
}

// `clear` also zeroes the filter memories, which belong to the old coefficients. The rate init
// passes true, creation false.
void set_tables(AXORq3dCoreObj* core, const AXORq3dCoreRateTables& t, bool clear) {
  AXOAddBackFilter* first_order[3] = {core->voxline, core->apexa_left, core->apexa_right};
  for (AXOAddBackFilter* f : first_order) {
    f->section = t.voxline;
    if (clear) f->state[0] = f->state[1] = 0.0f;
  }
  AXOAddBackFilter* biquads[2] = {core->lucen_left, core->lucen_right};
  for (AXOAddBackFilter* f : biquads) {
    f->section = t.lucen;
    if (clear) f->state[0] = f->state[1] = 0.0f;
  }
}

// Filter i keeps its memory at filter_state + i, and the memories are zeroed on every call,
// whatever the reason for the change.
void set_side_filters(AXORq3dCoreObj* core, const AXORq3dCoreRateTables& t) {
  for (int32_t i = 0; i < 6; ++i) core->side_filters[i] = t.side_filters[i];
  for (int32_t i = 0; i < AXO_RQ3D_CORE_FILTER_STATES; ++i) core->filter_state[i] = 0.0f;
}

// A failing step skips the sub-module inits after it, but the add-back sections and side filters
// are installed either way. The first failing status is returned.
int32_t init_rate(AXORq3dCoreObj* core, const AXORq3dCoreRateTables& t) {
  if (core == nullptr) return AXO_DSP_OUT_OF_RANGE;
  set_tables(core, t, true);
  int32_t rc = axo_grhd_init_rate(core->grhd, t.rate);
  if (rc == AXO_DSP_OK) rc = axo_3d_init_rate(core->axo3d, t.rate);
  if (rc == AXO_DSP_OK) rc = axo_spacehpf_init_rate(core->space_hpf, t.rate);
  set_side_filters(core, t);
  return rc;
}

// Split, front path and rear path; writes the output pair (which holds the
// gained input on entry).
void spatial_paths(AXORq3dCoreObj* core, float* __restrict l, float* __restrict r, float* w, int32_t n) {
  // Offsets are formed in size_t so that 6 * sn cannot overflow a 32-bit int.
  const size_t sn = static_cast<size_t>(n);
  float* __restrict w0 = w;
  float* __restrict w1 = w + sn;
  float* __restrict w2 = w + 2 * sn;
  float* __restrict w3 = w + 3 * sn;
  float* __restrict w4 = w + 4 * sn;
  float* __restrict w5 = w + 5 * sn;
  float* __restrict w6 = w + 6 * sn;
  float* st = core->filter_state;
  const float* const* F = core->side_filters;

  // Split.
  for (int32_t i = 0; i < n; ++i) {
    // Neither sum nor difference is halved. For l = 1 and r = 0.5, s is 1.5 and d is 0.5, and the
    // rear pair w3/w4 starts as 0.5 and -0.5.
    const float s = l[i] + r[i];
    const float d = l[i] - r[i];
    w0[i] = s;
    w1[i] = d;
    w3[i] = d;
    w4[i] = -d;
    w5[i] = 0.0f;
    w6[i] = s;
  }

  // Front path.
  axo_apply_gain(w1, n, core->side_gain);
  if (core->filter_enable != 0) {
    // F0, then F1 on a copy and F2 on the other, blended: sample by sample,
    // each filter doing the operations of axo_first_order in its order.
    AXOFirstOrderStep f0(F[0], st + 0), f1(F[1], st + 1), f2(F[2], st + 2);
    const float a = core->side_weight1, b = core->side_weight2;
    for (int32_t i = 0; i < n; ++i) {
      const float y0 = f0.step(w1[i]);
      const float y1 = f1.step(y0);
      const float mix = a * y0 + b * y1;
      const float y2 = f2.step(y0);
      w1[i] = mix + y2;
      w2[i] = y2;
    }
    // Storing the memories back lets the next block continue the recursions where this one stops.
    f0.end(st + 0);
    f1.end(st + 1);
    f2.end(st + 2);
  } else {
    // With the filters off, a flat 0.56 takes the place of their response.
    axo_apply_gain(w1, n, 0.56f);
  }
  {
    // In the RQ3D technology the owning module rewrites surround_gain before each block from its
    // measured spread, so a value set here by hand does not last.
    const float sg = core->surround_gain, sl = core->surround_level, mg = core->mid_gain;
    for (int32_t i = 0; i < n; ++i) {
      w1[i] = w1[i] * sg * sl;
      w6[i] = w6[i] * mg;
    }
  }
  // Voxline: w6 += level * first-order(w6), the filtered copy in w2.
  axo_addback_process(core->voxline, w6, n, w2, 0, 1.0f);
  {
    // Written so that a level of 0 (or below) divides by nothing.
    const float sl = core->surround_level;
    // Share of the dry input kept in the output. It stays 1 up to a surround level of 0.125 and
    // then falls so that m * sl remains 0.125: a level of 0.25 gives 0.5, a level of 1 gives
    // 0.125.
    const float m = sl <= 0.125f ? 1.0f : 0.125f / sl;
    for (int32_t i = 0; i < n; ++i) {
      // The side signal w1 enters the channels with opposite signs and the mid w6 with the same
      // sign, which undoes the split.
      const float left = m * l[i] + w1[i] + w6[i];
      const float right = m * r[i] - w1[i] + w6[i];
      l[i] = left;
      r[i] = right;
    }
  }

  // Rear path.
  for (int32_t i = 0; i < n; ++i) {
    // w4 is still the negated w3 here, so this is twice the difference: for l = 1 and r = 0.5 it
    // is 0.5 - (-0.5) = 1.
    const float d2 = w3[i] - w4[i];
    w1[i] = d2;
    w2[i] = d2;
  }
  if (core->filter_enable != 0) {
    AXOFirstOrderStep f3(F[3], st + 3), f4(F[4], st + 4), f5(F[5], st + 5);
    for (int32_t i = 0; i < n; ++i) {
      // F3 and F4 run in series while F5 runs beside them on the same input, which is why w1 and
      // w2 start as equal copies.
      const float y4 = f4.step(f3.step(w1[i]));
      const float y5 = f5.step(w2[i]);
      w1[i] = 0.34f * y5 + 0.665f * y4;
      w2[i] = y5;
    }
    f3.end(st + 3);
    f4.end(st + 4);
    f5.end(st + 5);
  } else {
    axo_apply_gain(w1, n, 0.56f);
  }
  {
    const float rg = core->rear_gain, sg = core->surround_gain;
    const float boost = 1.0f + core->ambrio_level;
    for (int32_t i = 0; i < n; ++i) {
      const float v = w1[i] * rg * sg;
      // Since w4 = -w3 on entry, the two results are exact opposites: the rear path changes only
      // the difference between the channels, never their sum. Unlike the front path, it does not
      // use surround_level.
      w3[i] = (0.25f * w3[i] + v) * boost;
      w4[i] = (0.25f * w4[i] - v) * boost;
      l[i] += w3[i];
      r[i] += w4[i];
    }
  }
}

// The add-backs are derived from w2/w3, not from l/r. With copy_output false the caller must have
// filled both channels already, as the KIVO chain does with the signal before its bass is mixed
// in.
void output_stage(AXORq3dCoreObj* core, float* __restrict l, float* __restrict r, float* w, int32_t n,
                  bool copy_output) {
  const size_t sn = static_cast<size_t>(n);
  float* __restrict w2 = w + 2 * sn;
  float* __restrict w3 = w + 3 * sn;
  float* __restrict w4 = w + 4 * sn;
  float* __restrict w5 = w + 5 * sn;
  if (copy_output) {
    axo_copy(l, w2, n);
    axo_copy(r, w3, n);
  }
  const bool lucen_l = core->lucen_left->enable != 0;
  const bool lucen_r = core->lucen_right->enable != 0;
  const bool apexa_l = core->apexa_left->enable != 0;
  const bool apexa_r = core->apexa_right->enable != 0;
  if (!(lucen_l || lucen_r || apexa_l || apexa_r)) return;
  // Lucen filters w2/w3 in place, so Apexa needs its own copies taken beforehand. The two then
  // work in parallel from the same source instead of in series.
  axo_copy(w2, w4, n);
  axo_copy(w3, w5, n);
  if (lucen_l && lucen_r) {
    axo_addback_filter_block_stereo(core->lucen_left, core->lucen_right, w2, w3, n, 1, kLucenLevelMult);
  } else if (lucen_l) {
    axo_addback_filter_block(core->lucen_left, w2, n, 1, kLucenLevelMult);
  } else if (lucen_r) {
    axo_addback_filter_block(core->lucen_right, w3, n, 1, kLucenLevelMult);
  }
  if (apexa_l) axo_addback_filter_block(core->apexa_left, w4, n, 0, 1.0f);
  if (apexa_r) axo_addback_filter_block(core->apexa_right, w5, n, 0, 1.0f);
  // Each add depends on its own enable flag because a skipped filter leaves the raw source in its
  // channel, and adding that would double the signal.
  if (lucen_l) {
    for (int32_t i = 0; i < n; ++i) l[i] += w2[i];
  }
  if (lucen_r) {
    for (int32_t i = 0; i < n; ++i) r[i] += w3[i];
  }
  if (apexa_l) {
    for (int32_t i = 0; i < n; ++i) l[i] += w4[i];
  }
  if (apexa_r) {
    for (int32_t i = 0; i < n; ++i) r[i] += w5[i];
  }
}

void chain(AXORq3dCoreObj* core, const AXOStereoBuffers* io, float* w, int32_t n) {
  float* l = io->left;
  float* r = io->right;
  const size_t sn = static_cast<size_t>(n);
  AXOGrhdObj* grhd = core->grhd;
  if (core->chain_mode != AXO_RQ3D_CORE_KIVO_CHAIN) {
    // Only the value 1 turns the spatial stage on; any other value, non-zero included, leaves it
    // out.
    if (core->spatial_enable == 1) spatial_paths(core, l, r, w, n);
    axo_spacehpf_process(core->space_hpf, io, n);
    if (grhd->enable != 0) {
      // Both chains share this GRHD object, so each sets bass_only before its call; a value left
      // from the other chain would otherwise carry over after a mode change.
      grhd->bass_only = 0;
      axo_grhd_process(grhd, io, n, w);
    }
    output_stage(core, l, r, w, n, true);
    return;
  }

  // KIVO HDX: the bass stays in w0 (left or mono) and w1 (right, stereo).
  const bool bass = grhd->enable != 0;
  if (bass) {
    grhd->bass_only = 1;
    axo_grhd_process(grhd, io, n, w);
  }
  // Scratch starts at the third channel so that the bass in w0/w1 survives this call.
  if (core->spatial_enable == 1) axo_3d_process(core->axo3d, io, io, n, w + 2 * sn);
  float* w2 = w + 2 * sn;
  float* w3 = w + 3 * sn;
  // Taken after the 3D stage has finished with this scratch and before the bass is added, so the
  // add-backs in output_stage see no bass.
  axo_copy(l, w2, n);
  axo_copy(r, w3, n);
  if (bass) {
    const float* bl = w;
    const float* br = grhd->stereo_mode != 0 ? w + sn : w;
    // In this one configuration the processed signal is subtracted from the bass: bass 0.2 and
    // signal 0.5 give -0.3 instead of 0.7. The default 3D mode of 2 selects the sum.
    const bool subtract = core->axo3d->alt_variant == 0 && core->spatial_enable == 1 && core->axo3d->mode == 1;
    if (subtract) {
      for (int32_t i = 0; i < n; ++i) {
        l[i] = bl[i] - l[i];
        r[i] = br[i] - r[i];
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        l[i] = l[i] + bl[i];
        r[i] = r[i] + br[i];
      }
    }
  }
  output_stage(core, l, r, w, n, false);
}

}  // namespace

// Must count every block that axo_rq3d_core_create takes, each rounded up to 8 bytes; a block
// added there needs a term here. The five add-backs appear as one plus four.
size_t axo_rq3d_core_create_bytes() {
  const size_t addback = axo_round8(sizeof(AXOAddBackFilter));
  return axo_round8(sizeof(AXORq3dCoreObj)) + axo_round8(AXO_RQ3D_CORE_FILTER_STATES * sizeof(float)) +
         addback + axo_3d_create_bytes() + axo_grhd_create_bytes() + 4 * addback + axo_spacehpf_create_bytes();
}

// spatial_paths uses channels w0 to w6, so the channel count cannot go below seven.
size_t axo_rq3d_core_workspace_bytes(int32_t frames) {
  return axo_channels_workspace_bytes(AXO_RQ3D_CORE_SCRATCH_CHANNELS, frames);
}

// *out is null from the start and receives the object only at the very end, so a failure never
// hands out a partly built core.
int32_t axo_rq3d_core_create(AXORq3dCoreObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                             void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  AXOBlockWalk walk(workspace, alloc, context, axo_rq3d_core_create_bytes());

  AXORq3dCoreObj* core = static_cast<AXORq3dCoreObj*>(walk.block(sizeof(AXORq3dCoreObj)));
  if (core == nullptr) return AXO_DSP_NO_MEMORY;
  core->filter_state = static_cast<float*>(walk.block(AXO_RQ3D_CORE_FILTER_STATES * sizeof(float)));
  if (core->filter_state == nullptr) return AXO_DSP_NO_MEMORY;
  core->voxline = addback(walk, kVoxlineApexaWord);
  if (core->voxline == nullptr) return AXO_DSP_NO_MEMORY;

  int32_t rc = walk.part(&core->axo3d, axo_3d_create, axo_3d_create_bytes());
  if (rc != AXO_DSP_OK) return rc;
  rc = walk.part(&core->grhd, axo_grhd_create, axo_grhd_create_bytes());
  if (rc != AXO_DSP_OK) return rc;

  core->lucen_left = addback(walk, kLucenWord);
  if (core->lucen_left == nullptr) return AXO_DSP_NO_MEMORY;
  core->lucen_right = addback(walk, kLucenWord);
  if (core->lucen_right == nullptr) return AXO_DSP_NO_MEMORY;
  core->apexa_left = addback(walk, kVoxlineApexaWord);
  if (core->apexa_left == nullptr) return AXO_DSP_NO_MEMORY;
  core->apexa_right = addback(walk, kVoxlineApexaWord);
  if (core->apexa_right == nullptr) return AXO_DSP_NO_MEMORY;
  rc = walk.part(&core->space_hpf, axo_spacehpf_create, axo_spacehpf_create_bytes());
  if (rc != AXO_DSP_OK) return rc;

  // Valid sections from creation on; the per-rate init installs the rate's.
  set_tables(core, axo_rq3d_core_tables[AXO_RATE_48K], false);
  set_side_filters(core, axo_rq3d_core_tables[AXO_RATE_48K]);
  // Comes last because it writes through every sub-object pointer, and so needs all blocks to
  // exist.
  axo_rq3d_core_set_defaults(core);
  *out = core;
  return AXO_DSP_OK;
}

// Sets parameters only; sections and side filter memories keep their contents. The RQ3D module
// calls this first and then overrides part of it, such as spatial_enable, which it puts back to 0.
void axo_rq3d_core_set_defaults(AXORq3dCoreObj* core) {
  if (core == nullptr) return;
  core->enable = 1;
  core->input_gain = 0.5f;
  core->output_gain = 1.0f;
  core->bypass_gain = 1.0f;
  core->spatial_enable = 1;
  core->chain_mode = AXO_RQ3D_CORE_MID_SIDE_CHAIN;
  core->side_gain = 0.63f;
  core->mid_gain = 0.355f;
  core->rear_gain = 0.355f;
  core->side_weight1 = 0.5f;
  core->side_weight2 = 1.41f;
  core->ambrio_level = 0.6f;
  core->surround_gain = 1.0f;
  core->surround_level = 1.0f;
  core->filter_enable = 1;

  core->voxline->enable = 1;
  core->voxline->level = 0.5f;
  core->lucen_left->enable = 1;
  core->lucen_left->level = 0.6f;
  core->lucen_right->enable = 1;
  core->lucen_right->level = 0.6f;
  // Apexa starts switched off. Setting its level through the RQ3D module does not enable it, so
  // that alone changes nothing audible.
  core->apexa_left->enable = 0;
  core->apexa_left->level = 0.4f;
  core->apexa_right->enable = 0;
  core->apexa_right->level = 0.4f;

  AXO3dObj* a = core->axo3d;
  a->enable = 1;
  a->input_gain = 1.0f;
  a->output_gain = 1.0f;
  a->bypass_gain = 1.0f;
  a->space_level = 0.8f;
  a->center_level = 0.5f;
  a->filter_variant = 1;
  a->alt_variant = 0;
  a->mode = 2;

  AXOSpaceHpfObj* h = core->space_hpf;
  h->enable = 0;
  h->input_gain = 1.0f;
  h->output_gain = 1.0f;
  h->bypass_gain = 1.0f;
  axo_spacehpf_set_cutoff(h, 0);
  h->cascade->enable = 1;

  AXOGrhdObj* g = core->grhd;
  g->enable = 1;
  g->level_independent = 1;
  g->split_analysis = 0;
  g->stereo_mode = 1;
  g->grhd_level = 0.3f;
  g->compressor_level = 0.25f;
  g->max_gain = 8.0f;
  g->reference_gain = 1.0f;
  g->input_gain = 1.0f;
  g->output_gain = 1.0f;
  g->bypass_gain = 1.0f;
  g->bass_clarity_level = 0.5f;
  g->clarity_mix = 0.2f;
  g->bass_only = 0;
  axo_grhd_set_speaker_sizes(g, 4, 4);
}

// Also clears the add-back and side filter memories, so calling it in mid-stream cuts off their
// tails.
int32_t axo_rq3d_core_init_rate(AXORq3dCoreObj* core, int32_t hz) {
  return axo_init_from_rows(core, axo_rq3d_core_tables, hz, init_rate);
}
int32_t axo_rq3d_core_init_32k(AXORq3dCoreObj* core) { return axo_rq3d_core_init_rate(core, 32000); }
int32_t axo_rq3d_core_init_48k(AXORq3dCoreObj* core) { return axo_rq3d_core_init_rate(core, 48000); }
int32_t axo_rq3d_core_init_44k(AXORq3dCoreObj* core) { return axo_rq3d_core_init_rate(core, 44100); }

// `in` and `out` may be the same pair, which is how the RQ3D module calls it. All checks come
// before the first write, so a rejected call leaves the output untouched.
int32_t axo_rq3d_core_process(AXORq3dCoreObj* core, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                              int32_t frames, void* workspace) {
  if (core == nullptr || in == nullptr || out == nullptr || in->left == nullptr || in->right == nullptr ||
      out->left == nullptr || out->right == nullptr || workspace == nullptr || frames < 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames == 0) return AXO_DSP_OK;
  // The input is copied first and every gain applies to the output, so the
  // caller's input buffers stay as they were.
  axo_copy(in->left, out->left, frames);
  axo_copy(in->right, out->right, frames);
  // Bypass applies its own gain in place of the input and output gains and does not run the chain,
  // so filter memories stay frozen until the core is enabled again.
  if (core->enable == 0) {
    axo_apply_gain_unless_unity(out->left, frames, core->bypass_gain);
    axo_apply_gain_unless_unity(out->right, frames, core->bypass_gain);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(out->left, frames, core->input_gain);
  axo_apply_gain_unless_unity(out->right, frames, core->input_gain);
  const AXOStereoBuffers io{out->left, out->right};
  chain(core, &io, axo_scratch_floats(workspace), frames);
  axo_apply_gain_unless_unity(out->left, frames, core->output_gain);
  axo_apply_gain_unless_unity(out->right, frames, core->output_gain);
  return AXO_DSP_OK;
}
