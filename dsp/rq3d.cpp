#include "dsp/rq3d.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dsp/kernels.h"
#include "platform/saturate.h"

namespace {

// Position `back` samples behind `pos` in a ring of `size` (any sign).
inline int32_t ring_pos(int32_t pos, int32_t back, int32_t size) {
  int32_t p = (pos - back) % size;
  return p < 0 ? p + size : p;
}

inline int32_t ring_add(int32_t pos, int32_t step, int32_t size) {
  int32_t p = (pos + step) % size;
  return p < 0 ? p + size : p;
}

// A read distance that is not positive is taken one ring length further
// back (the same position), so that chunking always makes progress.
inline int32_t positive_distance(int32_t d) { return d <= 0 ? d + AXO_RQ3D_OUTPUT_RING : d; }

void seat_input_read(AXORq3dInputRing& ring, int32_t distance) {
  ring.distance = distance;
  ring.read = ring_pos(ring.write, distance, AXO_RQ3D_INPUT_RING);
}

void clear_input_ring(AXORq3dInputRing& ring, int32_t window, int32_t distance) {
  for (float& v : ring.data) v = 0.0f;
  ring.write = 0;
  ring.tap = ring_pos(0, window, AXO_RQ3D_INPUT_RING);
  seat_input_read(ring, distance);
  ring.prev_read = ring.read;
  ring.prev_distance = ring.distance;
}

void seat_output_read(AXORq3dOutputRing& ring, int32_t distance) {
  ring.distance = distance;
  ring.read = ring_pos(ring.write, distance, AXO_RQ3D_OUTPUT_RING);
}

void clear_output_ring(AXORq3dOutputRing& ring, int32_t distance) {
  for (float& v : ring.data) v = 0.0f;
  ring.write = 0;
  seat_output_read(ring, distance);
  ring.prev_read = ring.read;
  ring.prev_distance = ring.distance;
}

bool window_ok(int32_t w) { return w >= 1 && w <= AXO_RQ3D_MAX_WINDOW; }
bool delay_ok(int32_t d) { return d >= 0 && d <= AXO_RQ3D_MAX_DELAY; }

// Smoothing coefficient: attack while the value rises above the smoothed
// one, release otherwise.
inline float coef(const AXORq3dObj* obj, float value, float smoothed) {
  return value > smoothed ? obj->attack : obj->release;
}

// One smoothing step of `smoothed` towards `value`.
inline float smooth(const AXORq3dObj* obj, float value, float smoothed) {
  const float a = coef(obj, value, smoothed);
  return (1.0f - a) * value + a * smoothed;
}

void pre_stage(AXORq3dObj* obj, float* __restrict l, float* __restrict r, float* __restrict m, int32_t n) {
  AXORq3dState* st = obj->state;
  // The mid through both filters sample by sample (two recursions in
  // flight, each with the operations of axo_biquad).
  AXOBiquadStep f1(obj->pre_filter1, st->pre1_state), f2(obj->pre_filter2, st->pre2_state);
  for (int32_t i = 0; i < n; ++i) m[i] = f2.step(f1.step((l[i] + r[i]) * 0.5f));
  f1.end(st->pre1_state);
  f2.end(st->pre2_state);
  for (int32_t i = 0; i < n; ++i) {
    const float mid = 0.32f * m[i];
    const float side = 0.48f * (l[i] - r[i]) * 0.5f;
    l[i] = mid + side;
    r[i] = mid - side;
  }
}

void window_update(AXORq3dObj* obj) {
  AXORq3dState* st = obj->state;
  const int32_t W = obj->window;
  const int32_t D = obj->delay;
  const float wf = static_cast<float>(W);
  const float df = static_cast<float>(D);

  // Spread: side level against the geometric mean of the channel levels.
  const float rl = std::sqrt(st->sum_left_sq / wf);
  const float rr = std::sqrt(st->sum_right_sq / wf);
  const float rs = std::sqrt(st->sum_side_sq / wf);
  const float g = std::sqrt(rr * rl + 1e-5f);
  const float raw = std::pow(rs / g, obj->spread_exponent);
  obj->spread = smooth(obj, raw, obj->spread);

  // Strength and the weights of the network.
  const float t = std::pow(0.8f * obj->spread, obj->spread_curve);
  const float u = axo_rq3d_spread_strength(t, obj->spread_max);
  if (u >= 1.0f) {
    const float inv = 1.0f / (u * u);
    obj->direct_gain = inv;
    obj->feedback_gain = inv;
    obj->delayed_gain = 1.0f;
  } else {
    obj->direct_gain = 1.0f;
    obj->delayed_gain = u * u;
    obj->feedback_gain = u * u;
  }

  // Mid level and the make-up gain.
  const float rm = std::sqrt(st->sum_mid_sq / wf);
  st->mid_level = smooth(obj, rm, st->mid_level) + 1e-5f;
  const float M = st->mid_level;
  // M holds at least 1e-5 for smoothing coefficients in 0 .. 1; the test
  // keeps a coefficient outside that range from dividing by zero.
  obj->level_gain = M > 0.0f ? std::min(0.3f * std::pow(M, 0.3f) / M, 2.5f) : 2.5f;

  // Balance: per-channel offsets of the read positions.
  obj->left_level = smooth(obj, rl, obj->left_level);
  obj->right_level = smooth(obj, rr, obj->right_level);
  const float lower = df - static_cast<float>(AXO_RQ3D_OUTPUT_RING);
  const float ol = std::pow(obj->right_level / (obj->left_level + 1e-5f), obj->delay_curve);
  const float orr = std::pow(obj->left_level / (obj->right_level + 1e-5f), obj->delay_curve);
  float tl = (1.0f - ol) * df;
  float tr = (1.0f - orr) * df;
  if (tl < lower) tl = lower;
  if (tr < lower) tr = lower;
  obj->left_gain = axo_rq3d_balance_gain(tl);
  obj->right_gain = axo_rq3d_balance_gain(tr);

  // New read positions. The offsets lie in D - 224 .. D for every level;
  // the clamp keeps them there for NaN levels too.
  const int32_t cl = std::clamp(axo::trunc_to_i32(tl), D - AXO_RQ3D_OUTPUT_RING, D);
  const int32_t cr = std::clamp(axo::trunc_to_i32(tr), D - AXO_RQ3D_OUTPUT_RING, D);
  AXORq3dInputRing* in_rings[2] = {&st->ring_a, &st->ring_b};
  AXORq3dOutputRing* out_rings[2] = {&st->ring_c, &st->ring_d};
  const int32_t offsets[2] = {cl, cr};
  for (int32_t ch = 0; ch < 2; ++ch) {
    AXORq3dInputRing& in = *in_rings[ch];
    in.prev_read = in.read;
    in.prev_distance = in.distance;
    seat_input_read(in, positive_distance(W + D - offsets[ch]));
    AXORq3dOutputRing& out = *out_rings[ch];
    out.prev_read = out.read;
    out.prev_distance = out.distance;
    seat_output_read(out, positive_distance(D - offsets[ch]));
  }

  obj->crossfade_pos = 0;
  st->sum_mid_sq = st->sum_side_sq = st->sum_right_sq = st->sum_left_sq = 0.0f;
}

// Sample j after position pos of a ring (j below the ring length).
template <int32_t N>
inline float ring_at(const float (&data)[N], int32_t pos, int32_t j) {
  int32_t p = pos + j;
  if (p >= N) p -= N;
  return data[p];
}

// Frames of the next chunk on a pair of rings: no more than any read
// distance in use (the previous ones too while the crossfade lasts), so that
// every read of the chunk precedes the write of its position; at least 1.
template <typename Ring>
inline int32_t chunk_length(const Ring& a, const Ring& b, int32_t left, bool fading) {
  int32_t f = std::min({a.distance, b.distance, left});
  if (fading) f = std::min({f, a.prev_distance, b.prev_distance});
  return f < 1 ? 1 : f;
}

// Sample j of a chunk at the read positions of a pair of rings. Frame i of
// the piece, while still inside the crossfade (i < fade), is blended from
// the previous read positions with weight (c + i) / 10 on the new ones, c
// being the crossfade position at the start of the piece.
struct ReadPair {
  float a, b;
};
template <typename Ring>
inline ReadPair faded_reads(const Ring& a, const Ring& b, int32_t j, int32_t i, int32_t fade, int32_t c) {
  ReadPair x{ring_at(a.data, a.read, j), ring_at(b.data, b.read, j)};
  if (i < fade) {
    const float w = static_cast<float>(c + i) * 0.1f;
    x.a = ring_at(a.data, a.prev_read, j) * (1.0f - w) + x.a * w;
    x.b = ring_at(b.data, b.prev_read, j) * (1.0f - w) + x.b * w;
  }
  return x;
}

// Writes f samples of sa and of sb at the write positions of a pair of
// rings, then moves each ring's write, read and previous read positions f
// samples on.
template <typename Ring>
inline void pair_write(Ring& a, Ring& b, const float* sa, const float* sb, int32_t f) {
  constexpr int32_t N = static_cast<int32_t>(sizeof a.data / sizeof a.data[0]);
  for (int32_t j = 0, p = a.write, q = b.write; j < f; ++j) {
    a.data[p] = sa[j];
    b.data[q] = sb[j];
    if (++p == N) p = 0;
    if (++q == N) q = 0;
  }
  for (Ring* ring : {&a, &b}) {
    ring->read = ring_add(ring->read, f, N);
    ring->prev_read = ring_add(ring->prev_read, f, N);
    ring->write = ring_add(ring->write, f, N);
  }
}

// One piece of k frames (within one window) starting at frame s: sums,
// feed-forward and feedback stages, post filter and balance gains.
void network_piece(AXORq3dObj* obj, float* __restrict l, float* __restrict r, float* __restrict yl,
                   float* __restrict yr, int32_t s, int32_t k) {
  AXORq3dState* st = obj->state;
  const int32_t c = obj->crossfade_pos;
  // Frames of the piece still inside the crossfade.
  const int32_t fade = c < AXO_RQ3D_CROSSFADE ? std::min(k, AXO_RQ3D_CROSSFADE - c) : 0;

  for (int32_t i = s; i < s + k; ++i) {
    const float L = l[i], R = r[i];
    const float sum = L + R, diff = L - R;
    st->sum_left_sq += L * L;
    st->sum_right_sq += R * R;
    st->sum_mid_sq += sum * sum;
    st->sum_side_sq += diff * diff;
  }

  // Feed-forward: window tap plus adaptive read, then the input is written.
  {
    AXORq3dInputRing& A = st->ring_a;
    AXORq3dInputRing& B = st->ring_b;
    const float direct = obj->direct_gain, delayed = obj->delayed_gain;
    for (int32_t done = 0, f = 0; done < k; done += f) {
      f = chunk_length(A, B, k - done, done < fade);
      for (int32_t j = 0; j < f; ++j) {
        const int32_t i = done + j;
        const ReadPair x = faded_reads(A, B, j, i, fade, c);
        yl[s + i] = direct * ring_at(A.data, A.tap, j) + delayed * x.a;
        yr[s + i] = direct * ring_at(B.data, B.tap, j) + delayed * x.b;
      }
      A.tap = ring_add(A.tap, f, AXO_RQ3D_INPUT_RING);
      B.tap = ring_add(B.tap, f, AXO_RQ3D_INPUT_RING);
      pair_write(A, B, l + s + done, r + s + done, f);
    }
  }

  // Feedback comb: y -= feedback * y[t - e], then y is written.
  {
    AXORq3dOutputRing& C = st->ring_c;
    AXORq3dOutputRing& D = st->ring_d;
    const float fb = obj->feedback_gain;
    for (int32_t done = 0, f = 0; done < k; done += f) {
      f = chunk_length(C, D, k - done, done < fade);
      for (int32_t j = 0; j < f; ++j) {
        const int32_t i = done + j;
        const ReadPair z = faded_reads(C, D, j, i, fade, c);
        yl[s + i] = yl[s + i] - fb * z.a;
        yr[s + i] = yr[s + i] - fb * z.b;
      }
      pair_write(C, D, yl + s + done, yr + s + done, f);
    }
  }

  obj->crossfade_pos = std::min(AXO_RQ3D_CROSSFADE, c + k);

  axo_biquad_stereo(yl + s, yr + s, k, obj->post_filter, obj->post_filter, st->post_state[0], st->post_state[1]);
  if (obj->balance_gain_enable != 0) {
    axo_apply_gain_unless_unity(yl + s, k, obj->left_gain);
    axo_apply_gain_unless_unity(yr + s, k, obj->right_gain);
  }
  axo_copy(yl + s, l + s, k);
  axo_copy(yr + s, r + s, k);
}

void analysis_network(AXORq3dObj* obj, float* l, float* r, float* yl, float* yr, int32_t frames) {
  AXORq3dState* st = obj->state;
  const int32_t W = obj->window;
  int32_t s = 0;
  while (s < frames) {
    // A window position beyond a (rewritten) window length closes the
    // window at once rather than stalling.
    if (st->window_pos < 0 || st->window_pos >= W) {
      window_update(obj);
      st->window_pos = 0;
    }
    const int32_t k = std::min(W - st->window_pos, frames - s);
    network_piece(obj, l, r, yl, yr, s, k);
    s += k;
    st->window_pos += k;
    if (st->window_pos == W) {
      window_update(obj);
      st->window_pos = 0;
    }
  }
}

// The block-end flush of the analysis network: window sums, rings, levels
// and the gains derived from them lose tiny and non-finite values, so that a
// silent tail settles on exact zeros and a NaN or an infinity that reached
// the network does not outlive the block.
void flush_network(AXORq3dObj* obj) {
  AXORq3dState* st = obj->state;
  float* scalars[] = {&st->sum_mid_sq,      &st->sum_side_sq,   &st->sum_right_sq, &st->sum_left_sq,
                      &st->mid_level,       &obj->spread,       &obj->left_level,  &obj->right_level,
                      &obj->left_gain,      &obj->right_gain,   &obj->level_gain,  &obj->direct_gain,
                      &obj->delayed_gain,   &obj->feedback_gain};
  for (float* v : scalars) *v = axo_flush_state(*v);
  axo_flush_states(st->ring_a.data, AXO_RQ3D_INPUT_RING);
  axo_flush_states(st->ring_b.data, AXO_RQ3D_INPUT_RING);
  axo_flush_states(st->ring_c.data, AXO_RQ3D_OUTPUT_RING);
  axo_flush_states(st->ring_d.data, AXO_RQ3D_OUTPUT_RING);
}

void core_mid_side_preset(AXORq3dCoreObj* core) {
  core->chain_mode = AXO_RQ3D_CORE_MID_SIDE_CHAIN;
  core->side_weight1 = 0.5f;
  core->side_weight2 = 1.41f;
  core->side_gain = 0.63f;
  core->mid_gain = 0.355f;
  core->rear_gain = 0.355f;
}

bool in_unit_range(float x) { return x >= 0.0f && x <= 1.0f; }

}  // namespace

float axo_rq3d_spread_strength(float t, float spread_max) {
  if (t > spread_max) return spread_max;
  if (t >= 1.0f && t < 1.25f) return 1.25f;
  if (t > 0.8f && t < 1.0f) return 0.8f;
  if (t < 0.2f) return 0.2f;
  return t;
}

float axo_rq3d_balance_gain(float t) {
  const float g = t >= 0.0f ? std::pow(std::floor(t + 1.0f), 0.2f) : 1.0f / std::pow(std::floor(1.0f - t), 0.2f);
  return std::clamp(g, 0.5f, 2.0f);
}

size_t axo_rq3d_create_bytes() {
  return axo_round8(sizeof(AXORq3dObj)) + axo_round8(sizeof(AXORq3dState)) + axo_rq3d_core_create_bytes();
}

size_t axo_rq3d_workspace_bytes(int32_t frames) { return axo_rq3d_core_workspace_bytes(frames); }

int32_t axo_rq3d_create(AXORq3dObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  AXOBlockWalk walk(workspace, alloc, context, axo_rq3d_create_bytes());
  AXORq3dObj* obj = static_cast<AXORq3dObj*>(walk.block(sizeof(AXORq3dObj)));
  if (obj == nullptr) return AXO_DSP_NO_MEMORY;
  obj->state = static_cast<AXORq3dState*>(walk.block(sizeof(AXORq3dState)));
  if (obj->state == nullptr) return AXO_DSP_NO_MEMORY;
  const int32_t rc = walk.part(&obj->core, axo_rq3d_core_create, axo_rq3d_core_create_bytes());
  if (rc != AXO_DSP_OK) return rc;

  // Valid filters from creation on; the engine writes the rate's.
  obj->post_filter = axo_rq3d_tables[AXO_RATE_48K].post_filter;
  obj->pre_filter1 = axo_rq3d_tables[AXO_RATE_48K].pre_filter1;
  obj->pre_filter2 = axo_rq3d_tables[AXO_RATE_48K].pre_filter2;
  axo_rq3d_set_defaults(obj);
  *out = obj;
  return AXO_DSP_OK;
}

void axo_rq3d_set_defaults(AXORq3dObj* obj) {
  if (obj == nullptr || obj->core == nullptr) return;
  AXORq3dCoreObj* core = obj->core;
  axo_rq3d_core_set_defaults(core);
  core->enable = 1;
  core->input_gain = 1.0f;
  core->output_gain = 1.0f;
  core->bypass_gain = 1.0f;
  core_mid_side_preset(core);
  core->ambrio_level = 1.0f;
  core->voxline->enable = 1;
  core->voxline->level = 0.4f;
  core->lucen_left->enable = 1;
  core->lucen_left->level = 0.0f;
  core->lucen_right->enable = 1;
  core->lucen_right->level = 0.0f;
  core->space_hpf->enable = 1;
  axo_spacehpf_set_cutoff(core->space_hpf, 1);
  core->surround_level = 0.25f;
  AXOGrhdObj* g = core->grhd;
  g->enable = 1;
  g->grhd_level = 0.4f;
  axo_rq3d_set_speaker_size(obj, AXORq3dSpeakerSizes{1, 1});
  axo_grhd_set_bass_clarity_level(g, 0.5f);
  core->mid_gain = 0.5f;
  core->spatial_enable = 0;

  obj->enable = 1;
  obj->input_gain = 0.5f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 0.707f;
  obj->spatial_enable = 0;  // written by the engine with the main technology
  obj->mode = 0;
  obj->balance_gain_enable = 1;
  obj->window = axo_rq3d_tables[AXO_RATE_32K].window;  // 64 until the engine writes the rate's
  obj->crossfade_pos = 0;
  obj->spread = 0.0f;
  obj->spread_exponent = 3.0f;
  obj->attack = axo_rq3d_tables[AXO_RATE_48K].attack;
  obj->release = axo_rq3d_tables[AXO_RATE_48K].release;
  obj->left_level = 1.0f;
  obj->right_level = 1.0f;
  obj->left_gain = 1.0f;
  obj->right_gain = 1.0f;
  obj->spread_max = 7.0f;
  obj->spread_curve = 1.2f;
  obj->delay_curve = 0.15f;
  obj->level_gain = 1.0f;
  obj->direct_gain = 1.0f;
  obj->delayed_gain = 1.0f;
  obj->feedback_gain = 1.0f;
  obj->pre_stage_enable = 0;
  obj->rq3d_surround_level = 0.25f;
  axo_rq3d_set_delay(obj, 32);
}

int32_t axo_rq3d_init(AXORq3dObj* obj) {
  if (obj == nullptr || obj->state == nullptr || !window_ok(obj->window) || !delay_ok(obj->delay)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  AXORq3dState* st = obj->state;
  const int32_t W = obj->window, D = obj->delay;
  st->sum_mid_sq = st->sum_side_sq = st->sum_right_sq = st->sum_left_sq = 0.0f;
  st->window_pos = 0;
  st->mid_level = 0.0f;
  clear_input_ring(st->ring_a, W, W + D);
  clear_input_ring(st->ring_b, W, W + D);
  clear_output_ring(st->ring_c, positive_distance(D));
  clear_output_ring(st->ring_d, positive_distance(D));
  st->post_state[0][0] = st->post_state[0][1] = 0.0f;
  st->post_state[1][0] = st->post_state[1][1] = 0.0f;
  st->pre1_state[0] = st->pre1_state[1] = 0.0f;
  st->pre2_state[0] = st->pre2_state[1] = 0.0f;
  return AXO_DSP_OK;
}

void axo_rq3d_reset_analysis(AXORq3dObj* obj) {
  if (obj == nullptr) return;
  obj->crossfade_pos = 0;
  obj->spread = 0.0f;
  obj->left_level = 1.0f;
  obj->right_level = 1.0f;
  obj->left_gain = 1.0f;
  obj->right_gain = 1.0f;
  obj->level_gain = 1.0f;
  obj->direct_gain = 1.0f;
  obj->delayed_gain = 1.0f;
  obj->feedback_gain = 1.0f;
}

int32_t axo_rq3d_init_rate(AXORq3dObj* obj, int32_t hz) {
  const AXORq3dRateTables* t = axo_rate_row(axo_rq3d_tables, hz);
  if (obj == nullptr || obj->core == nullptr || t == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const int32_t core_rc = axo_rq3d_core_init_rate(obj->core, hz);
  obj->window = t->window;
  obj->attack = t->attack;
  obj->release = t->release;
  obj->pre_filter1 = t->pre_filter1;
  obj->pre_filter2 = t->pre_filter2;
  obj->post_filter = t->post_filter;
  const int32_t rc = axo_rq3d_init(obj);
  return core_rc != AXO_DSP_OK ? core_rc : rc;
}

int32_t axo_rq3d_set_mode(AXORq3dObj* obj, int32_t mode) {
  if (obj == nullptr || obj->core == nullptr) return AXO_DSP_OUT_OF_RANGE;
  obj->mode = mode;
  AXORq3dCoreObj* core = obj->core;
  switch (mode) {
    case 0:
      core_mid_side_preset(core);
      if (in_unit_range(obj->rq3d_surround_level)) core->surround_level = obj->rq3d_surround_level;
      core->mid_gain = 0.5f;
      return AXO_DSP_OK;
    case 1:
      core->chain_mode = AXO_RQ3D_CORE_KIVO_CHAIN;
      return AXO_DSP_OK;
    case 2:
      core_mid_side_preset(core);
      core->surround_gain = 1.0f;
      core->surround_level = 1.0f;
      core->mid_gain = 0.355f;
      return AXO_DSP_OK;
    default:
      return AXO_DSP_OUT_OF_RANGE;
  }
}

int32_t axo_rq3d_set_speaker_size(AXORq3dObj* obj, AXORq3dSpeakerSizes sizes) {
  if (obj == nullptr || obj->core == nullptr || obj->core->grhd == nullptr) return AXO_DSP_OUT_OF_RANGE;
  return axo_grhd_set_speaker_sizes(obj->core->grhd, sizes.audio, sizes.analysis);
}

int32_t axo_rq3d_set_bass_clarity_level(AXORq3dObj* obj, float x) {
  if (obj == nullptr || obj->core == nullptr || obj->core->grhd == nullptr || !in_unit_range(x)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  return axo_grhd_set_bass_clarity_level(obj->core->grhd, x);
}

int32_t axo_rq3d_set_apexa_level(AXORq3dObj* obj, float x) {
  if (obj == nullptr || obj->core == nullptr || !in_unit_range(x)) return AXO_DSP_OUT_OF_RANGE;
  obj->core->apexa_left->level = x;
  obj->core->apexa_right->level = x;
  return AXO_DSP_OK;
}

int32_t axo_rq3d_set_delay(AXORq3dObj* obj, int32_t d) {
  if (obj == nullptr || obj->state == nullptr || !delay_ok(d)) return AXO_DSP_OUT_OF_RANGE;
  obj->delay = d;
  const int32_t distance = obj->window + d;
  if (distance >= 1 && distance <= AXO_RQ3D_INPUT_RING) {
    seat_input_read(obj->state->ring_a, distance);
    seat_input_read(obj->state->ring_b, distance);
  }
  return AXO_DSP_OK;
}

int32_t axo_rq3d_process(AXORq3dObj* obj, const AXOStereoBuffers* in, const AXOStereoBuffers* out,
                         int32_t frames, void* workspace) {
  if (obj == nullptr || obj->state == nullptr || obj->core == nullptr || in == nullptr || out == nullptr ||
      in->left == nullptr || in->right == nullptr || out->left == nullptr || out->right == nullptr ||
      workspace == nullptr || frames < 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  const bool analysis = obj->enable != 0 && obj->spatial_enable == 1 && obj->mode == 0;
  if (analysis && (!window_ok(obj->window) || !delay_ok(obj->delay))) return AXO_DSP_OUT_OF_RANGE;
  if (frames == 0) return AXO_DSP_OK;

  float* l = out->left;
  float* r = out->right;
  axo_copy(in->left, l, frames);
  axo_copy(in->right, r, frames);
  if (obj->enable == 0) {
    axo_apply_gain_unless_unity(l, frames, obj->bypass_gain);
    axo_apply_gain_unless_unity(r, frames, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(l, frames, obj->input_gain);
  axo_apply_gain_unless_unity(r, frames, obj->input_gain);

  float* w = axo_scratch_floats(workspace);
  const size_t n = static_cast<size_t>(frames);
  if (analysis) {
    if (obj->pre_stage_enable != 0) {
      pre_stage(obj, l, r, w, frames);
    } else {
      axo_apply_gain(l, frames, 0.4f);
      axo_apply_gain(r, frames, 0.4f);
    }
    analysis_network(obj, l, r, w, w + n, frames);
    flush_network(obj);
    obj->core->surround_gain = std::clamp(std::pow(obj->spread, 0.7f), 1.0f, 2.5f);
  }

  const AXOStereoBuffers io{l, r};
  axo_rq3d_core_process(obj->core, &io, &io, frames, w);

  if (analysis) {
    axo_apply_gain_unless_unity(l, frames, obj->level_gain);
    axo_apply_gain_unless_unity(r, frames, obj->level_gain);
  }
  axo_apply_gain_unless_unity(l, frames, obj->output_gain);
  axo_apply_gain_unless_unity(r, frames, obj->output_gain);
  return AXO_DSP_OK;
}
