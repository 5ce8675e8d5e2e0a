#include "dsp/hardlimiter.h"

#include <cmath>
#include <cstring>

#include "dsp/kernels.h"

// Bass detector low-pass tables, generated with
// axo_design_butterworth_lpf(250.0f, 2, rate, table) (the trailing gain word
// of the design, 1.0, is not part of a section).
constexpr AXOHardLimiterRateTables axo_hardlimiter_tables[AXO_RATE_COUNT] = {
    {32000, {0.00058207626f, 0.00116415252f, 0.00058207626f, 1.93060648f, -0.932934761f}},
    {44100, {0.000309354276f, 0.000618708553f, 0.000309354276f, 1.94963765f, -0.950874865f}},
    {48000, {0.00026165272f, 0.00052330544f, 0.00026165272f, 1.95372796f, -0.954774559f}},
};
static_assert(axo_rate_rows_ordered(axo_hardlimiter_tables), "one row per rate, in rate order");

const float* axo_hardlimiter_detector_for_rate(int32_t rate) {
  const AXOHardLimiterRateTables* t = axo_rate_row(axo_hardlimiter_tables, rate);
  return t != nullptr ? t->detector : nullptr;
}

int32_t axo_hardlimiter_init_rate(AXOHardLimiterObj* obj, int32_t hz) {
  const float* detector = axo_hardlimiter_detector_for_rate(hz);
  if (obj == nullptr || detector == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->detector_filter = detector;
  return AXO_DSP_OK;
}

namespace {

constexpr int32_t kMaxDelay = AXO_HARDLIMITER_MAX_DELAY;
constexpr float kCeiling = AXO_HARDLIMITER_CEILING;
constexpr float kSlopeFactor = 0.000225f;
constexpr float kBassSlopeFactor = 0.05f;
constexpr float kSmooth = 0.03f;
constexpr float kSmoothKeep = 0.97f;
constexpr float kSafety = 0.99f;
constexpr float kRmsFloor = 0.01f;
constexpr float kPeakMeanUp = 1.01f;
constexpr float kPeakMeanDown = 0.99009f;
constexpr float kBassEnergyFloor = 1.9073486e-6f;  // 2^-19
constexpr float kBassThreshold = 0.7f;
constexpr float kMaxDrive = 4.0f;

int32_t clamp_delay(int32_t d) { return d < 1 ? 1 : (d > kMaxDelay ? kMaxDelay : d); }

// Sample k of the sequence X (delay line for k < D, block sample k - D
// otherwise) of one channel.
inline float seq(const float* line, const float* x, int32_t delay, int32_t k) {
  return k < delay ? line[kMaxDelay - delay + k] : x[k - delay];
}

// One channel of the delay: tmp receives X = (last D delay-line samples, src),
// the delay line then holds the last 240 samples of (line, src), and
// dst[k] = gains[k] * X[k] (or X[k] without gains). src and dst may be the
// same buffer: src is read completely before dst is written.
void delay_channel(float* line, const float* src, float* dst, int32_t n, int32_t delay, const float* gains,
                   float* tmp) {
  std::memcpy(tmp, line + (kMaxDelay - delay), sizeof(float) * static_cast<size_t>(delay));
  std::memcpy(tmp + delay, src, sizeof(float) * static_cast<size_t>(n));
  axo_delay_line_push(line, kMaxDelay, src, n);
  if (gains != nullptr) {
    for (int32_t k = 0; k < n; ++k) dst[k] = gains[k] * tmp[k];
  } else {
    std::memcpy(dst, tmp, sizeof(float) * static_cast<size_t>(n));
  }
}

// Blocks of n frames in `span` frames, limited to 1 .. `ring` (the length
// of the ring that averages them).
int32_t ring_window(int32_t span, int32_t n, int32_t ring) {
  const int32_t window = span / n;
  return window > ring ? ring : (window < 1 ? 1 : window);
}

// Mean of the first `count` ring entries after `value` has entered at the
// ring position (which then advances, wrapping at count).
float ring_enter_mean(float* ring, int32_t* pos, int32_t count, float value) {
  // A frame-count change can leave the position beyond the new window.
  if (*pos >= count || *pos < 0) *pos = 0;
  ring[*pos] = value;
  float sum = 0.0f;
  for (int32_t k = 0; k < count; ++k) sum += ring[k];
  *pos += 1;
  if (*pos >= count) *pos = 0;
  return sum / static_cast<float>(count);
}

// --- Look-ahead window --------------------------------------------------
//
// A monotone queue over the peaks P[i .. i + D - 1] of the current window:
// it keeps the running maxima, the samples whose peak exceeds every later
// peak in the window. Entries are stored oldest first in two rings of 240
// (time stamp, peak). A sample's time stamp is the sample counter at the
// moment it is the current output sample, so the distance of an entry from
// the current sample (counter c) is (stamp - c) mod 2^15.

inline int32_t stamp_distance(int32_t stamp, int32_t counter) {
  return (stamp - counter) & AXO_HARDLIMITER_STAMP_MASK;
}

void window_clear(AXOHardLimiterState* st) {
  st->window_head = 0;
  st->window_tail = kMaxDelay - 1;
  st->window_count = 0;
}

// Appends a peak with its stamp. Entries that no longer are running maxima
// are dropped from the newest end: a smaller peak, or an equal peak unless
// it is the directly preceding sample (a run of equal consecutive peaks is
// kept, a later equal peak replaces earlier ones).
void window_push(AXOHardLimiterState* st, int32_t stamp, float peak) {
  const int32_t prev_stamp = (stamp - 1) & AXO_HARDLIMITER_STAMP_MASK;
  while (st->window_count > 0) {
    const int32_t t = st->window_tail;
    const float tp = st->window_peak[t];
    if (tp < peak || (tp == peak && st->window_stamp[t] != prev_stamp)) {
      st->window_tail = t == 0 ? kMaxDelay - 1 : t - 1;
      st->window_count -= 1;
    } else {
      break;
    }
  }
  if (st->window_count == kMaxDelay) {  // cannot happen with consistent stamps
    st->window_head = st->window_head + 1 >= kMaxDelay ? 0 : st->window_head + 1;
    st->window_count -= 1;
  }
  st->window_tail = st->window_tail + 1 >= kMaxDelay ? 0 : st->window_tail + 1;
  st->window_stamp[st->window_tail] = stamp & AXO_HARDLIMITER_STAMP_MASK;
  st->window_peak[st->window_tail] = peak;
  st->window_count += 1;
}

// Drops entries from the oldest end whose distance from the current sample
// is not within 0 .. D - 1 (they have left the window).
void window_expire(AXOHardLimiterState* st, int32_t counter, int32_t delay) {
  while (st->window_count > 0 && stamp_distance(st->window_stamp[st->window_head], counter) >= delay) {
    st->window_head = st->window_head + 1 >= kMaxDelay ? 0 : st->window_head + 1;
    st->window_count -= 1;
  }
}

// The first running maximum in time order whose projected gain at its
// distance d, T + (d + o + 1) e, times its peak exceeds the ceiling; its
// distance, or -1 when none does. A plain scan: along the queue the peaks
// fall while the projection may rise, so the test is not monotone and a
// bisection could miss the first offender.
int32_t window_search(const AXOHardLimiterState* st, int32_t counter, int32_t delay, float T, int32_t o,
                      float e) {
  int32_t idx = st->window_head;
  for (int32_t k = 0; k < st->window_count; ++k) {
    const int32_t d = stamp_distance(st->window_stamp[idx], counter);
    if (d < delay) {
      const float projected = T + static_cast<float>(d + o + 1) * e;
      if (projected * st->window_peak[idx] > kCeiling) return d;
    }
    idx = idx + 1 >= kMaxDelay ? 0 : idx + 1;
  }
  return -1;
}

}  // namespace

int32_t axo_hardlimiter_create(AXOHardLimiterObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                               void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[4] = {
      sizeof(AXOHardLimiterObj),
      sizeof(AXOHardLimiterState),
      // two delay lines, then the stamp ring and the peak ring of the window
      2u * kMaxDelay * sizeof(float) + kMaxDelay * sizeof(int32_t) + kMaxDelay * sizeof(float),
      (AXO_HARDLIMITER_PEAK_RING + AXO_HARDLIMITER_MS_RING) * sizeof(float),
  };
  void* blocks[4];
  const int32_t status = axo_acquire_blocks(blocks, sizes, 4, workspace, alloc, context);
  if (status != AXO_DSP_OK) return status;

  auto* obj = static_cast<AXOHardLimiterObj*>(blocks[0]);
  auto* st = static_cast<AXOHardLimiterState*>(blocks[1]);
  auto* lines = static_cast<unsigned char*>(blocks[2]);
  auto* rings = static_cast<float*>(blocks[3]);
  st->delay_left = reinterpret_cast<float*>(lines);
  st->delay_right = st->delay_left + kMaxDelay;
  st->window_stamp = reinterpret_cast<int32_t*>(lines + 2u * kMaxDelay * sizeof(float));
  st->window_peak = reinterpret_cast<float*>(lines + 2u * kMaxDelay * sizeof(float) + kMaxDelay * sizeof(int32_t));
  st->peak_ring = rings;
  st->ms_ring = rings + AXO_HARDLIMITER_PEAK_RING;

  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->delay = 150;
  obj->boost = 1.0f;
  obj->anticlip_enable = 0;
  obj->anticlip_level = 0.2f;
  obj->detector_filter = nullptr;
  obj->state = st;
  axo_hardlimiter_reset(obj);
  *out = obj;
  return AXO_DSP_OK;
}

void axo_hardlimiter_reset(AXOHardLimiterObj* obj) {
  if (obj == nullptr || obj->state == nullptr) return;
  AXOHardLimiterState* st = obj->state;
  std::memset(st->delay_left, 0, sizeof(float) * kMaxDelay);
  std::memset(st->delay_right, 0, sizeof(float) * kMaxDelay);
  st->block_peak_left = st->block_peak_right = 0.0f;
  st->block_ms_left = st->block_ms_right = 0.0f;
  st->gain = 1.0f;
  st->smoothed_gain = 0.0f;
  st->ramp_base = 0.0f;
  st->ramp_count = 0;
  st->ramp_slope = 0.0f;
  st->target_distance = 0;
  std::memset(st->peak_ring, 0, sizeof(float) * AXO_HARDLIMITER_PEAK_RING);
  std::memset(st->ms_ring, 0, sizeof(float) * AXO_HARDLIMITER_MS_RING);
  st->peak_pos = 0;
  st->ms_pos = 0;
  st->peak_mean = 1.0f;
  st->inv_rms = 1.0f;
  st->drive = 1.0f;
  st->detector_state[0] = st->detector_state[1] = 0.0f;
  st->ratios[0] = st->ratios[1] = st->ratios[2] = 0.0f;
  st->bass_flag = 0;
  for (int32_t k = 0; k < kMaxDelay; ++k) {
    st->window_stamp[k] = k;
    st->window_peak[k] = 0.0f;
  }
  window_clear(st);
  st->counter = 0;
  st->window_delay = 0;  // the first block builds the window
}

void axo_hardlimiter_detect(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n, int32_t delay,
                            float* peaks, float* mid) {
  AXOHardLimiterState* st = obj->state;
  const float* dl = st->delay_left;
  const float* dr = st->delay_right;
  const float* xl = x->left;
  const float* xr = x->right;
  const int32_t total = delay + n;
  for (int32_t k = 0; k < total; ++k) {
    const float l = std::fabs(seq(dl, xl, delay, k));
    const float r = std::fabs(seq(dr, xr, delay, k));
    peaks[k] = l > r ? l : r;
  }
  float pl = 0.0f, pr = 0.0f, sl = 0.0f, sr = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const float l = seq(dl, xl, delay, k);
    const float r = seq(dr, xr, delay, k);
    mid[k] = (l + r) * 0.5f;
    const float al = std::fabs(l), ar = std::fabs(r);
    if (al > pl) pl = al;
    if (ar > pr) pr = ar;
    sl += l * l;
    sr += r * r;
  }
  st->block_peak_left = pl;
  st->block_peak_right = pr;
  st->block_ms_left = sl / static_cast<float>(n);
  st->block_ms_right = sr / static_cast<float>(n);
}

void axo_hardlimiter_track_peaks(AXOHardLimiterObj* obj, int32_t n) {
  AXOHardLimiterState* st = obj->state;
  const int32_t window = ring_window(12800, n, AXO_HARDLIMITER_PEAK_RING);
  const float peak = st->block_peak_left > st->block_peak_right ? st->block_peak_left : st->block_peak_right;
  const float mean = ring_enter_mean(st->peak_ring, &st->peak_pos, window, peak);
  // peak_mean follows the mean by at most +1% / -0.99% per block.
  const float pm = st->peak_mean;
  const float up = pm * kPeakMeanUp;
  const float down = pm * kPeakMeanDown;
  st->peak_mean = mean > up ? up : (mean < down ? down : mean);
  if (obj->anticlip_enable == 0) {
    st->drive = 1.0f;
  } else {
    float drive = 1.0f + 3.0f * obj->anticlip_level * std::pow(0.01f, 1.0f - st->peak_mean);
    if (drive > kMaxDrive) drive = kMaxDrive;
    st->drive = drive;
  }
}

void axo_hardlimiter_track_rms(AXOHardLimiterObj* obj, int32_t n) {
  AXOHardLimiterState* st = obj->state;
  const int32_t window = ring_window(7680, n, AXO_HARDLIMITER_MS_RING);
  const float ms = st->block_ms_left > st->block_ms_right ? st->block_ms_left : st->block_ms_right;
  const float mean = ring_enter_mean(st->ms_ring, &st->ms_pos, window, ms);
  float rms = std::sqrt(mean);
  if (!(rms > kRmsFloor)) rms = kRmsFloor;
  st->inv_rms = 1.0f / rms;
}

void axo_hardlimiter_detect_ratio(AXOHardLimiterObj* obj, float* mid, int32_t n) {
  AXOHardLimiterState* st = obj->state;
  float e0 = 0.0f;
  float ratio = 0.0f;
  if (obj->detector_filter != nullptr) {
    // The energy of the block, the filter and the energy of its output in
    // one pass: three chains that overlap, each summed in sample order.
    AXOBiquadStep f(obj->detector_filter, st->detector_state);
    float e1 = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
      const float v = mid[k];
      e0 += v * v;
      const float y = f.step(v);
      e1 += y * y;
      mid[k] = y;
    }
    f.end(st->detector_state);
    e0 /= static_cast<float>(n);
    e1 /= static_cast<float>(n);
    if (e0 > kBassEnergyFloor) ratio = e1 / e0;
  }
  // Without a detector filter (no rate set up yet) the detector stays off.
  st->ratios[0] = st->ratios[1];
  st->ratios[1] = st->ratios[2];
  st->ratios[2] = ratio;
  st->bass_flag = (st->ratios[0] + st->ratios[1] + st->ratios[2]) / 3.0f > kBassThreshold ? 1 : 0;
}

// Distances used by the gain computer, all relative to the current output
// sample i (whose peak is P[i]):
//   - on entry to step 2, u is a 1-based distance: the pending offending peak
//     is P[i + u - 1] (so the projection to it is T + (u + o) e);
//   - after the step-2 decrement or a search, u is 0-based: the peak is
//     P[i + u]; a search returns d = j - i for the running maximum P[j] (its
//     projection is T + (d + o + 1) e);
//   - u == D means that no offending peak is pending.
// The pull t - |C - t| / (u + 1) with the 0-based u brings t linearly onto C
// at the peak when t > C.
void axo_hardlimiter_compute_gain(AXOHardLimiterObj* obj, const float* peaks, int32_t n, int32_t delay,
                                  float* gains) {
  AXOHardLimiterState* st = obj->state;
  const int32_t D = delay;
  int32_t counter = st->counter;

  const float target = obj->boost < st->inv_rms ? obj->boost : st->inv_rms;
  float e = (target - st->gain) * kSlopeFactor;
  if (st->bass_flag == 1) e *= kBassSlopeFactor;
  float T = st->gain;
  int32_t o = 0;
  float t = st->gain;

  // A delay change re-anchors the window: it is rebuilt from the peaks of
  // the new sequence that precede the first entering one.
  if (st->window_delay != D) {
    window_clear(st);
    for (int32_t k = 0; k + 1 < D; ++k) window_push(st, (counter + k) & AXO_HARDLIMITER_STAMP_MASK, peaks[k]);
    st->window_delay = D;
  }

  int32_t u = st->target_distance;
  if (u > D) u = D;
  if (u < 0) u = 0;

  // Keep the pending distance unless the new ramp rises faster than the one
  // it was found with.
  const float Tp = st->ramp_base;
  const int32_t op = st->ramp_count;
  const float ep = st->ramp_slope;
  const bool keep = !((Tp + static_cast<float>(op + 2) * ep < T + e) ||
                      (u > 2 && Tp + static_cast<float>(u + op) * ep < T + static_cast<float>(u - 1) * e));

  float sg = st->smoothed_gain;
  for (int32_t i = 0; i < n; ++i) {
    // The newest peak enters; the one that left the window goes.
    window_expire(st, counter, D);
    window_push(st, (counter + D - 1) & AXO_HARDLIMITER_STAMP_MASK, peaks[i + D - 1]);

    // Follow the pending peak.
    bool search = false;
    if (u < 1) {
      u = D;
      search = true;
    } else {
      const bool v = (T + static_cast<float>(u + o) * e) * peaks[i + u - 1] > kCeiling;
      if (i > 0 || keep) {
        if (v) {
          u -= 1;
        } else {
          if (u != D) search = true;
          u = D;
        }
      } else {
        if (v) {
          u -= 1;
        } else {
          u = D;
        }
        search = true;
      }
    }

    // Search the running maxima for the first offender.
    if (search) {
      const int32_t d = window_search(st, counter, D, T, o, e);
      if (d >= 0 && d < u) u = d;
    }

    // Next sample stamp.
    counter = (counter + 1) & AXO_HARDLIMITER_STAMP_MASK;

    // Pull toward the ceiling ahead of the peak, or follow the ramp. The
    // gain is kept >= 0: a very large peak would otherwise pull it negative
    // (an inverted output).
    if (u < D) {
      t = t - std::fabs(kCeiling - t) / static_cast<float>(u + 1);
      if (t < 0.0f) t = 0.0f;
      T = t;
      o = 0;
    } else {
      o += 1;
      t = T + static_cast<float>(o) * e;
      if (t < 0.0f) t = 0.0f;
    }

    // Smoothed gain of this sample.
    sg = kSmooth * t + kSmoothKeep * sg;
    gains[i] = sg;

    // The gain still lets this peak exceed full scale: back it off for the
    // next sample.
    if (t * peaks[i] > 1.0f) t = kSafety * t;
  }

  st->smoothed_gain = sg;
  st->gain = t;
  st->ramp_base = T;
  st->ramp_count = o;
  st->ramp_slope = e;
  st->target_distance = u;
  st->counter = counter;
}

void axo_hardlimiter_delay(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n, int32_t delay,
                           const float* gains, float* tmp) {
  AXOHardLimiterState* st = obj->state;
  delay_channel(st->delay_left, x->left, x->left, n, delay, gains, tmp);
  delay_channel(st->delay_right, x->right, x->right, n, delay, gains, tmp);
}

void axo_hardlimiter_clamp(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n) {
  if (obj->anticlip_enable != 0) {
    axo_soft_clip(x->left, n, obj->state->drive);
    axo_soft_clip(x->right, n, obj->state->drive);
  } else {
    axo_hard_clip(x->left, n);
    axo_hard_clip(x->right, n);
  }
}

void axo_hardlimiter_process_inner(AXOHardLimiterObj* obj, const AXOStereoBuffers* x, int32_t n,
                                   int32_t delay, float* scratch) {
  // Scratch: the peak sequence (D + n floats), then the mid signal, whose
  // place takes the gains once the detector is done with it (n floats). The
  // peak area is reused by the delay step once the gains are computed.
  float* peaks = scratch;
  float* mid = scratch + delay + n;
  axo_hardlimiter_detect(obj, x, n, delay, peaks, mid);
  axo_hardlimiter_track_peaks(obj, n);
  axo_hardlimiter_track_rms(obj, n);
  axo_hardlimiter_detect_ratio(obj, mid, n);
  float* gains = mid;
  axo_hardlimiter_compute_gain(obj, peaks, n, delay, gains);
  axo_hardlimiter_delay(obj, x, n, delay, gains, peaks);
  axo_hardlimiter_clamp(obj, x, n);
}

int32_t axo_hardlimiter_process(AXOHardLimiterObj* obj, const AXOStereoBuffers* in,
                                const AXOStereoBuffers* out, int32_t n, void* scratch) {
  if (n < AXO_HARDLIMITER_MIN_FRAMES || n > AXO_HARDLIMITER_MAX_FRAMES) return AXO_DSP_OUT_OF_RANGE;
  if (obj == nullptr || obj->state == nullptr || in == nullptr || out == nullptr || scratch == nullptr ||
      in->left == nullptr || in->right == nullptr || out->left == nullptr || out->right == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  AXOHardLimiterState* st = obj->state;
  const int32_t D = clamp_delay(obj->delay);
  float* s = axo_scratch_floats(scratch);

  if (obj->enable == 0) {
    delay_channel(st->delay_left, in->left, out->left, n, D, nullptr, s);
    delay_channel(st->delay_right, in->right, out->right, n, D, nullptr, s);
    axo_apply_gain_unless_unity(out->left, n, obj->bypass_gain);
    axo_apply_gain_unless_unity(out->right, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }

  if (in->left != out->left) axo_copy(in->left, out->left, n);
  if (in->right != out->right) axo_copy(in->right, out->right, n);
  axo_apply_gain_unless_unity(out->left, n, obj->input_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->input_gain);
  axo_hardlimiter_process_inner(obj, out, n, D, s);
  axo_apply_gain_unless_unity(out->left, n, obj->output_gain);
  axo_apply_gain_unless_unity(out->right, n, obj->output_gain);
  return AXO_DSP_OK;
}
