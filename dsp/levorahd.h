// Levora HD loudness leveller: the first module of the speaker chain.
//
// Two gain stages in series, each behind a 20-sample delay line that gives
// it 19 samples of look-ahead:
//   - stage A raises quiet passages up to a ceiling set by `intensity` and
//     backs off when the programme is dense with peaks or was recently loud
//     (a 300-block decaying level history);
//   - stage B steers the loudness of the leveller's own output, measured
//     with the K-weighting of the loudness standard, toward `target_level`.
// Each stage turns peak-driven gain drops into linear ramps (the gain curve)
// and clips its output to +-1. The module delays the signal by 40 samples,
// also while disabled. Blocks of digital silence are replaced by a tiny
// fixed sequence for the detectors and output as exact zeros.
//
// The speaker engine creates the object, calls axo_levorahd_init_rate (the
// two K-weighting table pointers of the rate, then axo_levorahd_init) at
// every rate set-up, and writes `enable`,
// `target_level` and `intensity` directly.
//
// Frame counts: at least 40 per block. Scratch: 5 n + 20 floats after
// aligning the scratch pointer up to 8 (axo_levorahd_workspace_bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// Delay line of each stage and the look-ahead of the gain curve.
constexpr int32_t AXO_LEVORAHD_LINE = 20;
constexpr int32_t AXO_LEVORAHD_LOOKAHEAD = 19;
// Total latency of the module, enabled or not.
constexpr int32_t AXO_LEVORAHD_LATENCY = 40;
constexpr int32_t AXO_LEVORAHD_MIN_FRAMES = 40;
// Ring and history lengths.
constexpr int32_t AXO_LEVORAHD_COUNT_RING = 40;
constexpr int32_t AXO_LEVORAHD_DENSITY_RING = 50;
constexpr int32_t AXO_LEVORAHD_PEAK_RING = 20;
constexpr int32_t AXO_LEVORAHD_LEVEL_RING = 10;
constexpr int32_t AXO_LEVORAHD_HISTORY = 300;
constexpr int32_t AXO_LEVORAHD_SILENCE_LENGTH = 256;

// State of one gain curve: the stage's current gain, the held look-ahead
// peak and its hold counter.
struct AXOLevoraHdCurve {
  float gain;
  float held_peak;
  int32_t hold;
};

struct AXOLevoraHdChannel {
  float block_peak;        // largest |w| of the last block (stage A input)
  int32_t peak_count;      // local peaks counted in the last block
  float line_a[AXO_LEVORAHD_LINE];  // the newest 20 inputs
  float line_b[AXO_LEVORAHD_LINE];  // the newest 20 stage-A outputs
  int32_t silence_blocks;  // consecutive blocks with a peak below 7e-5
  float smoothed_rms;
  float threshold;         // adaptive local-peak threshold
  int32_t hold_high;
  int32_t hold_middle;
  int32_t hold_low;
  float shelf_state[2];    // K-weighting stage 1
  float highpass_state[2]; // K-weighting stage 2
};

struct AXOLevoraHdState {
  AXOLevoraHdChannel channel[2];  // left, right
  float stage_a_target;
  float stage_b_target;
  AXOLevoraHdCurve stage_a;
  AXOLevoraHdCurve stage_b;
  float measure;           // loudness measure of the last block
  float smoothed_measure;
  float density;           // density exponent of the stage-B target
  float smoothed_level;    // smoothed block level entering the history
  int32_t* count_ring;     // 40 local-peak counts
  float* density_ring;     // 50 stage-B block peaks
  float* peak_ring;        // 20 stage-A block peaks
  float* level_ring_left;  // 10 left block peaks
  float* level_ring_right; // 10 right block peaks
  float* history;          // 300 block levels, index = age (0 newest)
  int32_t count_pos;
  int32_t density_pos;
  int32_t peak_pos;
  int32_t level_pos;
};

struct AXOLevoraHdObj {
  int32_t enable;                 // 0 = delay-compensated bypass
  float input_gain;               // skipped when exactly 1.0
  float output_gain;              // skipped when exactly 1.0
  float bypass_gain;              // applied to the bypass output, always
  int32_t fixed_threshold_enable; // 1 = count peaks against fixed_threshold
  float intensity;                // level intensity 0 .. 1
  int32_t stage_a_enable;         // 1 = stage A runs
  float fixed_threshold;
  int32_t smoothed_level_enable;  // 1 = stage B uses the smoothed measure
  float target_level;             // linear target loudness 0.001 .. 1
  const float* kweight_shelf;     // K-weighting stage 1 biquad of the rate
  const float* kweight_highpass;  // K-weighting stage 2 biquad of the rate
  int32_t frame_count;            // last block length
  float frame_step;               // its reciprocal
  AXOLevoraHdState* state;
};

// K-weighting biquads ({b0, b1, b2, a1, a2}, feedback added) per rate.
struct AXOLevoraHdKWeighting {
  int32_t rate;       // Hz
  float shelf[5];     // stage 1 biquad
  float highpass[5];  // stage 2 biquad
};
// One row per rate, in AXORateIdx order.
extern const AXOLevoraHdKWeighting axo_levorahd_kweighting[AXO_RATE_COUNT];
const AXOLevoraHdKWeighting* axo_levorahd_kweighting_for_rate(int32_t rate);

// The sequence that stands in for digital silence in the detectors:
// magnitudes at most 2.5e-6, low-frequency and noise-like.
extern const std::array<float, AXO_LEVORAHD_SILENCE_LENGTH> axo_levorahd_silence;

// Workspace bytes one block of n frames needs: 5 n + 20 floats plus the
// alignment slack; 0 for n <= 0.
constexpr size_t axo_levorahd_workspace_bytes(int32_t n) {
  return n <= 0 ? 0 : axo_workspace_floats_bytes(5u * static_cast<size_t>(n) + 20u);
}

// Creates a leveller from six blocks in order: object; state; ring of 40
// counts; ring of 50 peaks; one block with the ring of 20 and the two rings
// of 10; history of 300 levels. Sets the create values (enable 1, gains 1.0,
// fixed threshold 0.251188 on, intensity 0.25, stage A on, smoothed level on,
// target level 0.158489, no K-weighting tables, 256 frames) and runs
// axo_levorahd_init once. AXO_DSP_NO_MEMORY with *out null when any block
// is missing; AXO_DSP_OUT_OF_RANGE for a null out.
int32_t axo_levorahd_create(AXOLevoraHdObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                            void* context);

// Per-rate reset, after the K-weighting pointers are written: counters,
// peaks, positions, gains and filter states to their start values (stage-A
// target 8.0, the other gains 1.0, measures 1.0, threshold 0.251188), the
// delay lines and the count ring cleared, every other ring and the history
// filled with target_level.
void axo_levorahd_init(AXOLevoraHdObj* obj);

// Per-rate set-up: the K-weighting tables of the rate, then
// axo_levorahd_init. AXO_DSP_OUT_OF_RANGE, nothing changed, for a null
// object or another rate.
int32_t axo_levorahd_init_rate(AXOLevoraHdObj* obj, int32_t hz);

// Processes n frames (at least 40) from `in` to `out` (may be the same
// pair). n <= 0 does nothing and returns 0; AXO_DSP_OUT_OF_RANGE with
// nothing touched for n in 1 .. 39 or null pointers; else 0.
int32_t axo_levorahd_process(AXOLevoraHdObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                             int32_t n, void* scratch);

// ---------------------------------------------------------------------------
// Steps of the enabled path, on the output pair x in place (n >= 40).

// Both stages, the loudness measure and the output trim. scratch: 5 n + 20
// floats (aligned).
void axo_levorahd_process_inner(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* scratch);

// Stage A: x is delayed by 20 through line A, analysed, and (when stage A
// is enabled) multiplied by the stage-A gain curve and clipped. scratch:
// peaks (n + 20), gains (n), positions (n int32).
void axo_levorahd_analyse(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* peaks,
                          float* gains, int32_t* positions);

// Stage B: x is delayed by 20 through line B, the stage-B target updated,
// and x multiplied by the stage-B gain curve and clipped.
void axo_levorahd_apply(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* peaks,
                        float* gains, int32_t* positions);

// K-weighted loudness of x into the measures. tmp: 2 n floats.
void axo_levorahd_measure(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* tmp);

// Silence back-off of the stage-B gain and the output trim toward the
// target level.
void axo_levorahd_trim(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n);

// Fills both channels with the silence sequence from its first entry.
void axo_levorahd_fill_silence(const AXOStereoBuffers* x, int32_t n);

// Sets both channels to exact zeros.
void axo_levorahd_zero_output(const AXOStereoBuffers* x, int32_t n);

// Disabled path: out = in delayed by 40 through the two delay lines (line A
// the newest 20 inputs, line B the 20 before them), times bypass_gain.
void axo_levorahd_bypass(AXOLevoraHdObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         int32_t n);

// Samples k in 1 .. n-2 with |w[k]| above both neighbours' magnitudes and
// above threshold.
int32_t axo_levorahd_count_peaks(const float* w, int32_t n, float threshold);

// Gain curve of one stage over the peak sequence P (n + 19 floats): per
// sample j the look-ahead peak P[j + 19] is held for 19 samples (decaying by
// 0.9995 per sample) and, when the gain projected over the hold would push
// the held peak above 1, the position is recorded and the gain pulled toward
// 1; otherwise the gain steps by (target - gain at block start) * slope_k.
// Afterwards every span between recorded positions (from gain[0] for the
// first) is replaced by a straight line, and the stage's gain becomes
// gains[n - 1]. positions: n int32 of scratch, receiving the recorded
// positions in order; returns their number.
int32_t axo_levorahd_gain_curve(AXOLevoraHdCurve* stage, float target, float slope_k, const float* peaks,
                                int32_t n, float* gains, int32_t* positions);

// Enters a block level into the history (which ages by one block, each
// entry of age i divided by 1.00002^i) and returns the largest entry.
float axo_levorahd_level_history(AXOLevoraHdObj* obj, float level);
