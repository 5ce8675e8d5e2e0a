// Space high-pass filter: removes low frequencies from the side component
// (L - R) of a stereo pair and leaves the mid component (L + R) untouched.
//
// The side filter is one second-order section chosen from nine fixed
// Butterworth high-pass sets per sample rate (80 .. 800 Hz) or a custom set
// that the owner writes into `custom_coefs`. Processing:
//   enabled:  x input_gain, x 0.5, side = L - R, mid = L + R,
//             side through the cascade (when its enable is set),
//             L = side + mid, R = mid - side, x output_gain;
//   disabled: x bypass_gain.
// Gains are skipped when exactly 1.0. A flat filter gives output = input;
// mono input (L = R) leaves the output equal to the input times the gains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/kernels.h"
#include "dsp/module.h"

// Number of fixed cutoff sets per rate; index 9 selects the custom set.
constexpr int32_t AXO_SPACEHPF_FIXED_SETS = 9;
constexpr int32_t AXO_SPACEHPF_CUSTOM_INDEX = 9;
// Floats of one set: {b0, b1, b2, a1, a2} (feedback added) and the output gain.
constexpr int32_t AXO_SPACEHPF_SET_FLOATS = 6;

// Nominal cutoffs of indices 0..8 in Hz: 80, 120, 200, 240, 300, 400, 500,
// 600, 800.
extern const float axo_spacehpf_cutoff_hz[AXO_SPACEHPF_FIXED_SETS];

// The fixed sets of each rate: second-order Butterworth high-pass at the
// nominal cutoff (bilinear transform with prewarping), then the gain 1.0.
extern const float axo_spacehpf_sets_32k[AXO_SPACEHPF_FIXED_SETS][AXO_SPACEHPF_SET_FLOATS];
extern const float axo_spacehpf_sets_48k[AXO_SPACEHPF_FIXED_SETS][AXO_SPACEHPF_SET_FLOATS];
extern const float axo_spacehpf_sets_44k[AXO_SPACEHPF_FIXED_SETS][AXO_SPACEHPF_SET_FLOATS];

struct AXOSpaceHpfObj {
  int32_t enable;       // 0 = bypass path
  float input_gain;
  float output_gain;
  float bypass_gain;
  int32_t cutoff;       // selected index 0..9
  const float* coefs;   // the selected set (a fixed table or custom_coefs)
  // One section and its output gain, written by the owner; starts as the
  // identity {1, 0, 0, 0, 0, 1}. Takes effect at once while index 9 is
  // selected, since `coefs` points here.
  float custom_coefs[AXO_SPACEHPF_SET_FLOATS];
  const float* cutoff_tables[AXO_SPACEHPF_FIXED_SETS];  // the rate's sets 0..8
  AXOIirCascade* cascade;  // maximum order 2, its own state
};

// Bytes that create carves from an 8-aligned caller workspace (object and
// cascade block, each rounded up to 8). A workspace of unknown alignment
// needs 7 bytes more.
size_t axo_spacehpf_create_bytes();

// Creates the filter: the object, then the cascade block, from
// alloc(size, 0, context) or carved from `workspace`. Defaults: enable 1,
// gains 1.0, cutoff 0 with the 48000 Hz sets installed (coefs = set 0, the
// cascade still without sections until a cutoff is selected), custom set
// the identity, cascade enabled with no sections. AXO_DSP_NO_MEMORY when a
// block is missing, AXO_DSP_OUT_OF_RANGE for a null out; *out stays null
// on failure.
int32_t axo_spacehpf_create(AXOSpaceHpfObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                            void* context);

// Selects index 0..8 (fixed sets of the installed rate) or 9 (custom_coefs)
// and sets the cascade to one section on it; the section's state is cleared
// only when the cascade had no section before (a cutoff change does not
// click). Any other index, or a null object: AXO_DSP_OUT_OF_RANGE with
// nothing changed.
int32_t axo_spacehpf_set_cutoff(AXOSpaceHpfObj* obj, int32_t index);

// Copies the six floats {b0, b1, b2, a1, a2, gain} into custom_coefs. While
// index 9 is selected the next block uses them; the cascade state is kept.
// AXO_DSP_OUT_OF_RANGE, nothing changed, for a null object or section.
int32_t axo_spacehpf_set_custom(AXOSpaceHpfObj* obj, const float* section);

// Install the rate's nine sets and re-select the stored cutoff. 0, or
// AXO_DSP_OUT_OF_RANGE for a null object.
int32_t axo_spacehpf_init_32k(AXOSpaceHpfObj* obj);
int32_t axo_spacehpf_init_48k(AXOSpaceHpfObj* obj);
int32_t axo_spacehpf_init_44k(AXOSpaceHpfObj* obj);

// Processes the pair in place. frames 0 does nothing. AXO_DSP_OUT_OF_RANGE
// (nothing processed) for a null object, buffers or channel pointer, or a
// negative frame count; otherwise 0.
int32_t axo_spacehpf_process(AXOSpaceHpfObj* obj, const AXOStereoBuffers* buffers, int32_t frames);
