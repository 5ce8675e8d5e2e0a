/*
 * Raises speech in a stereo pair with a gain computed once per block from how strongly the
 * filtered channel sum correlates with itself. The process function checks the arguments, handles
 * bypass and applies the outer gains; the inner function runs the stages in a fixed order. They
 * communicate through the state record: the measure needs the current block's mean square and RMS,
 * the gain curve needs the measure, and the mix needs the smoothed gain. State also carries over
 * between blocks, so one object serves one stream.
 */
#include "dsp/parlex.h"

#include <cmath>
#include <cstring>

#include "dsp/kernels.h"

namespace {

// Each new/old weight pair sums to 1 within rounding, so a smoother settles on a steady input
// without changing its level. The numerators b0 + b1 + b2 sum to about 0, so neither filter passes
// DC.
constexpr AXOParlexRateParams kRates[AXO_RATE_COUNT] = {
    {32000, 11, 0.0149625735f, 0.985037446f, 0.350480944f, 0.649519026f, 0.216338724f, 0.783661306f,
     {1.05633807f, -0.792253494f, -0.264084518f, 1.26065564f, -0.34676978f},
     {0.485269517f, 0.0f, -0.485269517f, 0.970539033f, -0.0294609498f}},
    {44100, 9, 0.0108796256f, 0.989120364f, 0.268840283f, 0.731159747f, 0.162129194f, 0.837870836f,
     {1.0f, -1.0f, 0.0f, 1.44381833f, -0.492592037f},
     {0.379301161f, 0.0f, -0.379301161f, 1.20784903f, -0.241397679f}},
    {48000, 8, 0.01f, 0.99f, 0.25f, 0.75f, 0.15f, 0.85f,
     {1.0f, -1.0f, 0.0f, 1.45091581f, -0.498912871f},
     {0.355446041f, 0.0f, -0.355446041f, 1.26020455f, -0.289107919f}},
};
static_assert(axo_rate_rows_ordered(kRates), "one row per rate, in rate order");

constexpr float kMeasureMin = 0.2441406f;
constexpr float kMeasureMax = 6.1035156f;
constexpr float kCurveMin = 0.9f;
constexpr float kCurveMax = 4.0f;
// The applied gain never ends a block below this.
constexpr float kGainFloor = 0.9f;
// Keeps the measure finite on a silent mid signal (2^-15).
constexpr float kRmsBias = 1.0f / 32768.0f;

}  // namespace

const AXOParlexRateParams* axo_parlex_rate_params(int32_t rate) { return axo_rate_row(kRates, rate); }

int32_t axo_parlex_init_rate(AXOParlexObj* obj, int32_t rate) {
  const AXOParlexRateParams* r = axo_parlex_rate_params(rate);
  if (obj == nullptr || r == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->lag_count = r->lag_count;
  // These pointers refer to the static rate table; the object neither copies nor frees the
  // coefficients.
  obj->speech_filter = r->speech_filter;
  obj->mid_filter = r->mid_filter;
  obj->side_filter = r->mid_filter;
  obj->release_new = r->release_new;
  obj->release_old = r->release_old;
  obj->band_new = r->band_new;
  obj->band_old = r->band_old;
  obj->attack_new = r->attack_new;
  obj->attack_old = r->attack_old;
  return AXO_DSP_OK;
}

void axo_parlex_reset(AXOParlexObj* obj) {
  if (obj == nullptr || obj->state == nullptr) return;
  std::memset(obj->state, 0, sizeof(AXOParlexState));
}

int32_t axo_parlex_create(AXOParlexObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[2] = {sizeof(AXOParlexObj), sizeof(AXOParlexState)};
  void* blocks[2];
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 2, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;

  AXOParlexObj* obj = static_cast<AXOParlexObj*>(blocks[0]);
  // Must be linked before the reset below, which returns without clearing anything when state is
  // null.
  obj->state = static_cast<AXOParlexState*>(blocks[1]);
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->max_gain = 1.5f;
  obj->clarity_gain = 1.0f;
  (void)axo_parlex_init_rate(obj, 48000);
  axo_parlex_reset(obj);
  *out = obj;
  return AXO_DSP_OK;
}

// The four channels are the n-float slices laid out in axo_parlex_process_inner; changing that
// layout means changing this count.
size_t axo_parlex_workspace_bytes(int32_t n) { return axo_channels_workspace_bytes(4, n); }

void axo_parlex_split(const float* left, const float* right, float* mid, int32_t n) {
  for (int32_t k = 0; k < n; ++k) mid[k] = left[k] + right[k];
}

void axo_parlex_detect(AXOParlexObj* obj, const float* mid, int32_t n) {
  AXOParlexState* s = obj->state;
  float acc = 0.0f;
  for (int32_t k = 0; k < n; ++k) acc += mid[k] * mid[k];
  const float ms = acc / static_cast<float>(n);
  s->mean_square = ms;
  s->mid_rms = obj->band_new * std::sqrt(ms) + obj->band_old * s->mid_rms;
}

void axo_parlex_measure(AXOParlexObj* obj, const float* mid, int32_t n) {
  AXOParlexState* s = obj->state;
  // Limits the lags to n - 1 so that n - i stays at least 1 when this stage is called directly
  // with a short block.
  const int32_t lags = obj->lag_count < n ? obj->lag_count : n - 1;
  float sum = 0.0f;
  for (int32_t i = 1; i <= lags; ++i) {
    float acc = 0.0f;
    for (int32_t k = 0; k < n - i; ++k) acc += mid[k] * mid[k + i];
    // The absolute value is taken per lag, so negative correlations add to the sum instead of
    // cancelling positive ones.
    sum += std::fabs(acc / static_cast<float>(n - i));
  }
  // Power divided by RMS leaves an amplitude, so the measure grows with level as well as with
  // correlation. A filtered mid held at 0.2 with 8 lags and a settled RMS gives about (0.04 + 2 *
  // 0.32) / 0.2 = 3.4, of which 0.51 enters the smoother at 48000 Hz.
  s->measure = obj->attack_new * (s->mean_square + 2.0f * sum) / (s->mid_rms + kRmsBias) +
               obj->attack_old * s->measure;
}

float axo_parlex_curve(float measure) {
  // NaN falls to the lower end like a silent measure.
  float a = measure >= kMeasureMin ? measure : kMeasureMin;
  if (a > kMeasureMax) a = kMeasureMax;
  // Maps the limited range onto about -1.732 to 1.732, centred on a measure near 3.174, where the
  // polynomial returns its constant term 3.002633.
  const float b = (32768.0f * a - 104000.0f) * 1.8042056e-5f;
  float p = -0.022618923f;
  p = p * b + 0.03714766f;
  p = p * b + 0.028054312f;
  p = p * b - 0.0015557812f;
  p = p * b - 0.20003903f;
  p = p * b + 0.78976756f;
  p = p * b + 3.002633f;
  if (p < kCurveMin) p = kCurveMin;
  if (p > kCurveMax) p = kCurveMax;
  return p;
}

float axo_parlex_gain_curve(AXOParlexObj* obj) {
  AXOParlexState* s = obj->state;
  // The curve spans 0.9 to 4, so this spans 1.8 to 8. A max_gain below 1.8, such as the created
  // 1.5, is therefore the target at any measure.
  const float twice = 2.0f * axo_parlex_curve(s->measure);
  const float target = twice < obj->max_gain ? twice : obj->max_gain;
  // Rising is faster than falling: at 48000 Hz a block covers 0.15 of the distance up but 0.01 of
  // the distance down.
  if (target > s->smoothed_gain) {
    s->smoothed_gain = target * obj->attack_new + obj->attack_old * s->smoothed_gain;
  } else {
    s->smoothed_gain = target * obj->release_new + obj->release_old * s->smoothed_gain;
  }
  return s->smoothed_gain;
}

void axo_parlex_combine(AXOParlexObj* obj, float* left, float* right, int32_t n, float* cl, float* cr, float* sl,
                        float* sr) {
  AXOParlexState* s = obj->state;
  // The floor affects only the applied gain; the smoother keeps its lower value. A NaN fails the
  // comparison and also yields the floor.
  const float g = s->smoothed_gain > kGainFloor ? s->smoothed_gain : kGainFloor;
  const float g0 = s->applied_gain;
  const float step = g - g0;
  const float fn = static_cast<float>(n);
  for (int32_t k = 0; k < n; ++k) {
    // Using k + 1 makes the last sample reach g, so the next block continues without repeating a
    // value: from 0.9 to 1.3 over 4 samples gives 1.0, 1.1, 1.2, 1.3.
    const float ramp = g0 + step * (static_cast<float>(k + 1) / fn);
    cl[k] = ramp * left[k];
    cr[k] = ramp * right[k];
  }
  s->applied_gain = g;

  // The filter works in place, so it gets copies; the unfiltered cl and cr are still needed for
  // the mix.
  axo_copy(cl, sl, n);
  axo_copy(cr, sr, n);
  axo_biquad_stereo(sl, sr, n, obj->speech_filter, obj->speech_filter, s->speech_left, s->speech_right);
  const float c = obj->clarity_gain;
  for (int32_t k = 0; k < n; ++k) {
    left[k] = (cl[k] + c * sl[k]) * 0.5f;
    right[k] = (cr[k] + c * sr[k]) * 0.5f;
  }
}

void axo_parlex_process_inner(AXOParlexObj* obj, float* left, float* right, int32_t n, float* scratch) {
  // Scratch: mid, then CL, CR, SR; the mid signal is dead after the measure,
  // so SL takes its slot.
  float* mid = scratch;
  float* cl = scratch + n;
  // The cast makes the offset arithmetic size_t, so it cannot overflow int32_t for large n.
  float* cr = scratch + 2 * static_cast<size_t>(n);
  float* sr = scratch + 3 * static_cast<size_t>(n);
  float* sl = mid;

  axo_parlex_split(left, right, mid, n);
  axo_biquad(mid, n, obj->mid_filter, obj->state->mid);
  axo_parlex_detect(obj, mid, n);
  axo_parlex_measure(obj, mid, n);
  (void)axo_parlex_gain_curve(obj);
  // Must come last, as it overwrites the channels that the split reads and reuses the mid slot.
  axo_parlex_combine(obj, left, right, n, cl, cr, sl, sr);
  // The block-end flush of the whole state (filter states, smoothed levels,
  // gains): tiny and non-finite values to 0.
  static_assert(sizeof(AXOParlexState) % sizeof(float) == 0, "the state is floats only");
  AXOParlexState* st = obj->state;
  float* fields[] = {st->speech_left, st->speech_left + 1, st->speech_right, st->speech_right + 1,
                     st->mid,         st->mid + 1,         &st->smoothed_gain, &st->applied_gain,
                     &st->mid_rms,    &st->measure,        &st->mean_square};
  static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(float) == sizeof(AXOParlexState),
                "every state float is flushed");
  // A NaN left in a filter or smoother would feed back into every later block, since each
  // multiplies its previous value.
  for (float* v : fields) *v = axo_flush_state(*v);
}

int32_t axo_parlex_process(AXOParlexObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out, int32_t n,
                           void* scratch) {
  if (obj == nullptr || obj->state == nullptr || in == nullptr || out == nullptr || in->left == nullptr ||
      in->right == nullptr || out->left == nullptr || out->right == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (n <= 0) return AXO_DSP_OK;
  // Checked before the enable test, so bypass refuses short blocks too; at 48000 Hz the smallest
  // accepted n is 9.
  if (n <= obj->lag_count) return AXO_DSP_OUT_OF_RANGE;
  if (obj->enable != 0 && scratch == nullptr) return AXO_DSP_OUT_OF_RANGE;

  // Each channel is compared separately, so one may be in place while the other is copied. Left is
  // copied first, so the left output must not be the right input.
  if (in->left != out->left) axo_copy(in->left, out->left, n);
  if (in->right != out->right) axo_copy(in->right, out->right, n);

  if (obj->enable == 0) {
    axo_apply_gain(out->left, n, obj->bypass_gain);
    axo_apply_gain(out->right, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  // Applied before the measurement, so input_gain also shifts the measure, whereas output_gain
  // below only scales the result.
  axo_apply_gain_unless_unity(out->left, n, obj->input_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->input_gain);
  axo_parlex_process_inner(obj, out->left, out->right, n, axo_scratch_floats(scratch));
  axo_apply_gain_unless_unity(out->left, n, obj->output_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->output_gain);
  return AXO_DSP_OK;
}
