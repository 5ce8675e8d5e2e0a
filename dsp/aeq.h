// Active equaliser: the speaker chain's per-channel loudspeaker correction,
// a biquad cascade followed by an optional FIR filter, each with its own
// coefficient table. One object per channel.
//
// Coefficient sets stay owned by the caller: the object keeps pointers, so a
// later write into a table acts from the next block on. A table is never
// modified by the equaliser (a negative gain word is simply a gain, e.g. a
// polarity inversion).
//
// Table sizes of a set with IIR order N and FIR taps t:
//   IIR table: (N + 1) / 2 sections x {b0, b1, b2, a1, a2}, then the output
//              gain: 5 * ((N + 1) / 2) + 1 floats;
//   FIR table: t + 1 coefficients, then the FIR output gain: t + 2 floats.
//              (t counts the delayed taps: t = 0 means no FIR, t = 1 a
//              two-coefficient FIR with a one-sample history.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/kernels.h"
#include "dsp/module.h"

struct AXOAeqConfig {
  int32_t max_iir_order;  // > 0
  int32_t max_fir_taps;   // >= 0
};

struct AXOAeqCoefSet {
  int32_t iir_order;        // sections = (order + 1) / 2
  int32_t fir_taps;         // t: the FIR has t + 1 coefficients
  const float* iir_table;   // 5 * sections + 1 floats (null allowed only for order 0)
  const float* fir_table;   // t + 2 floats (null allowed only for t = 0)
};

struct AXOAeqObj {
  int32_t enable;           // 0 = bypass
  float input_gain;         // skipped when exactly 1.0
  float output_gain;        // skipped when exactly 1.0
  float bypass_gain;        // while disabled, skipped when exactly 1.0
  const float* fir_coefs;   // FIR table of the loaded set
  int32_t fir_length;       // FIR coefficients, t + 1; below 2 the FIR is skipped
  int32_t max_iir_order;
  int32_t max_fir_taps;
  float* fir_history;       // the last t inputs (room for max_fir_taps + 2 floats)
  AXOIirCascade* cascade;   // of maximum order max_iir_order
};

// Creates one channel in three blocks, in order: the object, the FIR
// history (max_fir_taps + 2 floats), the cascade (axo_iir_cascade_size).
// Creation values: enable 1, the three gains 1.0, no FIR table, fir_length
// 0, the limits, history cleared, the cascade enabled with no sections.
// Results, first failure first: AXO_DSP_OUT_OF_RANGE for a null out or
// config or a negative max_fir_taps (nothing acquired); AXO_DSP_NO_MEMORY
// when the object or history block cannot be obtained; AXO_DSP_OUT_OF_RANGE
// when max_iir_order <= 0 (no cascade); AXO_DSP_NO_MEMORY when the cascade
// block cannot be obtained. *out stays null on any failure.
int32_t axo_aeq_create(AXOAeqObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context,
                       const AXOAeqConfig* config);

// Loads a coefficient set, keeping its table pointers:
//   1. Refused with AXO_DSP_OUT_OF_RANGE and nothing changed: a null object
//      or set, a negative order or tap count, a null table for a non-zero
//      order or tap count, taps above max_fir_taps or an order above
//      max_iir_order.
//   2. fir_length = taps + 1, fir_coefs = the FIR table; when fir_length
//      changed, the first `taps` history floats are cleared (a reload of the
//      same length keeps the history).
//   3. Order above 0: axo_iir_cascade_init(cascade, order, IIR table) and its
//      result (states of sections that stay are kept, added ones cleared).
//      Order 0: AXO_DSP_OUT_OF_RANGE, with the FIR part of the set already
//      loaded.
int32_t axo_aeq_init(AXOAeqObj* obj, const AXOAeqCoefSet* set);

// Clears the FIR history and the cascade's states, as at creation; the
// loaded set and the settings are kept. A null object does nothing.
void axo_aeq_reset(AXOAeqObj* obj);

// Processes one channel from input to output; output may be the input
// itself, a separate block or an overlapping one (the FIR then runs in
// place through a small stack buffer). The input is scaled in place by
// input_gain.
//   enable 0: input copied to output, x bypass_gain unless exactly 1.0;
//             a separate input is left as it was.
//   enabled:  input x input_gain unless 1.0; the cascade over the input when
//             its enable is set; then the FIR (fir_length >= 2) from the
//             input into the output, or a copy; output x output_gain unless
//             1.0.
// 0; AXO_DSP_OUT_OF_RANGE with nothing touched for n <= 0 or a null object,
// input or output.
int32_t axo_aeq_process(AXOAeqObj* obj, float* input, float* output, int32_t n);

// A left and a right equaliser over their two channels at once: exactly
// axo_aeq_process(left, ...) then axo_aeq_process(right, ...) (bit for bit),
// with the two cascades run side by side in the lanes of one vector when
// both are enabled with the same section count and the channels do not
// overlap each other. AXO_DSP_OUT_OF_RANGE, nothing touched, for n <= 0 or a
// null argument.
int32_t axo_aeq_process_stereo(AXOAeqObj* left, AXOAeqObj* right, float* input_l, float* input_r,
                               float* output_l, float* output_r, int32_t n);

// The built-in default set of a rate (32000, 44100 or 48000 Hz): IIR order 2
// with the identity section {1, 0, 0, 0, 0} and gain 1.0, no FIR. Null for
// any other rate.
const AXOAeqCoefSet* axo_aeq_default_set(int32_t sample_rate);
