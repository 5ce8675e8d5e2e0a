/*
 * Splits a stereo pair into half-difference and half-sum, runs the difference through a
 * one-section cascade and recombines the two, so lows that differ between the channels go while
 * lows common to both stay. Rate set-up swaps the table pointers and then repeats the cutoff
 * selection, which hands the chosen floats to the cascade. Processing reads the cascade and the
 * gains but not the coefs pointer, so a new set has to go through the selection call. After
 * creation that call, or a rate set-up, must come before the first filtered block.
 */
#include "dsp/space_hpf.h"

namespace {

// Sizing, placing and initialising the cascade all use this order, so its block has room for the
// one section that gets selected.
constexpr int32_t kCascadeMaxOrder = 2;

const float (*const kSets32k)[AXO_SPACEHPF_SET_FLOATS] = axo_spacehpf_sets_32k;
const float (*const kSets48k)[AXO_SPACEHPF_SET_FLOATS] = axo_spacehpf_sets_48k;
const float (*const kSets44k)[AXO_SPACEHPF_SET_FLOATS] = axo_spacehpf_sets_44k;

void install_sets(AXOSpaceHpfObj* obj, const float (*sets)[AXO_SPACEHPF_SET_FLOATS]) {
  for (int32_t i = 0; i < AXO_SPACEHPF_FIXED_SETS; ++i) obj->cutoff_tables[i] = sets[i];
}

// The caller must have checked the index: the table array ends at 8, and 9 is valid only because
// it branches to the custom set.
const float* set_for(const AXOSpaceHpfObj* obj, int32_t index) {
  return index == AXO_SPACEHPF_CUSTOM_INDEX ? obj->custom_coefs : obj->cutoff_tables[index];
}

// The pointers are replaced first so that the re-selection picks the new rate's row. With index 9
// the custom floats stay as they are, so the owner must supply ones designed for the new rate.
int32_t init_rate(AXOSpaceHpfObj* obj, const float (*sets)[AXO_SPACEHPF_SET_FLOATS]) {
  if (obj == nullptr) return AXO_DSP_OUT_OF_RANGE;
  install_sets(obj, sets);
  return axo_spacehpf_set_cutoff(obj, obj->cutoff);
}

}  // namespace

size_t axo_spacehpf_create_bytes() {
  return axo_round8(sizeof(AXOSpaceHpfObj)) + axo_round8(axo_iir_cascade_size(kCascadeMaxOrder));
}

int32_t axo_spacehpf_create(AXOSpaceHpfObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                            void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[2] = {sizeof(AXOSpaceHpfObj), axo_iir_cascade_size(kCascadeMaxOrder)};
  void* blocks[2];
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 2, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;

  AXOSpaceHpfObj* obj = static_cast<AXOSpaceHpfObj*>(blocks[0]);
  obj->cascade = axo_iir_cascade_place(blocks[1], kCascadeMaxOrder);
  if (obj->cascade == nullptr) return AXO_DSP_NO_MEMORY;
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->cutoff = 0;
  // With b0 and the gain at 1 and the rest at 0, the section returns its input.
  const float identity[AXO_SPACEHPF_SET_FLOATS] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int32_t i = 0; i < AXO_SPACEHPF_SET_FLOATS; ++i) obj->custom_coefs[i] = identity[i];
  // Tables are valid from creation on, so that a selection made before the
  // first per-rate set-up never reads unset pointers.
  install_sets(obj, kSets48k);
  obj->coefs = obj->cutoff_tables[0];
  *out = obj;
  return AXO_DSP_OK;
}

int32_t axo_spacehpf_set_custom(AXOSpaceHpfObj* obj, const float* section) {
  if (obj == nullptr || section == nullptr) return AXO_DSP_OUT_OF_RANGE;
  for (int32_t i = 0; i < AXO_SPACEHPF_SET_FLOATS; ++i) obj->custom_coefs[i] = section[i];
  return AXO_DSP_OK;
}

int32_t axo_spacehpf_set_cutoff(AXOSpaceHpfObj* obj, int32_t index) {
  if (obj == nullptr || index < 0 || index > AXO_SPACEHPF_CUSTOM_INDEX) return AXO_DSP_OUT_OF_RANGE;
  const float* set = set_for(obj, index);
  if (set == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Order 2 is one section; only a newly added section has its state cleared.
  const int32_t rc = axo_iir_cascade_init(obj->cascade, kCascadeMaxOrder, set);
  if (rc != AXO_DSP_OK) return rc;
  // Stored only after the cascade accepted the set, so on failure both fields still describe the
  // previous selection.
  obj->cutoff = index;
  obj->coefs = set;
  return AXO_DSP_OK;
}

int32_t axo_spacehpf_init_32k(AXOSpaceHpfObj* obj) { return init_rate(obj, kSets32k); }
int32_t axo_spacehpf_init_48k(AXOSpaceHpfObj* obj) { return init_rate(obj, kSets48k); }
int32_t axo_spacehpf_init_44k(AXOSpaceHpfObj* obj) { return init_rate(obj, kSets44k); }

int32_t axo_spacehpf_process(AXOSpaceHpfObj* obj, const AXOStereoBuffers* buffers, int32_t frames) {
  if (obj == nullptr || buffers == nullptr || buffers->left == nullptr || buffers->right == nullptr ||
      frames < 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames == 0) return AXO_DSP_OK;
  // The restrict qualifiers promise that the two channels do not overlap.
  float* __restrict l = buffers->left;
  float* __restrict r = buffers->right;

  // Bypass does not run the cascade, so its state stays as the last filtered block left it.
  if (obj->enable == 0) {
    axo_apply_gain_unless_unity(l, frames, obj->bypass_gain);
    axo_apply_gain_unless_unity(r, frames, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(l, frames, obj->input_gain);
  axo_apply_gain_unless_unity(r, frames, obj->input_gain);
  for (int32_t i = 0; i < frames; ++i) {
    // Halving here makes the later sum and difference restore the level: 1.0 and 0.5 give side
    // 0.25 and mid 0.75, which return as 1.0 and 0.5.
    const float a = l[i] * 0.5f;
    const float b = r[i] * 0.5f;
    l[i] = a - b;  // side
    r[i] = a + b;  // mid
  }
  if (obj->cascade != nullptr && obj->cascade->enable != 0) axo_iir_cascade_run(obj->cascade, l, frames);
  for (int32_t i = 0; i < frames; ++i) {
    const float side = l[i];
    const float mid = r[i];
    l[i] = side + mid;
    r[i] = mid - side;
  }
  axo_apply_gain_unless_unity(l, frames, obj->output_gain);
  axo_apply_gain_unless_unity(r, frames, obj->output_gain);
  return AXO_DSP_OK;
}
