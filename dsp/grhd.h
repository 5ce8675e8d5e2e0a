// GRHD bass enhancer.
//
// Enhances bass on small loudspeakers. Per channel (stereo mode) or on the
// sum L + R (mono mode):
//   - a one-pole pair tuned to the speaker size takes the low band out: the
//     channel keeps x - LP1(2x) (an exact first-order all-pass of x, since
//     the one-pole has a + 2b = 1), and LP2 = LP(LP1) is the bass band;
//   - two parallel inverted resonant sections around the speaker's limit
//     shape the band (the audio filter; with `split_analysis` the envelope is
//     taken from the analysis filter instead and the audio filter shapes
//     only the output);
//   - an attack/release envelope of the shaped band feeds a gain rule
//     (level-independent with a peak/floor tracker, or level-dependent);
//   - optionally an all-pass clarity copy is mixed into the band;
//   - the bass grhd_level * (band * gain + LP2 / 2) is added back, or left
//     in the workspace for the caller (`bass_only`).
//
// The RQ3D core and RQHP each embed one instance; the speaker engine writes
// its settings directly and runs the per-rate init of the sample rate.
//
// Sizes: 0 = 40 Hz, 1 = 60, 2 = 100, 3 = 120, 4 = 150, 5 = 200, 6 = 250,
// 7 = 300, 8 = 400 Hz from fixed per-rate tables; 9 = the custom filters
// copied in with axo_grhd_set_custom_filters (designed by
// axo_grhd_design_filters, dsp/grhd_design.h).
//
// Coefficient layouts: see dsp/grhd_design.h (one-pole pair {b, a},
// resonant sections {k, c1, c2}, clarity all-pass {b0, b1, b2, a1, a2, 1.0}).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/grhd_design.h"
#include "dsp/module.h"

// ---------------------------------------------------------------------------
// Size tables

constexpr int32_t AXO_GRHD_FIXED_SIZES = 9;
constexpr int32_t AXO_GRHD_CUSTOM_SIZE = 9;

// One row of a size table: one-pole pair, section 1, section 2, clarity.
constexpr int32_t AXO_GRHD_ROW_ONE_POLE = 0;
constexpr int32_t AXO_GRHD_ROW_SECTION1 = 2;
constexpr int32_t AXO_GRHD_ROW_SECTION2 = 5;
constexpr int32_t AXO_GRHD_ROW_CLARITY = 8;
constexpr int32_t AXO_GRHD_ROW_FLOATS = 14;

// Entries of a size's pointer quadruple (AXOGrhdObj::size_tables).
enum AXOGrhdTablePart : int32_t {
  AXO_GRHD_PART_ONE_POLE = 0,
  AXO_GRHD_PART_SECTION1 = 1,
  AXO_GRHD_PART_SECTION2 = 2,
  AXO_GRHD_PART_CLARITY = 3,
};

// Nominal frequencies of sizes 0-8 in Hz.
extern const float axo_grhd_size_hz[AXO_GRHD_FIXED_SIZES];

// Size tables per rate, generated with the designers of dsp/grhd_design.h
// at the nominal frequencies (dsp/grhd_tables.cpp, checked against a fresh
// design by the tests).
extern const float axo_grhd_sizes_32000[AXO_GRHD_FIXED_SIZES][AXO_GRHD_ROW_FLOATS];
extern const float axo_grhd_sizes_44100[AXO_GRHD_FIXED_SIZES][AXO_GRHD_ROW_FLOATS];
extern const float axo_grhd_sizes_48000[AXO_GRHD_FIXED_SIZES][AXO_GRHD_ROW_FLOATS];

// Everything a per-rate init installs.
struct AXOGrhdRateTables {
  int32_t rate;  // Hz
  float attack;
  float release;
  int32_t hold_length;  // samples
  const float (*sizes)[AXO_GRHD_ROW_FLOATS];
};

// The tables of 32000, 44100 or 48000 Hz; null for any other rate.
const AXOGrhdRateTables* axo_grhd_rate_tables(int32_t rate);

// Designs one table row (size filter and clarity all-pass of f_hz) into
// row[0..13]. 0, or AXO_DSP_OUT_OF_RANGE with nothing written when either
// design is refused.
int32_t axo_grhd_design_size_row(float f_hz, int32_t rate, float* row);

// ---------------------------------------------------------------------------
// Object and state

// Filter and envelope states of one channel.
struct AXOGrhdChannelState {
  float one_pole[2];           // the two one-pole low-passes
  float audio_sections[4];     // audio filter: section 1 {s1, s2}, section 2 {s1, s2}
  float analysis_sections[4];  // analysis filter, same layout
  float envelope;
  float clarity[2];            // clarity biquad {s1, s2}
};

// The gain tracker shared by both channels.
struct AXOGrhdTracker {
  float peak;          // P, 0.031646 after reset
  float floor;         // F, 1e-8 after reset
  float inverse_peak;  // I, 31.6 after reset
  float held;          // H
  float running_max;   // M
  int32_t counter;     // C
  int32_t hold_length; // L, per rate
  int32_t flag;        // a new hold started
  float gain;          // the bass gain g
};

struct AXOGrhdState {
  AXOGrhdChannelState channel[2];  // left, right (mono mode uses the left one)
  AXOGrhdTracker tracker;
};

struct AXOGrhdObj {
  AXOGrhdState* state;
  int32_t enable;              // 0 = bypass
  int32_t level_independent;   // 1 = level-independent rule, 0 = level-dependent
  int32_t split_analysis;      // 1 = envelope from the analysis filter; not set by the defaults (0 at create)
  float input_gain;            // skipped when exactly 1.0
  float output_gain;           // skipped when exactly 1.0
  float bypass_gain;           // while disabled, skipped when exactly 1.0
  float grhd_level;            // level of the bass added back
  float compressor_level;      // 0 to 1
  float reference_gain;        // envelope scale of the level-dependent rule
  float max_gain;              // upper limit of the bass gain (32 * compressor_level)
  int32_t audio_size;          // selected indices, written by the callers
  int32_t analysis_size;
  int32_t stereo_mode;         // 1 = per channel, 0 = mono sum
  int32_t bass_only;           // 1 = bass left in the workspace, not added
  const float* audio_one_pole;
  const float* audio_section1;
  const float* audio_section2;
  const float* analysis_one_pole;  // selected with the analysis size; processing runs only the audio one
  const float* analysis_section1;
  const float* analysis_section2;
  float custom_filters[AXO_GRHD_CUSTOM_COPIED];  // floats 0-21 of AXOGrhdCustomFilters
  float attack;                // envelope coefficients, per rate
  float release;
  float bass_clarity_level;    // 0 to 1; above 0 the clarity copy is mixed in
  float clarity_mix;           // (1 - bass_clarity_level)^2 * 0.4 + 0.1
  const float* clarity_filter; // clarity all-pass of the audio size
  const float* size_tables[AXO_GRHD_FIXED_SIZES][4];  // per rate, see AXOGrhdTablePart
};

// Tracker values after a reset.
constexpr float AXO_GRHD_RESET_PEAK = 0.031646f;
constexpr float AXO_GRHD_RESET_FLOOR = 1e-8f;
constexpr float AXO_GRHD_RESET_INVERSE = 31.6f;

// Creates an instance in two blocks (object, state), both zeroed; installs
// the 48000 Hz tables (so that the defaults, size selections and even a block
// before the first per-rate init read defined data), then the defaults and
// the reset. AXO_DSP_NO_MEMORY when a block cannot be obtained,
// AXO_DSP_OUT_OF_RANGE for a null out; *out stays null on any failure.
int32_t axo_grhd_create(AXOGrhdObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);

// Bytes that axo_grhd_create carves from an 8-aligned workspace: its two
// blocks, each rounded up to 8. Owners that carve a GRHD instance out of
// their own workspace size it with this.
size_t axo_grhd_create_bytes();

// The defaults: enable 1, level_independent 1, input_gain 0.5, output_gain
// 1.0, bypass_gain 0.707, grhd_level 0.6, compressor_level 0.25,
// reference_gain 1.0, max_gain 8.0, sizes 0/0, stereo_mode 1, bass_only 0,
// bass_clarity_level 0.5, clarity_mix 0.2; the audio, analysis and clarity
// filters take the size-0 entries of the current tables. split_analysis is
// left as it is.
void axo_grhd_set_defaults(AXOGrhdObj* obj);

// Clears both channel blocks of the state and sets the tracker to its reset
// values (the hold length, a per-rate value, is kept).
void axo_grhd_reset(AXOGrhdObj* obj);

// 0-8 select the size's one-pole pair, sections and clarity all-pass; 9 the
// custom audio filter and custom clarity all-pass. The index is not stored.
// AXO_DSP_OUT_OF_RANGE with nothing changed for any other index.
int32_t axo_grhd_set_speaker_audio_size(AXOGrhdObj* obj, int32_t index);
// The same for the analysis filter (no clarity all-pass).
int32_t axo_grhd_set_speaker_analysis_size(AXOGrhdObj* obj, int32_t index);
// Both selections above, audio first; when both are accepted the indices are
// stored in audio_size and analysis_size. A refused index changes nothing on
// its side (the other selection still applies, neither index is stored) and
// its status is returned, the audio one first.
int32_t axo_grhd_set_speaker_sizes(AXOGrhdObj* obj, int32_t audio, int32_t analysis);

// Per-rate inits: attack, release, size tables and hold length of the rate,
// then audio_size and analysis_size re-selected; states carry over. 0, or
// the status of a re-selection that refused a stored index (that filter then
// still points into the previous tables).
int32_t axo_grhd_init_32k(AXOGrhdObj* obj);
int32_t axo_grhd_init_44k(AXOGrhdObj* obj);
int32_t axo_grhd_init_48k(AXOGrhdObj* obj);
// The per-rate init of `rate` (32000, 44100 or 48000 Hz); AXO_DSP_OUT_OF_RANGE
// with nothing changed for another rate.
int32_t axo_grhd_init_rate(AXOGrhdObj* obj, int32_t rate);

// Copies floats 0-21 of a designed custom block (AXOGrhdCustomFilters::coefs)
// into the custom area. Size 9 reads them from the next block on.
void axo_grhd_set_custom_filters(AXOGrhdObj* obj, const float* coefs);

// bass_clarity_level = x and clarity_mix = (1 - x)^2 * 0.4 + 0.1 (double
// precision). AXO_DSP_OUT_OF_RANGE, nothing stored, for x outside 0 to 1.
int32_t axo_grhd_set_bass_clarity_level(AXOGrhdObj* obj, float x);

// Workspace bytes axo_grhd_process needs for n frames: 6 n floats plus the
// alignment slack. 0 for n <= 0.
size_t axo_grhd_workspace_bytes(int32_t n);

// Processes n frames in place. Disabled: the first 2 n workspace floats are
// set to 0 and both channels multiplied by bypass_gain (unless 1.0).
// Enabled: input_gain (unless 1.0), the inner steps, output_gain (unless
// 1.0). With bass_only the processed bass is left in workspace floats 0..n-1
// (left, or the mono sum) and n..2n-1 (right, stereo mode), after aligning
// the workspace up to 8. 0; n < 1 does nothing. AXO_DSP_OUT_OF_RANGE with
// nothing done for null pointers (object, state, buffers, workspace, a
// selected filter).
int32_t axo_grhd_process(AXOGrhdObj* obj, const AXOStereoBuffers* io, int32_t n, void* workspace);

// The inner steps on left/right in place; w: 6 n floats, aligned.
void axo_grhd_process_inner(AXOGrhdObj* obj, float* left, float* right, int32_t n, float* w);

// ---------------------------------------------------------------------------
// Steps (each flushes the states it runs below 1e-15 to 0 at block end)

// One-pole pair {b, a} on x: x becomes the first low-pass, lp2 (n floats,
// not overlapping x) the second. state: two floats.
void axo_grhd_one_pole_pair(float* x, float* lp2, int32_t n, const float* coefs, float* state);

// Two resonant sections {k, c1, c2} run in parallel on x; out = the sum
// (may not overlap x). states: section 1 {s1, s2}, section 2 {s1, s2}.
void axo_grhd_resonant_sections(const float* x, float* out, int32_t n, const float* section1,
                                const float* section2, float* states);

// Attack/release envelope of |x| into out (may be x): e = v - (v - e) A when
// v >= e, else e = v + (e - v) B. env: the envelope state.
void axo_grhd_envelope(const float* x, float* out, int32_t n, float attack, float release, float* env);

// Level-dependent gain rule over envelope samples v (in place, each becomes
// the gain): g += 0.02 (0.71 - (reference_gain v g)^2 g), then g is held in
// [0, max_gain]. The lower bound keeps a loud onset after a stretch of high
// gain from throwing g far below zero, from where the rule would flip it
// every sample between +max_gain and about -1000.
void axo_grhd_gain_level_dependent(AXOGrhdObj* obj, float* v, int32_t n);

// Level-independent gain rule with the peak/floor tracker (peak P, floor F,
// inverse peak I, held H, running maximum M, counter C, hold length L, flag)
// over envelope samples v (in place, each becomes the gain):
//   v >= H (a new hold): H = v, M = 0, C = 0; P = v when v > P; when the flag
//     is 0 and F < v < 0.03164557 P, F moves halfway to
//     max(min(v, 0.03164557^2 P), 1e-8); the flag is set (on every new hold).
//   v < H: M = max(M, v); C += 1; at C >= L, with the flag set, H < P and
//     31.6 F < H, P moves halfway to max(H, 31.6^2 F); then H = M, M = 0,
//     C = 0 and the flag is cleared.
//   I = (2 - I P) I limited to [1, 4096] (a Newton step toward 1/P).
//   v^2 <= F P: g += 0.02 (0.71 v - (F g)^2 g); otherwise
//     g += 0.02 (0.71 - (max(P, 1/3) v I g)^2 g). g is held in [0, max_gain].
void axo_grhd_gain_level_independent(AXOGrhdObj* obj, float* v, int32_t n);

// Clarity mix on a band: tmp = clarity biquad of band (state: two floats),
// band = (0.5 - clarity_mix) tmp + (0.5 + clarity_mix) band.
void axo_grhd_clarity_mix(const AXOGrhdObj* obj, float* band, float* tmp, int32_t n, float* state);
