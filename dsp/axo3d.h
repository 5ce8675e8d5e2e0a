// AXO3D stereo widener: rebuilds the two channels from a centre-weighted sum
// and a filtered side signal scaled by a space level.
//
// Modes (after the input gain, before the output gain):
//   stereo (mode 2, or alt_variant set and mode != 0):
//       s = shelf(side_filter(L - R)), c = (L + R) * center_level,
//       L = c + space_level * s, R = c - space_level * s;
//   mono (mode 1 otherwise):
//       both = (band1 + band2 + band3)(L - R) * space_level + allpass(L + R);
//   phase network (mode 0):
//       (La, Rb) = fixed all-pass pair (axo_stereo_fixed_filters),
//       o = space_level * shelf(side_filter(-Rb)) - Rb, L = La + o, R = La - o;
//   any other mode: unchanged.
// While disabled both channels are multiplied by bypass_gain (always).
//
// The side filter is one of four variants per rate, chosen at per-rate init
// by 2 * (alt_variant != 0) + (filter_variant != 0); a later switch change
// takes effect at the next per-rate init.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

constexpr int32_t AXO_3D_STATE_FLOATS = 10;
// Scratch channels of frames floats that process uses (after aligning the
// workspace up to 8).
constexpr int32_t AXO_3D_SCRATCH_CHANNELS = 4;

// The tables of one rate. Biquads {b0, b1, b2, a1, a2} (feedback added),
// first-order sections {b0, b1, a1}.
struct AXO3dRateTables {
  int32_t rate;  // Hz
  float side_variants[4][5];  // variants 0, 1, 2, 3
  float side_shelf[3];        // after the side biquad (modes 0 and 2)
  float sum_allpass[3];       // on the sum (mode 1)
  float bands[3][5];          // band-pass biquads on the side (mode 1)
};

// One row per rate, in AXORateIdx order.
extern const AXO3dRateTables axo_3d_tables[AXO_RATE_COUNT];

struct AXO3dObj {
  int32_t enable;          // 0 = bypass path
  float input_gain;
  float output_gain;
  float bypass_gain;
  int32_t filter_variant;  // low bit of the variant index
  float space_level;       // weight of the filtered side
  float center_level;      // weight of L + R in the stereo path
  int32_t alt_variant;     // high bit of the variant index; also selects the stereo path for mode != 0
  int32_t mode;            // 0 phase network, 1 mono, 2 stereo
  const float* side_filter;       // the selected side biquad
  const float* side_variants[4];  // the rate's side biquads in the order variant 3, 2, 1, 0
  const float* side_shelf;
  const float* sum_allpass;
  const float* bands[3];
  // Ten floats: side biquad 0-1, shelf 2, sum all-pass 3, bands 4-5, 6-7,
  // 8-9; the phase network's fixed all-pass pair uses 4-9.
  float* state;
};

// Bytes that create carves from an 8-aligned caller workspace (object and
// state block, each rounded up to 8).
size_t axo_3d_create_bytes();

// Creates the widener: the object, then the state block, from
// alloc(size, 0, context) or carved from `workspace`. Defaults: enable 1,
// gains 1.0, filter_variant 1, space_level 0.8, center_level 0.5,
// alt_variant 0, mode 2; the 48000 Hz tables are installed and the side
// filter selected, state cleared. AXO_DSP_NO_MEMORY when a block is missing,
// AXO_DSP_OUT_OF_RANGE for a null out; *out stays null on failure.
int32_t axo_3d_create(AXO3dObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Clear the state, install the rate's tables and select the side filter by
// the variant index. 0, or AXO_DSP_OUT_OF_RANGE for a null object.
int32_t axo_3d_init_rate(AXO3dObj* obj, int32_t hz);
int32_t axo_3d_init_32k(AXO3dObj* obj);
int32_t axo_3d_init_48k(AXO3dObj* obj);
int32_t axo_3d_init_44k(AXO3dObj* obj);

// Copies in to out when they differ, then processes out in place.
// `workspace` holds at least AXO_3D_SCRATCH_CHANNELS * frames floats after
// aligning it up to 8 (see axo_3d_workspace_bytes). frames 0 does nothing.
// AXO_DSP_OUT_OF_RANGE (nothing done) for a null object, pair, channel or
// workspace, or a negative frame count; otherwise 0.
int32_t axo_3d_process(AXO3dObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out, int32_t frames,
                       void* workspace);

// Scratch bytes process needs for a frame count, alignment slack included.
size_t axo_3d_workspace_bytes(int32_t frames);
