// Parlex dialog enhancer.
//
// Lifts speech in the speaker chain. Each block it measures how speech-like
// the programme is from the autocorrelation of the band-limited mid signal
// (L + R), turns the measure into a gain through a fixed polynomial, smooths
// the gain (attack/release), ramps it linearly over the block from the gain
// applied at the end of the previous block, and mixes each ramped channel
// half-and-half with a speech-band-emphasised copy scaled by `clarity_gain`:
//
//   out = (ramp * x + clarity_gain * speech_filter(ramp * x)) / 2.
//
// The speaker engine creates the object, writes `enable`, `clarity_gain`
// (0 to 1) and `max_gain` (0 to 3) directly, and at each per-rate set-up
// calls axo_parlex_init_rate() and axo_parlex_reset().
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// State of one enhancer (11 floats).
struct AXOParlexState {
  float speech_left[2];   // speech_filter biquad state, left copy
  float speech_right[2];  // speech_filter biquad state, right copy
  float mid[2];           // mid_filter biquad state
  float smoothed_gain;    // output of the attack/release smoother
  float applied_gain;     // gain applied at the end of the last block
  float mid_rms;          // smoothed RMS of the filtered mid signal
  float measure;          // smoothed speech measure
  float mean_square;      // mean square of the filtered mid of the last block
};

struct AXOParlexObj {
  int32_t enable;              // 0 = bypass
  float input_gain;            // skipped when exactly 1.0
  float output_gain;           // skipped when exactly 1.0
  float bypass_gain;           // applied while disabled
  float max_gain;              // upper limit of the speech gain, 0 to 3
  float clarity_gain;          // 0 to 1, weight of the speech-band copy
  int32_t lag_count;           // autocorrelation lags (per rate)
  const float* speech_filter;  // biquad emphasising the speech band (per rate)
  const float* mid_filter;     // band-pass for the mid signal (per rate)
  const float* side_filter;    // same table as mid_filter; not used by processing
  float release_new, release_old;  // gain smoother while the gain falls
  float band_new, band_old;        // mid RMS smoother
  float attack_new, attack_old;    // gain smoother while the gain rises; measure smoother
  AXOParlexState* state;
};

// The values the per-rate set-up writes for one sample rate.
struct AXOParlexRateParams {
  int32_t rate;  // Hz
  int32_t lag_count;
  float release_new, release_old;
  float band_new, band_old;
  float attack_new, attack_old;
  float speech_filter[5];  // {b0, b1, b2, a1, a2}, feedback added
  float mid_filter[5];
};

// Largest lag_count of the per-rate tables.
constexpr int32_t AXO_PARLEX_MAX_LAGS = 11;

// The per-rate values for 32000, 44100 or 48000 Hz; null for any other rate.
const AXOParlexRateParams* axo_parlex_rate_params(int32_t rate);

// Creates an enhancer in two blocks (object, state), zeroed, with the create
// values: enable 1, input/output/bypass gains 1.0, max_gain 1.5,
// clarity_gain 1.0, the 48000 Hz per-rate values (so a block processed before
// the engine's per-rate set-up is well defined) and a cleared state.
// AXO_DSP_NO_MEMORY when a block cannot be obtained, AXO_DSP_OUT_OF_RANGE for
// a null out; *out stays null on any failure.
int32_t axo_parlex_create(AXOParlexObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Writes lag_count, the three filter pointers (side_filter = mid_filter) and
// the six smoother weights of `rate`. The state is not touched. 0, or
// AXO_DSP_OUT_OF_RANGE with nothing changed for another rate or a null
// object.
int32_t axo_parlex_init_rate(AXOParlexObj* obj, int32_t rate);

// Clears the whole state record: filter states, smoothers, applied gain (the
// next block ramps up from 0).
void axo_parlex_reset(AXOParlexObj* obj);

// Workspace bytes axo_parlex_process needs for n frames: 4 n floats plus the
// alignment slack. 0 for n <= 0.
size_t axo_parlex_workspace_bytes(int32_t n);

// Processes n frames from `in` into `out` (the same pair or another; the
// input is copied to the output when they differ). Enabled: input_gain
// (unless 1.0), the inner stages, output_gain (unless 1.0). Disabled: both
// channels multiplied by bypass_gain. scratch: axo_parlex_workspace_bytes(n)
// bytes, aligned up to 8 here.
// 0; n <= 0 does nothing. AXO_DSP_OUT_OF_RANGE with nothing written for
// null pointers or n <= lag_count (the autocorrelation normalises lag i by
// n - i, so every lag needs samples to pair).
int32_t axo_parlex_process(AXOParlexObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out, int32_t n,
                           void* scratch);

// The inner stages on the pair left/right in place, scratch already aligned
// (4 n floats). Preconditions as axo_parlex_process (checked there).
void axo_parlex_process_inner(AXOParlexObj* obj, float* left, float* right, int32_t n, float* scratch);

// Stage 1: mid[k] = left[k] + right[k].
void axo_parlex_split(const float* left, const float* right, float* mid, int32_t n);

// Stage 3, on the filtered mid: mean square ms of the block (stored in the
// state), smoothed RMS = band_new * sqrt(ms) + band_old * previous.
void axo_parlex_detect(AXOParlexObj* obj, const float* mid, int32_t n);

// Stage 4: R(i) = sum_{k=0}^{n-1-i} mid[k] mid[k+i] / (n - i) for
// i = 1 .. lag_count; measure = attack_new * (ms + 2 sum |R(i)|) /
// (smoothed RMS + 2^-15) + attack_old * previous. Needs n > lag_count.
void axo_parlex_measure(AXOParlexObj* obj, const float* mid, int32_t n);

// The fixed curve: a = measure limited to [0.2441406, 6.1035156],
// b = (32768 a - 104000) * 1.8042056e-5, p = the sixth-order polynomial in b
// limited to [0.9, 4]. Returns p.
float axo_parlex_curve(float measure);

// Stage 5: target = min(2 p, max_gain) with p the curve of the state's
// measure; the smoothed gain moves toward it with the attack weights when the
// target lies above it, else with the release weights. Returns the smoothed
// gain.
float axo_parlex_gain_curve(AXOParlexObj* obj);

// Stages 6 to 8: g = max(smoothed gain, 0.9); the gain ramps from the
// applied gain g0 of the last block to g (sample k gets
// g0 + (g - g0)(k + 1)/n) into cl = ramp * left and cr = ramp * right; g is
// stored as the applied gain; sl = clarity_gain * speech_filter(cl) and
// sr likewise with their own states; left = (cl + sl)/2, right = (cr + sr)/2.
// cl, cr, sl, sr: n floats each, distinct from each other and the channels.
void axo_parlex_combine(AXOParlexObj* obj, float* left, float* right, int32_t n, float* cl, float* cr, float* sl,
                        float* sr);
