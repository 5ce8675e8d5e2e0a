// RQ3D module: the speaker engine's module for the KIVO HDX, AMHD, RQ3D and
// GRHD technologies. It owns the RQ3D core (dsp/rq3d_core.h) and, in the
// RQ3D technology only (spatial_enable 1 and mode 0), runs an adaptive stage
// of its own ahead of the core:
//
//   - a pre-stage (two peak biquads on the mid, then a 0.32 / 0.48 matrix)
//     or a 0.4 attenuation;
//   - a window-by-window analysis of the stereo image (W frames): spread
//     (side energy against the geometric mean of the channel levels),
//     left/right balance and mid level;
//   - a two-channel delay network: y = direct * x[t - W]
//     + delayed * x[t - d] - feedback * y[t - e], the read distances d and e
//     moving with the balance at every window update and crossfading over
//     10 frames; then a post filter and per-channel balance gains;
//   - the core's surround_gain = spread^0.7 in [1, 2.5], and after the core
//     a make-up level gain from the mid level.
//
// Ring sizes: the input histories (rings A and B) hold
// AXO_RQ3D_INPUT_RING = W_max + 224 samples, because the adaptive read
// distance reaches W + 224; the network histories (rings C and D) hold 224.
// With these sizes every read returns exactly the sample its distance names,
// so the output does not depend on how the caller cuts its blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"
#include "dsp/rq3d_core.h"

// Largest analysis window (the 48000 Hz one) and the ring lengths.
constexpr int32_t AXO_RQ3D_MAX_WINDOW = 96;
constexpr int32_t AXO_RQ3D_OUTPUT_RING = 224;
constexpr int32_t AXO_RQ3D_INPUT_RING = AXO_RQ3D_MAX_WINDOW + AXO_RQ3D_OUTPUT_RING;
constexpr int32_t AXO_RQ3D_MAX_DELAY = 128;
// Frames of the linear crossfade after a read position moves.
constexpr int32_t AXO_RQ3D_CROSSFADE = 10;
// Scratch channels the module itself uses before the core runs.
constexpr int32_t AXO_RQ3D_SCRATCH_CHANNELS = 4;

// Values the speaker engine stores into the module per rate before
// axo_rq3d_init.
struct AXORq3dRateTables {
  int32_t rate;  // Hz
  int32_t window;       // W
  float attack;         // smoothing while a level rises
  float release;        // smoothing while a level falls
  float pre_filter1[5];  // peak of +2 dB near 710 Hz
  float pre_filter2[5];  // peak of +5 dB near 205 Hz
  float post_filter[5];  // treble lift of about +3 dB over +1 dB below
};

// One row per rate, in AXORateIdx order.
extern const AXORq3dRateTables axo_rq3d_tables[AXO_RATE_COUNT];

// Input history ring (A left, B right).
struct AXORq3dInputRing {
  float data[AXO_RQ3D_INPUT_RING];
  int32_t write;      // next position written
  int32_t tap;        // window tap, W behind write
  int32_t read;       // adaptive read position, `distance` behind write
  int32_t prev_read;  // read position before the last move
  int32_t distance;       // dL / dR
  int32_t prev_distance;  // distance of prev_read
};

// Network output history ring (C left, D right).
struct AXORq3dOutputRing {
  float data[AXO_RQ3D_OUTPUT_RING];
  int32_t write;
  int32_t read;
  int32_t prev_read;
  int32_t distance;       // eL / eR
  int32_t prev_distance;
};

struct AXORq3dState {
  // Sums over the current window.
  float sum_mid_sq;    // (L + R)^2
  float sum_side_sq;   // (L - R)^2
  float sum_right_sq;  // R^2
  float sum_left_sq;   // L^2
  int32_t window_pos;  // 0 .. W - 1
  AXORq3dInputRing ring_a;
  AXORq3dInputRing ring_b;
  AXORq3dOutputRing ring_c;
  AXORq3dOutputRing ring_d;
  float mid_level;  // smoothed mid level M
  float post_state[2][2];  // post filter, left and right
  float pre1_state[2];
  float pre2_state[2];
};

struct AXORq3dObj {
  int32_t enable;            // 0 = bypass path
  float input_gain;
  float output_gain;
  float bypass_gain;
  int32_t spatial_enable;    // 1 = spatial stages; mirrored in the core
  int32_t mode;              // 0 RQ3D, 1 KIVO HDX, 2 AMHD (also GRHD)
  int32_t balance_gain_enable;
  int32_t delay;             // D, 0 .. 128
  int32_t window;            // W, 1 .. AXO_RQ3D_MAX_WINDOW, per rate
  int32_t crossfade_pos;     // 0 .. 10
  float spread;              // smoothed spread
  float spread_exponent;
  float attack;
  float release;
  float left_level;          // smoothed left RMS
  float right_level;
  float left_gain;           // balance gains, 0.5 .. 2
  float right_gain;
  float spread_max;
  float spread_curve;
  float delay_curve;
  float level_gain;          // make-up gain, at most 2.5
  float direct_gain;         // window-tap weight
  float delayed_gain;        // adaptive-delay weight
  float feedback_gain;       // subtracted delayed output
  const float* post_filter;  // biquad on both network outputs (per rate)
  int32_t pre_stage_enable;  // 1 = pre-stage instead of the 0.4 attenuation
  const float* pre_filter1;
  const float* pre_filter2;
  float rq3d_surround_level; // copied into the core by the mode-0 preset
  AXORq3dState* state;
  AXORq3dCoreObj* core;
};

// The two GRHD speaker-size indices set together.
struct AXORq3dSpeakerSizes {
  int32_t audio;
  int32_t analysis;
};

// Bytes that create carves from an 8-aligned caller workspace.
size_t axo_rq3d_create_bytes();

// Creates the module: object, state block, then the core
// (axo_rq3d_core_create), from alloc(size, 0, context) or carved from
// `workspace` in that order; installs the 48000 Hz filter pointers and runs
// axo_rq3d_set_defaults. AXO_DSP_NO_MEMORY (or the core's failure) with *out
// null when a block is missing; AXO_DSP_OUT_OF_RANGE for a null out.
int32_t axo_rq3d_create(AXORq3dObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// The core defaults with the module's changes on top, then the module
// defaults (window 64, delay 32 through axo_rq3d_set_delay).
void axo_rq3d_set_defaults(AXORq3dObj* obj);

// Per-rate initialisation after `window`, `attack`, `release` and the three
// filter pointers have been written and the core's per-rate init has run:
// clears the sums, window position, M, rings and biquad states and seats
// the positions (taps W behind, A/B reads W + D behind, C/D reads D behind
// (224 when D is 0), previous = current). AXO_DSP_OUT_OF_RANGE, nothing
// changed, for a null object, a window outside 1 .. AXO_RQ3D_MAX_WINDOW or
// a delay outside 0 .. 128.
int32_t axo_rq3d_init(AXORq3dObj* obj);

// Returns the analysis results that carry from block to block to their
// creation values: crossfade position 0, spread 0, channel levels 1, the
// balance, make-up and network gains 1. Settings are kept; a null object
// does nothing.
void axo_rq3d_reset_analysis(AXORq3dObj* obj);

// The whole per-rate set-up: the core's (axo_rq3d_core_init_rate), the
// rate's window, attack, release and filters, then axo_rq3d_init. Returns
// the first failing status; another rate, a null object or a missing core
// give AXO_DSP_OUT_OF_RANGE with nothing changed.
int32_t axo_rq3d_init_rate(AXORq3dObj* obj, int32_t hz);

// Stores `mode`, then applies its preset to the core: 0 RQ3D, 1 KIVO HDX,
// 2 AMHD. Another mode returns AXO_DSP_OUT_OF_RANGE with the value stored
// and the core untouched.
int32_t axo_rq3d_set_mode(AXORq3dObj* obj, int32_t mode);

// Selects the audio, then the analysis size of the core's GRHD and stores
// both indices when both succeed; returns the first failure.
int32_t axo_rq3d_set_speaker_size(AXORq3dObj* obj, AXORq3dSpeakerSizes sizes);

// x in 0 .. 1: the GRHD bass clarity level (companion (1 - x)^2 0.4 + 0.1).
// Otherwise AXO_DSP_OUT_OF_RANGE with nothing stored.
int32_t axo_rq3d_set_bass_clarity_level(AXORq3dObj* obj, float x);

// x in 0 .. 1: the level of both Apexa add-backs; otherwise
// AXO_DSP_OUT_OF_RANGE with nothing stored.
int32_t axo_rq3d_set_apexa_level(AXORq3dObj* obj, float x);

// d in 0 .. 128: `delay`, and the A/B read positions re-seated W + d behind
// their write positions. Otherwise AXO_DSP_OUT_OF_RANGE, nothing changed.
int32_t axo_rq3d_set_delay(AXORq3dObj* obj, int32_t d);

// Scratch bytes process needs: those of the core (seven channels, which
// hold the module's four) plus the alignment slack; 0 for frames <= 0.
size_t axo_rq3d_workspace_bytes(int32_t frames);

// Copies in to out when they differ and processes out in place. frames 0
// does nothing. AXO_DSP_OUT_OF_RANGE, nothing done, for a null object,
// pair, channel or workspace, a negative frame count, or (while the
// analysis runs) a window or delay outside its range; otherwise 0.
int32_t axo_rq3d_process(AXORq3dObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         int32_t frames, void* workspace);

// Steps of the window update, exposed for their tables.
// Strength from t = (0.8 spread)^curve: spread_max above it; 1.25 for
// 1 <= t < 1.25; 0.8 for 0.8 < t < 1; 0.2 below 0.2; t otherwise.
float axo_rq3d_spread_strength(float t, float spread_max);
// Balance gain from an offset t: floor(t + 1)^0.2 for t >= 0, else
// 1 / floor(1 - t)^0.2, limited to 0.5 .. 2.
float axo_rq3d_balance_gain(float t);
