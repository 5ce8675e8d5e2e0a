// Stereo reverberator of the headphone engine.
//
// Per side: level -> first-order low-pass -> five allpass stages, added back
// into the same side; each side's result, scaled by 0.7 and delayed by 20
// samples (19 at 44.1 kHz), is also added into the opposite side.
//
// The record holds its own buffers (sized for 48 kHz) and is laid out in a
// block of ZphReverbGetSize() bytes given to ZphReverbInit; processing never
// allocates.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

inline constexpr int32_t ZPH_REVERB_STAGES = 5;        // allpass stages per side
inline constexpr int32_t ZPH_REVERB_CROSS_LENGTH = 20; // cross-delay buffer, floats
inline constexpr int32_t ZPH_REVERB_LEFT_FLOATS = 173 + 223 + 311 + 383 + 443;
inline constexpr int32_t ZPH_REVERB_RIGHT_FLOATS = 163 + 191 + 337 + 439 + 701;

// First-order section y = b0*x + b1*x1 - a1*y1.
struct ZphReverbLowpassSection {
  int32_t order;  // 1; a section of order 0 is refused
  float a0;       // 1.0, unused by a first-order section
  float a1, b0, b1;
  float x1, y1;   // previous input and output
};

// Allpass stage: w = buf[p]; buf[p] = a*w + x; y = b*w - a*x.
struct ZphReverbAllpassStage {
  int32_t length;    // samples
  float a;           // feedback coefficient
  float b;           // output coefficient (1 - a^2)
  int32_t position;
  float* buffer;
};

// Pure delay of `length` samples.
struct ZphReverbCrossDelay {
  int32_t length;
  int32_t position;
  float* buffer;
};

struct ZphReverb {
  int32_t rate;    // Hz; 48000 or 44100 (the last supported rate set)
  float level;     // input level
  int32_t cutoff;  // requested low-pass cut-off, Hz
  ZphReverbLowpassSection lowpass[2];                    // left, right
  ZphReverbAllpassStage stages[2 * ZPH_REVERB_STAGES]; // five left, then five right
  ZphReverbCrossDelay cross[2];  // [0] carries left into right, [1] right into left
  float crossBuffers[2][ZPH_REVERB_CROSS_LENGTH];
  float leftBuffers[ZPH_REVERB_LEFT_FLOATS];
  float rightBuffers[ZPH_REVERB_RIGHT_FLOATS];
};

// Bytes of the record with its buffers.
uint32_t ZphReverbGetSize();

// Lays the reverberator out in `memory` (ZphReverbGetSize() bytes, 8-byte
// aligned): zeroes it, attaches the buffers, and sets rate 48000, level
// 42598/65536, cut-off 230 Hz and the 48 kHz stage table.
// QEL_ERR_INVALID_ARG for null pointers, QEL_ERR_MISALIGNED for an address
// not divisible by 8. *reverb receives the record.
int32_t ZphReverbInit(ZphReverb** reverb, void* memory);

// Zeroes the low-pass states, both cross-delay buffers and every allpass
// buffer over its current length; positions are kept.
int32_t ZphReverbClear(ZphReverb* reverb);

// Stores the cut-off and computes both low-pass sections for it at `rate`.
// The frequency used is clamped into [20 Hz, 0.45 * rate], so a missing (0)
// or too high cut-off still gives a stable filter; the requested value is
// what is stored. QEL_ERR_INVALID_ARG for null or a rate below 1.
int32_t ZphReverbSetCutoff(ZphReverb* reverb, int32_t cutOffHz, int32_t rate);

// level = value / 65536 (any int32; negative values invert the tail).
int32_t ZphReverbSetLevel(ZphReverb* reverb, int32_t value);

// Loads the stage table of 48000 or 44100 Hz: lengths and coefficients,
// positions 0, buffers zeroed; cross delays get their length, position 0 and
// zeroed buffers. The stored rate is not changed (see ZphReverbChangeRate).
// QEL_ERR_UNSUPPORTED for any other rate, and nothing changes.
int32_t ZphReverbSetRate(ZphReverb* reverb, int32_t rate);

// Re-tunes the low-pass for the stored cut-off at `rate`, then loads the
// stage table; only when both succeed does the stored rate become `rate`.
// At an unsupported rate the low-pass follows the new rate, the stages and
// the stored rate stay as they were, and QEL_ERR_UNSUPPORTED is returned.
int32_t ZphReverbChangeRate(ZphReverb* reverb, int32_t rate);

// Adds the reverberation into outputs[0] (left) and outputs[1] (right), n
// samples each. `work` holds 2 * n floats and must not overlap the outputs.
// A level of exactly 0 leaves the outputs untouched. At the end of a call
// whose scaled input is silent (magnitudes summing to at most 1e-15) or
// possibly non-finite (a sum of 1e30 or more, inf or NaN), every state
// value (low-passes, allpass and cross-delay buffers) below 1e-15 in
// magnitude or not finite is stored as 0: silence after a signal decays to
// exact zeros, and one bad block leaves nothing behind. Real-time safe.
int32_t ZphReverbProcess(ZphReverb* reverb, float* const* outputs, int32_t n, float* work);

// Low-pass coefficients: the bilinear-transform first-order low-pass at the
// cut-off, w = cutOff * pi (single) * (1 / rate) (double), c = cot(w),
// b0 = b1 = 1 / (c + 1), a1 = (1 - c) / (c + 1), order 1, a0 1.0. The
// cut-off is first clamped into [20 Hz, 0.45 * rate]. The section's state
// is kept. QEL_ERR_INVALID_ARG for null or a rate below 1.
int32_t ZphReverbLowpass(ZphReverbLowpassSection* section, int32_t cutOffHz, int32_t rate);

// The building blocks, in place over n samples; QEL_ERR_INVALID_ARG for a
// section of order 0, a stage of length 0 or a delay without length or buffer.
// The low-pass stores a previous input or output below 1e-15 in magnitude,
// or not finite, as 0 at the end of each call (the allpass stages flush
// tiny values sample by sample).
int32_t ZphReverbLowpassProcess(ZphReverbLowpassSection* section, float* x, int32_t n);
int32_t ZphReverbAllpassProcess(ZphReverbAllpassStage* stage, float* x, int32_t n);
int32_t ZphReverbDelayProcess(ZphReverbCrossDelay* delay, float* x, int32_t n);
