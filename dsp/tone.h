// Tone control of the speaker chain: bass and treble in 1 dB steps from -12
// to +12 dB, a low shelf at 300 Hz and a high shelf at 3000 Hz on each
// channel of a stereo pair.
//
// Each sample rate has a bass and a treble table of 25 biquad rows
// {b0, b1, b2, a1, a2}; row s + 12 is the shelf for a step of s dB (low
// shelf at 300 Hz or high shelf at 3000 Hz, slope field 0.5, designed with
// axo_design_peq_band and stored as float). Row 12 (0 dB) is a section whose
// zeros cancel its poles. The tables are generated once, on first use.
//
// The speaker engine writes the object's fields directly between blocks;
// the step setters below keep a step and its row together.
#pragma once

#include <cstdint>

#include "dsp/module.h"

constexpr int32_t AXO_TONE_MIN_STEP = -12;
constexpr int32_t AXO_TONE_MAX_STEP = 12;
constexpr int32_t AXO_TONE_ROWS = AXO_TONE_MAX_STEP - AXO_TONE_MIN_STEP + 1;  // 25
constexpr int32_t AXO_TONE_ROW_FLOATS = 5;
constexpr int32_t AXO_TONE_FLAT_ROW = -AXO_TONE_MIN_STEP;  // row of 0 dB (12)

constexpr float AXO_TONE_BASS_HZ = 300.0f;
constexpr float AXO_TONE_TREBLE_HZ = 3000.0f;
constexpr float AXO_TONE_SLOPE = 0.5f;

// Indices of the four biquad states.
enum AXOBassTrebleState : int32_t {
  AXO_TONE_LEFT_BASS = 0,
  AXO_TONE_RIGHT_BASS = 1,
  AXO_TONE_LEFT_TREBLE = 2,
  AXO_TONE_RIGHT_TREBLE = 3,
};

struct AXOBassTrebleObj {
  int32_t enable;            // 0 = bypass
  float input_gain;          // applied first while enabled (also when 1.0)
  float output_gain;         // applied last while enabled (also when 1.0)
  float bypass_gain;         // while disabled, skipped when exactly 1.0
  int32_t bass_step;         // -12 .. 12 dB
  int32_t treble_step;       // -12 .. 12 dB
  const float* bass_coefs;   // selected row of bass_table
  const float* treble_coefs; // selected row of treble_table
  const float* bass_table;   // 25 rows of the rate
  const float* treble_table; // 25 rows of the rate
  float states[4][2];        // {s1, s2}: left bass, right bass, left treble, right treble
};

// The tables of one sample rate: AXO_TONE_ROWS x 5 floats each.
struct AXOBassTrebleTables {
  int32_t rate;  // Hz
  const float* bass_table;
  const float* treble_table;
};

// Tables for 32000, 44100 or 48000 Hz (generated on the first call of any
// function of this module; thread-safe); null for any other rate.
const AXOBassTrebleTables* axo_basstreble_rate_tables(int32_t sample_rate);

// Row of a step in a 25-row table; null for a step outside -12 .. 12 or a
// null table.
const float* axo_basstreble_row(const float* table, int32_t step);

// Creation values: enable 1, input, output and bypass gain 1.0, both steps
// 0, the 48000 Hz tables with both rows at 0 dB (so a block processed
// before the first per-rate set-up is well defined), states cleared. Null
// does nothing.
void axo_basstreble_set_defaults(AXOBassTrebleObj* obj);

// Creates the object in one block following the module create convention
// and writes the creation values. AXO_DSP_NO_MEMORY when the block cannot be
// obtained, AXO_DSP_OUT_OF_RANGE for a null out; *out stays null on failure.
int32_t axo_basstreble_create(AXOBassTrebleObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                              void* context);

// Per-rate set-up: both tables of the rate, both rows at 0 dB whatever the
// steps hold, the four states cleared; bass_step and treble_step are kept
// (re-select their rows with the setters below to keep the sound matching
// the steps). AXO_DSP_OUT_OF_RANGE, nothing changed, for another rate or a
// null object.
int32_t axo_basstreble_init_rate(AXOBassTrebleObj* obj, int32_t sample_rate);

// Sets a step and selects its row of the current table at once; the states
// carry over. AXO_DSP_OUT_OF_RANGE with step and row unchanged for a step
// outside -12 .. 12, a null object or a missing table.
int32_t axo_basstreble_set_bass(AXOBassTrebleObj* obj, int32_t step);
int32_t axo_basstreble_set_treble(AXOBassTrebleObj* obj, int32_t step);

// Processes the pair in place. Enabled: both channels x input_gain; on each
// channel the bass row then the treble row (axo_biquad with the channel's
// states); both channels x output_gain. Disabled: both channels x
// bypass_gain unless it is exactly 1.0. 0, also for n <= 0 (nothing done);
// AXO_DSP_OUT_OF_RANGE with the block untouched for a null object, pair or
// channel, or (enabled) a missing row.
int32_t axo_basstreble_process(AXOBassTrebleObj* obj, const AXOStereoBuffers* pair, int32_t n);
