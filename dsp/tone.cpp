/*
 * Applies a bass and a treble shelf to a stereo pair, using biquad rows designed once for every
 * rate and shared by all objects. An object holds only pointers into those tables, so changing a
 * step swaps a pointer and designs nothing. Rate set-up chooses the tables and returns both rows
 * to flat, the step setters then choose rows within them, and processing uses whatever rows are
 * selected. Steps must therefore be set again after each rate set-up.
 */
#include "dsp/tone.h"

#include <cassert>

#include "dsp/iir_design.h"
#include "dsp/kernels.h"

namespace {

constexpr int32_t kTableFloats = AXO_TONE_ROWS * AXO_TONE_ROW_FLOATS;

// The index entries point into the bass and treble arrays of the same object, so a copy would
// still refer to the original's arrays.
struct ToneTables {
  float bass[AXO_RATE_COUNT][kTableFloats];
  float treble[AXO_RATE_COUNT][kTableFloats];
  AXOBassTrebleTables index[AXO_RATE_COUNT];
};

// Row 0 is designed for -12 dB, row 12 for 0 dB and row 24 for +12 dB; row 12 starts at float 60.
// The callers pass type 1 for the bass shelf and 2 for the treble shelf.
void design_table(float* table, int32_t type, float freq, int32_t rate) {
  for (int32_t row = 0; row < AXO_TONE_ROWS; ++row) {
    const AXOPeqBand band{type, freq, AXO_TONE_SLOPE, static_cast<float>(row + AXO_TONE_MIN_STEP), 0};
    float* out = table + row * AXO_TONE_ROW_FLOATS;
    const int32_t rc = axo_design_peq_band(&band, rate, out);
    // Stops a build with assertions on; when NDEBUG is defined the fallback below takes over.
    assert(rc == AXO_DSP_OK);
    if (rc != AXO_DSP_OK) {  // cannot happen for these bands; keep the row a pass-through
      out[0] = 1.0f;
      out[1] = out[2] = out[3] = out[4] = 0.0f;
    }
  }
}

// Generated once: the first caller runs the design under the guard of a
// function-local static, later callers (on any thread) wait for it.
const ToneTables& tables() {
  static ToneTables t;  // zero-initialised before any code runs
  static const bool ready = [] {
    for (int32_t i = 0; i < AXO_RATE_COUNT; ++i) {
      const int32_t hz = axo_rate_hz(i);
      design_table(t.bass[i], 1, AXO_TONE_BASS_HZ, hz);
      design_table(t.treble[i], 2, AXO_TONE_TREBLE_HZ, hz);
      // The table storage is static, so these pointers stay valid without any owner and objects
      // may keep them.
      t.index[i] = AXOBassTrebleTables{hz, t.bass[i], t.treble[i]};
    }
    return true;
  }();
  (void)ready;
  return t;
}

bool step_ok(int32_t step) { return step >= AXO_TONE_MIN_STEP && step <= AXO_TONE_MAX_STEP; }

}  // namespace

// The first call designs the tables of all rates, which is too much work for an audio callback.
// Creating an object triggers it through the defaults, so later setter and process calls do not.
const AXOBassTrebleTables* axo_basstreble_rate_tables(int32_t rate) { return axo_rate_row(tables().index, rate); }

const float* axo_basstreble_row(const float* table, int32_t step) {
  if (table == nullptr || !step_ok(step)) return nullptr;
  // Step -12 gives offset 0, and step 3 gives row 15, which starts at float 75.
  return table + (step - AXO_TONE_MIN_STEP) * AXO_TONE_ROW_FLOATS;
}

void axo_basstreble_set_defaults(AXOBassTrebleObj* obj) {
  if (obj == nullptr) return;
  // Used without a null check because 48000 is one of the supported rates.
  const AXOBassTrebleTables* t48 = axo_basstreble_rate_tables(48000);
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->bass_step = 0;
  obj->treble_step = 0;
  obj->bass_table = t48->bass_table;
  obj->treble_table = t48->treble_table;
  obj->bass_coefs = axo_basstreble_row(obj->bass_table, 0);
  obj->treble_coefs = axo_basstreble_row(obj->treble_table, 0);
  for (auto& s : obj->states) s[0] = s[1] = 0.0f;
}

int32_t axo_basstreble_create(AXOBassTrebleObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                              void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[1] = {sizeof(AXOBassTrebleObj)};
  void* blocks[1] = {nullptr};
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 1, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  AXOBassTrebleObj* obj = static_cast<AXOBassTrebleObj*>(blocks[0]);
  axo_basstreble_set_defaults(obj);
  *out = obj;
  return AXO_DSP_OK;
}

int32_t axo_basstreble_init_rate(AXOBassTrebleObj* obj, int32_t sample_rate) {
  const AXOBassTrebleTables* t = axo_basstreble_rate_tables(sample_rate);
  // Both checks come before the first store, so a rejected rate leaves the old tables, rows and
  // states working together.
  if (obj == nullptr || t == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->bass_table = t->bass_table;
  obj->treble_table = t->treble_table;
  // The stored steps are not consulted: with bass_step 6 the bass stays flat until the setter is
  // called with 6 and selects row 18.
  obj->bass_coefs = axo_basstreble_row(t->bass_table, 0);
  obj->treble_coefs = axo_basstreble_row(t->treble_table, 0);
  // The states hold history shaped by the old rate's coefficients, which would leak into the first
  // samples at the new rate.
  for (auto& s : obj->states) s[0] = s[1] = 0.0f;
  return AXO_DSP_OK;
}

int32_t axo_basstreble_set_bass(AXOBassTrebleObj* obj, int32_t step) {
  if (obj == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // The row lookup also does the range check, so nothing is stored for a bad step or a null table.
  const float* row = axo_basstreble_row(obj->bass_table, step);
  if (row == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->bass_step = step;
  obj->bass_coefs = row;
  return AXO_DSP_OK;
}

int32_t axo_basstreble_set_treble(AXOBassTrebleObj* obj, int32_t step) {
  if (obj == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Searches the treble table only; the bass row and all filter states are left alone.
  const float* row = axo_basstreble_row(obj->treble_table, step);
  if (row == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->treble_step = step;
  obj->treble_coefs = row;
  return AXO_DSP_OK;
}

int32_t axo_basstreble_process(AXOBassTrebleObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (obj == nullptr || pair == nullptr || pair->left == nullptr || pair->right == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (n <= 0) return AXO_DSP_OK;  // an empty block: nothing to do
  float* l = pair->left;
  float* r = pair->right;
  // The shelves do not run in bypass, so their states keep the history of the last enabled block
  // and resume from it.
  if (obj->enable == 0) {
    axo_apply_gain_unless_unity(l, n, obj->bypass_gain);
    axo_apply_gain_unless_unity(r, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  // Checked before the input gain, because a later return would leave the block already scaled.
  if (obj->bass_coefs == nullptr || obj->treble_coefs == nullptr) return AXO_DSP_OUT_OF_RANGE;
  axo_apply_gain(l, n, obj->input_gain);
  axo_apply_gain(r, n, obj->input_gain);
  // Bass, then treble, on each channel; both channels side by side.
  axo_biquad_pair_stereo(l, r, n, obj->bass_coefs, obj->bass_coefs, obj->states[AXO_TONE_LEFT_BASS],
                         obj->states[AXO_TONE_RIGHT_BASS], obj->treble_coefs, obj->treble_coefs,
                         obj->states[AXO_TONE_LEFT_TREBLE], obj->states[AXO_TONE_RIGHT_TREBLE]);
  // A +12 dB shelf raises its band about four times and no limiter follows here, so headroom has
  // to come from the two gains.
  axo_apply_gain(l, n, obj->output_gain);
  axo_apply_gain(r, n, obj->output_gain);
  return AXO_DSP_OK;
}
