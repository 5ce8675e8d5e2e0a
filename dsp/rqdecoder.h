// RQ matrix decoder: expands a stereo block into six channels (left, right,
// centre, LFE, left surround, right surround) for the RQHP headphone matrix.
//
// Six fixed matrix signals are formed from the two inputs and multiplied by
// nine steering gains that follow the programme smoothly. The gains come
// from a steering controller that runs at a low rate: time is cut into
// control periods of P samples (92, 139 or 128 by rate). Six detectors sum
// rectified, filtered signals over one period; at the first 23 positions of
// every period one steering step runs per sample (steps 0 .. 22); over the
// next H samples (half the period) every gain ramps linearly to its new
// target; for the rest of the period the gains hold; then the steps start
// again. The mode word selects a film (Cinema family) or music steering law
// and a mono input preparation.
//
// Blocks are cut into sub-blocks of at most P - 1 frames; in each the
// detectors run first, then the scheduler. Because no sub-block holds the
// same period position twice, this gives exactly the result of running
// detector and scheduler frame by frame, so the output does not depend on
// how the caller cuts its blocks.
//
// Filters run in direct form I (dsp/kernels.h): first-order {b0, b1, a1}
// with state {x1, y1}; biquad {b0, b1, b2, a1, a2} with state
// {x1, x2, y1, y2}; y1 below 1e-15 is stored as 0 at the end of each run.
//
// The object is created by the RQHP module; the speaker engine writes
// `mode` (1, 4 or 8). The paths for lfe_enable 1, phantom_center 1,
// center_hpf_off 0 and the mode bits 2 and 16 are complete although the
// engine never selects them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// Six float channel pointers: written by the RQ matrix decoder or the RQHP
// passive matrix, read by the vel360 virtualiser.
struct AXOSixChannelBuffers {
  float* left;
  float* right;
  float* center;
  float* lfe;
  float* left_surround;
  float* right_surround;
};

// Mode bits. The Cinema family is any of 1, 2, 16; Music (4) and Mono (8)
// are not in it.
constexpr int32_t AXO_RQ_MODE_CINEMA = 1;
constexpr int32_t AXO_RQ_MODE_CINEMA_RISE = 2;   // adds the rise tracker to the surround gain
constexpr int32_t AXO_RQ_MODE_MUSIC = 4;
constexpr int32_t AXO_RQ_MODE_MONO = 8;          // mono input preparation
constexpr int32_t AXO_RQ_MODE_CINEMA_REAR = 16;  // no rear dominance, no LFE, filtered surrounds
constexpr int32_t AXO_RQ_MODE_CINEMA_FAMILY =
    AXO_RQ_MODE_CINEMA | AXO_RQ_MODE_CINEMA_RISE | AXO_RQ_MODE_CINEMA_REAR;

// Number of steering steps run at positions 0 .. 22 of each period, and the
// step index that means "wait for the end of the period".
constexpr int32_t AXO_RQ_STEP_COUNT = 23;
constexpr int32_t AXO_RQ_STEP_WAIT = AXO_RQ_STEP_COUNT;

// Scratch channels of frames floats that process needs: six matrix signals,
// nine gain signals, two detector buffers.
constexpr int32_t AXO_RQDECODER_SCRATCH_CHANNELS = 17;

// Indices of the ten gain slots (c4 / t4 play no part).
enum AXORqGain : int32_t {
  AXO_RQ_G_CROSS_RIGHT = 0,  // g0: cross-feed into the right front
  AXO_RQ_G_CROSS_LEFT = 1,   // g1: cross-feed into the left front
  AXO_RQ_G_FRONT = 2,        // g2: front output gain
  AXO_RQ_G_CENTER = 3,       // g3
  AXO_RQ_G_SURROUND_IN = 5,  // g5: surround input gain
  AXO_RQ_G_LS_HIGH = 6,      // g6
  AXO_RQ_G_LS = 7,           // g7
  AXO_RQ_G_RS_HIGH = 8,      // g8
  AXO_RQ_G_RS = 9,           // g9
};

// One detector: an accumulator and the sum latched once per period.
struct AXORqDetector {
  float accumulator;
  float sum;
};

// The steering controller's state (control block).
struct AXORqSteerState {
  float dialog;          // dialog tracker, 0 .. 1
  float lr_history[8];   // last eight |lr_smooth|, newest first
  float fb_history[8];   // last eight fb_value, newest first

  AXORqDetector low_left;
  AXORqDetector low_right;
  float low_ratio;
  float low_smooth;
  AXORqDetector left;
  AXORqDetector right;
  float lr_ratio;
  float lr_smooth;
  AXORqDetector diff;
  AXORqDetector sum;
  float fb_ratio;
  float fb_smooth;

  // Step results.
  float low_half;
  float lr_value;
  float fb_scaled;
  float fb_value;
  float activity;
  float front_dom;
  float rear_dom;
  float dialog_level;
  float surr_pos;
  float surr_neg;
  float surr_scale;
  float side_pos;
  float side_neg;
  float half_side;
  float cross_b;
  float cross_a;
  float abs_half;

  float target[10];   // t0 .. t9; step 22 turns them into per-sample increments
  float current[10];  // c0 .. c9

  int32_t step;       // next steering step, 0 .. 22, or AXO_RQ_STEP_WAIT
  int32_t period;     // P
  int32_t half;       // H
  float half_f;       // H as float
  float inv_half;     // 1 / H
  int32_t position;   // 0 .. P - 1

  // Filter states.
  float center_hpf_state[2];
  float surround_hp_state[2];
  float surround_lp_state[2];
  float analysis_left_state[2];
  float analysis_right_state[2];
  float low_analysis_left_state[2];
  float low_analysis_right_state[2];
  float front_lowpass_right_state[2][4];
  float front_lowpass_left_state[2][4];
  float surround_lowpass_left_state[4];
  float surround_lowpass_right_state[4];
  float lfe_lowpass_state[2][4];

  // Smoothers.
  float lr_track;
  float low_track;
  float fb_track;
  float rise_track;

  // Smoother coefficient pairs {new weight, old weight}.
  float lr_pair[2];
  float low_pair[2];
  float fb_pair[2];

  // rise_track pairs {new weight, old weight}.
  float rise_attack[2];
  float rise_release[2];
};

// Mono preparation block: the mono gain, then the six all-pass states of
// axo_stereo_fixed_filters.
struct AXORqMonoPrep {
  float gain;
  float allpass_state[6];
};

struct AXORqDecoderObj {
  float input_gain;        // on both inputs, skipped when exactly 1.0
  int32_t mode;            // AXO_RQ_MODE_* bits
  int32_t phantom_center;  // 1 folds the centre into left and right
  int32_t center_hpf_off;  // 0 runs the centre through center_hpf
  int32_t lfe_enable;      // 1: LFE output, low detectors, front cross-cancel, split surrounds
  const float* center_hpf;           // first-order sections {b0, b1, a1}, per rate
  const float* surround_hp;
  const float* surround_lp;
  const float* analysis_filter;
  const float* low_analysis_filter;
  const float* front_lowpass;        // biquads {b0, b1, b2, a1, a2}, per rate
  const float* lfe_lowpass;
  const float* surround_lowpass;
  AXORqSteerState* control;
  AXORqMonoPrep* mono_prep;
};

// Per-rate tables of the decoder. The 48000 Hz rows are, for six of the
// eight filters, the 44100 Hz designs: the filters run about 9% higher at
// 48000 Hz than their nominal frequencies. These rows are what the decoder
// is tuned with and are kept as they are.
struct AXORqDecoderTables {
  int32_t rate;
  int32_t period;  // P
  int32_t half;    // H
  float center_hpf[3];
  float surround_hp[3];
  float surround_lp[3];
  float analysis_filter[3];
  float low_analysis_filter[3];
  float front_lowpass[5];
  float lfe_lowpass[5];
  float surround_lowpass[5];
};
// One row per rate, in AXORateIdx order.
extern const AXORqDecoderTables axo_rqdecoder_tables[AXO_RATE_COUNT];

// ---------------------------------------------------------------------------
// Arithmetic of the steering steps (all in float).

// About log2(x) / 32: x below 2^-31 becomes 2^-31; while x < 0.5 it is
// doubled, counting k (negative); the result is
// (0.12477448 - 0.04215279 x) x - 0.08282631 + 0.03125 k. Inputs of 0.5 or
// more are not normalised (the curve is monotone up to about 1.48).
float axo_fast_log2(float x);

// About 10^x for x in -4 .. 0 (callers limit x with axo_rq_clamp4): a
// fourth-order polynomial on x + a, a = 0 .. 3 the integer part, scaled by
// 10^-a.
float axo_fast_pow10(float x);

// Dialog gain curve: 0.01 above 0.12222, else a fourth-order polynomial
// times 857 (0.998148 at 0).
float axo_rq_dialog_gain(float x);

// x limited to -4 .. 0.
float axo_rq_clamp4(float x);

// ---------------------------------------------------------------------------
// Lifecycle and processing.

// Bytes that create carves from an 8-aligned caller workspace (object,
// control block, mono block, each rounded up to 8). A workspace of unknown
// alignment needs 7 bytes more.
size_t axo_rqdecoder_create_bytes();

// Workspace bytes axo_rqdecoder_process needs for `frames` frames:
// AXO_RQDECODER_SCRATCH_CHANNELS channels plus the alignment slack.
size_t axo_rqdecoder_workspace_bytes(int32_t frames);

// Creates the decoder from three blocks in order (object, control block,
// mono block), from alloc(size, 0, context) or carved from `workspace`.
// Stores mono gain 0.71, input_gain 1.0, mode 4, phantom_center 0,
// center_hpf_off 1, lfe_enable 0, and runs the 48000 Hz set-up so that the
// timing, the step and the tables are valid before any per-rate init.
// AXO_DSP_NO_MEMORY when a block is missing, AXO_DSP_OUT_OF_RANGE for a null
// out; *out stays null on failure.
int32_t axo_rqdecoder_create(AXORqDecoderObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                             void* context);

// Clears the dialog tracker, both histories, the six detectors (accumulators
// and sums) and the smoothed ratios low_smooth, lr_smooth, fb_smooth.
void axo_rqdecoder_clear(AXORqDecoderObj* decoder);

// axo_rqdecoder_clear, then clears the current gains, every filter state,
// the four trackers and the three coefficient pairs; the next step is step 0
// at position 0; stores the rise-tracker constants. Log ratios, step results
// and targets are left: every period's steps write them before reading.
void axo_rqdecoder_reset(AXORqDecoderObj* decoder);

// Per-rate set-up: reset, clear the mono all-pass states, set P, H, H as
// float, 1/H and the eight table pointers of the rate. Return 0
// (AXO_DSP_OUT_OF_RANGE for a null decoder).
int32_t axo_rqdecoder_init_rate(AXORqDecoderObj* decoder, int32_t hz);
int32_t axo_rqdecoder_init_32k(AXORqDecoderObj* decoder);
int32_t axo_rqdecoder_init_48k(AXORqDecoderObj* decoder);
int32_t axo_rqdecoder_init_44k(AXORqDecoderObj* decoder);

// Decodes `frames` frames of `stereo` into `six`. The stereo pair is
// modified in place by the input gain and the mono preparation. `scratch`
// holds AXO_RQDECODER_SCRATCH_CHANNELS channels of `frames` floats after
// aligning its start up to 8 bytes; the six output channels must not overlap
// it or the stereo pair. Returns 0; frames <= 0 does nothing. Null pointers,
// or a timing in the control block that is not a valid set-up (P below 24,
// H outside 1 .. P - 23, position outside 0 .. P - 1), give
// AXO_DSP_OUT_OF_RANGE with nothing processed. Never allocates, locks or
// throws.
int32_t axo_rqdecoder_process(AXORqDecoderObj* decoder, const AXOStereoBuffers* stereo,
                              const AXOSixChannelBuffers* six, int32_t frames, void* scratch);
