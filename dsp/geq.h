// Five-band graphic equaliser (100 Hz, 300 Hz, 1 kHz, 3 kHz, 10 kHz), one
// object per channel.
//
// The filter is a chain of seven band-split sections built from first-order
// all-pass filters A_c = (c + z^-1) / (1 + c z^-1). Each section splits the
// signal into a lower part, which goes on to the next section, and a band
// that is weighted by the section gain and accumulated; with equal gains the
// sum of the bands is (at the band centres) an all-pass of the input. When
// all five gains are equal within about half a decibel the chain is replaced
// by a plain gain, and a switch between the two ways is crossfaded over one
// block.
//
// The speaker engine writes `enable`, `gains` (with `changed` = 1) and
// `input_gain` directly between blocks, and points the per-rate tables with
// axo_geq_init_rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"

constexpr int32_t AXO_GEQ_BANDS = 5;
constexpr int32_t AXO_GEQ_SECTIONS = 7;
// Six state floats per section for seven sections, and two spare.
constexpr int32_t AXO_GEQ_STATE_FLOATS = 6 * AXO_GEQ_SECTIONS + 2;

// Flat tolerance around the first gain r: every other gain in
// [0.944 r, 1.059 r] (about +-0.5 dB).
constexpr float AXO_GEQ_FLAT_LOW = 0.944f;
constexpr float AXO_GEQ_FLAT_HIGH = 1.059f;

struct AXOGeqObj {
  int32_t enable;                // 0 = the block passes untouched
  int32_t section_count;         // split sections (7)
  int32_t mode;                  // 2; no other value is used (the field is not read)
  int32_t flat;                  // 1 = gains equal within tolerance: the block is only scaled
  const float* allpass_coefs;    // per-rate table of seven all-pass coefficients
  const float* band_weights;     // per-rate table of seven section weights
  float gains[AXO_GEQ_BANDS];    // linear band gains, 100 Hz .. 10 kHz
  float section_gains[AXO_GEQ_SECTIONS];  // derived from gains and band_weights
  int32_t changed;               // 1 = gains written; recompute at the next block
  int32_t frame_count;           // frame count of the last block
  float frame_step;              // 1 / frame_count
  float input_gain;              // applied first, skipped when exactly 1.0
  float* state;                  // AXO_GEQ_STATE_FLOATS floats
};

// The per-rate tables of one sample rate.
struct AXOGeqRateTables {
  int32_t rate;  // Hz
  const float* allpass_coefs;  // AXO_GEQ_SECTIONS floats
  const float* band_weights;   // AXO_GEQ_SECTIONS floats
};

// Tables for 32000, 44100 or 48000 Hz; null for any other rate.
const AXOGeqRateTables* axo_geq_rate_tables(int32_t sample_rate);

// Creates one channel's equaliser in two blocks, the object then its state,
// following the module create convention. Creation values: enable 1,
// section_count 7, mode 2, gains 1.0, flat from the flat test (1), the
// 48000 Hz tables (so a block processed before the first per-rate set-up
// runs a valid filter), changed 1, frame_count 256, frame_step 1/256,
// input_gain 1.0, state cleared. AXO_DSP_NO_MEMORY when a block cannot be
// obtained, AXO_DSP_OUT_OF_RANGE for a null out; *out stays null on failure.
int32_t axo_geq_create(AXOGeqObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Per-rate set-up: points allpass_coefs and band_weights at the rate's
// tables and sets section_count 7. Neither the state nor `changed` is
// touched (call axo_geq_mark_changed to rebuild the section gains from the
// new weights at the next block). AXO_DSP_OUT_OF_RANGE, nothing changed, for
// another rate or a null object.
int32_t axo_geq_init_rate(AXOGeqObj* obj, int32_t sample_rate);

// Returns the signal path to its creation state: the filter state cleared,
// `flat` 1, `changed` 1, frame_count 256 (so the next block rebuilds the
// section gains and fades in from the plain gain exactly as a new object's
// first block does). Settings and tables are kept; a null object does
// nothing.
void axo_geq_reset(AXOGeqObj* obj);

// Sets `changed`, so the next block recomputes section_gains and `flat`.
void axo_geq_mark_changed(AXOGeqObj* obj);

// The flat test on gains[0..4]: 1 when each of gains[1..4] lies in
// [0.944 r, 1.059 r] with r = gains[0], else 0 (also for a null object).
int32_t axo_geq_is_flat(const AXOGeqObj* obj);

// When `changed` is set: section_gains[0] = gains[0] w[0],
// section_gains[i] = w[i] gains[i-1] for i = 1 .. n-2,
// section_gains[n-1] = gains[4] w[n-1] (n = section_count, w = band_weights),
// then flat = the flat test and changed = 0. Nothing while `changed` is 0.
// AXO_DSP_OUT_OF_RANGE, nothing changed, when the tables are missing or
// section_count lies outside 2 .. 7.
int32_t axo_geq_update_gains(AXOGeqObj* obj);

// The three section kinds of the band split over one block. p is the signal
// (the lower part after the section; for the last section the output), q
// the band accumulator, c the all-pass coefficient, g the section gain,
// state the section's six floats {u, y1, y2, t, r1, r2}: the last input and
// output of each all-pass (u -> y1 -> y2 on the signal path, t -> r1 -> r2
// on the band path). Per sample:
//   first:  u = p/2; y1 = A(u); p = u + A(y1); t = g y1; q = A(A(t)) - t
//   middle: u = p/2; y1 = A(u); p = u + A(y1); t = q/2 + g y1;
//           q = q/2 - g y1 + A(A(t))
//   last:   u = p/2; y1 = A(u); y2 = A(y1) (state only); t = q/2 + g y1;
//           p = q/2 - g y1 + A(A(t))
// States below 1e-15 in magnitude are stored as 0 at block end.
void axo_geq_split_first(float* p, float* q, int32_t n, float c, float g, float* state);
void axo_geq_split_middle(float* p, float* q, int32_t n, float c, float g, float* state);
void axo_geq_split_last(float* p, float* q, int32_t n, float c, float g, float* state);

// Workspace bytes axo_geq_process needs for n frames: 2 n floats plus the
// alignment slack. 0 for n <= 0.
size_t axo_geq_workspace_bytes(int32_t n);

// Processes one channel in place:
//   1. n <= 0, a null object or samples: AXO_DSP_OUT_OF_RANGE, block
//      untouched. enable 0: 0, block untouched.
//   2. A null scratch, missing tables or a section_count outside 2 .. 7:
//      AXO_DSP_OUT_OF_RANGE, block untouched.
//   3. A new n is stored in frame_count, with frame_step = 1/n.
//   4. x input_gain unless exactly 1.0.
//   5. When `changed` is set and the flat test differs from `flat`, a copy
//      of the block is processed the old way (flat: x gains[0]; else the
//      band split), then the section gains are updated.
//   6. The block is processed: flat: x gains[0]; else the band split.
//   7. After a switch, a linear crossfade over the block from the old-way
//      copy to the new result.
// Returns 0.
int32_t axo_geq_process(AXOGeqObj* obj, float* samples, int32_t n, void* scratch);

// A left and a right equaliser over their channels at once: exactly
// axo_geq_process(left, ...) then axo_geq_process(right, ...) (bit for bit;
// the same scratch, axo_geq_workspace_bytes(n)). In the steady case (both
// enabled and splitting, no gain change pending, the same section count,
// channels apart) the two band splits run side by side in the lanes of one
// vector; otherwise the two calls are made. AXO_DSP_OUT_OF_RANGE, nothing
// touched, for n <= 0 or a null object or channel.
int32_t axo_geq_process_stereo(AXOGeqObj* left, AXOGeqObj* right, float* samples_l, float* samples_r, int32_t n,
                               void* scratch);
