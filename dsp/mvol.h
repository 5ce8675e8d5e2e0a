// Master volume of the speaker chain: a volume step from a 101-entry gain
// curve, a balance attenuation of one channel, and a one-block linear mute
// and unmute ramp.
//
// The master volume can take a boost factor. The part of volume x boost that
// would exceed unity is not applied here: it is handed to the hard limiter
// through `handoff` (with `handoff_active` set), which applies it as its own
// boost, so the loudness can be raised without clipping in this stage.
//
// The object has no state besides its fields; the speaker engine writes the
// settings directly between blocks. Processing works in place on a stereo
// pair, never allocates, locks or throws.
#pragma once

#include <cstdint>

#include "dsp/module.h"

// Number of entries of the step gain curve and of the balance table.
constexpr int32_t AXO_MVOL_STEP_COUNT = 101;
constexpr int32_t AXO_MVOL_BALANCE_COUNT = 11;

// The step gain curve: linear gains for steps 0 .. 100 (step 40 = -20 dB,
// 100 = 0 dB).
extern const float axo_mvol_step_gain_table[AXO_MVOL_STEP_COUNT];
// Balance attenuations for offsets 0 .. 10 from the centre: cos(9 k degrees)
// to four decimals (1 .. 0).
extern const float axo_mvol_balance_gain_table[AXO_MVOL_BALANCE_COUNT];

struct AXOMvolObj {
  int32_t enable;          // 0 = only bypass_gain is applied
  int32_t step;            // 0 .. top_step, index into step_gains
  int32_t balance;         // 0 .. 2 * balance_center; balance_center = centred
  int32_t mute;            // 1 = mute
  float bypass_gain;       // gain while disabled, skipped when exactly 1.0
  int32_t chain_enabled;   // 1: boost and hand-off apply; 0: plain step gain
  float boost;             // boost factor, used held to 1 .. 32 (NaN as 1)
  float handoff;           // out: gain handed to the limiter, 1.0 when none
  int32_t handoff_active;  // 1 while a gain is handed off
  int32_t faded_in;        // 1 once the unmute ramp has run; 0: next unmuted block ramps up
  int32_t top_step;        // highest step, whose gain is 1.0
  int32_t balance_center;  // centre position, also the largest attenuation index
  const float* step_gains;     // top_step + 1 gains
  const float* balance_gains;  // balance_center + 1 attenuations
};

// Writes the creation values: enable 1, step 20, balance 10 (centred),
// mute 0, bypass_gain 1.0, chain_enabled 1, boost 1.0, handoff 1.0,
// handoff_active 1 and faded_in 0 (what every per-rate set-up writes, so an
// object processed before the first set-up fades in from a known state),
// top_step 100, balance_center 10, and the two built-in tables. Null does
// nothing.
void axo_mvol_set_defaults(AXOMvolObj* obj);

// Creates the object in one block following the module create convention
// and writes the creation values. AXO_DSP_NO_MEMORY when the block cannot be
// obtained, AXO_DSP_OUT_OF_RANGE for a null out; *out stays null on failure.
int32_t axo_mvol_create(AXOMvolObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Clears the hand-off state: handoff_active 1 and faded_in 0 (the next
// unmuted block fades in over the whole block). The engine calls it at every
// per-rate set-up; nothing in the module depends on the rate. Null does
// nothing.
void axo_mvol_reset(AXOMvolObj* obj);

// The building blocks of axo_mvol_process. Each works in place on the pair
// over n frames; n <= 0, a null object or a null channel pointer do nothing.
//
// `step` and `balance` must lie in range (the engine validates them);
// this is asserted, and in a build without assertions a value out of range
// is clamped to the nearest valid index rather than read outside the table.

// Step gain with the boost hand-off: g = step_gains[step], boost held to
// 1 .. 32 (below 1 or NaN counts as 1, above 32 as 32). When boost is not
// exactly 1.0 and g > 1/boost, the block gets step_gains[top_step] (1.0),
// handoff = boost * g and handoff_active = 1; otherwise the block gets
// boost * g (g when boost is 1.0), handoff = 1.0, handoff_active = 0.
void axo_mvol_step_gain(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n);

// Balance: above the centre the left channel is multiplied by
// balance_gains[balance - balance_center], below it the right channel by
// balance_gains[balance_center - balance]; centred, nothing.
void axo_mvol_balance(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n);

// Step gain, then: when faded_in is 1, both channels x (1 - k/n) for
// k = 0 .. n-1 and faded_in = 0; when faded_in is 0, both channels set to 0.
void axo_mvol_mute_ramp(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n);

// Step gain, then both channels x k/n for k = 0 .. n-1 and faded_in = 1.
void axo_mvol_unmute_ramp(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n);

// One block in place:
//   enable 0: both channels x bypass_gain unless it is exactly 1.0;
//   faded in:  mute -> mute ramp; otherwise the step gain (with hand-off
//              while chain_enabled is 1, the plain step_gains[step] leaving
//              handoff untouched while it is 0), then the balance;
//   faded out: mute -> mute ramp (silence); otherwise the unmute ramp, then
//              the balance.
// The ramps always use the step gain with hand-off; the mute path applies no
// balance.
void axo_mvol_process(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n);
