// TX3D engine: the speaker suite's signal path.
//
// The engine creates one instance of every speaker module, gives them its
// default settings and runs them in a fixed order on one stereo block at a
// time:
//
//   Levora HD -> x input_gain -> Parlex -> main technology (RQ3D module for
//   1, 2, 3, 5; RQHP for 4; nothing for 0) -> high-pass cascades -> graphic
//   equalisers -> tone -> active equalisers -> master volume -> hard
//   limiter -> clip to [-1, 1].
//
// While disabled (`enable` 0) only the leveller and the limiter (both forced
// to their delay-compensated bypass, the limiter's bypass gain set to
// `bypass_level`) and the master volume run, so the output keeps the
// chain's latency; the output is clipped to [-1, 1] on this road too.
//
// Life cycle: axo_tx3d_create (defaults applied) -> a per-rate set-up
// (axo_tx3d_init_32k / _44k / _48k or axo_tx3d_init_rate) -> any number of
// control changes and blocks, with further per-rate set-ups at any time.
// Until a per-rate set-up has succeeded the engine is not ready and
// axo_tx3d_process refuses every block without writing the output.
//
// Memory: every block comes from the allocator callback given to create and
// stays with its owner; the engine has no destroy function.
//
// Threads: one thread drives an engine. Setters, per-rate set-ups and
// process must never overlap; the caller serialises them.
//
// Callers drive the engine only through the functions below; the module
// pointers in AXOTx3dEngine are the engine's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/aeq.h"
#include "dsp/geq.h"
#include "dsp/hardlimiter.h"
#include "dsp/kernels.h"
#include "dsp/levorahd.h"
#include "dsp/module.h"
#include "dsp/mvol.h"
#include "dsp/parlex.h"
#include "dsp/rq3d.h"
#include "dsp/rqhp.h"
#include "dsp/tone.h"

// Status of an unknown main technology, of a refused block and of a
// negative main technology in the controls.
constexpr int32_t AXO_TX3D_INVALID = -999;

constexpr int32_t AXO_TX3D_TECH_COUNT = 6;
enum AXOTx3dMainTech : int32_t {
  AXO_TX3D_TECH_NONE = 0,
  AXO_TX3D_TECH_KIVO_HDX = 1,
  AXO_TX3D_TECH_AMHD = 2,
  AXO_TX3D_TECH_RQ3D = 3,
  AXO_TX3D_TECH_RQHP = 4,
  AXO_TX3D_TECH_GRHD = 5,
};

// Scratch channels of `frames` floats that process needs (the RQHP module
// uses the most: six channels and the decoder's seventeen).
constexpr int32_t AXO_TX3D_WORKSPACE_CHANNELS = AXO_RQHP_WORKSPACE_CHANNELS;

// Output boost limits and the GRHD reference limit.
constexpr float AXO_TX3D_BOOST_MIN = 1.0f;
constexpr float AXO_TX3D_BOOST_MAX = 32.0f;
constexpr float AXO_TX3D_HEADROOM_MAX = 8.0f;

// Creation limits.
struct AXOTx3dConfig {
  int32_t hpf_max_order;      // largest order of the two high-pass cascades, > 0
  int32_t aeq_max_iir_order;  // both active equalisers
  int32_t aeq_max_fir_taps;
};

// The limits a null configuration stands for.
constexpr AXOTx3dConfig AXO_TX3D_DEFAULT_CONFIG = {6, 8, 256};

// Coefficient sets handed to a per-rate set-up. The engine keeps the table
// pointers, it copies nothing: the arrays must stay valid and unmoved for as
// long as the engine runs, and a write into them takes effect from the next
// block on without a new set-up.
struct AXOTx3dCoefSets {
  int32_t hpf_given;         // non-zero: the high-pass group is used
  int32_t hpf_order;         // order of both high-pass cascades
  const float* hpf_coefs;    // (order + 1) / 2 sections {b0, b1, b2, a1, a2}, then a gain
  int32_t aeq_given;         // non-zero: the two AEQ sets are used
  AXOAeqCoefSet aeq_left_set;
  AXOAeqCoefSet aeq_right_set;
};

struct AXOTx3dEngine {
  int32_t enable;                              // 1 full chain, 0 disabled road
  float input_gain;                            // after the leveller, 0 .. 1
  float tech_input_gains[AXO_TX3D_TECH_COUNT]; // per main technology
  float bypass_level;                          // limiter bypass gain while disabled
  int32_t main_tech;                           // AXOTx3dMainTech
  AXOTx3dConfig config;
  int32_t boost_to_mvol;                       // 1 boost to the master volume, 0 to the limiter
  float headroom;                              // min(1 / input_gain, 8)
  float grhd_reference_offset;                 // 0 .. 8
  float boost_offset;
  float boost;                                 // last computed output boost, 1 .. 32
  float geq_input_gain;
  float tone_input_gain;
  float aeq_input_gain;
  int32_t ready;                               // a per-rate set-up has succeeded
  AXOLevoraHdObj* levora;
  AXOParlexObj* parlex;
  AXORq3dObj* rq3d;
  AXORqhpObj* rqhp;
  AXOGeqObj* geq_left;
  AXOGeqObj* geq_right;
  AXOIirCascade* hpf_left;
  AXOIirCascade* hpf_right;
  AXOAeqObj* aeq_left;
  AXOAeqObj* aeq_right;
  AXOMvolObj* mvol;
  AXOHardLimiterObj* limiter;
  AXOBassTrebleObj* tone;
};

// The engine's whole control record, in its fixed order. Ranges are
// inclusive; "any" switches are stored as given (0 off, other values on).
struct AXOTx3dControls {
  int32_t enable;                  // any
  float input_gain;                // 0 .. 1
  float bypass_level;              // 0 .. 1
  int32_t main_tech;               // 0 .. 5
  int32_t levora_enable;           // any
  float levora_target_level;       // 0.001 .. 1
  float levora_intensity;          // 0 .. 1
  int32_t parlex_enable;           // any
  float parlex_clarity_gain;       // 0 .. 1
  float parlex_process_gain;       // 0 .. 3
  // RQ3D group
  int32_t voxline_enable;          // any
  float voxline_level;             // 0 .. 1
  float ambrio_level;              // 0 .. 1
  float axo3d_space_level;         // 0 .. 1
  float axo3d_center_level;        // 0 .. 1
  float apexa_level;               // 0 .. 1
  int32_t space_hpf_enable;        // any
  int32_t space_hpf_cutoff;        // 0 .. 9
  int32_t surround_boost_enable;   // any
  // RQHP group
  int32_t rqhp_decoder_enable;     // any
  int32_t rqhp_decoder_mode;       // 1, 4 or 8
  int32_t rqhp_voxline_enable;     // any
  float rqhp_voxline_level;        // 0 .. 1
  // GRHD group (both instances)
  int32_t grhd_enable;             // any
  float grhd_level;                // 0 .. 1
  int32_t grhd_audio_size;         // 0 .. 9
  int32_t grhd_analysis_size;      // 0 .. 9
  int32_t grhd_split_analysis;     // any
  int32_t grhd_level_independent;  // any
  int32_t grhd_mode;               // 0 or 1
  float grhd_compressor_level;     // 0 .. 1
  float grhd_bass_clarity_level;   // 0 .. 1
  int32_t lucen_enable;            // any
  float lucen_level;               // 0 .. 1
  // equalisers, volume, limiter, tone
  int32_t geq_enable;              // any
  float geq_gains[AXO_GEQ_BANDS];  // 0.176 .. 5.631 each
  int32_t hpf_enable;              // any
  int32_t aeq_enable;              // any
  float aeq_bypass_gain;           // 0 .. 1
  int32_t mvol_enable;             // any
  int32_t mvol_step;               // 0 .. top_step
  int32_t mvol_balance;            // -balance_center .. balance_center
  int32_t mvol_mute;               // any
  int32_t limiter_enable;          // any
  float limiter_output_gain;       // 0 .. 4
  int32_t limiter_delay;           // 60 .. 240
  int32_t limiter_anticlip_enable; // any
  float limiter_anticlip_level;    // 0 .. 1
  int32_t tone_enable;             // any
  int32_t tone_bass;               // -12 .. 12
  int32_t tone_treble;             // -12 .. 12
  // gains
  float tech_input_gains[AXO_TX3D_TECH_COUNT];  // 0 .. 1 each
  float geq_input_gain;            // 0 .. 1
  float tone_input_gain;           // any finite value
  float aeq_input_gain;            // 0 .. 1
  float grhd_reference_offset;     // 0 .. 8
  float boost_offset;              // any finite value
};

// ---------------------------------------------------------------------------
// Creation and processing

// Creates the engine and every module through alloc(size, 0, context) (a
// null config means AXO_TX3D_DEFAULT_CONFIG), then applies the defaults.
// Every creation is attempted; the first non-zero status in the order engine
// record, leveller, dialog enhancer, RQ3D, RQHP, GEQ left, right, high-pass
// left, right, AEQ left, right, master volume, limiter, tone is returned:
// AXO_DSP_NO_MEMORY for a missing block, AXO_DSP_OUT_OF_RANGE for a
// non-positive hpf_max_order or a module's refused limit. *out is null on
// any failure (and for a null out: AXO_DSP_OUT_OF_RANGE); blocks already
// obtained stay with the allocator's owner. The engine is not ready.
int32_t axo_tx3d_create(AXOTx3dEngine** out, AXOAllocFn alloc, void* context, const AXOTx3dConfig* config);

// Writes the engine's defaults into the engine and every module (called by
// create). The table rows the tone defaults select are those installed at
// creation or by the last per-rate set-up.
void axo_tx3d_set_defaults(AXOTx3dEngine* engine);

// Workspace bytes process needs for `frames` frames: the largest of the
// modules' workspaces, alignment slack included (the RQHP's
// AXO_TX3D_WORKSPACE_CHANNELS channels at every frame count the chain
// accepts: 23559 bytes for 256 frames). 0 for frames <= 0.
size_t axo_tx3d_workspace_bytes(int32_t frames);

// Processes one stereo block from `in` to `out` (the same pair or another;
// the input is copied first when they differ, correctly for any sharing of
// buffers between the two pairs, crossed channels included). Non-finite input samples are
// replaced by 0 before any module sees them. `workspace` holds
// axo_tx3d_workspace_bytes(frames) bytes. Returns the limiter's status on
// the enabled road (the output clipped to [-1, 1]), or the first module
// error, which ends the block unclipped; AXO_TX3D_INVALID for an unknown
// main technology. AXO_TX3D_INVALID with the output untouched while the
// engine is not ready; AXO_DSP_OUT_OF_RANGE with the output untouched for
// null pointers or a frame count above INT32_MAX. Never allocates, locks or
// throws.
int32_t axo_tx3d_process(AXOTx3dEngine* engine, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         uint32_t frames, void* workspace);

// ---------------------------------------------------------------------------
// Control record and setters. All return 0, AXO_DSP_OUT_OF_RANGE for a
// value out of range (every float test refuses NaN) or AXO_TX3D_INVALID for
// a main technology outside 0 .. 5, unless said otherwise. Nothing is
// rolled back: fields written before a refused value keep their new values.

// Applies the record in its fixed order and stops at the first error:
// enable, input gain, bypass level, main technology, GRHD group, leveller,
// dialog enhancer, RQ3D group, RQHP group, GEQ gains, high-pass enable, AEQ,
// master volume enable (boost update), volume step / balance / mute (each
// left as it was when out of range), limiter, tone, gains. Null pointers:
// AXO_DSP_OUT_OF_RANGE.
int32_t axo_tx3d_set_controls(AXOTx3dEngine* engine, const AXOTx3dControls* controls);

// Fills the record from the engine and its modules. Null pointers do nothing.
void axo_tx3d_get_controls(const AXOTx3dEngine* engine, AXOTx3dControls* out);

// input_gain = x (0 .. 1), headroom = min(1 / x, 8), both GRHD reference
// gains = headroom, then the boost update.
int32_t axo_tx3d_set_input_gain(AXOTx3dEngine* engine, float x);

// main_tech = t (0 .. 5) with the technology's presets on the RQ3D module
// and its core, and tech_input_gains[t] as its module's input gain.
int32_t axo_tx3d_set_main_tech(AXOTx3dEngine* engine, int32_t t);

// g = input_gain, times each enabled stage's input gain (left GEQ, left
// AEQ, tone); boost = (1 / g) x boost_offset clamped to 1 .. 32 and written to
// the master volume (boost_to_mvol set) or to the limiter.
void axo_tx3d_update_boost(AXOTx3dEngine* engine);

// grhd_reference_offset = x (0 .. 8); both GRHD reference gains =
// min(x * headroom, 8).
int32_t axo_tx3d_set_grhd_reference_offset(AXOTx3dEngine* engine, float x);

// The GRHD group (grhd_enable .. lucen_level) into the RQ3D core's GRHD and
// Lucen add-backs, then the RQHP's.
int32_t axo_tx3d_set_grhd_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// The RQ3D group (voxline_enable .. surround_boost_enable).
int32_t axo_tx3d_set_rq3d_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// The RQHP group (rqhp_decoder_enable .. rqhp_voxline_level).
int32_t axo_tx3d_set_rqhp_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// geq_enable and geq_gains into the left, then the right equaliser.
int32_t axo_tx3d_set_geq_gains(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// aeq_enable and aeq_bypass_gain into both active equalisers.
int32_t axo_tx3d_set_aeq_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// limiter_enable .. limiter_anticlip_level.
int32_t axo_tx3d_set_limiter_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// tone_enable, tone_bass, tone_treble (step and row together).
int32_t axo_tx3d_set_tone_controls(AXOTx3dEngine* engine, const AXOTx3dControls* c);
// tech_input_gains .. boost_offset. A refused value is never stored.
int32_t axo_tx3d_set_gains(AXOTx3dEngine* engine, const AXOTx3dControls* c);

// Copies the first 22 floats of designed GRHD custom filters
// (AXOGrhdCustomFilters::coefs) into both GRHD instances. A null pointer:
// AXO_DSP_OUT_OF_RANGE.
int32_t axo_tx3d_set_grhd_coefs(AXOTx3dEngine* engine, const float* coefs);

// ---------------------------------------------------------------------------
// Narrow accessors for the speaker utility.

// Engine enable (stored as given) and the master volume's chain_enabled =
// (value != 0), as the record's `enable` does.
void axo_tx3d_set_enable(AXOTx3dEngine* engine, int32_t enable);
int32_t axo_tx3d_get_enable(const AXOTx3dEngine* engine);
// The master volume's chain_enabled alone (value != 0).
void axo_tx3d_set_mvol_chain_enabled(AXOTx3dEngine* engine, int32_t enabled);
// bypass_level = x when it lies in 0 .. 1, else AXO_DSP_OUT_OF_RANGE.
int32_t axo_tx3d_set_bypass_level(AXOTx3dEngine* engine, float x);
float axo_tx3d_get_bypass_level(const AXOTx3dEngine* engine);
// Enable of both high-pass cascades (stored as given); the getter reads the
// left one.
void axo_tx3d_set_hpf_enable(AXOTx3dEngine* engine, int32_t enable);
int32_t axo_tx3d_get_hpf_enable(const AXOTx3dEngine* engine);
// The six floats {b0, b1, b2, a1, a2, gain} of the RQ3D core's space
// high-pass custom section (used while cutoff 9 is selected). Null:
// AXO_DSP_OUT_OF_RANGE.
int32_t axo_tx3d_set_space_hpf_custom(AXOTx3dEngine* engine, const float* section);
// 1 once a per-rate set-up has succeeded.
int32_t axo_tx3d_is_ready(const AXOTx3dEngine* engine);

// ---------------------------------------------------------------------------
// Per-rate set-up

// Installs the tables of `hz` (32000, 44100 or 48000) in every module,
// clears their filter states and loads the high-pass and AEQ sets (the
// caller's when given, else the built-in ones of the rate; the caller's
// tables are kept by pointer, see AXOTx3dCoefSets). Steps: limits checked
// first (AXO_DSP_OUT_OF_RANGE with nothing changed for a set beyond the
// creation limits, a negative order or tap count, or another rate); every
// signal state of the chain (filter states, delay and look-ahead lines,
// analysis smoothers) back to a new engine's, settings and coefficients
// kept, so the stream starts clean; leveller; dialog enhancer; RQ3D; RQHP (its error skips to the master
// volume step); GEQ tables with the section gains rebuilt; high-pass order
// (below 1: AXO_DSP_OUT_OF_RANGE) and both cascades, both AEQ sets (the
// first error skips the rest); then, whatever the result, the master volume
// fade-in, the limiter's detector filter, and the tone tables with the rows
// of the stored steps and cleared states. The engine is ready after a
// result of 0.
int32_t axo_tx3d_init_rate(AXOTx3dEngine* engine, int32_t hz, const AXOTx3dCoefSets* sets);
int32_t axo_tx3d_init_32k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets);
int32_t axo_tx3d_init_44k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets);
int32_t axo_tx3d_init_48k(AXOTx3dEngine* engine, const AXOTx3dCoefSets* sets);

// The built-in high-pass table of a rate (order 6: three sections and a
// gain); null for another rate.
constexpr int32_t AXO_TX3D_BUILTIN_HPF_ORDER = 6;
const float* axo_tx3d_builtin_hpf(int32_t hz);
