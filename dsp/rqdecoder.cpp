/*
 * Decodes a stereo pair into six channels: a fixed matrix forms sums and differences, and nine
 * smoothly ramped gains steer them to the outputs. Time is cut into periods of 92 to 139 frames,
 * depending on the rate. Detectors sum rectified, filtered levels over a period. The scheduler
 * then turns their logarithmic ratios into gain targets, one small step per frame, and ramps the
 * gains over the following half period. Processing alternates detectors and scheduler in
 * sub-blocks shorter than a period, writes the gain signals to scratch and applies them to the
 * whole block. A per-rate init must have filled the timing fields and filters before processing.
 */
#include "dsp/rqdecoder.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/kernels.h"

// One row per rate. See the header on the 48000 Hz rows.
constexpr AXORqDecoderTables axo_rqdecoder_tables[AXO_RATE_COUNT] = {
    {
        32000,
        92,
        46,
        {0.99027777f, -0.99027777f, 0.98055559f},
        {0.83485615f, -0.83485615f, 0.66971236f},
        {0.16238241f, 0.16238241f, 0.67523533f},
        {-0.010380202f, 0.010380202f, 0.90995711f},
        {-0.0030077444f, 0.0030077444f, 0.2035711f},
        {0.00037502841f, 0.00075005682f, 0.00037502841f, 1.9444807f, -0.94598079f},
        {6.1005147e-05f, 0.00012201019f, 6.1005147e-05f, 1.9777867f, -0.97803068f},
        {0.23235972f, 0.46471944f, 0.23235972f, 0.25351861f, -0.18295753f},
    },
    {
        44100,
        128,
        64,
        {0.99292648f, -0.99292648f, 0.98585296f},
        {0.87454802f, -0.87454802f, 0.74909598f},
        {0.1232563f, 0.1232563f, 0.75348753f},
        {-0.0075540929f, 0.0075540929f, 0.93384784f},
        {-0.0024608094f, 0.0024608094f, 0.3700327f},
        {0.000198971f, 0.000397942f, 0.000198971f, 1.959707f, -0.96050292f},
        {3.2218999e-05f, 6.4437903e-05f, 3.2218999e-05f, 1.983881f, -0.98400992f},
        {0.14024284f, 0.28048569f, 0.14024284f, 0.69810814f, -0.25907955f},
    },
    {
        48000,
        139,
        69,
        {0.99292648f, -0.99292648f, 0.98585296f},
        {0.87454802f, -0.87454802f, 0.74909598f},
        {0.1232563f, 0.1232563f, 0.75348753f},
        {-0.0069562872f, 0.0069562872f, 0.93384784f},
        {-0.0022660692f, 0.0022660692f, 0.3700327f},
        {0.000198971f, 0.000397942f, 0.000198971f, 1.959707f, -0.96050292f},
        {3.2218999e-05f, 6.4437903e-05f, 3.2218999e-05f, 1.983881f, -0.98400992f},
        {0.12245397f, 0.24490795f, 0.12245397f, 0.79610723f, -0.28592312f},
    },
};
static_assert(axo_rate_rows_ordered(axo_rqdecoder_tables), "one row per rate, in rate order");

namespace {

// The nine gain slots in use, in the order of their gain signals in scratch.
constexpr int32_t kUsedGains[9] = {0, 1, 2, 3, 5, 6, 7, 8, 9};
// Gain signal buffer of each gain slot (slot 4 has none).
constexpr int32_t kGainBuffer[10] = {0, 1, 2, 3, -1, 4, 5, 6, 7, 8};

// Scratch channel layout.
constexpr int32_t kMatrixChannels = 6;
constexpr int32_t kGainChannels = 9;
// The detector buffers start at channel 6 + 9 = 15 and take two channels. The cinema front and the
// split surround reuse them as filter buffers once the scheduler has finished with the block.
constexpr int32_t kDetectorChannel = kMatrixChannels + kGainChannels;
static_assert(kDetectorChannel + 2 == AXO_RQDECODER_SCRATCH_CHANNELS, "scratch layout");

// Smallest detector sum the logarithm sees.
constexpr float kLogFloor = 4.656612873077393e-10f;  // 2^-31

bool cinema_family(int32_t mode) { return (mode & AXO_RQ_MODE_CINEMA_FAMILY) != 0; }

// Returns the larger of two values; a clamp at zero needs 0.0f as the second argument. In that
// form a NaN in the first argument also gives 0, because the comparison fails.
float max0(float a, float b) { return a > b ? a : b; }

// Latches the detector: the sample of the latch position is added first,
// then the accumulator becomes the sum and restarts, so each sum covers the
// P frames that end at the latch position.
inline void latch(AXORqDetector& d) {
  d.sum = d.accumulator;
  d.accumulator = 0.0f;
}

void clear_all_filter_states(AXORqSteerState* s) {
  std::memset(s->center_hpf_state, 0, sizeof(s->center_hpf_state));
  std::memset(s->surround_hp_state, 0, sizeof(s->surround_hp_state));
  std::memset(s->surround_lp_state, 0, sizeof(s->surround_lp_state));
  std::memset(s->analysis_left_state, 0, sizeof(s->analysis_left_state));
  std::memset(s->analysis_right_state, 0, sizeof(s->analysis_right_state));
  std::memset(s->low_analysis_left_state, 0, sizeof(s->low_analysis_left_state));
  std::memset(s->low_analysis_right_state, 0, sizeof(s->low_analysis_right_state));
  std::memset(s->front_lowpass_right_state, 0, sizeof(s->front_lowpass_right_state));
  std::memset(s->front_lowpass_left_state, 0, sizeof(s->front_lowpass_left_state));
  std::memset(s->surround_lowpass_left_state, 0, sizeof(s->surround_lowpass_left_state));
  std::memset(s->surround_lowpass_right_state, 0, sizeof(s->surround_lowpass_right_state));
  std::memset(s->lfe_lowpass_state, 0, sizeof(s->lfe_lowpass_state));
}

// The reset comes first and puts position and step at 0, which is valid for whatever period
// follows. The mono all-pass state is cleared here because the reset does not touch it.
int32_t init_rate(AXORqDecoderObj* d, const AXORqDecoderTables& t) {
  if (d == nullptr || d->control == nullptr || d->mono_prep == nullptr) return AXO_DSP_OUT_OF_RANGE;
  axo_rqdecoder_reset(d);
  for (float& s : d->mono_prep->allpass_state) s = 0.0f;
  AXORqSteerState* s = d->control;
  s->period = t.period;
  s->half = t.half;
  s->half_f = static_cast<float>(t.half);
  // Stored as a reciprocal so that step 22 can divide the distance to a target into one increment
  // per ramp frame.
  s->inv_half = 1.0f / s->half_f;
  d->center_hpf = t.center_hpf;
  d->surround_hp = t.surround_hp;
  d->surround_lp = t.surround_lp;
  d->analysis_filter = t.analysis_filter;
  d->low_analysis_filter = t.low_analysis_filter;
  d->front_lowpass = t.front_lowpass;
  d->lfe_lowpass = t.lfe_lowpass;
  d->surround_lowpass = t.surround_lowpass;
  return AXO_DSP_OK;
}

// ---------------------------------------------------------------------------
// Steering steps. Step k runs at position k of the period.

void step_dialog_tracker(AXORqSteerState* s) {
  // Looks for a narrow, steady pattern: slightly more difference than sum and a small left/right
  // offset. When both ratios are close to their values of eight periods ago and keep their trend,
  // dialog rises by 0.0173, so 0 to 1 takes 58 periods. Inside the window but unsteady, the value
  // holds; outside it, it falls at the same rate.
  const float a = s->fb_value;
  const float c = std::fabs(s->lr_smooth);
  if (a > -0.118f && a < -0.09f && c > 0.012f && c < 0.024f) {
    const float* lh = s->lr_history;
    const float* fh = s->fb_history;
    const bool lr_steady = std::fabs(c - lh[7]) < 0.002f;
    const bool lr_same_trend = (lh[0] - lh[1] >= -0.0005f) == (c - lh[0] >= -0.0005f);
    const bool fb_steady = std::fabs(a - fh[7]) < 0.004f;
    const bool fb_same_trend = (fh[0] - fh[1] >= -0.0005f) == (a - fh[0] >= -0.0005f);
    if (lr_steady && lr_same_trend && fb_steady && fb_same_trend) s->dialog += 0.0173f;
  } else {
    s->dialog -= 0.0173f;
  }
  if (s->dialog < 0.0f) s->dialog = 0.0f;
  if (s->dialog > 1.0f) s->dialog = 1.0f;
  // Newest first: the oldest entry drops out.
  std::memmove(s->lr_history + 1, s->lr_history, 7 * sizeof(float));
  std::memmove(s->fb_history + 1, s->fb_history, 7 * sizeof(float));
  s->lr_history[0] = c;
  s->fb_history[0] = a;
}

// Runs one step of the steering calculation. Steps pass results on through the control block, so
// their order matters, and detector sums are read just after their latch positions: low right at
// step 0, low left at 1, left and right at 2, sum and difference at 4.
void run_step(AXORqDecoderObj* d, AXORqSteerState* s) {
  const bool cinema = cinema_family(d->mode);
  const bool lfe = d->lfe_enable == 1;
  switch (s->step) {
    case 0:
      // Until step 1 subtracts the left side, low_ratio holds only the right logarithm. The
      // finished ratio is positive when the right is louder.
      s->low_ratio = lfe ? axo_fast_log2(s->low_right.sum) : 0.0f;
      break;
    case 1:
      if (lfe) {
        s->low_ratio -= axo_fast_log2(s->low_left.sum);
        s->low_smooth = 0.6966f * s->low_ratio + 0.57f * s->low_smooth;
      } else {
        s->low_ratio = 0.0f;
        s->low_smooth = 0.0f;
      }
      break;
    case 2:
      // The logarithm is scaled by 1/32, so a right sum twice the left one gives about +0.031.
      s->lr_ratio = axo_fast_log2(s->right.sum) - axo_fast_log2(s->left.sum);
      break;
    case 3:
      // The weights add up to more than 1 on purpose of scale: a constant ratio settles at 0.345 /
      // 0.25 = 1.38 times itself, so one octave of difference ends near 0.043.
      s->lr_smooth = 0.345f * s->lr_ratio + 0.75f * s->lr_smooth;
      break;
    case 4:
      // Positive when the sum dominates, as with in-phase material, which steers to the front;
      // negative when the difference dominates, which steers to the rear.
      s->fb_ratio = axo_fast_log2(s->sum.sum) - axo_fast_log2(s->diff.sum);
      break;
    case 5:
      s->fb_smooth = 0.345f * s->fb_ratio + 0.75f * s->fb_smooth;
      break;
    case 6: {
      const float a = lfe ? 0.5f * s->low_smooth : 0.0f;
      s->low_half = a;
      s->lr_value = s->lr_smooth;
      s->fb_value = s->fb_smooth;
      s->fb_scaled = 1.3f * s->fb_smooth;
      float m = std::fabs(a);
      m = max0(m, std::fabs(s->lr_smooth));
      m = max0(m, std::fabs(s->fb_scaled));
      // Twice the largest of the three steering magnitudes; step 7 derives the tracking speed from
      // it. A smoothed front/back value of 0.043 with the others smaller gives 2 x 1.3 x 0.043,
      // about 0.112.
      s->activity = 2.0f * m;
      break;
    }
    case 7: {
      // Picks the speed of the three trackers. Activity is capped at 0.311 or 0.156 and floored at
      // 0.0727, and larger values track faster. An activity of 0.112 keeps 0.965 of the old low
      // value and 0.983 of the other two. Almost no activity selects 1.0, the fastest setting, so
      // the trackers return quickly to balance.
      float c = cinema ? 0.31143075f : 0.15571538f;
      if (s->activity <= c) c = max0(s->activity, 0.072667174f);
      if (s->activity < 0.0007266718f) c = 1.0f;
      const float dd = 1.051326f - 0.771407f * c;
      const float e = 1.024525f - 0.368133f * c;
      s->low_pair[0] = 1.0f - dd;
      s->low_pair[1] = dd;
      s->lr_pair[0] = 1.0f - e;
      s->lr_pair[1] = e;
      s->fb_pair[0] = 1.0f - e;
      s->fb_pair[1] = e;
      // Doubled only after step 6 has used it for the activity, so the tracker in step 8 follows
      // 2.6 times the smoothed ratio.
      s->fb_scaled = 2.0f * s->fb_scaled;
      break;
    }
    case 8: {
      // Must follow step 7, which supplies the weights. The tracker's sign then selects one
      // branch, so at most one of front_dom and rear_dom is nonzero.
      s->fb_track = s->fb_pair[0] * s->fb_scaled + s->fb_pair[1] * s->fb_track;
      step_dialog_tracker(s);
      const float b = s->fb_track;
      if (b < 0.0f) {
        const float x = s->dialog - b;
        // The quadratic is negative for small x, so dialog_level stays 0 until dialog plus the
        // rear lean reaches about 0.17. Near 0.34 it passes 0.12222, where axo_rq_dialog_gain
        // drops to its 0.01 floor.
        s->dialog_level = max0((x * 1.3486135f + 0.0335188f) * x - 0.0444056f, 0.0f);
        s->rear_dom = (d->mode & AXO_RQ_MODE_CINEMA_REAR) != 0 ? 0.0f : -b;
        s->front_dom = 0.0f;
      } else {
        s->front_dom = b;
        s->rear_dom = 0.0f;
        s->dialog_level = 0.0f;
      }
      break;
    }
    case 9: {
      float r = s->rear_dom;
      // Limits rear dominance so that surr_scale runs from 0.0043 to 0.0781. The factor 256 below
      // then multiplies the low tracker by 1.1 to 20, and the 128 of step 10 multiplies the
      // left/right tracker by 0.55 to 10.
      if (r < 0.16298209f) r = 0.16298209f;
      if (r >= 0.24395409f) {
        r = 0.24395409f;
        // At full rear dominance the tracker takes the slowest weights, those step 7 gives at its
        // 0.0727 floor, because the value is about to be multiplied by 20.
        s->low_pair[0] = 0.0047299862f;
        s->low_pair[1] = 0.99527f;
      }
      s->low_track = s->low_pair[0] * s->low_half + s->low_pair[1] * s->low_track;
      s->surr_scale = 0.91177356f * r - 0.14430588f;
      const float v = 256.0f * s->low_track * s->surr_scale;
      // Splits the signed lean into two nonnegative amounts. A lean to the right fills surr_pos
      // and lowers a left surround gain; a lean to the left fills surr_neg and lowers the right
      // one.
      s->surr_pos = max0(v, 0.0f);
      s->surr_neg = max0(-v, 0.0f);
      break;
    }
    case 10: {
      s->lr_track = s->lr_pair[0] * s->lr_value + s->lr_pair[1] * s->lr_track;
      const float v = 128.0f * s->lr_track * s->surr_scale;
      s->side_pos = max0(v, 0.0f);
      s->side_neg = max0(-v, 0.0f);
      s->half_side = 0.5f * s->lr_track;
      break;
    }
    case 11: {
      // Decides how much of the opposite channel the cinema front subtracts. With no front
      // dominance and no lean both amounts are 0.1557, giving gains of 10^-3. Once front_dom
      // passes about 0.104 a centred signal reaches 0 and gain 1, so common content leaves left
      // and right. A lean to one side keeps the amount up for that side.
      const float b = 0.15571538f - 1.5f * s->front_dom;
      const float a = s->half_side;
      s->cross_a = max0(max0(b, a), 0.0f);
      s->cross_b = max0(max0(b, -a), 0.0f);
      s->abs_half = std::fabs(a);
      break;
    }
    case 12:
      s->target[2] = axo_rq_dialog_gain(s->dialog_level);
      break;
    case 13:
      s->target[0] = cinema ? axo_fast_pow10(axo_rq_clamp4(-19.26592f * s->cross_b)) : 0.0f;
      break;
    case 14:
      s->target[1] = cinema ? axo_fast_pow10(axo_rq_clamp4(-19.26592f * s->cross_a)) : 0.0f;
      break;
    case 15: {
      float x = s->abs_half;
      if ((d->mode & AXO_RQ_MODE_CINEMA_RISE) != 0) {
        // The rise needs front dominance and a side lean together. It climbs with the attack
        // weights and decays with the much slower release weights, and the sum lowers the shared
        // surround gain further.
        const float c = 32.0f * s->front_dom * x;
        const float* pair = c > s->rise_track ? s->rise_attack : s->rise_release;
        s->rise_track = pair[1] * s->rise_track + pair[0] * c;
        x = s->rise_track + x;
      }
      s->target[5] = axo_fast_pow10(axo_rq_clamp4(-7.706368f * x));
      break;
    }
    case 16:
      // The centre gain in cinema modes starts at 10^-0.3, about 0.5, and reaches 1 when front_dom
      // is about 0.208 without side lean. Other modes copy target 5, so this step must stay after
      // step 15.
      s->target[3] = cinema ? axo_fast_pow10(axo_rq_clamp4(
                                  -19.26592f * (0.5f * s->abs_half + 0.015571537f - 0.075f * s->front_dom)))
                            : s->target[5];
      break;
    case 17:
      s->target[6] = axo_fast_pow10(axo_rq_clamp4((cinema ? -7.706368f : -2.71f) * s->surr_pos));
      break;
    case 18:
      s->target[7] = axo_fast_pow10(axo_rq_clamp4((cinema ? -7.706368f : -2.71f) * s->side_pos));
      break;
    case 19:
      s->target[8] = axo_fast_pow10(axo_rq_clamp4((cinema ? -7.706368f : -2.71f) * s->surr_neg));
      break;
    case 20:
      s->target[9] = axo_fast_pow10(axo_rq_clamp4((cinema ? -7.706368f : -2.71f) * s->side_neg));
      break;
    case 21:
      // An idle frame that still advances the step. Without this case the default branch would
      // return early, and step 22 would not be reached.
      break;
    case 22:
      for (int32_t k : kUsedGains) {
        // Turns targets into increments: from here on target holds the amount added per ramp
        // frame, not a gain. Going from 0 to 0.69 over 69 frames stores 0.01. The start value is
        // recomputed backwards from the target so that the ramp ends on it despite rounding.
        const float inc = (s->target[k] - s->current[k]) * s->inv_half;
        s->current[k] = s->target[k] - inc * s->half_f;
        s->target[k] = inc;
      }
      break;
    default:
      // Waiting for the period's end.
      return;
  }
  s->step = s->step + 1;
}

// ---------------------------------------------------------------------------
// Per sub-block work.

void run_detectors(AXORqDecoderObj* d, AXORqSteerState* s, const float* a0, const float* a1, float* d0,
                   float* d1, int32_t n) {
  // Reads the position but does not advance it; the scheduler does that for the same frames
  // afterwards, so this must run first.
  const int32_t period = s->period;
  const int32_t start = s->position;
  if (d->lfe_enable == 1) {
    // The filters work in place, so they get copies; the matrix signals are still needed for the
    // outputs.
    axo_copy(a0, d0, n);
    axo_copy(a1, d1, n);
    // The coefficients are a high-pass with a higher corner than analysis_filter, so despite their
    // names the low detectors measure the upper band. Their gains act on the high-passed part of
    // the surrounds.
    axo_first_order_df1_stereo(d0, d1, n, d->low_analysis_filter, d->low_analysis_filter,
                               s->low_analysis_left_state, s->low_analysis_right_state);
    int32_t pos = start;
    for (int32_t i = 0; i < n; ++i) {
      s->low_left.accumulator += std::fabs(d0[i]);
      if (pos == 0) latch(s->low_left);
      s->low_right.accumulator += std::fabs(d1[i]);
      if (pos == period - 1) latch(s->low_right);
      if (++pos == period) pos = 0;
    }
  } else {
    // Zeroed while the LFE option is off, so that old levels are not read when it is switched on
    // again.
    s->low_left.accumulator = 0.0f;
    s->low_left.sum = 0.0f;
    s->low_right.accumulator = 0.0f;
    s->low_right.sum = 0.0f;
  }

  axo_copy(a0, d0, n);
  axo_copy(a1, d1, n);
  axo_first_order_df1_stereo(d0, d1, n, d->analysis_filter, d->analysis_filter, s->analysis_left_state,
                             s->analysis_right_state);
  int32_t pos = start;
  for (int32_t i = 0; i < n; ++i) {
    const float x0 = d0[i];
    const float x1 = d1[i];
    s->left.accumulator += std::fabs(x0);
    s->right.accumulator += std::fabs(x1);
    // Latched one frame before step 2 reads the two sums; the pair below is latched at 3 for step
    // 4.
    if (pos == 1) {
      latch(s->left);
      latch(s->right);
    }
    s->diff.accumulator += std::fabs(x0 - x1);
    s->sum.accumulator += std::fabs(x0 + x1);
    if (pos == 3) {
      latch(s->diff);
      latch(s->sum);
    }
    if (++pos == period) pos = 0;
  }
}

void run_scheduler(AXORqDecoderObj* d, AXORqSteerState* s, float* const* gains, int32_t offset, int32_t n) {
  const int32_t period = s->period;
  // The ramp adds its increment exactly half times, then the gains hold until the period ends. The
  // check in axo_rqdecoder_process ensures the ramp fits into the period.
  const int32_t ramp_end = AXO_RQ_STEP_COUNT + s->half;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = s->position;
    if (p < AXO_RQ_STEP_COUNT) {
      run_step(d, s);
    } else if (p < ramp_end) {
      for (int32_t k : kUsedGains) s->current[k] = s->current[k] + s->target[k];
    }
    // Written on every frame, including step frames, where the gains still hold the previous
    // period's end values.
    for (int32_t k : kUsedGains) gains[kGainBuffer[k]][offset + i] = s->current[k];
    const int32_t next = p + 1;
    if (next >= period) {
      // Position and step restart together; the steps rely on step k running at position k.
      s->position = 0;
      s->step = 0;
    } else {
      s->position = next;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic

float axo_fast_log2(float x) {
  if (x < kLogFloor) x = kLogFloor;
  int32_t k = 0;
  // Doubles the argument into the range from 0.5 up and counts the octaves. The floor limits this
  // to 30 passes. Nothing scales down, so the fit expects arguments up to about 1.
  while (x < 0.5f) {
    x = x * 2.0f;
    --k;
  }
  // The quadratic approximates log2(x) / 32 between 0.5 and 1, and 0.03125 is the same 1/32 per
  // octave. An input of 0.5 gives about -0.031, and silence about -0.97.
  return (0.12477448f - 0.04215279f * x) * x - 0.08282631f + 0.03125f * static_cast<float>(k);
}

float axo_fast_pow10(float x) {
  int32_t a = 0;
  float scale = 1.0f;
  if (x < -3.0f) {
    a = 3;
    scale = 0.001f;
  } else if (x < -2.0f) {
    a = 2;
    scale = 0.01f;
  } else if (x < -1.0f) {
    a = 1;
    scale = 0.1f;
  }
  // Brings the exponent into -1 to 0, where the polynomial fits 10^y. For -2.5, y is -0.5, v is
  // 0.3162 and the scale 0.01 gives 0.00316. Inputs must lie between -4 and 0, which axo_rq_clamp4
  // provides.
  const float y = x + static_cast<float>(a);
  const float v = (((0.391355f * y + 1.481234f) * y + 2.4720685f) * y + 2.2821896f) * y + 1.0f;
  return a == 0 ? v : v * scale;
}

float axo_rq_dialog_gain(float x) {
  // Above this level the front gain is held at 0.01, since the polynomial below is only used up to
  // here. It gives about 0.998 at level 0 and 0.63 at 0.05.
  if (x > 0.12222f) return 0.01f;
  const float x2 = x * x;
  const float x3 = x2 * x;
  const float x4 = x3 * x;
  return (0.6388448f * x4 + 0.0011647f - 0.0013519f * x - 0.1951225f * x2 + 0.999218f * x3) * 857.0f;
}

// Keeps exponents where axo_fast_pow10 is accurate, which also confines the steering gains to
// 0.0001 to 1: they attenuate and do not boost.
float axo_rq_clamp4(float x) {
  if (x < -4.0f) return -4.0f;
  if (x > 0.0f) return 0.0f;
  return x;
}

// ---------------------------------------------------------------------------
// Lifecycle

size_t axo_rqdecoder_create_bytes() {
  // Must list the same blocks as axo_rqdecoder_create, each rounded up to 8 bytes, or a caller's
  // workspace would be sized wrongly.
  return axo_round8(sizeof(AXORqDecoderObj)) + axo_round8(sizeof(AXORqSteerState)) +
         axo_round8(sizeof(AXORqMonoPrep));
}

int32_t axo_rqdecoder_create(AXORqDecoderObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                             void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[3] = {sizeof(AXORqDecoderObj), sizeof(AXORqSteerState), sizeof(AXORqMonoPrep)};
  void* blocks[3];
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 3, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  auto* d = static_cast<AXORqDecoderObj*>(blocks[0]);
  // Both sub-blocks must be attached before the rate init below, which rejects a decoder without
  // them.
  d->control = static_cast<AXORqSteerState*>(blocks[1]);
  d->mono_prep = static_cast<AXORqMonoPrep*>(blocks[2]);
  d->mono_prep->gain = 0.71f;
  d->input_gain = 1.0f;
  d->mode = AXO_RQ_MODE_MUSIC;
  d->phantom_center = 0;
  d->center_hpf_off = 1;
  d->lfe_enable = 0;
  // Timing, step and tables valid from creation on (the 48000 Hz set-up);
  // the per-rate init replaces them.
  axo_rqdecoder_init_48k(d);
  *out = d;
  return AXO_DSP_OK;
}

// Forgets the measured levels but keeps gains, filter states, trackers and the place in the
// period, so the output continues from its present gains.
void axo_rqdecoder_clear(AXORqDecoderObj* decoder) {
  if (decoder == nullptr || decoder->control == nullptr) return;
  AXORqSteerState* s = decoder->control;
  s->dialog = 0.0f;
  for (float& v : s->lr_history) v = 0.0f;
  for (float& v : s->fb_history) v = 0.0f;
  s->low_left = AXORqDetector{0.0f, 0.0f};
  s->low_right = AXORqDetector{0.0f, 0.0f};
  s->left = AXORqDetector{0.0f, 0.0f};
  s->right = AXORqDetector{0.0f, 0.0f};
  s->diff = AXORqDetector{0.0f, 0.0f};
  s->sum = AXORqDetector{0.0f, 0.0f};
  s->low_smooth = 0.0f;
  s->lr_smooth = 0.0f;
  s->fb_smooth = 0.0f;
}

void axo_rqdecoder_reset(AXORqDecoderObj* decoder) {
  if (decoder == nullptr || decoder->control == nullptr) return;
  axo_rqdecoder_clear(decoder);
  AXORqSteerState* s = decoder->control;
  // Gains restart at 0, so the steered outputs stay silent until the first ramp begins after step
  // 22. The targets need no clearing, because steps 12 to 20 write all of them before step 22
  // reads them.
  for (int32_t k : kUsedGains) s->current[k] = 0.0f;
  clear_all_filter_states(s);
  s->lr_track = 0.0f;
  s->low_track = 0.0f;
  s->fb_track = 0.0f;
  s->rise_track = 0.0f;
  s->lr_pair[0] = s->lr_pair[1] = 0.0f;
  s->low_pair[0] = s->low_pair[1] = 0.0f;
  s->fb_pair[0] = s->fb_pair[1] = 0.0f;
  s->step = 0;
  s->position = 0;
  // Element 0 weights the new value and element 1 the old one; the two add up to 1.
  s->rise_attack[0] = 0.25622857f;
  s->rise_attack[1] = 0.74377143f;
  s->rise_release[0] = 0.0072682858f;
  s->rise_release[1] = 0.99273169f;
}

size_t axo_rqdecoder_workspace_bytes(int32_t frames) {
  return axo_channels_workspace_bytes(AXO_RQDECODER_SCRATCH_CHANNELS, frames);
}

int32_t axo_rqdecoder_init_rate(AXORqDecoderObj* decoder, int32_t hz) {
  return axo_init_from_rows(decoder, axo_rqdecoder_tables, hz, init_rate);
}
int32_t axo_rqdecoder_init_32k(AXORqDecoderObj* decoder) { return axo_rqdecoder_init_rate(decoder, 32000); }
int32_t axo_rqdecoder_init_48k(AXORqDecoderObj* decoder) { return axo_rqdecoder_init_rate(decoder, 48000); }
int32_t axo_rqdecoder_init_44k(AXORqDecoderObj* decoder) { return axo_rqdecoder_init_rate(decoder, 44100); }

// ---------------------------------------------------------------------------
// Processing

namespace {

// The float members of the steering record between two members, as one run.
void flush_range(AXORqSteerState* s, size_t first, size_t end) {
  unsigned char* base = reinterpret_cast<unsigned char*>(s);
  // Walks the record in float-sized strides, so everything between the two offsets must be a float
  // without gaps.
  for (size_t off = first; off < end; off += sizeof(float)) {
    float* v = reinterpret_cast<float*>(base + off);
    *v = axo_flush_state(*v);
  }
}

// The block-end flush of the decoder's memory: every tracker, history entry,
// target, current gain and filter state loses tiny and non-finite values,
// so that a silent tail settles on exact zeros and a NaN or an infinity does
// not outlive the block. The scheduler's integers and the per-rate constants
// H and 1/H are left alone.
void flush_control(AXORqDecoderObj* d) {
  static_assert(offsetof(AXORqSteerState, period) == offsetof(AXORqSteerState, step) + 4 &&
                    offsetof(AXORqSteerState, half) == offsetof(AXORqSteerState, step) + 8 &&
                    offsetof(AXORqSteerState, half_f) == offsetof(AXORqSteerState, step) + 12 &&
                    offsetof(AXORqSteerState, position) == offsetof(AXORqSteerState, step) + 20 &&
                    offsetof(AXORqSteerState, center_hpf_state) == offsetof(AXORqSteerState, step) + 24,
                "the steering record holds floats around one run of scheduler fields");
  AXORqSteerState* s = d->control;
  // Two runs leave out the 24 bytes of scheduler fields. A new member outside those fields has to
  // be a float, and the assertion above does not check that.
  flush_range(s, offsetof(AXORqSteerState, dialog), offsetof(AXORqSteerState, step));
  flush_range(s, offsetof(AXORqSteerState, center_hpf_state), sizeof(AXORqSteerState));
  axo_flush_states(d->mono_prep->allpass_state, 6);
}

}  // namespace

int32_t axo_rqdecoder_process(AXORqDecoderObj* decoder, const AXOStereoBuffers* stereo,
                              const AXOSixChannelBuffers* six, int32_t frames, void* scratch) {
  if (decoder == nullptr || decoder->control == nullptr || decoder->mono_prep == nullptr || stereo == nullptr ||
      stereo->left == nullptr || stereo->right == nullptr || six == nullptr || six->left == nullptr ||
      six->right == nullptr || six->center == nullptr || six->lfe == nullptr || six->left_surround == nullptr ||
      six->right_surround == nullptr || scratch == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  AXORqSteerState* s = decoder->control;
  // A control block that no set-up has prepared would stall the sub-block
  // loop or run the ramp past the period.
  if (s->period < AXO_RQ_STEP_COUNT + 1 || s->half < 1 || s->half > s->period - AXO_RQ_STEP_COUNT ||
      s->position < 0 || s->position >= s->period) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames <= 0) return AXO_DSP_OK;
  const size_t n = static_cast<size_t>(frames);

  float* in_l = stereo->left;
  float* in_r = stereo->right;
  // 1. Input gain.
  axo_apply_gain_unless_unity(in_l, frames, decoder->input_gain);
  axo_apply_gain_unless_unity(in_r, frames, decoder->input_gain);

  // 2. Mono preparation.
  const int32_t mode = decoder->mode;
  if ((mode & AXO_RQ_MODE_MONO) != 0) {
    AXORqMonoPrep* mono = decoder->mono_prep;
    const float g = mono->gain;
    for (size_t i = 0; i < n; ++i) {
      // Mono mode uses the left input alone and overwrites the right. With the creation gain of
      // 0.71, a left sample of 0.5 puts 0.355 into both channels.
      in_l[i] = g * in_l[i];
      in_r[i] = in_l[i];
    }
    axo_stereo_fixed_filters(stereo, stereo, mono->allpass_state, frames);
    axo_stereo_sum_diff(stereo, frames);
  }

  // Scratch layout: a0..a5, the nine gain signals, two detector buffers.
  float* base = axo_scratch_floats(scratch);
  float* m[kMatrixChannels];
  for (int32_t c = 0; c < kMatrixChannels; ++c) m[c] = base + static_cast<size_t>(c) * n;
  float* g[kGainChannels];
  for (int32_t c = 0; c < kGainChannels; ++c) g[c] = base + static_cast<size_t>(kMatrixChannels + c) * n;
  float* det0 = base + static_cast<size_t>(kDetectorChannel) * n;
  float* det1 = det0 + n;

  // 3. Matrix signals.
  for (size_t i = 0; i < n; ++i) {
    // The stereo buffers are not read again after this loop. Equal inputs of 0.5 give 0.315 in
    // both channel signals, 0 in the difference and 0.504 in the sum.
    const float a0 = 0.63f * in_l[i];
    const float a1 = 0.63f * in_r[i];
    m[0][i] = a0;
    m[1][i] = a1;
    // Negated copies, so that adding one to the opposite channel subtracts common content.
    m[2][i] = -a0;
    m[3][i] = -a1;
    m[4][i] = 0.8f * a0 - 0.8f * a1;
    m[5][i] = 0.8f * a0 + 0.8f * a1;
  }

  // 4. Sub-blocks of at most P - 1 frames: detectors, then the scheduler.
  int32_t offset = 0;
  while (offset < frames) {
    const int32_t remaining = frames - offset;
    // A sub-block must stay below a full period. The detectors run through it before the scheduler
    // starts, and with P frames a latch could overwrite a sum whose step has not read it yet. At P
    // = 139, 500 frames split into 138, 138, 138 and 86.
    const int32_t sub = remaining < s->period ? remaining : s->period - 1;
    run_detectors(decoder, s, m[0] + offset, m[1] + offset, det0, det1, sub);
    run_scheduler(decoder, s, g, offset, sub);
    offset += sub;
  }

  // 5. Outputs.
  const float* g0 = g[kGainBuffer[0]];
  const float* g1 = g[kGainBuffer[1]];
  const float* g2 = g[kGainBuffer[2]];
  const float* g3 = g[kGainBuffer[3]];
  const float* g5 = g[kGainBuffer[5]];
  const float* g6 = g[kGainBuffer[6]];
  const float* g7 = g[kGainBuffer[7]];
  const float* g8 = g[kGainBuffer[8]];
  const float* g9 = g[kGainBuffer[9]];
  const bool cinema = cinema_family(mode);
  const bool lfe = decoder->lfe_enable == 1;
  const bool rear_bit = (mode & AXO_RQ_MODE_CINEMA_REAR) != 0;
  float* out_l = six->left;
  float* out_r = six->right;
  float* out_c = six->center;

  // Front.
  if (!cinema) {
    for (size_t i = 0; i < n; ++i) {
      out_l[i] = m[0][i] * g2[i];
      out_r[i] = m[1][i] * g2[i];
    }
  } else if (lfe) {
    for (size_t i = 0; i < n; ++i) {
      m[2][i] = m[2][i] * g0[i];
      m[3][i] = m[3][i] * g1[i];
    }
    axo_copy(m[2], det0, frames);
    axo_copy(m[3], det1, frames);
    // Two sections on each of the two signals, the signals side by side.
    for (int32_t k = 0; k < 2; ++k) {
      // The low-passed copy is taken out of the cancelling signal below, so the subtraction acts
      // above the filter's corner and bass stays in both front channels.
      axo_biquad_df1_stereo(det0, det1, frames, decoder->front_lowpass, decoder->front_lowpass,
                            s->front_lowpass_right_state[k], s->front_lowpass_left_state[k]);
    }
    for (size_t i = 0; i < n; ++i) {
      float r = m[1][i] + m[2][i] - det0[i];
      float l = m[0][i] + m[3][i] - det1[i];
      if (rear_bit) {
        // Lowers the fronts as the centre gain rises: the weight is 0.7 at a centre gain of 0.5
        // and 0.4 at 1.
        const float w = 1.0f - 0.6f * g3[i];
        r = r * w;
        l = l * w;
      }
      out_r[i] = r * g2[i];
      out_l[i] = l * g2[i];
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      out_l[i] = (m[0][i] + g1[i] * m[3][i]) * g2[i];
      out_r[i] = (m[1][i] + g0[i] * m[2][i]) * g2[i];
    }
  }

  // Centre.
  for (size_t i = 0; i < n; ++i) out_c[i] = m[5][i] * g3[i];
  // The flag is inverted: 0 runs the high-pass, and the creation value 1 skips it.
  if (decoder->center_hpf_off == 0) axo_first_order_df1(out_c, frames, decoder->center_hpf, s->center_hpf_state);

  // LFE.
  if (lfe && !rear_bit) {
    // Taken from the plain sum signal, without a steering gain. The same section runs twice in
    // series, each pass with its own state.
    axo_copy(m[5], six->lfe, frames);
    axo_biquad_df1(six->lfe, frames, decoder->lfe_lowpass, s->lfe_lowpass_state[0]);
    axo_biquad_df1(six->lfe, frames, decoder->lfe_lowpass, s->lfe_lowpass_state[1]);
  } else {
    std::memset(six->lfe, 0, n * sizeof(float));
  }

  // Phantom centre.
  if (decoder->phantom_center == 1) {
    // Runs after the centre's gain and high-pass, so the fronts receive the finished centre before
    // that channel is silenced.
    for (size_t i = 0; i < n; ++i) {
      const float c = 0.71f * out_c[i];
      out_l[i] += c;
      out_r[i] += c;
      out_c[i] = 0.0f;
    }
  }

  // Surrounds.
  float* out_ls = six->left_surround;
  float* out_rs = six->right_surround;
  float* sur = m[4];
  // The shared surround gain goes on the difference signal first; the per-side gains follow in
  // either branch.
  for (size_t i = 0; i < n; ++i) sur[i] = g5[i] * sur[i];
  if (!lfe) {
    for (size_t i = 0; i < n; ++i) {
      out_ls[i] = g7[i] * sur[i];
      // The difference is left minus right, so the right surround takes it inverted.
      out_rs[i] = -(g9[i] * sur[i]);
    }
  } else {
    axo_copy(sur, det0, frames);
    axo_copy(sur, det1, frames);
    // One stereo call splits the same signal into two bands: det0 becomes the high-passed part and
    // det1 the low-passed part, so a side can be steered separately per band.
    axo_first_order_df1_stereo(det0, det1, frames, decoder->surround_hp, decoder->surround_lp, s->surround_hp_state,
                               s->surround_lp_state);
    for (size_t i = 0; i < n; ++i) {
      out_ls[i] = g7[i] * det1[i] + g6[i] * det0[i];
      out_rs[i] = g9[i] * det1[i] + g8[i] * det0[i];
    }
    if (rear_bit) {
      // The rear mode also dulls both surrounds and lowers them by about 5 dB.
      axo_biquad_df1_stereo(out_ls, out_rs, frames, decoder->surround_lowpass, decoder->surround_lowpass,
                            s->surround_lowpass_left_state, s->surround_lowpass_right_state);
      axo_apply_gain(out_ls, frames, 0.56f);
      axo_apply_gain(out_rs, frames, 0.56f);
    }
  }
  flush_control(decoder);
  return AXO_DSP_OK;
}
