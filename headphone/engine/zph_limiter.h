// Linked look-ahead peak limiter of the headphone engine's output.
//
// The signal is delayed by 32 samples while the peak envelope of the
// samples ahead is followed (attack / fast release / slow release, the
// envelope kept on a 2^-23 grid) and averaged over 32 positions; above a
// soft knee (0.85 .. 0.95) the delayed samples of every channel are scaled
// by one common gain, and the result is clipped to +-ceiling.
//
// The state lives inside the record (no allocation) and carries from call
// to call; only ZphLimiterReset clears it.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

inline constexpr int32_t ZPH_LIMITER_MAX_CHANNELS = 8;
inline constexpr int32_t ZPH_LIMITER_GROUP = 32;        // look-ahead, group and averaging length
inline constexpr int32_t ZPH_LIMITER_MAX_BLOCK = 512;   // samples per call, a multiple of 32
inline constexpr int32_t ZPH_LIMITER_HISTORY = ZPH_LIMITER_GROUP + ZPH_LIMITER_MAX_BLOCK + 4;
inline constexpr int32_t ZPH_LIMITER_RING = 64;         // 32 used, the rest reserved (zero)

struct ZphLimiter {
  float ceiling;       // 1 / scale
  float lowerKnee;     // 0.85 / scale
  float upperKnee;     // 0.95 / scale
  float scale;         // 1; 0 counts as 1
  float appliedScale;  // the scale the three values above were computed from
  // Per channel: the last 32 input samples of the previous call, then the
  // current call's input.
  float* history[ZPH_LIMITER_MAX_CHANNELS];
  float lastGroupPeak;  // own peak of the previous call's last group
  float groupPeaks[ZPH_LIMITER_MAX_BLOCK / ZPH_LIMITER_GROUP];
  float ring[ZPH_LIMITER_RING];  // envelope of the last 32 positions
  // Running sum of the 32 ring values, counted exactly in units of 2^-23
  // (every envelope value is a multiple of 2^-23). A float sum updated by
  // sum + new - old would pick up rounding that never cancels and drift
  // without bound over a long session.
  int64_t sumUnits;
  int64_t ringUnits[ZPH_LIMITER_GROUP];  // each ring value as the sum counts it
  int32_t groupLength;           // 32
  int32_t divisor;               // 32
  float attack;                  // 0.18806368
  float fastRelease;             // 0.00041657686
  float slowRelease;             // 0.00020831823
  // The history buffers, each starting on a 16-byte boundary of this area
  // (the record itself only needs 8-byte alignment).
  float historyStorage[ZPH_LIMITER_MAX_CHANNELS * ZPH_LIMITER_HISTORY + 4];
};

// Envelope value v of the ring in units of 2^-23, as the running sum counts
// it: exact up to ZPH_LIMITER_MAX_UNITS (envelopes beyond 2^34 are counted
// at that cap, so that 32 of them cannot overflow the sum).
inline constexpr int64_t ZPH_LIMITER_MAX_UNITS = int64_t{1} << 57;
int64_t ZphLimiterEnvelopeUnits(float v);

// Clears the delay lines, peaks, envelope ring and running sum, sets the
// constants and attaches the history buffers. Safe on uninitialised memory.
void ZphLimiterReset(ZphLimiter* limiter);

// Limits `count` channel buffers of n samples in place: each output is the
// input delayed by 32 samples, gain-reduced and clipped.
// Preconditions (asserted in debug builds): count <= 8, n a multiple of 32,
// n <= 512. A call outside them, or with null pointers, returns
// QEL_ERR_INVALID_ARG and changes nothing. Any state left non-finite at
// the end of a call (delayed samples, peak, envelope) is stored as 0.
// Real-time safe.
int32_t ZphLimiterProcess(float* const* channels, int32_t count, int32_t n, ZphLimiter* limiter);

// dst[i] = src[i] clamped to [-ceiling, ceiling]; src and dst may be equal.
// A null src or dst does nothing.
void ZphLimiterClip(const float* src, float* dst, int32_t n, float ceiling);
