// RQ3D core: the inner engine of the RQ3D module. Turns a stereo block into
// the widened speaker output of the KIVO HDX, AMHD, RQ3D and GRHD
// technologies with one of two chains, chosen by `chain_mode`:
//
//   mid/side chain (chain_mode != 3): while spatial_enable is 1 a front path
//     (filtered side x surround gain and level, mid with the Voxline
//     add-back, direct signal at weight min(0.125 / surround_level, 1)) and a
//     rear path (twice the difference, filtered, x rear gain, Ambrio boost);
//     then the space high-pass filter and GRHD;
//   KIVO HDX chain (chain_mode == 3): GRHD with its bass left in the
//     workspace (bass_only), AXO3D on the rest, then the bass added back (or,
//     with AXO3D in mono mode, the widened signal subtracted from it).
//
// Both chains end with the Lucen (biquad x 4 level) and Apexa (first order x
// level) add-backs per channel, computed from the chain output (the AXO3D
// output in the KIVO HDX chain).
//
// Scratch: seven channels w0..w6 of `frames` floats after aligning the
// workspace up to 8 (the mid/side split writes w0..w6, GRHD uses w0..w5,
// AXO3D w2..w5); see axo_rq3d_core_workspace_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/axo3d.h"
#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/module.h"
#include "dsp/space_hpf.h"

constexpr int32_t AXO_RQ3D_CORE_SCRATCH_CHANNELS = 7;
constexpr int32_t AXO_RQ3D_CORE_FILTER_STATES = 9;
constexpr int32_t AXO_RQ3D_CORE_KIVO_CHAIN = 3;
constexpr int32_t AXO_RQ3D_CORE_MID_SIDE_CHAIN = 259;

// Tables of one rate. First-order sections {b0, b1, a1}, biquad
// {b0, b1, b2, a1, a2} (feedback added).
struct AXORq3dCoreRateTables {
  int32_t rate;  // Hz
  float voxline[3];          // Voxline and Apexa: high-pass near 730 Hz, +6 dB
  float lucen[5];            // Lucen: second-order high-pass near 2.95 kHz
  float side_filters[6][3];  // F1 .. F6 of the spatial paths
};

// Shared with other modules that use the same Voxline and Lucen sections.
// One row per rate, in AXORateIdx order.
extern const AXORq3dCoreRateTables axo_rq3d_core_tables[AXO_RATE_COUNT];

struct AXORq3dCoreObj {
  int32_t enable;           // 0 = bypass path
  float input_gain;
  float output_gain;
  float bypass_gain;
  int32_t spatial_enable;   // 1 = run the spatial stages (mid/side paths, AXO3D)
  int32_t chain_mode;       // 3 = KIVO HDX chain, other = mid/side chain
  float side_gain;          // difference signal into the front path
  float mid_gain;           // sum signal
  float rear_gain;
  float side_weight1;       // once-filtered side copy
  float side_weight2;       // twice-filtered side copy
  float ambrio_level;       // rear boost, factor 1 + level
  const float* side_filters[6];  // F1 .. F6 (per rate)
  float surround_gain;      // both spatial paths; set by the RQ3D analysis
  float surround_level;     // front path; direct weight min(0.125 / level, 1)
  int32_t filter_enable;    // 1 = filtered paths, 0 = flat 0.56
  float* filter_state;      // nine floats, F1 .. F6 use the first six
  AXOAddBackFilter* voxline;
  AXO3dObj* axo3d;
  AXOGrhdObj* grhd;
  AXOAddBackFilter* lucen_left;
  AXOAddBackFilter* lucen_right;
  AXOAddBackFilter* apexa_left;
  AXOAddBackFilter* apexa_right;
  AXOSpaceHpfObj* space_hpf;
};

// Bytes that create carves from an 8-aligned caller workspace (all blocks
// of the core and its sub-objects, each rounded up to 8).
size_t axo_rq3d_core_create_bytes();

// Creates the core: blocks in the order core object, filter state, Voxline,
// AXO3D, GRHD, Lucen left, Lucen right, Apexa left, Apexa right, space
// high-pass, from alloc(size, 0, context) or carved from `workspace`. The
// add-backs get their creation values (enable 1, words 0.5, 1.0 and 0.707
// or, for Lucen, 0.71; level 0.4) and the 48000 Hz sections, F1 .. F6 the
// 48000 Hz sections; then axo_rq3d_core_set_defaults. Returns the first
// failure (AXO_DSP_NO_MEMORY for a missing block); *out stays null then.
int32_t axo_rq3d_core_create(AXORq3dCoreObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                             void* context);

// The core defaults, including those of AXO3D, the space high-pass filter
// and GRHD (sizes 4/4 through the two selections, stored when both
// succeed).
void axo_rq3d_core_set_defaults(AXORq3dCoreObj* core);

// Point Voxline and both Apexa add-backs at the rate's first-order section
// and both Lucen add-backs at its biquad (states cleared); run the GRHD,
// then (if it succeeded) the AXO3D, then (if that succeeded) the space
// high-pass per-rate init; in every case install F1 .. F6 and clear the nine
// filter states. Returns the first failure or 0; AXO_DSP_OUT_OF_RANGE for a
// null core.
int32_t axo_rq3d_core_init_rate(AXORq3dCoreObj* core, int32_t hz);
int32_t axo_rq3d_core_init_32k(AXORq3dCoreObj* core);
int32_t axo_rq3d_core_init_48k(AXORq3dCoreObj* core);
int32_t axo_rq3d_core_init_44k(AXORq3dCoreObj* core);

// Scratch bytes process needs for a frame count (seven channels plus the
// alignment slack); 0 for frames <= 0.
size_t axo_rq3d_core_workspace_bytes(int32_t frames);

// Copies in to out when they differ and processes out in place; the input
// buffers are never written (in != out). frames 0 does nothing.
// AXO_DSP_OUT_OF_RANGE (nothing done) for a null core, pair, channel or
// workspace, or a negative frame count; otherwise 0.
int32_t axo_rq3d_core_process(AXORq3dCoreObj* core, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                              int32_t frames, void* workspace);
