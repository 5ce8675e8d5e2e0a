// Look-ahead hard limiter: the last module of the speaker chain.
//
// The stereo signal is delayed by `delay` samples (the look-ahead) and
// multiplied by a gain that ramps slowly toward a target (min(boost, inverse
// programme RMS)) and is pulled down toward the ceiling 0.985 ahead of
// samples that would exceed it. The gain is smoothed (0.03 one-pole) and the
// result is either clamped to +-1.0 or passed through the table soft clipper
// with a drive that follows the programme level (anti-clip). While disabled
// the signal is still delayed by the same amount, so switching the limiter
// does not shift the audio in time.
//
// The speaker engine writes the object's fields directly (enable, gains,
// delay, boost, anti-clip) and, at each rate set-up, calls
// axo_hardlimiter_init_rate for `detector_filter`.
//
// Frame counts: 48 .. 1024 per block. Input and output may be the same pair.
// Scratch: D + 2 n floats after aligning the scratch pointer up to 8, with D
// the delay in use; axo_hardlimiter_workspace_bytes(n) covers every delay.
// Until a detector filter is set the bass detector stays off.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// Longest look-ahead and the length of the delay lines and window rings.
constexpr int32_t AXO_HARDLIMITER_MAX_DELAY = 240;
// Frame-count range of one block.
constexpr int32_t AXO_HARDLIMITER_MIN_FRAMES = 48;
constexpr int32_t AXO_HARDLIMITER_MAX_FRAMES = 1024;
// Ring lengths of the level trackers: block peaks and block mean squares.
constexpr int32_t AXO_HARDLIMITER_PEAK_RING = 268;
constexpr int32_t AXO_HARDLIMITER_MS_RING = 160;
// Ceiling toward which the gain is pulled ahead of offending peaks.
constexpr float AXO_HARDLIMITER_CEILING = 0.985f;
// Time stamps and the sample counter run modulo 2^15.
constexpr int32_t AXO_HARDLIMITER_STAMP_MASK = 0x7FFF;

struct AXOHardLimiterState {
  // Delay lines, AXO_HARDLIMITER_MAX_DELAY floats each, in time order
  // (index MAX_DELAY - 1 is the newest input). They always hold the last 240
  // inputs, so a delay change reads real history.
  float* delay_left;
  float* delay_right;

  // Statistics of the samples output in the last block.
  float block_peak_left;
  float block_peak_right;
  float block_ms_left;
  float block_ms_right;

  // Gain computer.
  float gain;            // unsmoothed gain t at the end of the last block
  float smoothed_gain;   // one-pole smoothed gain
  float ramp_base;       // T: base of the current linear ramp
  int32_t ramp_count;    // o: samples since the ramp base
  float ramp_slope;      // e: per-sample slope of the ramp
  int32_t target_distance;  // u: distance to the pending offending peak (D = none)

  // Level trackers.
  float* peak_ring;      // AXO_HARDLIMITER_PEAK_RING block peaks
  int32_t peak_pos;
  float* ms_ring;        // AXO_HARDLIMITER_MS_RING block mean squares
  int32_t ms_pos;
  float peak_mean;
  float inv_rms;
  float drive;           // soft-clip drive of the last block

  // Bass detector.
  float detector_state[2];
  float ratios[3];       // oldest first
  int32_t bass_flag;

  // Look-ahead window: a monotone queue of the running maxima of the last D
  // peaks, oldest at window_head. window_stamp holds each entry's 15-bit
  // time stamp (the sample counter value of that sample), window_peak its
  // peak. window_tail is the newest entry; window_count entries are held.
  int32_t* window_stamp;
  float* window_peak;
  int32_t window_head;
  int32_t window_tail;
  int32_t window_count;
  int32_t counter;       // sample counter, modulo 2^15
  int32_t window_delay;  // delay the window was built for (0: rebuild)
};

struct AXOHardLimiterObj {
  int32_t enable;          // 0 = delay only
  float input_gain;        // applied first while enabled, skipped when 1.0
  float output_gain;       // applied last while enabled, skipped when 1.0
  float bypass_gain;       // applied to the delayed signal while disabled
  int32_t delay;           // look-ahead in samples, used clamped to 1 .. 240
  float boost;             // upper target of the gain
  int32_t anticlip_enable; // 1 = soft clip with level-dependent drive
  float anticlip_level;    // 0 .. 1, scales the soft-clip drive
  const float* detector_filter;  // bass detector biquad of the rate
  AXOHardLimiterState* state;
};

// Bass detector filters ({b0, b1, b2, a1, a2}, feedback added): the
// second-order Butterworth low-pass at 250 Hz for each supported rate.
struct AXOHardLimiterRateTables {
  int32_t rate;        // Hz
  float detector[5];   // bass detector biquad {b0, b1, b2, a1, a2}
};
// One row per rate, in AXORateIdx order.
extern const AXOHardLimiterRateTables axo_hardlimiter_tables[AXO_RATE_COUNT];

const float* axo_hardlimiter_detector_for_rate(int32_t rate);

// Installs the detector filter of the rate (the limiter's only per-rate
// data); the signal state is kept. AXO_DSP_OUT_OF_RANGE, nothing changed,
// for a null object or another rate.
int32_t axo_hardlimiter_init_rate(AXOHardLimiterObj* obj, int32_t hz);

// Workspace bytes one block of n frames needs: 240 + 2 n floats (the
// largest delay) plus the alignment slack; 0 for n <= 0.
constexpr size_t axo_hardlimiter_workspace_bytes(int32_t n) {
  return n <= 0 ? 0
                : axo_workspace_floats_bytes(static_cast<size_t>(AXO_HARDLIMITER_MAX_DELAY) + 2u * static_cast<size_t>(n));
}

// Creates a limiter from four blocks in order: object, state, delay lines
// with the window rings, level rings. Sets the create values (enable 1,
// gains 1.0, delay 150, boost 1.0, anti-clip off at level 0.2, no detector
// filter) and resets. AXO_DSP_NO_MEMORY with *out null when a block is
// missing; AXO_DSP_OUT_OF_RANGE for a null out.
int32_t axo_hardlimiter_create(AXOHardLimiterObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                               void* context);

// Clears the delay lines, statistics, rings and window and restarts the
// gain computer (gain 1.0, smoothed gain 0, peak_mean 1.0, inv_rms 1.0).
void axo_hardlimiter_reset(AXOHardLimiterObj* obj);

// Processes one block of n frames (48 .. 1024) from `in` to `out` (which may
// be the same pair). AXO_DSP_OUT_OF_RANGE with nothing done for another n or
// null pointers; else 0.
int32_t axo_hardlimiter_process(AXOHardLimiterObj* obj, const AXOStereoBuffers* in,
                                const AXOStereoBuffers* out, int32_t n, void* scratch);

// ---------------------------------------------------------------------------
// Inner steps of the enabled path. They work on the output pair `x` (n
// frames, after the input gain) and the current delay D (1 .. 240). The
// sequence X[k], k = 0 .. D + n - 1, is the delay line (k < D) followed by
// x (k >= D); the samples output in this block are X[0 .. n-1].

// Runs the steps below in order over x in place. scratch: D + 2 n floats.
void axo_hardlimiter_process_inner(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n,
                                   int32_t delay, float* scratch);

// P[k] = max(|XL[k]|, |XR[k]|) for k < D + n; mid[k] = (XL[k] + XR[k]) / 2
// for k < n; block peaks and mean squares of X[0 .. n-1] into the state.
void axo_hardlimiter_detect(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n, int32_t delay,
                            float* peaks, float* mid);

// Peak ring, peak_mean and the soft-clip drive.
void axo_hardlimiter_track_peaks(AXOHardLimiterObj* obj, int32_t n);

// Mean-square ring and inv_rms.
void axo_hardlimiter_track_rms(AXOHardLimiterObj* obj, int32_t n);

// Bass detector: filters mid in place, updates the ratio history and
// bass_flag.
void axo_hardlimiter_detect_ratio(AXOHardLimiterObj* obj, float* mid, int32_t n);

// Look-ahead gain computer: one smoothed gain per output sample into gains,
// from the peak sequence P (D + n floats).
void axo_hardlimiter_compute_gain(AXOHardLimiterObj* obj, const float* peaks, int32_t n, int32_t delay,
                                  float* gains);

// Delay and apply: x[k] = gains[k] * X[k] on both channels; the delay lines
// then hold the last 240 inputs. tmp: D + n floats.
void axo_hardlimiter_delay(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n, int32_t delay,
                           const float* gains, float* tmp);

// Final stage: soft clip with the tracked drive when anti-clip is on, else
// clamp to [-1, 1].
void axo_hardlimiter_clamp(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n);
