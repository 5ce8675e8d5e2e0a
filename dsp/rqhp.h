// RQHP headphone matrix: a matrix-surround rendering of a stereo block for
// headphones (the speaker engine's main technology 4).
//
// The stereo input is expanded to six channels with the RQ matrix decoder
// (dsp/rqdecoder.h) or a fixed passive matrix, the dialog in the centre is
// lifted (Voxline add-back), the six channels are rendered back to two with
// the vel360 virtualiser (dsp/vel360.h), Lucen high-frequency detail is added
// per channel, the GRHD bass enhancer (dsp/grhd.h) runs, and an optional gain
// rider keeps the output clear of clipping:
//
//   x input_gain -> decoder or passive matrix -> Voxline on the centre ->
//   (rider on: six channels x 0.25) -> vel360 -> Lucen -> GRHD ->
//   (rider on: gain rider, x 4) -> x output_gain
//
// The speaker engine creates one module, writes its control fields
// (input_gain, decoder_enable, the decoder's mode, Voxline enable and level,
// Lucen enables, GRHD settings) and calls axo_rqhp_process once per block.
// The Voxline and Lucen sections are those of the RQ3D core
// (axo_rq3d_core_tables), shared, not copied.
//
// Workspace of process: 23 channels of `frames` floats after aligning its
// start up to 8 (six channels, then the decoder's 17 scratch channels); see
// axo_rqhp_workspace_bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/module.h"
#include "dsp/rqdecoder.h"
#include "dsp/vel360.h"

// Workspace channels of frames floats that process needs.
constexpr int32_t AXO_RQHP_SIX_CHANNELS = 6;
constexpr int32_t AXO_RQHP_WORKSPACE_CHANNELS = AXO_RQHP_SIX_CHANNELS + AXO_RQDECODER_SCRATCH_CHANNELS;

// Gain rider constants: the six channels are scaled by 0.25 before the
// virtualiser and the output by 4 after the rider; a scaled peak above 0.25
// lowers the gain by the factor 1.05 - 0.2 peak.
constexpr float AXO_RQHP_RIDER_PRESCALE = 0.25f;
constexpr float AXO_RQHP_RIDER_POSTSCALE = 4.0f;
constexpr float AXO_RQHP_RIDER_THRESHOLD = 0.25f;
constexpr float AXO_RQHP_RIDER_FLOOR_CREATE = 0.25f;
constexpr float AXO_RQHP_RIDER_FLOOR_DEFAULT = 0.4375f;

// Passive matrix: the 80 Hz LFE low-pass {b0, b1, b2, a1, a2} of the rate
// and its transposed-form state.
struct AXORqhpPassiveMatrix {
  const float* lfe_filter;
  float state[2];
};

// Anti-clip gain rider.
struct AXORqhpAntiClip {
  int32_t enable;
  float floor;     // lowest gain
  float recovery;  // per-sample relative rise of the gain, per rate
  float gain;      // current gain, 1.0 after each per-rate init
};

struct AXORqhpObj {
  int32_t enable;          // 0 = bypass path
  float input_gain;        // skipped when exactly 1.0
  float output_gain;       // skipped when exactly 1.0
  float bypass_gain;       // bypass path, skipped when exactly 1.0
  int32_t decoder_enable;  // 1 = RQ matrix decoder, any other value the passive matrix
  AXORqDecoderObj* decoder;
  AXORqhpPassiveMatrix* passive;
  AXOAddBackFilter* voxline;      // first-order, on the centre channel
  AXOVel360Obj* vel360;
  AXOAddBackFilter* lucen_left;   // biquad, scaled by 4 x level
  AXOAddBackFilter* lucen_right;
  AXOGrhdObj* grhd;
  AXORqhpAntiClip* anticlip;
};

// Per-rate values of the module itself.
struct AXORqhpRateTables {
  int32_t rate;
  float lfe_filter[5];  // second-order Butterworth low-pass at 80 Hz
  float recovery;       // rider: floor 0.4375 back to 1.0 in about 7.2 s
};
// One row per rate, in AXORateIdx order.
extern const AXORqhpRateTables axo_rqhp_tables[AXO_RATE_COUNT];

// Bytes that create carves from an 8-aligned caller workspace (every block
// of the module and its sub-objects, each rounded up to 8). A workspace of
// unknown alignment needs 7 bytes more.
size_t axo_rqhp_create_bytes();

// Creates the module. Blocks, from alloc(size, 0, context) or carved from
// `workspace` in this order: module object, decoder (axo_rqdecoder_create),
// passive matrix, Voxline add-back (enable 1, words 0.5, 1.0, 0.707, level
// 0.4), vel360 object and its storage (enable 1, gains 1.0, bypass 0.71),
// Lucen left and right add-backs (enable 1, words 0.5, 1.0, 0.71, level
// 0.4), GRHD (axo_grhd_create), anti-clip block (enable 1, floor 0.25, gain
// 1.0). Then axo_rqhp_set_defaults, and the 48000 Hz set-up so that every
// table is valid before the first per-rate init. The first failure is
// returned (AXO_DSP_NO_MEMORY for a missing block, nothing carved from a
// workspace that is too small); AXO_DSP_OUT_OF_RANGE for a null out. *out
// stays null on failure.
int32_t axo_rqhp_create(AXORqhpObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// The defaults: enable 1, input_gain 0.5, output_gain 1.0, bypass_gain 0.5,
// decoder_enable 1; Voxline and Lucen enabled at level 0; decoder
// input_gain 1.0, mode 1 (Cinema), phantom_center 0, center_hpf_off 1,
// lfe_enable 0; GRHD enabled, input, output and bypass gains 1.0, speaker
// sizes 1 for audio and analysis (both indices stored only when both
// selections succeed), bass_only 0, grhd_level 0.6, mono mode,
// level-independent rule, split analysis off, reference gain 1.0, bass
// clarity level 0.5 with companion 0.2; rider disabled with floor 0.4375.
void axo_rqhp_set_defaults(AXORqhpObj* obj);

// Per-rate set-up: the decoder's per-rate init; the passive LFE filter of
// the rate with its state cleared; the Voxline and both Lucen add-backs on
// the rate's sections with their states cleared; the virtualiser's and
// GRHD's per-rate inits; the rider's recovery for the rate and its gain 1.0.
// Return 0 (the sub-inits' results are not passed on); AXO_DSP_OUT_OF_RANGE
// for a null object.
int32_t axo_rqhp_init_rate(AXORqhpObj* obj, int32_t hz);
int32_t axo_rqhp_init_32k(AXORqhpObj* obj);
int32_t axo_rqhp_init_48k(AXORqhpObj* obj);
int32_t axo_rqhp_init_44k(AXORqhpObj* obj);

// Lucen level of both add-backs; x outside 0 .. 1 (or NaN):
// AXO_DSP_OUT_OF_RANGE with nothing stored.
int32_t axo_rqhp_set_lucen_level(AXORqhpObj* obj, float x);

// GRHD bass clarity level x and its companion (1 - x)^2 0.4 + 0.1, computed
// in double precision and stored as float; x outside 0 .. 1 (or NaN):
// AXO_DSP_OUT_OF_RANGE with nothing stored.
int32_t axo_rqhp_set_bass_clarity_level(AXORqhpObj* obj, float x);

// Workspace bytes axo_rqhp_process needs for `frames` frames: 23 channels
// plus the alignment slack. 0 for frames <= 0.
size_t axo_rqhp_workspace_bytes(int32_t frames);

// The passive matrix on `frames` frames of the stereo input (not modified):
// left 0.5 L, right 0.5 R, centre 0.71 (0.5 L) + 0.71 (0.5 R), LFE the same
// through the 80 Hz low-pass, left surround 0.71 (0.5 L) - 0.71 (0.5 R),
// right surround its negative. The six channels must not overlap the input.
void axo_rqhp_passive_process(AXORqhpPassiveMatrix* passive, const AXOStereoBuffers* stereo,
                              const AXOSixChannelBuffers* six, int32_t frames);

// The gain rider on `frames` frames in place: per frame both channels are
// multiplied by the gain g; when the larger magnitude then exceeds 0.25,
// g = g (1.05 - 0.2 peak), not below `floor`; otherwise, while g < 1,
// g = g + recovery g, not above 1. g is kept in `gain`.
void axo_rqhp_ride_gain(AXORqhpAntiClip* rider, const AXOStereoBuffers* stereo, int32_t frames);

// Processes `frames` frames of `buffers` in place (see the chain above).
// Returns 0; frames <= 0 does nothing; null pointers give
// AXO_DSP_OUT_OF_RANGE with nothing processed. `workspace` must hold
// axo_rqhp_workspace_bytes(frames) bytes. Never allocates, locks or throws.
int32_t axo_rqhp_process(AXORqhpObj* obj, const AXOStereoBuffers* buffers, int32_t frames, void* workspace);
