// Speaker-size filter designers of the GRHD bass enhancer (dsp/grhd.h).
//
// GRHD shapes its bass path with filters tuned to the loudspeaker's low
// frequency limit (the speaker size). The fixed sizes come with per-rate
// tables; for the custom size the speaker utility designs the filters at run
// time from two frequencies, the audio size and the analysis size, with the
// functions here, and the engine copies the result into its GRHD instances.
// Designs run in double precision and store floats.
//
// Layout of one size filter (eight floats):
//   {b, a}          one-pole pair: y = b (x + x[-1]) + a y[-1], unity gain at
//                   0 Hz and a zero at half the rate (a + 2 b = 1); GRHD runs
//                   it twice in series
//   {k, c1, c2}     resonant section 1: y = k (x - x[-2]) + c1 y[-1] + c2 y[-2]
//   {k, c1, c2}     resonant section 2, run in parallel with section 1 on the
//                   same input, the two outputs summed
// Each resonant section has magnitude 10^(gain/20) at its own frequency with
// the sign inverted (k < 0).
//
// Layout of the clarity filter (six floats): an all-pass biquad
// {b0, b1, b2, a1, a2} (feedback added, dsp/kernels.h) and the gain word 1.0.
#pragma once

#include <cstdint>

#include "dsp/module.h"

// Floats of one size filter and of the clarity filter.
constexpr int32_t AXO_GRHD_SIZE_FILTER_FLOATS = 8;
constexpr int32_t AXO_GRHD_CLARITY_FLOATS = 6;

// Positions in AXOGrhdCustomFilters::coefs.
constexpr int32_t AXO_GRHD_CUSTOM_AUDIO = 0;      // size filter of the audio size
constexpr int32_t AXO_GRHD_CUSTOM_ANALYSIS = 8;   // size filter of the analysis size
constexpr int32_t AXO_GRHD_CUSTOM_CLARITY = 16;   // clarity all-pass of the audio size
// Floats the engine copies into a GRHD instance (the rest is never written).
constexpr int32_t AXO_GRHD_CUSTOM_COPIED = 22;
constexpr int32_t AXO_GRHD_CUSTOM_FLOATS = 24;

// The run-time designed GRHD filters. Value-initialised, so a copy taken
// before the first design (or a clarity part the design left alone) carries
// zeros, never indeterminate memory.
struct AXOGrhdCustomFilters {
  float coefs[AXO_GRHD_CUSTOM_FLOATS] = {};
};
static_assert(sizeof(AXOGrhdCustomFilters) == AXO_GRHD_CUSTOM_FLOATS * sizeof(float),
              "the custom filter block is 24 packed floats");

// Frequency below which the size and clarity designs use their low-size rules.
constexpr float AXO_GRHD_SPLIT_HZ = 275.0f;

// Designs the size filter of a speaker whose low-frequency limit is f_hz at
// `rate` into out[0..7].
//   One-pole pair: w = 2 pi f, r = 2 rate sqrt(10^0.3 - 1), b = w / (w + r),
//   a = (r - w) / (w + r).
//   Resonant sections (frequency, gain dB, Q):
//     f < 275 Hz:   1.01 f, -2.5, 2.1        and  1.75 f, +6.1, 1.34
//     f >= 275 Hz:  1.05 f, +1.5, 1.77       and  1.05 f + 147, +5.4, 1.82
//   with theta = 2 pi fi / rate, R = exp(-pi fi / (rate Qi)),
//   c1 = 2 R cos(theta sqrt(1 - 1 / (4 Qi^2))), c2 = -R^2 and
//   k = -10^(gi/20) |z^2 - c1 z - c2| / |z^2 - 1| at z = e^(j theta).
//   In section 1, cos theta is rounded to single precision before it enters
//   the two magnitudes; cos 2 theta = 2 c^2 - 1 and sin 2 theta =
//   2 sin(theta) c are formed from that rounded c, with sin theta in double.
// AXO_DSP_OUT_OF_RANGE with nothing written for a null out, a rate <= 0, an
// f that is not finite or <= 0, or a design that is not finite (a section
// frequency at a multiple of half the rate).
int32_t axo_grhd_design_size_filter(float f_hz, int32_t rate, float* out);

// Designs the bass-clarity all-pass for an audio size f_hz into out[0..5]:
// f' = 2.835 f for f < 275 Hz, else 1.701 f + 283.5, rounded to float; an
// all-pass band (type 6 of dsp/iir_design.h) at f', Q 1, 0 dB, then the gain
// word 1.0. When f' is not below half the rate (integer half) nothing is
// written and AXO_DSP_OUT_OF_RANGE is returned; that is the intended outcome
// for large sizes at low rates, the caller keeps its previous all-pass. Also
// AXO_DSP_OUT_OF_RANGE, nothing written, for a null out, a rate <= 0 or an f
// that is not finite or <= 0.
int32_t axo_grhd_design_clarity_filter(float f_hz, int32_t rate, float* out);

// Designs the whole custom block: the size filter of audio_hz into floats
// 0-7, of analysis_hz into floats 8-15, then the clarity all-pass of
// audio_hz into floats 16-21 (left as they were when its f' reaches half the
// rate); floats 22-23 are never written. 0 when both size filters were
// designed (whether or not the clarity part was); AXO_DSP_OUT_OF_RANGE with
// nothing written when either size filter is refused or out is null.
int32_t axo_grhd_design_filters(float audio_hz, float analysis_hz, int32_t rate, AXOGrhdCustomFilters* out);
