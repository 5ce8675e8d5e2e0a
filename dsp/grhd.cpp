#include "dsp/grhd.h"

#include <cmath>
#include <cstring>

#include "dsp/kernels.h"

const float axo_grhd_size_hz[AXO_GRHD_FIXED_SIZES] = {40, 60, 100, 120, 150, 200, 250, 300, 400};

namespace {

// The two smoothing factors are applied once per sample, so they grow with the rate to keep the
// same time constants, about 0.2 ms and 60 ms. The hold length is 50 ms in samples at each rate,
// for example 2400 / 48000.
constexpr AXOGrhdRateTables kRates[AXO_RATE_COUNT] = {
    {32000, 0.8553453f, 0.9994793f, 1600, axo_grhd_sizes_32000},
    {44100, 0.8928125f, 0.9996222f, 2205, axo_grhd_sizes_44100},
    {48000, 0.9010751f, 0.9996529f, 2400, axo_grhd_sizes_48000},
};
static_assert(axo_rate_rows_ordered(kRates), "one row per rate, in rate order");

// Gain-rule constants.
constexpr float kRate = 0.02f;
// Both gain rules settle where their cubic term equals this target. At g = 0 that term vanishes,
// so g climbs by at most 0.02 * 0.71 = 0.0142 per sample, and reaching a gain of 8 takes at least
// 564 samples.
constexpr float kTarget = 0.71f;
constexpr float kFloorRatio = 0.03164557f;                // F may rise only below this fraction of P
constexpr float kFloorCap = kFloorRatio * kFloorRatio;    // F moves toward at most this fraction of P
constexpr float kFloorMin = 1e-8f;
constexpr float kHoldRatio = 31.6f;                       // a held value counts as a peak above 31.6 F
constexpr float kPeakFromFloor = kHoldRatio * kHoldRatio; // P moves toward at least 31.6^2 F
constexpr float kInverseMin = 1.0f;
constexpr float kInverseMax = 4096.0f;
constexpr float kPeakMin = 1.0f / 3.0f;

// The bass gain is held in [0, max_gain]: without the lower bound a loud
// onset after a stretch of high gain overshoots g far below zero, and the
// rule then flips every sample between +max_gain and about -1000. NaN (an
// overflowed product times 0) becomes 0, no bass gain, from which the rule
// recovers as from silence.
inline float clamp_gain(float g, float max_gain) {
  if (g > max_gain) g = max_gain;
  if (!(g >= 0.0f)) g = 0.0f;
  return g;
}

}  // namespace

const AXOGrhdRateTables* axo_grhd_rate_tables(int32_t rate) { return axo_rate_row(kRates, rate); }

// Both filters are designed into local arrays first, so a failure of either leaves row untouched.
// The finished row has the layout that install_rate cuts into parts: the size filter from index 0,
// the clarity filter from AXO_GRHD_ROW_CLARITY.
int32_t axo_grhd_design_size_row(float f_hz, int32_t rate, float* row) {
  if (row == nullptr) return AXO_DSP_OUT_OF_RANGE;
  float size[AXO_GRHD_SIZE_FILTER_FLOATS], clarity[AXO_GRHD_CLARITY_FLOATS];
  if (axo_grhd_design_size_filter(f_hz, rate, size) != AXO_DSP_OK ||
      axo_grhd_design_clarity_filter(f_hz, rate, clarity) != AXO_DSP_OK) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  for (int32_t i = 0; i < AXO_GRHD_SIZE_FILTER_FLOATS; ++i) row[i] = size[i];
  for (int32_t i = 0; i < AXO_GRHD_CLARITY_FLOATS; ++i) row[AXO_GRHD_ROW_CLARITY + i] = clarity[i];
  return AXO_DSP_OK;
}

// ---------------------------------------------------------------------------
// Set-up

namespace {

// Needs obj->state, because the hold length lives in the tracker. Only the table pointers are
// replaced here; the filter pointers in use still lead to the former rate's rows until a size is
// selected again.
void install_rate(AXOGrhdObj* obj, const AXOGrhdRateTables& r) {
  obj->attack = r.attack;
  obj->release = r.release;
  for (int32_t s = 0; s < AXO_GRHD_FIXED_SIZES; ++s) {
    const float* row = r.sizes[s];
    obj->size_tables[s][AXO_GRHD_PART_ONE_POLE] = row + AXO_GRHD_ROW_ONE_POLE;
    obj->size_tables[s][AXO_GRHD_PART_SECTION1] = row + AXO_GRHD_ROW_SECTION1;
    obj->size_tables[s][AXO_GRHD_PART_SECTION2] = row + AXO_GRHD_ROW_SECTION2;
    obj->size_tables[s][AXO_GRHD_PART_CLARITY] = row + AXO_GRHD_ROW_CLARITY;
  }
  obj->state->tracker.hold_length = r.hold_length;
}

// Reselecting the recorded sizes moves the active filter pointers to the new rate's rows. Filter
// memories and tracker estimates carry on, and custom_filters is not converted, so custom
// coefficients must be supplied again for a new rate.
int32_t init_with(AXOGrhdObj* obj, int32_t rate) {
  const AXOGrhdRateTables* r = axo_grhd_rate_tables(rate);
  if (obj == nullptr || obj->state == nullptr || r == nullptr) return AXO_DSP_OUT_OF_RANGE;
  install_rate(obj, *r);
  return axo_grhd_set_speaker_sizes(obj, obj->audio_size, obj->analysis_size);
}

}  // namespace

namespace {
// The blocks of one instance, in create order: object, state.
constexpr size_t kGrhdBlockSizes[2] = {sizeof(AXOGrhdObj), sizeof(AXOGrhdState)};
}  // namespace

size_t axo_grhd_create_bytes() { return axo_round8(kGrhdBlockSizes[0]) + axo_round8(kGrhdBlockSizes[1]); }

// The order of the steps matters: the state is attached before install_rate writes the hold length
// into it, and the tables are installed before axo_grhd_set_defaults picks size 0 from them. *out
// is set last, so a caller sees either null or a finished object.
int32_t axo_grhd_create(AXOGrhdObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  void* blocks[2];
  const int32_t rc = axo_acquire_blocks(blocks, kGrhdBlockSizes, 2, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;

  AXOGrhdObj* obj = static_cast<AXOGrhdObj*>(blocks[0]);
  obj->state = static_cast<AXOGrhdState*>(blocks[1]);
  install_rate(obj, *axo_grhd_rate_tables(48000));
  axo_grhd_set_defaults(obj);
  axo_grhd_reset(obj);
  *out = obj;
  return AXO_DSP_OK;
}

void axo_grhd_set_defaults(AXOGrhdObj* obj) {
  if (obj == nullptr) return;
  obj->enable = 1;
  obj->level_independent = 1;
  obj->input_gain = 0.5f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 0.707f;
  obj->grhd_level = 0.6f;
  obj->compressor_level = 0.25f;
  obj->reference_gain = 1.0f;
  obj->max_gain = 8.0f;
  obj->stereo_mode = 1;
  obj->bass_only = 0;
  obj->bass_clarity_level = 0.5f;
  // Has to agree with what axo_grhd_set_bass_clarity_level computes for the default level: 0.5 *
  // 0.5 * 0.4 + 0.1 = 0.2.
  obj->clarity_mix = 0.2f;
  axo_grhd_set_speaker_sizes(obj, 0, 0);
}

void axo_grhd_reset(AXOGrhdObj* obj) {
  if (obj == nullptr || obj->state == nullptr) return;
  AXOGrhdState* s = obj->state;
  std::memset(s->channel, 0, sizeof s->channel);
  // The tracker is set field by field because hold_length belongs to the installed rate and must
  // survive. Were it cleared to 0, a hold would expire at the first sample below it.
  AXOGrhdTracker& t = s->tracker;
  t.peak = AXO_GRHD_RESET_PEAK;
  t.floor = AXO_GRHD_RESET_FLOOR;
  t.inverse_peak = AXO_GRHD_RESET_INVERSE;
  t.held = 0.0f;
  t.running_max = 0.0f;
  t.counter = 0;
  t.flag = 0;
  t.gain = 0.0f;
}

// Switches pointers only and does not record the index, so a later rate set-up returns to the
// sizes last recorded by axo_grhd_set_speaker_sizes. The clarity filter follows the audio size.
int32_t axo_grhd_set_speaker_audio_size(AXOGrhdObj* obj, int32_t index) {
  if (obj == nullptr || index < 0 || index > AXO_GRHD_CUSTOM_SIZE) return AXO_DSP_OUT_OF_RANGE;
  if (index == AXO_GRHD_CUSTOM_SIZE) {
    // These pointers lead into the object itself, so new values from axo_grhd_set_custom_filters
    // act without another selection, and a bytewise copy of the object would still use the filters
    // of the first one.
    const float* c = obj->custom_filters + AXO_GRHD_CUSTOM_AUDIO;
    obj->audio_one_pole = c + AXO_GRHD_ROW_ONE_POLE;
    obj->audio_section1 = c + AXO_GRHD_ROW_SECTION1;
    obj->audio_section2 = c + AXO_GRHD_ROW_SECTION2;
    obj->clarity_filter = obj->custom_filters + AXO_GRHD_CUSTOM_CLARITY;
  } else {
    obj->audio_one_pole = obj->size_tables[index][AXO_GRHD_PART_ONE_POLE];
    obj->audio_section1 = obj->size_tables[index][AXO_GRHD_PART_SECTION1];
    obj->audio_section2 = obj->size_tables[index][AXO_GRHD_PART_SECTION2];
    obj->clarity_filter = obj->size_tables[index][AXO_GRHD_PART_CLARITY];
  }
  return AXO_DSP_OK;
}

int32_t axo_grhd_set_speaker_analysis_size(AXOGrhdObj* obj, int32_t index) {
  if (obj == nullptr || index < 0 || index > AXO_GRHD_CUSTOM_SIZE) return AXO_DSP_OUT_OF_RANGE;
  if (index == AXO_GRHD_CUSTOM_SIZE) {
    const float* c = obj->custom_filters + AXO_GRHD_CUSTOM_ANALYSIS;
    obj->analysis_one_pole = c + AXO_GRHD_ROW_ONE_POLE;
    obj->analysis_section1 = c + AXO_GRHD_ROW_SECTION1;
    obj->analysis_section2 = c + AXO_GRHD_ROW_SECTION2;
  } else {
    obj->analysis_one_pole = obj->size_tables[index][AXO_GRHD_PART_ONE_POLE];
    obj->analysis_section1 = obj->size_tables[index][AXO_GRHD_PART_SECTION1];
    obj->analysis_section2 = obj->size_tables[index][AXO_GRHD_PART_SECTION2];
  }
  return AXO_DSP_OK;
}

// The indices are recorded only when both are accepted, because init_with applies the recorded
// pair again at each rate change. If both are rejected, the audio result is returned.
int32_t axo_grhd_set_speaker_sizes(AXOGrhdObj* obj, int32_t audio, int32_t analysis) {
  const int32_t a = axo_grhd_set_speaker_audio_size(obj, audio);
  const int32_t b = axo_grhd_set_speaker_analysis_size(obj, analysis);
  if (a != AXO_DSP_OK) return a;
  if (b != AXO_DSP_OK) return b;
  obj->audio_size = audio;
  obj->analysis_size = analysis;
  return AXO_DSP_OK;
}

int32_t axo_grhd_init_32k(AXOGrhdObj* obj) { return init_with(obj, 32000); }
int32_t axo_grhd_init_44k(AXOGrhdObj* obj) { return init_with(obj, 44100); }
int32_t axo_grhd_init_48k(AXOGrhdObj* obj) { return init_with(obj, 48000); }
int32_t axo_grhd_init_rate(AXOGrhdObj* obj, int32_t rate) { return init_with(obj, rate); }

void axo_grhd_set_custom_filters(AXOGrhdObj* obj, const float* coefs) {
  if (obj == nullptr || coefs == nullptr) return;
  for (int32_t i = 0; i < AXO_GRHD_CUSTOM_COPIED; ++i) obj->custom_filters[i] = coefs[i];
}

int32_t axo_grhd_set_bass_clarity_level(AXOGrhdObj* obj, float x) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (obj == nullptr || !(x >= 0.0f && x <= 1.0f)) return AXO_DSP_OUT_OF_RANGE;
  const double d = 1.0 - static_cast<double>(x);
  obj->bass_clarity_level = x;
  // Falls along a parabola from 0.5 at x = 0 through 0.2 at x = 0.5 to 0.1 at x = 1. In
  // axo_grhd_clarity_mix this turns into a filtered share of 0, 0.3 and 0.4.
  obj->clarity_mix = static_cast<float>(d * d * 0.4 + 0.1);
  return AXO_DSP_OK;
}

// Six runs of n floats, the w0 to w5 of process_stereo; process_mono uses the first four.
size_t axo_grhd_workspace_bytes(int32_t n) { return axo_channels_workspace_bytes(6, n); }

// ---------------------------------------------------------------------------
// Steps

void axo_grhd_one_pole_pair(float* x, float* lp2, int32_t n, const float* coefs, float* state) {
  // Runs the same section, b (1 + z^-1) / (1 - a z^-1), twice in series. x is overwritten with the
  // first output, which callers subtract from the signal, and lp2 receives the second, which feeds
  // the resonant sections.
  const float b = coefs[0], a = coefs[1];
  float s1 = state[0], s2 = state[1];
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    const float y1 = b * in + s1;
    s1 = a * y1 + b * in;
    const float y2 = b * y1 + s2;
    s2 = a * y2 + b * y1;
    x[i] = y1;
    lp2[i] = y2;
  }
  state[0] = axo_flush_state(s1);
  state[1] = axo_flush_state(s2);
}

void axo_grhd_resonant_sections(const float* x, float* out, int32_t n, const float* section1,
                                const float* section2, float* states) {
  // Each section is k (1 - z^-2) / (1 - c1 z^-1 - c2 z^-2), so it blocks DC and the Nyquist
  // frequency. The feedback coefficients are added, which means their signs are opposite to the
  // usual denominator form. Both sections see the same input and their outputs are summed.
  const float k1 = section1[0], c11 = section1[1], c21 = section1[2];
  const float k2 = section2[0], c12 = section2[1], c22 = section2[2];
  float p1 = states[0], p2 = states[1], q1 = states[2], q2 = states[3];
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    const float y = k1 * in + p1;
    p1 = c11 * y + p2;
    p2 = c21 * y - k1 * in;
    const float z = k2 * in + q1;
    q1 = c12 * z + q2;
    q2 = c22 * z - k2 * in;
    out[i] = y + z;
  }
  states[0] = axo_flush_state(p1);
  states[1] = axo_flush_state(p2);
  states[2] = axo_flush_state(q1);
  states[3] = axo_flush_state(q2);
}

void axo_grhd_envelope(const float* x, float* out, int32_t n, float attack, float release, float* env) {
  float e = *env;
  for (int32_t i = 0; i < n; ++i) {
    const float v = std::fabs(x[i]);
    // The factors are the share of the old distance that remains, so a value nearer 1 reacts more
    // slowly. With attack 0.9, a step from 0 to 1 gives 0.1, then 0.19.
    e = v >= e ? v - (v - e) * attack : v + (e - v) * release;
    out[i] = e;
  }
  *env = axo_flush_state(e);
}

void axo_grhd_gain_level_dependent(AXOGrhdObj* obj, float* v, int32_t n) {
  // v holds the envelope on entry and the gain on return. The gain settles where (ref v)^2 g^3 =
  // 0.71: with ref = 1, v = 1 gives about 0.89 and v = 0.1 about 4.14, while v = 0.03 would give
  // 9.24 and is held at a max_gain of 8.
  const float ref = obj->reference_gain, max_gain = obj->max_gain;
  float g = obj->state->tracker.gain;
  for (int32_t i = 0; i < n; ++i) {
    const float t = ref * v[i] * g;
    g = clamp_gain(g + kRate * (kTarget - t * t * g), max_gain);
    v[i] = g;
  }
  obj->state->tracker.gain = axo_flush_state(g);
}

void axo_grhd_gain_level_independent(AXOGrhdObj* obj, float* v, int32_t n) {
  // Follows a peak estimate P and a floor estimate F of the envelope, and chooses the gain from
  // where x lies between them. H is the held maximum, M the largest value since H was set, and C
  // the samples since then. flag is 1 when an arriving sample set H, and 0 when H was taken over
  // from M at an expiry. v is replaced by the gain in place.
  AXOGrhdTracker& tr = obj->state->tracker;
  const float max_gain = obj->max_gain;
  float P = tr.peak, F = tr.floor, I = tr.inverse_peak, H = tr.held, M = tr.running_max, g = tr.gain;
  int32_t C = tr.counter, flag = tr.flag;
  const int32_t L = tr.hold_length;
  for (int32_t i = 0; i < n; ++i) {
    const float x = v[i];
    if (x >= H) {
      // A new hold.
      H = x;
      M = 0.0f;
      C = 0;
      if (x > P) P = x;
      // Only the first new hold after an expiry may move the floor, so one rising slope does not
      // move it repeatedly. With P = 0.5, F = 0.0001 and x = 0.01, x is below 0.0158, the cap is
      // about 0.0005, and F becomes about 0.0003.
      if (flag == 0 && F < x && x < kFloorRatio * P) {
        float toward = x < kFloorCap * P ? x : kFloorCap * P;
        if (toward < kFloorMin) toward = kFloorMin;
        F = (F + toward) * 0.5f;
      }
      flag = 1;
    } else {
      if (x > M) M = x;
      C += 1;
      if (C >= L) {
        // The hold expires: a held value well above the floor but below the
        // peak pulls the peak estimate down.
        if (flag == 1 && H < P && kHoldRatio * F < H) {
          // With F = 0.0001, H = 0.05 and P = 0.5 the lower limit of 998.56 F, about 0.1, wins
          // over H, and P drops to about 0.3. Going only halfway keeps one quiet stretch from
          // discarding the peak.
          const float toward = H > kPeakFromFloor * F ? H : kPeakFromFloor * F;
          P = (P + toward) * 0.5f;
        }
        // The largest value seen during the expired hold becomes the next one, so the tracker
        // steps down to the recent level instead of starting from 0.
        H = M;
        M = 0.0f;
        C = 0;
        flag = 0;
      }
    }
    // One Newton step toward 1/P.
    I = (2.0f - I * P) * I;
    if (I < kInverseMin) I = kInverseMin;
    if (I > kInverseMax) I = kInverseMax;
    // Below the geometric mean of floor and peak the target shrinks with x, so g settles at the
    // cube root of 0.71 x / F^2 and material near the floor is raised less as it gets quieter.
    if (x * x <= F * P) {
      const float t = F * g;
      g = g + kRate * (kTarget * x - t * t * g);
    } else {
      const float t = (P > kPeakMin ? P : kPeakMin) * x * I * g;
      g = g + kRate * (kTarget - t * t * g);
    }
    g = clamp_gain(g, max_gain);
    v[i] = g;
  }
  // The block-end flush: tiny and non-finite values to 0, so that a NaN or
  // an infinity that reached the envelope does not outlive the block.
  tr.peak = axo_flush_state(P);
  tr.floor = axo_flush_state(F);
  tr.inverse_peak = axo_flush_state(I);
  tr.held = axo_flush_state(H);
  tr.running_max = axo_flush_state(M);
  tr.counter = C;
  tr.flag = flag;
  tr.gain = axo_flush_state(g);
}

void axo_grhd_clarity_mix(const AXOGrhdObj* obj, float* band, float* tmp, int32_t n, float* state) {
  axo_copy(band, tmp, n);
  axo_biquad(tmp, n, obj->clarity_filter, state);
  // The two weights add up to 1, so the mix moves between the band and its filtered copy without a
  // change of overall weight.
  const float wet = 0.5f - obj->clarity_mix, dry = 0.5f + obj->clarity_mix;
  for (int32_t i = 0; i < n; ++i) band[i] = wet * tmp[i] + dry * band[i];
}

// ---------------------------------------------------------------------------
// Processing

namespace {

inline void run_gain_rule(AXOGrhdObj* obj, float* v, int32_t n) {
  if (obj->level_independent != 0) {
    axo_grhd_gain_level_independent(obj, v, n);
  } else {
    axo_grhd_gain_level_dependent(obj, v, n);
  }
}

// The shaped band used for the envelope: the analysis sections (their own
// states) with split_analysis, else the audio sections.
inline void envelope_band(AXOGrhdObj* obj, AXOGrhdChannelState& ch, const float* lp2, float* out, int32_t n) {
  if (obj->split_analysis == 1) {
    axo_grhd_resonant_sections(lp2, out, n, obj->analysis_section1, obj->analysis_section2, ch.analysis_sections);
  } else {
    axo_grhd_resonant_sections(lp2, out, n, obj->audio_section1, obj->audio_section2, ch.audio_sections);
  }
}

// Left and right in the two lanes of one vector: each lane performs exactly
// the operations of the one-channel step in the same order.
typedef float Lanes2 __attribute__((vector_size(8)));

// The __restrict buffers must not overlap. Lane 0 is left and lane 1 is right throughout.
void one_pole_pair_stereo(float* __restrict xl, float* __restrict xr, float* __restrict lp2l,
                          float* __restrict lp2r, int32_t n, const float* coefs, float* state_l, float* state_r) {
  const float b = coefs[0], a = coefs[1];
  Lanes2 s1 = {state_l[0], state_r[0]}, s2 = {state_l[1], state_r[1]};
  for (int32_t i = 0; i < n; ++i) {
    const Lanes2 in = {xl[i], xr[i]};
    const Lanes2 y1 = b * in + s1;
    s1 = a * y1 + b * in;
    const Lanes2 y2 = b * y1 + s2;
    s2 = a * y2 + b * y1;
    xl[i] = y1[0];
    xr[i] = y1[1];
    lp2l[i] = y2[0];
    lp2r[i] = y2[1];
  }
  state_l[0] = axo_flush_state(s1[0]);
  state_l[1] = axo_flush_state(s2[0]);
  state_r[0] = axo_flush_state(s1[1]);
  state_r[1] = axo_flush_state(s2[1]);
}

void resonant_sections_stereo(const float* __restrict xl, const float* __restrict xr, float* __restrict outl,
                              float* __restrict outr, int32_t n, const float* section1, const float* section2,
                              float* states_l, float* states_r) {
  const float k1 = section1[0], c11 = section1[1], c21 = section1[2];
  const float k2 = section2[0], c12 = section2[1], c22 = section2[2];
  Lanes2 p1 = {states_l[0], states_r[0]}, p2 = {states_l[1], states_r[1]};
  Lanes2 q1 = {states_l[2], states_r[2]}, q2 = {states_l[3], states_r[3]};
  for (int32_t i = 0; i < n; ++i) {
    const Lanes2 in = {xl[i], xr[i]};
    const Lanes2 y = k1 * in + p1;
    p1 = c11 * y + p2;
    p2 = c21 * y - k1 * in;
    const Lanes2 z = k2 * in + q1;
    q1 = c12 * z + q2;
    q2 = c22 * z - k2 * in;
    const Lanes2 out = y + z;
    outl[i] = out[0];
    outr[i] = out[1];
  }
  const Lanes2 st[4] = {p1, p2, q1, q2};
  for (int32_t k = 0; k < 4; ++k) {
    states_l[k] = axo_flush_state(st[k][0]);
    states_r[k] = axo_flush_state(st[k][1]);
  }
}

void envelope_stereo(const float* __restrict xl, const float* __restrict xr, float* __restrict outl,
                     float* __restrict outr, int32_t n, float attack, float release, float* env_l, float* env_r) {
  Lanes2 e = {*env_l, *env_r};
  for (int32_t i = 0; i < n; ++i) {
    const Lanes2 v = {std::fabs(xl[i]), std::fabs(xr[i])};
    // Both outcomes are computed for both lanes, since one channel may rise while the other falls;
    // the selection below then picks per lane.
    const Lanes2 rise = v - (v - e) * attack;
    const Lanes2 fall = v + (e - v) * release;
    e = v >= e ? rise : fall;
    outl[i] = e[0];
    outr[i] = e[1];
  }
  *env_l = axo_flush_state(e[0]);
  *env_r = axo_flush_state(e[1]);
}

// The workspace runs change roles: w0 and w1 keep the second low-pass, w2 and w3 the shaped band,
// while w4 and w5 hold the first low-pass, then the envelopes. After that w4 carries the shared
// gain and w5 is free as scratch.
void process_stereo(AXOGrhdObj* obj, float* L, float* R, int32_t n, float* w) {
  const size_t sn = static_cast<size_t>(n);
  float* w0 = w;
  float* w1 = w + sn;
  float* w2 = w + 2 * sn;
  float* w3 = w + 3 * sn;
  float* w4 = w + 4 * sn;
  float* w5 = w + 5 * sn;
  AXOGrhdChannelState& cl = obj->state->channel[0];
  AXOGrhdChannelState& cr = obj->state->channel[1];

  // Both channels side by side, each through the steps of one channel.
  for (int32_t i = 0; i < n; ++i) {
    // Doubling gives the filters the level that L + R has in process_mono, so equal channels drive
    // both modes alike.
    w4[i] = 2.0f * L[i];
    w5[i] = 2.0f * R[i];
  }
  one_pole_pair_stereo(w4, w5, w0, w1, n, obj->audio_one_pole, cl.one_pole, cr.one_pole);
  // Has to happen before the envelopes overwrite w4 and w5.
  for (int32_t i = 0; i < n; ++i) {
    L[i] -= w4[i];
    R[i] -= w5[i];
  }
  if (obj->split_analysis == 1) {
    resonant_sections_stereo(w0, w1, w2, w3, n, obj->analysis_section1, obj->analysis_section2,
                             cl.analysis_sections, cr.analysis_sections);
  } else {
    resonant_sections_stereo(w0, w1, w2, w3, n, obj->audio_section1, obj->audio_section2, cl.audio_sections,
                             cr.audio_sections);
  }
  envelope_stereo(w2, w3, w4, w5, n, obj->attack, obj->release, &cl.envelope, &cr.envelope);
  // The louder channel decides at each sample. One gain for both keeps their bass balance, and the
  // single tracker must advance only once per sample.
  for (int32_t i = 0; i < n; ++i) w4[i] = w4[i] >= w5[i] ? w4[i] : w5[i];
  run_gain_rule(obj, w4, n);

  // Without split analysis w2 and w3 already hold the audio band; running the audio sections again
  // would advance their memories twice in one block.
  if (obj->split_analysis == 1) {
    resonant_sections_stereo(w0, w1, w2, w3, n, obj->audio_section1, obj->audio_section2, cl.audio_sections,
                             cr.audio_sections);
  }
  if (obj->bass_clarity_level > 0.0f) {
    axo_grhd_clarity_mix(obj, w2, w5, n, cl.clarity);
    axo_grhd_clarity_mix(obj, w3, w5, n, cr.clarity);
  }

  const float level = obj->grhd_level;
  if (obj->bass_only == 0) {
    for (int32_t i = 0; i < n; ++i) {
      L[i] += level * (w2[i] * w4[i] + 0.5f * w0[i]);
      R[i] += level * (w3[i] * w4[i] + 0.5f * w1[i]);
    }
  } else {
    // L and R stay without their low part here, and the bass of each channel is handed over in w0
    // and w1.
    for (int32_t i = 0; i < n; ++i) {
      w0[i] = level * (w2[i] * w4[i] + 0.5f * w0[i]);
      w1[i] = level * (w3[i] * w4[i] + 0.5f * w1[i]);
    }
  }
}

void process_mono(AXOGrhdObj* obj, float* L, float* R, int32_t n, float* w) {
  const size_t sn = static_cast<size_t>(n);
  float* w0 = w;
  float* w1 = w + sn;
  float* w2 = w + 2 * sn;
  float* w3 = w + 3 * sn;
  AXOGrhdChannelState& c = obj->state->channel[0];

  for (int32_t i = 0; i < n; ++i) w2[i] = L[i] + R[i];
  axo_grhd_one_pole_pair(w2, w0, n, obj->audio_one_pole, c.one_pole);
  // The low-pass of the sum is taken from each channel, so what is added back later is one common
  // bass signal. w2 is free afterwards and takes the envelope, then the gain.
  for (int32_t i = 0; i < n; ++i) {
    L[i] -= w2[i];
    R[i] -= w2[i];
  }
  envelope_band(obj, c, w0, w1, n);
  axo_grhd_envelope(w1, w2, n, obj->attack, obj->release, &c.envelope);
  run_gain_rule(obj, w2, n);
  if (obj->split_analysis == 1) {
    axo_grhd_resonant_sections(w0, w1, n, obj->audio_section1, obj->audio_section2, c.audio_sections);
  }
  if (obj->bass_clarity_level > 0.0f) axo_grhd_clarity_mix(obj, w1, w3, n, c.clarity);

  const float level = obj->grhd_level;
  // Computed in either mode: with bass_only the result stays in w0 as the single bass signal, and
  // w1 is left holding the shaped band.
  for (int32_t i = 0; i < n; ++i) w0[i] = level * (w1[i] * w2[i] + 0.5f * w0[i]);
  if (obj->bass_only == 0) {
    for (int32_t i = 0; i < n; ++i) {
      L[i] += w0[i];
      R[i] += w0[i];
    }
  }
}

}  // namespace

// Checks nothing and applies neither input nor output gain; the caller provides selected filters
// and six runs of n floats at w.
void axo_grhd_process_inner(AXOGrhdObj* obj, float* left, float* right, int32_t n, float* w) {
  if (obj->stereo_mode != 0) {
    process_stereo(obj, left, right, n, w);
  } else {
    process_mono(obj, left, right, n, w);
  }
}

int32_t axo_grhd_process(AXOGrhdObj* obj, const AXOStereoBuffers* io, int32_t n, void* workspace) {
  if (obj == nullptr || obj->state == nullptr || io == nullptr || io->left == nullptr || io->right == nullptr ||
      workspace == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (n < 1) return AXO_DSP_OK;
  float* w = axo_scratch_floats(workspace);
  float* L = io->left;
  float* R = io->right;
  if (obj->enable == 0) {
    // Clears w0 and w1, where a bass_only caller finds the bass, so a disabled block hands over
    // silence there. Filter memories and tracker stand still meanwhile.
    std::memset(w, 0, 2u * static_cast<size_t>(n) * sizeof(float));
    axo_apply_gain_unless_unity(L, n, obj->bypass_gain);
    axo_apply_gain_unless_unity(R, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  // Tested before the input gain, so a block refused here keeps its samples unchanged.
  if (obj->audio_one_pole == nullptr || obj->audio_section1 == nullptr || obj->audio_section2 == nullptr ||
      obj->clarity_filter == nullptr ||
      (obj->split_analysis == 1 && (obj->analysis_section1 == nullptr || obj->analysis_section2 == nullptr))) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  axo_apply_gain_unless_unity(L, n, obj->input_gain);
  axo_apply_gain_unless_unity(R, n, obj->input_gain);
  axo_grhd_process_inner(obj, L, R, n, w);
  // Only L and R are scaled; bass left in the workspace by bass_only does not get the output gain.
  axo_apply_gain_unless_unity(L, n, obj->output_gain);
  axo_apply_gain_unless_unity(R, n, obj->output_gain);
  return AXO_DSP_OK;
}
