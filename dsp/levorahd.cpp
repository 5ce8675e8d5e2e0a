/*
 * Levels a stereo signal with two look-ahead gain stages and measures the result to steer the next
 * block. In a processed block, analyse delays both channels by 20 samples and applies the stage-A
 * gain, derived from level history and peak counts; apply delays them by 20 more and applies stage
 * B, derived from the loudness that measure stored a block earlier; trim scales the output last.
 * Both channels share one gain curve per stage. After creation, axo_levorahd_init_rate must supply
 * the loudness filter coefficients, which creation leaves null. Bypassed blocks use the same delay
 * lines, so they keep the 40-sample latency.
 */
#include "dsp/levorahd.h"

#include <array>
#include <cmath>
#include <cstring>

#include "dsp/kernels.h"

// K-weighting (pre-filter shelf, then the high-pass of the loudness
// standard), designed for each rate.
constexpr AXOLevoraHdKWeighting axo_levorahd_kweighting[AXO_RATE_COUNT] = {
    {32000,
     {1.5111779f, -2.46488953f, 1.04163325f, 1.5390451f, -0.626966834f},
     {1.0f, -2.0f, 1.0f, 1.98508966f, -0.98514533f}},
    {44100,
     {1.53084123f, -2.65098f, 1.16907907f, 1.66365516f, -0.712595403f},
     {1.0f, -2.0f, 1.0f, 1.98916972f, -0.989199042f}},
    {48000,
     {1.5351249f, -2.69169617f, 1.19839287f, 1.69065928f, -0.732480764f},
     {1.0f, -2.0f, 1.0f, 1.99004745f, -0.99007225f}},
};
static_assert(axo_rate_rows_ordered(axo_levorahd_kweighting), "one row per rate, in rate order");

namespace {

// The silence sequence: four fixed leading values, then low-pass filtered
// noise from a fixed-seed generator scaled to a peak of 2.4e-6 (about
// -112 dBFS). Computed at compile time, so it is the same on every build.
constexpr std::array<float, AXO_LEVORAHD_SILENCE_LENGTH> make_silence() {
  // The filter starts from y = 0; after 64 discarded steps that start weighs only 0.95^64, about
  // 0.04.
  constexpr int32_t kWarmUp = 64;
  std::array<double, AXO_LEVORAHD_SILENCE_LENGTH> raw{};
  uint32_t seed = 0x2545F491u;
  double y = 0.0;
  for (int32_t k = 0; k < AXO_LEVORAHD_SILENCE_LENGTH + kWarmUp; ++k) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed give r in [-1, 1): 0 maps to -1 and 8388608 to 0. The seed
    // itself wraps modulo 2^32, which is well defined for uint32_t.
    const double r = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    y = 0.95 * y + 0.05 * r;
    if (k >= kWarmUp) raw[static_cast<size_t>(k - kWarmUp)] = y;
  }
  double peak = 0.0;
  for (double v : raw) peak = (v < 0 ? -v : v) > peak ? (v < 0 ? -v : v) : peak;
  std::array<float, AXO_LEVORAHD_SILENCE_LENGTH> out{};
  for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(raw[k] * (2.4e-6 / peak));
  // Written after the scaling, so these four stay exact; they lie below the 2.4e-6 peak and do not
  // raise it.
  out[0] = 1.36331437e-06f;
  out[1] = 1.16855517e-06f;
  out[2] = 1.21990081e-06f;
  out[3] = 1.4553824e-06f;
  return out;
}

// Divisors 1.00002^i of the level history, by age, in double.
constexpr std::array<double, AXO_LEVORAHD_HISTORY> make_divisors() {
  std::array<double, AXO_LEVORAHD_HISTORY> d{};
  double v = 1.0;
  for (size_t i = 0; i < d.size(); ++i) {
    d[i] = v;
    v *= 1.00002;
  }
  return d;
}
constexpr std::array<double, AXO_LEVORAHD_HISTORY> kHistoryDivisors = make_divisors();

// Starting value of both the fixed and the adaptive peak threshold.
constexpr float kStartThreshold = 0.251188f;
// A block whose peak is strictly below this counts as silent; the 2.4e-6 fill noise is well under
// it.
constexpr float kSilencePeak = 7e-5f;
// Share of the distance between gain and target that is added per sample. The distance is taken
// once per block, so 256 undisturbed samples cover about 1% of it here and about 1.8% with the
// stage-B slope.
constexpr float kStageASlope = 4e-5f;
constexpr float kStageBSlope = 7e-5f;
constexpr float kStageBReference = 0.707f;
constexpr float kLoudnessOffset = 0.92352784f;  // 10^(-0.691/20)

// NaN fails both comparisons and passes through unchanged.
float clip1(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

// A NaN sample fails the comparison and is ignored; an empty range gives 0.
float peak_of(const float* x, int32_t n) {
  float p = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const float a = std::fabs(x[k]);
    if (a > p) p = a;
  }
  return p;
}

// step must be 1/n for the result to be a mean; the callers pass frame_step, which
// axo_levorahd_process sets from the current n.
float mean_square(const float* x, int32_t n, float step) {
  float s = 0.0f;
  for (int32_t k = 0; k < n; ++k) s += x[k] * x[k];
  return s * step;
}

// Adds the whole ring afresh for each call, so no rounding error builds up from block to block as
// it would in a running sum.
template <typename T>
T ring_sum(const T* ring, int32_t size) {
  T s = 0;
  for (int32_t k = 0; k < size; ++k) s += ring[k];
  return s;
}

// Leaves the position in 0 .. size-1: with size 4, 2 becomes 3 and 3 becomes 0.
void ring_advance(int32_t* pos, int32_t size) {
  *pos += 1;
  if (*pos >= size || *pos < 0) *pos = 0;
}

// Delays one channel by 20 samples in place through `line` (which then
// holds the newest 20 samples of x). n >= 20.
void delay_line_in_place(float* line, float* x, int32_t n) {
  // The tail must be saved before the memmove overwrites it. With n = 256, x[236..255] is saved,
  // x[0..235] moves to x[20..255], the old line fills x[0..19] and the saved tail becomes the new
  // line.
  float newest[AXO_LEVORAHD_LINE];
  std::memcpy(newest, x + (n - AXO_LEVORAHD_LINE), sizeof(newest));
  std::memmove(x + AXO_LEVORAHD_LINE, x, sizeof(float) * static_cast<size_t>(n - AXO_LEVORAHD_LINE));
  std::memcpy(x, line, sizeof(newest));
  std::memcpy(line, newest, sizeof(newest));
}

// P[k] = max(|L[k]|, |R[k]|) for k < n, then the same over the two
// (updated) delay lines for k = n .. n + 19.
void peak_sequence(const float* l, const float* r, const float* line_l, const float* line_r, int32_t n,
                   float* P) {
  for (int32_t k = 0; k < n; ++k) {
    const float a = std::fabs(l[k]), b = std::fabs(r[k]);
    P[k] = a > b ? a : b;
  }
  // The lines must already have been advanced by delay_line_in_place: they then hold the 20
  // samples that follow x in time, and P becomes one unbroken run of n + 20 peaks.
  for (int32_t k = 0; k < AXO_LEVORAHD_LINE; ++k) {
    const float a = std::fabs(line_l[k]), b = std::fabs(line_r[k]);
    P[n + k] = a > b ? a : b;
  }
}

// The curve steers gain times peak towards 1 but does not guarantee it, so the clip is what bounds
// the product to -1 .. 1.
void apply_gains_and_clip(float* x, const float* gains, int32_t n) {
  for (int32_t k = 0; k < n; ++k) x[k] = clip1(x[k] * gains[k]);
}

// Adaptive local-peak threshold of one channel from its smoothed RMS.
void adapt_threshold(AXOLevoraHdChannel* ch) {
  // A band must hold for 25 blocks in a row before its threshold takes effect, because entering
  // one band clears the counters of the other two. A smoothed RMS of 0.05, for example, counts in
  // hold_middle and sets 0.0316227 on the 25th block; until then the old threshold stays. Louder
  // bands get lower thresholds.
  const float rms = ch->smoothed_rms;
  int32_t* counter;
  float level;
  if (rms > 0.1f) {
    counter = &ch->hold_high;
    ch->hold_middle = ch->hold_low = 0;
    level = 0.01f;
  } else if (rms > 0.01f) {
    counter = &ch->hold_middle;
    ch->hold_high = ch->hold_low = 0;
    level = 0.0316227f;
  } else {
    counter = &ch->hold_low;
    ch->hold_high = ch->hold_middle = 0;
    level = 0.1f;
  }
  *counter += 1;
  // Holding the counter at 25 keeps it from growing without limit while the band's level is stored
  // again in each further block.
  if (*counter > 24) {
    *counter = 25;
    ch->threshold = level;
  }
}

}  // namespace

// constinit makes the build fail if the table could not be initialised at compile time, so code
// running during static initialisation can already read it.
constinit const std::array<float, AXO_LEVORAHD_SILENCE_LENGTH> axo_levorahd_silence = make_silence();

const AXOLevoraHdKWeighting* axo_levorahd_kweighting_for_rate(int32_t rate) {
  return axo_rate_row(axo_levorahd_kweighting, rate);
}

// Validates everything before the first write, so a failed call leaves the object as it was. The
// coefficient pointers refer to the static rate table and need no release. Success also clears the
// running state, so a rate change restarts the levelling.
int32_t axo_levorahd_init_rate(AXOLevoraHdObj* obj, int32_t hz) {
  const AXOLevoraHdKWeighting* k = axo_levorahd_kweighting_for_rate(hz);
  if (obj == nullptr || obj->state == nullptr || k == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->kweight_shelf = k->shelf;
  obj->kweight_highpass = k->highpass;
  axo_levorahd_init(obj);
  return AXO_DSP_OK;
}

int32_t axo_levorahd_create(AXOLevoraHdObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                            void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  // The order of the sizes fixes the meaning of blocks[0] to blocks[5] below; change both
  // together. The fifth block holds three rings end to end: the peak ring, then the left and right
  // level rings.
  const size_t sizes[6] = {
      sizeof(AXOLevoraHdObj),
      sizeof(AXOLevoraHdState),
      AXO_LEVORAHD_COUNT_RING * sizeof(int32_t),
      AXO_LEVORAHD_DENSITY_RING * sizeof(float),
      (AXO_LEVORAHD_PEAK_RING + 2 * AXO_LEVORAHD_LEVEL_RING) * sizeof(float),
      AXO_LEVORAHD_HISTORY * sizeof(float),
  };
  void* blocks[6];
  const int32_t status = axo_acquire_blocks(blocks, sizes, 6, workspace, alloc, context);
  if (status != AXO_DSP_OK) return status;

  auto* obj = static_cast<AXOLevoraHdObj*>(blocks[0]);
  auto* st = static_cast<AXOLevoraHdState*>(blocks[1]);
  st->count_ring = static_cast<int32_t*>(blocks[2]);
  st->density_ring = static_cast<float*>(blocks[3]);
  st->peak_ring = static_cast<float*>(blocks[4]);
  st->level_ring_left = st->peak_ring + AXO_LEVORAHD_PEAK_RING;
  st->level_ring_right = st->level_ring_left + AXO_LEVORAHD_LEVEL_RING;
  st->history = static_cast<float*>(blocks[5]);

  // The settings come before the axo_levorahd_init call because that call fills the rings with
  // target_level and returns early while obj->state is null. The frame count and step are starting
  // values that axo_levorahd_process replaces.
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->fixed_threshold_enable = 1;
  obj->intensity = 0.25f;
  obj->stage_a_enable = 1;
  obj->fixed_threshold = kStartThreshold;
  obj->smoothed_level_enable = 1;
  obj->target_level = 0.158489f;
  obj->kweight_shelf = nullptr;
  obj->kweight_highpass = nullptr;
  obj->frame_count = 256;
  obj->frame_step = 1.0f / 256.0f;
  obj->state = st;
  axo_levorahd_init(obj);
  *out = obj;
  return AXO_DSP_OK;
}

// Resets the running state but keeps the settings and the coefficient pointers. The rings take
// target_level as it is at this moment; changing it later does not refill them.
void axo_levorahd_init(AXOLevoraHdObj* obj) {
  if (obj == nullptr || obj->state == nullptr) return;
  AXOLevoraHdState* st = obj->state;
  for (AXOLevoraHdChannel& ch : st->channel) {
    ch.block_peak = 0.0f;
    ch.peak_count = 0;
    std::memset(ch.line_a, 0, sizeof(ch.line_a));
    std::memset(ch.line_b, 0, sizeof(ch.line_b));
    ch.silence_blocks = 0;
    ch.smoothed_rms = 0.0f;
    ch.threshold = kStartThreshold;
    ch.hold_high = ch.hold_middle = ch.hold_low = 0;
    ch.shelf_state[0] = ch.shelf_state[1] = 0.0f;
    ch.highpass_state[0] = ch.highpass_state[1] = 0.0f;
  }
  st->stage_a_target = 8.0f;
  st->stage_b_target = 1.0f;
  st->stage_a = AXOLevoraHdCurve{1.0f, 0.0f, 0};
  st->stage_b = AXOLevoraHdCurve{1.0f, 0.0f, 0};
  // Exactly 1.0 doubles as the mark for no loudness measured yet: stage B then aims at gain 1 and
  // the trim is skipped.
  st->measure = 1.0f;
  st->smoothed_measure = 1.0f;
  st->density = 1.0f;
  st->smoothed_level = 0.0f;
  std::memset(st->count_ring, 0, sizeof(int32_t) * AXO_LEVORAHD_COUNT_RING);
  // Filling with the target level instead of 0 gives the averages and the level history a
  // plausible past. With 0.158489 the history limits the first stage-A target to about 1 /
  // 0.158489 = 6.3, below the starting 8.
  const float fill = obj->target_level;
  for (int32_t k = 0; k < AXO_LEVORAHD_DENSITY_RING; ++k) st->density_ring[k] = fill;
  for (int32_t k = 0; k < AXO_LEVORAHD_PEAK_RING; ++k) st->peak_ring[k] = fill;
  for (int32_t k = 0; k < AXO_LEVORAHD_LEVEL_RING; ++k) st->level_ring_left[k] = st->level_ring_right[k] = fill;
  for (int32_t k = 0; k < AXO_LEVORAHD_HISTORY; ++k) st->history[k] = fill;
  st->count_pos = st->density_pos = st->peak_pos = st->level_pos = 0;
}

// Counts strict local maxima of |w|. The first and last sample lack a neighbour and are not
// tested, so n < 3 gives 0, and a flat top counts as none: {0, 0.5, 0.2, 0.4, 0.4, 0} with
// threshold 0.25 gives 1.
int32_t axo_levorahd_count_peaks(const float* w, int32_t n, float threshold) {
  int32_t count = 0;
  for (int32_t k = 1; k + 1 < n; ++k) {
    const float a = std::fabs(w[k]);
    if (a > std::fabs(w[k - 1]) && a > std::fabs(w[k + 1]) && a > threshold) ++count;
  }
  return count;
}

// Moves the gain towards target sample by sample and starts lowering it before a loud peak
// arrives. peaks must hold n + AXO_LEVORAHD_LOOKAHEAD values, gains and positions n each, and n
// must be at least 1. Gain, held peak and hold count carry over between blocks through stage; the
// return value is the number of recorded drops.
int32_t axo_levorahd_gain_curve(AXOLevoraHdCurve* stage, float target, float slope_k, const float* peaks,
                                int32_t n, float* gains, int32_t* positions) {
  float a = stage->gain;
  float b = stage->held_peak;
  int32_t c = stage->hold;
  // Fixed for the whole block from the gain at its start; negative when the target lies below that
  // gain.
  const float d = (target - a) * slope_k;
  int32_t recorded = 0;
  for (int32_t j = 0; j < n; ++j) {
    // Reads ahead of the sample being given a gain. A new highest peak restarts the countdown c,
    // which tells how many samples remain until that peak is due; otherwise the held peak decays
    // by 0.05% per sample.
    const float f = peaks[j + AXO_LEVORAHD_LOOKAHEAD];
    if (f > b) {
      c = AXO_LEVORAHD_LOOKAHEAD;
      b = f;
    } else {
      c = c > 0 ? c - 1 : 0;
      b = 0.9995f * b;
    }
    // Tests whether the gain, if it kept moving by d until the peak is due, would push that peak
    // above 1.
    if ((a + static_cast<float>(c) * d) * b > 1.0f) {
      positions[recorded++] = j;
      // Spreads the way down to 1 over the remaining samples. From a = 3 with c = 3 the step is
      // 2/4 = 0.5, and while the test keeps holding the gain runs 2.5, 2, 1.5 and reaches 1 at c =
      // 0. The absolute value makes this a reduction for gains below 1 too.
      a = a - std::fabs(1.0f - a) / static_cast<float>(c + 1);
    } else {
      a = a + d;
    }
    gains[j] = a;
  }
  // Turn the steps before each recorded drop into a straight line from the
  // previous recorded position (from gain[0] for the first).
  int32_t prev = 0;
  // With a single drop recorded at 4, gains[1..3] are replaced by a line from gains[0] to
  // gains[4]. Recorded positions increase, and gains behind the last one stay as computed.
  for (int32_t r = 0; r < recorded; ++r) {
    const int32_t p = positions[r];
    const int32_t s = p - prev;
    if (s > 1) {
      const float g0 = gains[prev];
      const float g1 = gains[p];
      for (int32_t k = 1; k < s; ++k) {
        gains[prev + k] = g0 + (g1 - g0) * (static_cast<float>(k) / static_cast<float>(s));
      }
    }
    prev = p;
  }
  // The interpolation writes strictly between recorded positions, so gains[n - 1] is still the
  // final value of a and the next block continues from it.
  stage->gain = gains[n - 1];
  stage->held_peak = b;
  stage->hold = c;
  return recorded;
}

// Puts level in front, ages the older entries and returns the largest, or 0 if none is positive.
// The oldest entry drops out.
float axo_levorahd_level_history(AXOLevoraHdObj* obj, float level) {
  float* h = obj->state->history;
  std::memmove(h + 1, h, sizeof(float) * (AXO_LEVORAHD_HISTORY - 1));
  h[0] = level;
  float largest = 0.0f;
  for (int32_t i = 0; i < AXO_LEVORAHD_HISTORY; ++i) {
    // The divided value is stored back, so the divisions compound: an entry that has reached age 3
    // has been divided by 1.00002^(1+2+3). Old levels therefore fade faster the older they get,
    // while the newest, with divisor 1, is untouched.
    h[i] = static_cast<float>(static_cast<double>(h[i]) / kHistoryDivisors[static_cast<size_t>(i)]);
    if (h[i] > largest) largest = h[i];
  }
  return largest;
}

// Works in place: on return x holds the delayed block with the stage-A gain, if enabled. Peak
// measuring and counting must come before the gain, since they describe the signal the gain is
// computed for.
void axo_levorahd_analyse(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* peaks,
                          float* gains, int32_t* positions) {
  AXOLevoraHdState* st = obj->state;
  float* buf[2] = {x->left, x->right};
  const float step = obj->frame_step;
  for (int32_t c = 0; c < 2; ++c) {
    AXOLevoraHdChannel& ch = st->channel[c];
    float* w = buf[c];
    // w = the block delayed by 20; its peak.
    delay_line_in_place(ch.line_a, w, n);
    ch.block_peak = peak_of(w, n);
    // Smoothed RMS of w, tracked while the threshold adapts.
    if (obj->fixed_threshold_enable == 0) {
      ch.smoothed_rms = 0.1f * std::sqrt(mean_square(w, n, step)) + 0.9f * ch.smoothed_rms;
    }
    // Run of silent blocks.
    ch.silence_blocks = ch.block_peak < kSilencePeak ? ch.silence_blocks + 1 : 0;
    // Peaks of w above the threshold: the fixed one, or the adapted one.
    float threshold = obj->fixed_threshold;
    // The adapted threshold depends on the RMS updated just above; with the fixed threshold
    // enabled, neither the RMS nor the hold counters move.
    if (obj->fixed_threshold_enable == 0) {
      adapt_threshold(&ch);
      threshold = ch.threshold;
    }
    ch.peak_count = axo_levorahd_count_peaks(w, n, threshold);
  }
  AXOLevoraHdChannel& L = st->channel[0];
  AXOLevoraHdChannel& R = st->channel[1];

  // Peaks of w, then of the newest 20 raw inputs (the look-ahead).
  peak_sequence(x->left, x->right, L.line_a, R.line_a, n, peaks);

  // Block-level trackers.
  st->peak_ring[st->peak_pos] = L.block_peak > R.block_peak ? L.block_peak : R.block_peak;
  ring_advance(&st->peak_pos, AXO_LEVORAHD_PEAK_RING);
  // Mean of the last block peaks of the louder channel; it limits the stage-A target further down.
  const float s = ring_sum(st->peak_ring, AXO_LEVORAHD_PEAK_RING) / static_cast<float>(AXO_LEVORAHD_PEAK_RING);
  st->level_ring_left[st->level_pos] = L.block_peak;
  st->level_ring_right[st->level_pos] = R.block_peak;
  ring_advance(&st->level_pos, AXO_LEVORAHD_LEVEL_RING);
  const float ml = ring_sum(st->level_ring_left, AXO_LEVORAHD_LEVEL_RING) / static_cast<float>(AXO_LEVORAHD_LEVEL_RING);
  const float mr = ring_sum(st->level_ring_right, AXO_LEVORAHD_LEVEL_RING) / static_cast<float>(AXO_LEVORAHD_LEVEL_RING);
  float h = ml > mr ? ml : mr;
  // A level of exactly 0 counts as full scale and pulls the target down rather than up; other
  // small levels are raised to 0.01, so 0.001 becomes 0.01.
  if (h == 0.0f) h = 1.0f;
  if (h < 0.01f) h = 0.01f;
  st->smoothed_level = 0.02f * h + 0.98f * st->smoothed_level;

  // Level history.
  const float H = axo_levorahd_level_history(obj, st->smoothed_level);
  // A history of zeros would divide by zero, so the current target stands in.
  const float v = H == 0.0f ? st->stage_a_target : 1.0f / H;

  // Stage-A target.
  st->count_ring[st->count_pos] = L.peak_count > R.peak_count ? L.peak_count : R.peak_count;
  ring_advance(&st->count_pos, AXO_LEVORAHD_COUNT_RING);
  const int32_t count = ring_sum(st->count_ring, AXO_LEVORAHD_COUNT_RING);
  // The highest stage-A target grows with intensity: 0 gives 4.1, the default 0.25 gives 0.19 * 31
  // + 1 = 6.89, and 1 gives 15.26.
  const float ceiling = (0.36f * obj->intensity + 0.1f) * 31.0f + 1.0f;
  float target = st->stage_a_target;
  // With few peaks and a present signal the target rises 0.5% per block, held at or below both the
  // ceiling and 1/s; the test on s also protects that division. Otherwise it falls 0.1% per block,
  // down to 1.
  if (count <= 1000 && s > 1e-6f) {
    target = target * 1.005f;
    if (ceiling < target) target = ceiling;
    const float inv_s = 1.0f / s;
    if (inv_s < target) target = inv_s;
  } else {
    target = target * 0.999f;
    if (target < 1.0f) target = 1.0f;
  }
  // Applied after the floor of 1, so it may go below it: a largest history level of 1.25 gives v =
  // 0.8 and a target of 0.79992.
  if (v < target) target = 0.9999f * v;
  st->stage_a_target = target;

  // Stage-A gain.
  if (obj->stage_a_enable == 1) {
    // With the stage off the target above is still tracked, but the curve state rests and x stays
    // delayed and unscaled.
    axo_levorahd_gain_curve(&st->stage_a, target, kStageASlope, peaks, n, gains, positions);
    apply_gains_and_clip(x->left, gains, n);
    apply_gains_and_clip(x->right, gains, n);
  }
}

// Expects x and the delay lines as axo_levorahd_analyse left them. The peaks, gains and positions
// of stage A are overwritten.
void axo_levorahd_apply(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* peaks,
                        float* gains, int32_t* positions) {
  AXOLevoraHdState* st = obj->state;
  AXOLevoraHdChannel& L = st->channel[0];
  AXOLevoraHdChannel& R = st->channel[1];
  // y = w delayed by 20; peaks of y, then of the newest 20 stage-A outputs.
  delay_line_in_place(L.line_b, x->left, n);
  delay_line_in_place(R.line_b, x->right, n);
  const float pl = peak_of(x->left, n);
  const float pr = peak_of(x->right, n);
  peak_sequence(x->left, x->right, L.line_b, R.line_b, n, peaks);

  // Target from the previous block's loudness measure.
  const float m = obj->smoothed_level_enable == 1 ? st->smoothed_measure : st->measure;
  float target = st->stage_b_target;
  // A measure of 1 asks for no gain change, and a measure of 0 keeps the previous target instead
  // of dividing by zero. Otherwise quieter means more gain: m = 0.5 gives 0.707 / 0.5 = 1.414.
  if (m == 1.0f) {
    target = 1.0f;
  } else if (m != 0.0f) {
    target = kStageBReference / m;
  }
  // Only a target level above 0.707 acts here; lower ones are handled by the trim after measuring,
  // so the level is not applied twice. The limit of 8 comes after the boost and covers it.
  const float boost = obj->target_level / kStageBReference;
  if (boost > 1.0f) target *= boost;
  if (target > 8.0f) target = 8.0f;

  // Density factor from the mean of recent block peaks.
  st->density_ring[st->density_pos] = pl > pr ? pl : pr;
  ring_advance(&st->density_pos, AXO_LEVORAHD_DENSITY_RING);
  // A mean peak of 0.5 gives 1 - 0.55 = 0.45; above about 0.91 the result is negative. In that
  // case the stored density is set to 1 before e reads it, so e starts from 1 and leaves as 0.999.
  float f = 1.0f - 1.1f * (ring_sum(st->density_ring, AXO_LEVORAHD_DENSITY_RING) /
                           static_cast<float>(AXO_LEVORAHD_DENSITY_RING));
  if (f < 0.0f) {
    f = 0.0f;
    st->density = 1.0f;
  }
  float e = st->density;
  // Follows f by at most 0.1% per block in either direction: from e = 0.5, f = 0.8 gives 0.5005
  // and f = 0.2 gives 0.4995. The result stays at or above 0.4.
  if (f > 1.001f * e) {
    e = 1.001f * e;
  } else {
    const float down = 0.999f * e;
    e = f > down ? f : down;
  }
  if (e < 0.4f) e = 0.4f;
  st->density = e;

  // Stage-B target: the loudness target raised to the density factor.
  target = std::pow(target, e);
  // An exponent below 1 pulls the target towards 1: 4 with density 0.5 becomes 2. The stored
  // result is what the next block falls back on if its measure is 0.
  st->stage_b_target = target;

  // Stage-B gain.
  axo_levorahd_gain_curve(&st->stage_b, target, kStageBSlope, peaks, n, gains, positions);
  apply_gains_and_clip(x->left, gains, n);
  apply_gains_and_clip(x->right, gains, n);
}

// Filters copies, so the audio in x is left alone. It must run after stage B and before the trim,
// which would otherwise feed back into the measured loudness.
void axo_levorahd_measure(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* tmp) {
  AXOLevoraHdState* st = obj->state;
  // Both channel copies (tmp holds 2 n floats), filtered side by side.
  float* tl = tmp;
  float* tr = tmp + n;
  AXOLevoraHdChannel& L = st->channel[0];
  AXOLevoraHdChannel& R = st->channel[1];
  std::memcpy(tl, x->left, sizeof(float) * static_cast<size_t>(n));
  std::memcpy(tr, x->right, sizeof(float) * static_cast<size_t>(n));
  // Both channels share the coefficients but have their own states, which carry the filters across
  // block borders.
  axo_biquad_pair_stereo(tl, tr, n, obj->kweight_shelf, obj->kweight_shelf, L.shelf_state, R.shelf_state,
                         obj->kweight_highpass, obj->kweight_highpass, L.highpass_state, R.highpass_state);
  const float ms[2] = {mean_square(tl, n, obj->frame_step), mean_square(tr, n, obj->frame_step)};
  float measure = 1.0f;
  if (ms[0] != 0.0f || ms[1] != 0.0f) {
    // The small exponent flattens the loudness. At intensity 0.25 it is 0.19, so a summed mean
    // square of 0.25 gives (0.9235 * 0.5)^0.19, about 0.86.
    measure = std::pow(kLoudnessOffset * std::sqrt(ms[0] + ms[1]), 0.36f * obj->intensity + 0.1f);
  }
  st->measure = measure;
  // Blocks without energy leave the smoothed value alone, so a pause does not disturb it.
  if (measure != 1.0f) st->smoothed_measure = 0.8f * measure + 0.2f * st->smoothed_measure;
}

void axo_levorahd_trim(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n) {
  AXOLevoraHdState* st = obj->state;
  AXOLevoraHdChannel& L = st->channel[0];
  AXOLevoraHdChannel& R = st->channel[1];
  // Both channels must have been silent for more than 10 blocks. Setting the counters back to 10
  // lets the next silent block trigger again, so a stage-B gain of 2 runs down as 1.9, 1.805 and
  // so on until it rests at 1.
  if (L.silence_blocks > 10 && R.silence_blocks > 10) {
    L.silence_blocks = R.silence_blocks = 10;
    // Literally max(0.95 g, 1): a gain below 1 goes straight to 1.
    const float g = 0.95f * st->stage_b.gain;
    st->stage_b.gain = g < 1.0f ? 1.0f : g;
  }
  // The default target level gives 0.158489 / 0.707, about 0.224. Ratios above 1 were already
  // applied as the boost of stage B.
  const float trim = obj->target_level / kStageBReference;
  if (trim <= 1.0f && st->measure != 1.0f) {
    axo_apply_gain(x->left, n, trim);
    axo_apply_gain(x->right, n, trim);
  }
}

// Restarts at the first table value for each block and repeats the table when n exceeds its
// length.
void axo_levorahd_fill_silence(const AXOStereoBuffers* x, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const float v = axo_levorahd_silence[static_cast<size_t>(k % AXO_LEVORAHD_SILENCE_LENGTH)];
    x->left[k] = v;
    x->right[k] = v;
  }
}

void axo_levorahd_zero_output(const AXOStereoBuffers* x, int32_t n) {
  std::memset(x->left, 0, sizeof(float) * static_cast<size_t>(n));
  std::memset(x->right, 0, sizeof(float) * static_cast<size_t>(n));
}

// Needs n >= 40. With n = 256 the output is old line B, old line A, then in[0..215]; line B keeps
// in[216..235] and line A in[236..255].
void axo_levorahd_bypass(AXOLevoraHdObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         int32_t n) {
  AXOLevoraHdState* st = obj->state;
  const float* src[2] = {in->left, in->right};
  float* dst[2] = {out->left, out->right};
  constexpr int32_t kLine = AXO_LEVORAHD_LINE;
  for (int32_t c = 0; c < 2; ++c) {
    AXOLevoraHdChannel& ch = st->channel[c];
    // The delayed sequence is line B, line A, then the input.
    float old_b[kLine], old_a[kLine];
    // Old lines and the input tail are saved before the output is written, and the bulk uses
    // memmove, so a channel may be processed in place.
    std::memcpy(old_b, ch.line_b, sizeof(old_b));
    std::memcpy(old_a, ch.line_a, sizeof(old_a));
    std::memcpy(ch.line_b, src[c] + (n - 2 * kLine), sizeof(old_b));
    std::memcpy(ch.line_a, src[c] + (n - kLine), sizeof(old_a));
    std::memmove(dst[c] + 2 * kLine, src[c], sizeof(float) * static_cast<size_t>(n - 2 * kLine));
    std::memcpy(dst[c], old_b, sizeof(old_b));
    std::memcpy(dst[c] + kLine, old_a, sizeof(old_a));
    axo_apply_gain(dst[c], n, obj->bypass_gain);
  }
}

namespace {

// The block-end flush of every tracker, ring and filter state: tiny and
// non-finite values to 0; the two delay lines, which hold input samples,
// only lose non-finite values.
void flush_block_end(AXOLevoraHdObj* obj) {
  // These values feed back into later blocks, so a NaN left in one of them would persist. A new
  // float tracker or ring must be added here as well.
  AXOLevoraHdState* st = obj->state;
  for (AXOLevoraHdChannel& ch : st->channel) {
    ch.block_peak = axo_flush_state(ch.block_peak);
    axo_clear_non_finite(ch.line_a, AXO_LEVORAHD_LINE);
    axo_clear_non_finite(ch.line_b, AXO_LEVORAHD_LINE);
    ch.smoothed_rms = axo_flush_state(ch.smoothed_rms);
    ch.threshold = axo_flush_state(ch.threshold);
    axo_flush_states(ch.shelf_state, 2);
    axo_flush_states(ch.highpass_state, 2);
  }
  float* scalars[] = {&st->stage_a_target, &st->stage_b_target, &st->stage_a.gain,  &st->stage_a.held_peak,
                      &st->stage_b.gain,   &st->stage_b.held_peak, &st->measure,     &st->smoothed_measure,
                      &st->density,        &st->smoothed_level};
  for (float* v : scalars) *v = axo_flush_state(*v);
  axo_flush_states(st->density_ring, AXO_LEVORAHD_DENSITY_RING);
  axo_flush_states(st->peak_ring, AXO_LEVORAHD_PEAK_RING);
  axo_flush_states(st->level_ring_left, AXO_LEVORAHD_LEVEL_RING);
  axo_flush_states(st->level_ring_right, AXO_LEVORAHD_LEVEL_RING);
  axo_flush_states(st->history, AXO_LEVORAHD_HISTORY);
}

}  // namespace

void axo_levorahd_process_inner(AXOLevoraHdObj* obj, const AXOStereoBuffers* x, int32_t n, float* scratch) {
  // Scratch: peaks (n + 20), gains (n), recorded positions (n int32), one
  // channel copy for the loudness filters (n, with n more to spare).
  float* peaks = scratch;
  // The areas follow one another without gaps. Since the loudness step fills 2n floats from tmp,
  // the scratch spans 5n + 20 floats in total.
  float* gains = peaks + n + AXO_LEVORAHD_LINE;
  int32_t* positions = reinterpret_cast<int32_t*>(gains + n);
  float* tmp = gains + 2 * n;
  axo_levorahd_analyse(obj, x, n, peaks, gains, positions);
  axo_levorahd_apply(obj, x, n, peaks, gains, positions);
  axo_levorahd_measure(obj, x, n, tmp);
  axo_levorahd_trim(obj, x, n);
  flush_block_end(obj);
}

int32_t axo_levorahd_process(AXOLevoraHdObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                             int32_t n, void* scratch) {
  // Tested before the pointers, so an empty block succeeds even with null arguments.
  if (n <= 0) return AXO_DSP_OK;  // an empty block: nothing to do
  if (n < AXO_LEVORAHD_MIN_FRAMES) return AXO_DSP_OUT_OF_RANGE;
  if (obj == nullptr || obj->state == nullptr || in == nullptr || out == nullptr || scratch == nullptr ||
      in->left == nullptr || in->right == nullptr || out->left == nullptr || out->right == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  // Refreshed per call, so the block size may change from one call to the next.
  obj->frame_count = n;
  obj->frame_step = 1.0f / static_cast<float>(n);

  // The bypass path applies bypass_gain alone; input and output gain play no part in it.
  if (obj->enable == 0) {
    axo_levorahd_bypass(obj, in, out, n);
    return AXO_DSP_OK;
  }

  if (in->left != out->left) axo_copy(in->left, out->left, n);
  if (in->right != out->right) axo_copy(in->right, out->right, n);
  axo_apply_gain_unless_unity(out->left, n, obj->input_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->input_gain);

  // Looks at the signal after the input gain, so finite input with a gain of 0 counts as silent.
  // -0.0 counts as zero, while NaN does not. The noise is filled in afterwards and is therefore
  // not scaled by the input gain.
  bool silent = true;
  for (int32_t k = 0; k < n && silent; ++k) {
    if (out->left[k] != 0.0f || out->right[k] != 0.0f) silent = false;
  }
  if (silent) axo_levorahd_fill_silence(out, n);

  // Silent blocks run the full chain too, so trackers, delay lines and the silence counters keep
  // advancing although the output is then zeroed.
  axo_levorahd_process_inner(obj, out, n, axo_scratch_floats(scratch));

  if (silent) {
    // Exact zeros, whatever the output gain (no -0.0 or NaN from it).
    axo_levorahd_zero_output(out, n);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(out->left, n, obj->output_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->output_gain);
  return AXO_DSP_OK;
}
