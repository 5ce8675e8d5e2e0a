// IIR filter design into the cascade layout of dsp/kernels.h, impulse-response
// scaling and fixed-point export.
//
// Float output is a cascade table: sections x {b0, b1, b2, a1, a2} (feedback
// terms added, i.e. the negated denominator), then the output gain.
//
// Fixed-point output, W = 32, 24 or 16 bits: per section six words
// {shift, b0, b1, b2, a1, a2}, then two words {shift, gain}. A coefficient c
// of a section whose largest magnitude is m is exported as
// round(c * 2^(W - k)) with k = axo_coef_int_bits(m), rounded half away from
// zero and saturated to the signed W-bit range. 32- and 24-bit exports use
// int32 words (24-bit values lie in -2^23 .. 2^23 - 1), the 16-bit export
// uses int16 words. Output sizes: 24 S + 8 bytes (32/24-bit), 12 S + 4 bytes
// (16-bit) for S sections.
//
// Input checks: every design refuses with AXO_DSP_OUT_OF_RANGE and writes
// nothing for a rate <= 0, a frequency >= rate / 2 (integer half, compared as
// float), a frequency that is not finite or <= 0, a Q that is not finite or
// <= 0, a gain that is not finite, a negative Butterworth order, or a result
// that would not be finite. Such values would put unstable or NaN
// coefficients into a running filter, whose states then never recover. A
// band is checked only on the fields its type uses, except for the upper
// frequency bound, which holds for every band.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// One parametric band.
//   type 0 peaking (boost and cut symmetric), 1 low shelf, 2 high shelf,
//   3 low-pass, 4 high-pass, 5 band-pass scaled by the gain, 6 all-pass
//   scaled by the gain, 7 notch, 8 peaking (second form), 9 plain gain.
// For types 3 and 4 the gain field gives the Q (Q = 10^(gain/20)) and the Q
// field is unused; for types 1 and 2 the Q field is the shelf slope. A type
// outside 0..9 designs the identity section {1, 0, 0, 0, 0}.
struct AXOPeqBand {
  int32_t type;
  float frequency;  // Hz
  float q;
  float gain_db;
  int32_t invert;   // non-zero negates the band's numerator
};

struct AXOPeqBandSet {
  int32_t band_count;
  const AXOPeqBand* bands;
  int32_t sample_rate;  // Hz
};

// Number of sections of a Butterworth filter of order N: (N + 1) / 2; 0 for
// N <= 0.
int32_t axo_butterworth_sections(int32_t order);

// Butterworth low-pass / high-pass of order N at cutoff Hz (bilinear
// transform with prewarping, single precision). Writes (N + 1) / 2 sections,
// the first-order one first when N is odd (as a biquad with b2 = a2 = 0),
// then the output gain 1.0: 5 * sections + 1 floats. Each low-pass section
// has unity gain at DC, each high-pass section unity gain at Nyquist.
// Sections are written in the order of the analog pole angles, the
// highest-Q pair first. 0, or AXO_DSP_OUT_OF_RANGE with nothing written.
int32_t axo_design_butterworth_lpf(float cutoff, int32_t order, int32_t rate, float* out);
int32_t axo_design_butterworth_hpf(float cutoff, int32_t order, int32_t rate, float* out);

// Designs one band (double precision, stored as float) into five floats.
// 0, or AXO_DSP_OUT_OF_RANGE with nothing written.
int32_t axo_design_peq_band(const AXOPeqBand* band, int32_t rate, float* section);

// Designs the bands of a set into consecutive sections and writes the output
// gain 1.0 after the last: 5 * band_count + 1 floats. On a refused band
// returns AXO_DSP_OUT_OF_RANGE; the bands before it stay written and no gain
// is written. A negative band count, a null set or null bands with a
// positive count are refused with nothing written.
int32_t axo_design_peq_bands(const AXOPeqBandSet* set, float* out);

// Integer bits, sign included, that a magnitude m needs:
// max(0, floor(log2 m) + 2), computed exactly; 0 for 0. The magnitude of a
// negative argument is used; NaN and infinities give 0.
int32_t axo_coef_int_bits(float magnitude);

// Workspace bytes of the fixed-point design functions for S sections: the
// float design (5 S + 1 floats) and the scaling scratch (2 S states, three
// 128-float blocks, 3 S sums), plus 8 bytes for aligning the start.
// Equals 40 S + 1548.
size_t axo_fxp_design_workspace_bytes(int32_t sections);

// Floats of scaling scratch axo_scale_cascade needs for S sections:
// 2 S + 3 * 128 + 3 S.
size_t axo_scale_scratch_floats(int32_t sections);

// Length of the blocks the impulse scaling runs on.
constexpr int32_t AXO_SCALE_BLOCK = 128;
// A zero pass whose last-section output magnitude sum is at most this ends
// the measurement.
constexpr float AXO_SCALE_STOP = 1.28e-10f;
// Upper bound on the passes of one measurement.
constexpr int32_t AXO_SCALE_MAX_PASSES = 65536;

// One measurement pass (a step of axo_scale_cascade): runs every section in
// order in place over `block` (AXO_SCALE_BLOCK samples) with its state pair
// (transposed direct form II, no flush), recording each section's two states
// after every sample into s1_block and s2_block, and adds the magnitude sums
// of the output, s1 and s2 blocks to sums[3 i], sums[3 i + 1],
// sums[3 i + 2]. Returns the last section's output magnitude sum of this
// pass.
float axo_cascade_impulse_block(const float* table, int32_t sections, float* block, float* states,
                                float* s1_block, float* s2_block, float* sums);

// Sum of magnitudes of n floats (single-precision accumulation in order).
float axo_sum_abs(const float* x, int32_t n);

// Scaling step of axo_scale_cascade: with peak[i] = max of the three sums of
// section i (a peak <= 0 or not finite counts as 1), divides b0, b1, b2 of
// section 0 by peak[0] and of section i > 0 by peak[i] / peak[i - 1], and
// multiplies the output gain by peak[S - 1].
void axo_scale_sections(float* table, int32_t sections, const float* sums);

// Scales a cascade table of S sections in place so that each section's
// output and states, measured on the impulse response, sum in magnitude to
// at most 1, leaving the overall response unchanged. scratch holds
// axo_scale_scratch_floats(S) floats. The impulse pass is followed by nine
// zero passes and then further zero passes, at least one, until the last
// section's output has decayed (AXO_SCALE_STOP). 0; AXO_DSP_OUT_OF_RANGE with
// the table unchanged when the response has not decayed after
// AXO_SCALE_MAX_PASSES passes (a non-decaying or NaN table) or for invalid
// arguments. S = 0 does nothing and returns 0.
int32_t axo_scale_cascade(float* table, int32_t sections, float* scratch);

// Exports a float table of (N + 1) / 2 sections (N = order) plus its gain.
// N <= 0 writes nothing.
void axo_coefs_to_fxp32(const float* table, int32_t order, int32_t* out);
void axo_coefs_to_fxp24(const float* table, int32_t order, int32_t* out);
void axo_coefs_to_fxp16(const float* table, int32_t order, int16_t* out);

// Butterworth design (kind 0 low-pass, 1 high-pass) into the workspace,
// impulse scaling, export. The 16-bit export then forces b1 = 2 b0
// (low-pass) or b1 = -2 b0 (high-pass) in every second-order section. Order 0
// writes only the gain words for 1.0. workspace: at least
// axo_fxp_design_workspace_bytes((N + 1) / 2) bytes. 0, or
// AXO_DSP_OUT_OF_RANGE with nothing written to out (another kind, a refused
// design, null pointers, a table that does not decay).
int32_t axo_design_hpflpf_fxp32(float cutoff, int32_t order, int32_t rate, int32_t kind, int32_t* out,
                                void* workspace);
int32_t axo_design_hpflpf_fxp24(float cutoff, int32_t order, int32_t rate, int32_t kind, int32_t* out,
                                void* workspace);
int32_t axo_design_hpflpf_fxp16(float cutoff, int32_t order, int32_t rate, int32_t kind, int16_t* out,
                                void* workspace);

// Band-set design into the workspace, impulse scaling, export. The 16-bit
// export then forces b1 = 2 b0 for a type-3 band, b1 = -2 b0 for type 4 and
// b1 = 0, b2 = -b0 for type 5 (computed in int32, then saturated). A set
// without bands writes only the gain words for 1.0. workspace: at least
// axo_fxp_design_workspace_bytes(band_count) bytes. 0, or
// AXO_DSP_OUT_OF_RANGE with nothing written to out.
int32_t axo_design_peq_fxp32(const AXOPeqBandSet* set, int32_t* out, void* workspace);
int32_t axo_design_peq_fxp24(const AXOPeqBandSet* set, int32_t* out, void* workspace);
int32_t axo_design_peq_fxp16(const AXOPeqBandSet* set, int16_t* out, void* workspace);
