// Float block kernels of the speaker modules, the biquad cascade record
// AXOIirCascade and the add-back filter block AXOAddBackFilter.
//
// Coefficient layouts (every table is a plain float array):
//   biquad section       {b0, b1, b2, a1, a2}
//                        H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2)
//                        (feedback terms are added: a table holds the negated
//                        denominator)
//   first-order section  {b0, b1, a1}, H(z) = (b0 + b1 z^-1) / (1 - a1 z^-1);
//                        tables padded to four floats per section never read
//                        the fourth
//   cascade table        sections x 5 floats, then one float: the output gain;
//                        a first-order section in a cascade is a biquad with
//                        b2 = a2 = 0
//   FIR table            taps h[0] .. h[T-1], then one float: the output gain
//
// Filter states: transposed direct form II biquad {s1, s2}; transposed
// first-order {s}; direct form I biquad {x1, x2, y1, y2}; direct form I
// first-order {x1, y1}. At the end of every block each transposed-form state
// whose magnitude is below 1e-15 is stored as 0; the direct form I kernels do
// this for y1 only. Every state that is NaN or infinite is stored as 0 (the
// direct form I input history and y2 included), so one non-finite input
// sample costs the block it arrives in and never latches a filter.
//
// Every kernel takes a signed frame count n; n <= 0 does nothing, and so do
// null sample, coefficient or state pointers. Kernels run in place unless
// said otherwise, keep no state of their own, never allocate, lock or throw.
//
// Gain convention of the modules: every gain multiplication is skipped when
// the gain is exactly 1.0 (axo_apply_gain_unless_unity); a NaN gain is
// applied.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

// One biquad section in table form.
struct AXOBiquadCoefs {
  float b0, b1, b2, a1, a2;
};
static_assert(sizeof(AXOBiquadCoefs) == 5 * sizeof(float), "a section is five packed floats");

// States whose magnitude is strictly below this are stored as 0 at block end.
constexpr float AXO_STATE_FLUSH_THRESHOLD = 1e-15f;

// The end-of-block flush of one state: 0 for a magnitude below the
// threshold (a decaying tail never turns subnormal) and for NaN or an
// infinity; every other value unchanged.
inline float axo_flush_state(float s) {
  return (s >= AXO_STATE_FLUSH_THRESHOLD && s <= FLT_MAX) || (s <= -AXO_STATE_FLUSH_THRESHOLD && s >= -FLT_MAX)
             ? s
             : 0.0f;
}

// 0 for NaN or an infinity, every finite value (tiny ones included)
// unchanged: for states that hold past inputs, whose small values must stay.
inline float axo_finite_or_zero(float s) { return (s >= -FLT_MAX && s <= FLT_MAX) ? s : 0.0f; }

// axo_flush_state over n floats in place (the end-of-block flush of a state
// array: trackers, window sums, delay rings). n <= 0 or null does nothing.
void axo_flush_states(float* s, int32_t n);

// axo_finite_or_zero over n floats in place. n <= 0 or null does nothing.
void axo_clear_non_finite(float* s, int32_t n);

// ---------------------------------------------------------------------------
// Block kernels

// Copies n floats from src to dst; overlapping ranges are safe in both
// directions.
void axo_copy(const float* src, float* dst, int32_t n);

// Brings a delay line of `length` floats (oldest first) forward by the n
// samples of x: afterwards it holds the last `length` samples of the line
// followed by x. x must not overlap the line. length <= 0, n <= 0 or a null
// pointer does nothing.
void axo_delay_line_push(float* line, int32_t length, const float* x, int32_t n);

// x[i] *= gain for every sample (always; callers skip exactly 1.0).
void axo_apply_gain(float* x, int32_t n, float gain);

// The module gain rule: multiplies unless gain is exactly 1.0 (NaN applied).
inline void axo_apply_gain_unless_unity(float* x, int32_t n, float gain) {
  if (gain != 1.0f) axo_apply_gain(x, n, gain);
}

// A sample >= 1 becomes 1.0, a sample <= -1 becomes -1.0, others (NaN
// included) stay.
void axo_hard_clip(float* x, int32_t n);

// Table soft clipper: v = drive*x; p = |v|*32; with i = floor(p) in 0..127
// and j = i + 1 (else i = j = 128) T = t[i] + (t[j]-t[i])*(p-i); the output
// is v*(1-T). Small signals are scaled by 1 - 0.0577 (about -0.52 dB), the
// output reaches about 1.0 at |v| = 2 and, above |v| = 4, is v*(1-t[128]).
// NaN in gives NaN out; infinities keep their sign.
void axo_soft_clip(float* x, int32_t n, float drive);

// Transposed direct form II biquad: y = b0 x + s1; s1 = b1 x + a1 y + s2;
// s2 = b2 x + a2 y. section = {b0, b1, b2, a1, a2}, state = {s1, s2}.
void axo_biquad(float* x, int32_t n, const float* section, float* state);

// Transposed first order: y = b0 x + s; s = b1 x + a1 y. section = {b0, b1, a1},
// state = {s}.
void axo_first_order(float* x, int32_t n, const float* section, float* state);

// One section stepped a sample at a time, coefficients and state held in
// registers, so that several sections (or a section and other per-sample
// work) can share one loop: step() performs exactly the operations of
// axo_biquad / axo_first_order on one sample, end() stores the state with
// their end-of-block flush. Running a block through step() and then end()
// gives what the block kernel gives, bit for bit.
struct AXOBiquadStep {
  float b0, b1, b2, a1, a2, s1, s2;
  AXOBiquadStep(const float* section, const float* state)
      : b0(section[0]), b1(section[1]), b2(section[2]), a1(section[3]), a2(section[4]), s1(state[0]),
        s2(state[1]) {}
  float step(float in) {
    const float y = b0 * in + s1;
    s1 = b1 * in + a1 * y + s2;
    s2 = b2 * in + a2 * y;
    return y;
  }
  void end(float* state) const {
    state[0] = axo_flush_state(s1);
    state[1] = axo_flush_state(s2);
  }
};

struct AXOFirstOrderStep {
  float b0, b1, a1, s;
  AXOFirstOrderStep(const float* section, const float* state)
      : b0(section[0]), b1(section[1]), a1(section[2]), s(state[0]) {}
  float step(float in) {
    const float y = b0 * in + s;
    s = b1 * in + a1 * y;
    return y;
  }
  void end(float* state) const { state[0] = axo_flush_state(s); }
};

// Direct form I biquad: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2, then
// x2 = x1, x1 = x, y2 = y1, y1 = y. state = {x1, x2, y1, y2}; only y1 is
// flushed at block end.
void axo_biquad_df1(float* x, int32_t n, const float* section, float* state);

// Direct form I first order: y = b0 x + b1 x1 + a1 y1; x1 = x, y1 = y.
// section = {b0, b1, a1}, state = {x1, y1}; only y1 is flushed.
void axo_first_order_df1(float* x, int32_t n, const float* section, float* state);

// Runs axo_biquad with section i of `table` and state pair i (states[2i],
// states[2i+1]) for i = 0 .. count-1, then multiplies the block by the gain
// that follows the last section (always, also when it is 1.0). A null table
// does nothing; count < 0 counts as 0.
void axo_iir_cascade(float* x, int32_t n, const float* table, float* states, int32_t count);

// Two sections one after the other on both channels (first, then second,
// each with its own coefficients and states per channel), run sample by
// sample: bit-identical to two axo_biquad_stereo calls.
void axo_biquad_pair_stereo(float* l, float* r, int32_t n, const float* first_l, const float* first_r,
                            float* first_state_l, float* first_state_r, const float* second_l,
                            const float* second_r, float* second_state_l, float* second_state_r);

// Two channels at once: the left channel in one lane and the right in the
// other of one vector, each lane with its own section (or table) and
// states. Every channel gets exactly the operations of the one-channel
// kernel in the same order, so the results are bit-identical to running
// axo_biquad (axo_iir_cascade) on each channel; the two recursions overlap.
// l and r must not overlap. Nothing happens for n <= 0 or a null pointer.
void axo_biquad_stereo(float* l, float* r, int32_t n, const float* section_l, const float* section_r,
                       float* state_l, float* state_r);
// The direct form I kernels on two channels in two lanes, likewise
// bit-identical to axo_biquad_df1 / axo_first_order_df1 on each channel.
void axo_biquad_df1_stereo(float* l, float* r, int32_t n, const float* section_l, const float* section_r,
                           float* state_l, float* state_r);
void axo_first_order_df1_stereo(float* l, float* r, int32_t n, const float* section_l, const float* section_r,
                                float* state_l, float* state_r);
// axo_iir_cascade on two channels with the same section count (a null table
// leaves its channel untouched, as the one-channel kernel does).
void axo_iir_cascade_stereo(float* l, float* r, int32_t n, const float* table_l, float* states_l,
                            const float* table_r, float* states_r, int32_t count);

// Direct convolution from x into y (y must not overlap x):
//   y[i] = h[T] * sum_{m=0}^{T-1} h[m] x[i-m],
// where x[k] for k < 0 is history[T-1+k]. history holds the last T-1 inputs
// in time order (history[T-2] is the input just before x[0]) and is brought
// forward at the end. h has T taps followed by the gain word. T <= 0 does
// nothing; T = 1 uses no history.
void axo_fir(const float* x, int32_t n, const float* h, int32_t taps, float* y, float* history);

// left' = left + right, right' = left - right, in place.
void axo_stereo_sum_diff(const AXOStereoBuffers* buffers, int32_t n);

// The six fixed first-order all-pass sections {b0, b1, a1} of
// axo_stereo_fixed_filters: rows 0-2 run on the left channel with states
// 0-2, rows 3-5 on the right channel with states 3-5.
extern const float axo_fixed_allpass_sections[6][3];

// Copies each input channel to its output channel when they differ, then
// runs three fixed first-order all-pass sections on each output channel (see
// axo_fixed_allpass_sections): both channels leave with (nearly) equal
// magnitude and different phase. state: six floats.
void axo_stereo_fixed_filters(const AXOStereoBuffers* in, const AXOStereoBuffers* out, float* state,
                              int32_t n);

// ---------------------------------------------------------------------------
// AXOIirCascade: a biquad cascade with its own state, built in one block.

struct AXOIirCascade {
  int32_t enable;         // 1 at creation; the cascade's user tests it
  int32_t max_order;      // fixed at creation
  int32_t section_count;  // 0 at creation
  const float* table;     // caller's cascade table, kept by pointer (never copied)
  float* states;          // two floats per section of max_order, right behind the record
};

// Bytes of the one block that holds a cascade of this maximum order: the
// record rounded up to 8, then 2 floats for each of (max_order + 1) / 2
// sections. 0 for max_order <= 0.
size_t axo_iir_cascade_size(int32_t max_order);

// Lays a cascade out in `block` (8-byte aligned, at least
// axo_iir_cascade_size(max_order) bytes): enable 1, the maximum order, no
// sections, no table, states cleared. Null for max_order <= 0, a null or a
// misaligned block.
AXOIirCascade* axo_iir_cascade_place(void* block, int32_t max_order);

// Creates a cascade in one block following the module create convention.
// AXO_DSP_OUT_OF_RANGE for max_order <= 0 or a null out (nothing acquired),
// AXO_DSP_NO_MEMORY when the block cannot be obtained; *out stays null on
// any failure.
int32_t axo_iir_cascade_create(AXOIirCascade** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                               void* context, int32_t max_order);

// Sets the cascade's table for a filter of `order`: (order + 1) / 2
// sections. The states of sections added beyond the previous section count
// are cleared; sections that stay keep theirs. `enable` is not touched. The
// table pointer is kept: a caller that rewrites the table in place changes
// the filter from the next block on. AXO_DSP_OUT_OF_RANGE, with nothing
// changed, for a null cascade, a negative order, an order above the maximum,
// or a null table with order > 0.
int32_t axo_iir_cascade_init(AXOIirCascade* cascade, int32_t order, const float* table);

// Clears the states of every section of the maximum order, as at creation;
// enable, table and section count are kept. A null cascade does nothing.
void axo_iir_cascade_reset(AXOIirCascade* cascade);

// Runs the cascade over one channel in place (axo_iir_cascade with its
// table, states and section count). Does not test `enable`: the caller does.
// Nothing happens while no table is set.
void axo_iir_cascade_run(AXOIirCascade* cascade, float* x, int32_t n);

// Two cascades over a left and a right channel at once
// (axo_iir_cascade_stereo when their section counts agree, else one after
// the other): bit-identical to axo_iir_cascade_run on each. Does not test
// `enable`.
void axo_iir_cascade_run_stereo(AXOIirCascade* left, AXOIirCascade* right, float* l, float* r, int32_t n);

// ---------------------------------------------------------------------------
// AXOAddBackFilter: a filtered copy of a signal, scaled by a level and added
// back to it.

struct AXOAddBackFilter {
  int32_t enable;
  float create_words[3];  // filled at creation, never read
  float level;
  const float* section;   // first-order {b0, b1, a1} or biquad, fixed per instance
  float state[2];         // one float for a first-order section, two for a biquad
};

// Creation values: enable 1, the words {0.5, 1.0, third_word}, the level,
// no section, state cleared.
void axo_addback_filter_setup(AXOAddBackFilter* f, float third_word, float level);

// Runs the block's section over buf in place with the block's state
// (axo_biquad when `biquad` is non-zero, else axo_first_order), then
// multiplies buf by level_mult * level (level_mult is 4 for the instances
// that scale by four times their level, else 1). Does not test `enable`.
// Nothing happens without a section.
void axo_addback_filter_block(AXOAddBackFilter* f, float* buf, int32_t n, int32_t biquad,
                              float level_mult);

// axo_addback_filter_block on a left and a right block, bit-identical to the
// two calls; biquad sections run both channels in two lanes.
void axo_addback_filter_block_stereo(AXOAddBackFilter* left, AXOAddBackFilter* right, float* l, float* r, int32_t n,
                                     int32_t biquad, float level_mult);

// The whole add-back: while `enable` is non-zero, copy x to scratch (n
// floats, not overlapping x), filter and scale it with
// axo_addback_filter_block, then add it into x. Nothing happens while
// `enable` is 0.
void axo_addback_process(AXOAddBackFilter* f, float* x, int32_t n, float* scratch, int32_t biquad,
                         float level_mult);
