// vel360 headphone virtualiser: renders six channels (left, right, centre,
// LFE, left surround, right surround) to a stereo pair for headphones.
//
// Each output is built from its own side's front and surround channels
// through pairs of parallel biquads; the centre joins both fronts, the LFE
// joins both outputs at 0.71, and each output also receives the opposite
// side's front and surround channels delayed by D samples at half level (a
// fixed interaural cross-feed).
//
// The object and its storage are two blocks that the RQHP module creates
// with axo_vel360_create (axo_vel360_place writes their creation values on
// memory the caller holds); the per-rate init must
// run before the first block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/module.h"
#include "dsp/rqdecoder.h"

// Longest cross-feed delay of any rate; the delay storage is sized for it.
constexpr int32_t AXO_VEL360_MAX_DELAY = 26;
// Scratch channels of frames floats that process needs.
constexpr int32_t AXO_VEL360_SCRATCH_CHANNELS = 4;

// Biquad state slots, in storage order.
enum AXOVel360State : int32_t {
  AXO_VEL360_FRONT_A_LEFT = 0,
  AXO_VEL360_FRONT_B_LEFT = 1,
  AXO_VEL360_FRONT_A_RIGHT = 2,
  AXO_VEL360_FRONT_B_RIGHT = 3,
  AXO_VEL360_SURROUND_A_LEFT = 4,
  AXO_VEL360_SURROUND_B_LEFT = 5,
  AXO_VEL360_SURROUND_A_RIGHT = 6,
  AXO_VEL360_SURROUND_B_RIGHT = 7,
};

// Delay line slots: left, right, left surround, right surround.
enum AXOVel360Line : int32_t {
  AXO_VEL360_LINE_LEFT = 0,
  AXO_VEL360_LINE_RIGHT = 1,
  AXO_VEL360_LINE_LEFT_SURROUND = 2,
  AXO_VEL360_LINE_RIGHT_SURROUND = 3,
};

// Delay and state storage: eight transposed-form biquad states, the four
// delay line pointers, then the four lines of D floats each, one after the
// other. A line holds the last D input samples of its channel, oldest first
// (linear, not circular).
struct AXOVel360Storage {
  float biquad_state[8][2];
  float* lines[4];
  float line_data[4 * AXO_VEL360_MAX_DELAY];
};

struct AXOVel360Obj {
  int32_t enable;       // 0 = bypass path
  float input_gain;     // on the left and right inputs, skipped when exactly 1.0
  float output_gain;    // on both outputs, skipped when exactly 1.0
  float bypass_gain;    // bypass path, applied also when 1.0
  int32_t delay;        // cross-feed delay D in samples (per rate)
  const float* front_a;     // biquads {b0, b1, b2, a1, a2}, per rate
  const float* front_b;
  const float* surround_a;
  const float* surround_b;
  AXOVel360Storage* storage;
};

// Per-rate tables.
struct AXOVel360Tables {
  int32_t rate;
  int32_t delay;
  float front_a[5];     // band-pass, about -6 dB between 3 and 5 kHz
  float front_b[5];     // flat about -4 dB with a narrow notch near 1 kHz
  float surround_a[5];  // band-pass, about -8 dB near 2.5 kHz
  float surround_b[5];  // flat about -2 dB, falling at the top of the band
};
// One row per rate, in AXORateIdx order.
extern const AXOVel360Tables axo_vel360_tables[AXO_RATE_COUNT];

// Creation values on an object and its (8-aligned) storage block: enable 1,
// input and output gain 1.0, bypass gain 0.71, no tables, delay 0, storage
// cleared and attached.
void axo_vel360_place(AXOVel360Obj* obj, AXOVel360Storage* storage);

// Bytes axo_vel360_create carves from a workspace: the object and the
// storage block, each rounded up to 8.
size_t axo_vel360_create_bytes();

// Creates the object and its storage from two blocks in that order
// (module create convention) and writes the creation values
// (axo_vel360_place).
int32_t axo_vel360_create(AXOVel360Obj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Workspace bytes axo_vel360_process needs for `frames` frames:
// AXO_VEL360_SCRATCH_CHANNELS channels plus the alignment slack.
size_t axo_vel360_workspace_bytes(int32_t frames);

// Per-rate set-up: delay D and the four tables of the rate, the four delay
// lines laid out one after the other (D floats each), the eight biquad
// states and all delay lines cleared. Return 0 (AXO_DSP_OUT_OF_RANGE for a
// null object or one without storage).
int32_t axo_vel360_init_rate(AXOVel360Obj* obj, int32_t hz);
int32_t axo_vel360_init_32k(AXOVel360Obj* obj);
int32_t axo_vel360_init_48k(AXOVel360Obj* obj);
int32_t axo_vel360_init_44k(AXOVel360Obj* obj);

// Renders `frames` frames of `six` into `stereo`. The left and right
// six-channel inputs are scaled in place by input_gain. `stereo` may be the
// six-channel left and right pair itself; it must not overlap the other
// channels or the scratch. `scratch` holds AXO_VEL360_SCRATCH_CHANNELS
// channels of `frames` floats after aligning its start up to 8 bytes.
// Returns 0; frames <= 0 does nothing; null pointers give
// AXO_DSP_OUT_OF_RANGE. A `delay` outside 0 .. AXO_VEL360_MAX_DELAY is used
// limited to that range. Never allocates, locks or throws.
int32_t axo_vel360_process(AXOVel360Obj* obj, const AXOSixChannelBuffers* six, const AXOStereoBuffers* stereo,
                           int32_t frames, void* scratch);
