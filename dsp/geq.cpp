#include "dsp/geq.h"

#include "dsp/kernels.h"

namespace {

// All-pass coefficients are multiples of 1/1024.
const float kAllpass32k[AXO_GEQ_SECTIONS] = {-0.994140625f, -0.98046875f, -0.942382812f, -0.8203125f,
                                             -0.534179688f, 0.19921875f,  0.267578125f};
const float kWeights32k[AXO_GEQ_SECTIONS] = {1.22092199f,  -1.52532148f, 1.55760992f, -1.53758144f,
                                             1.45850182f,  -7.62993336f, 7.45580244f};
const float kAllpass44k[AXO_GEQ_SECTIONS] = {-0.99609375f,  -0.986328125f,  -0.958007812f, -0.8671875f,
                                             -0.643554688f, -0.0732421875f, 0.541992188f};
const float kWeights44k[AXO_GEQ_SECTIONS] = {1.19765544f, -1.4764502f,  1.53201616f, -1.54187429f,
                                             1.45111418f, -1.31393158f, 1.15147042f};
const float kAllpass48k[AXO_GEQ_SECTIONS] = {-0.99609375f, -0.987304688f, -0.961914062f, -0.876953125f,
                                             -0.66796875f, -0.131835938f, 0.4140625f};
const float kWeights48k[AXO_GEQ_SECTIONS] = {1.23436189f, -1.53246284f, 1.54344153f, -1.5379535f,
                                             1.47337556f, -1.42429638f, 1.24353385f};

// axo_geq_create looks up the 48000 row without a null test, so that row must stay.
constexpr AXOGeqRateTables kRates[AXO_RATE_COUNT] = {
    {32000, kAllpass32k, kWeights32k},
    {44100, kAllpass44k, kWeights44k},
    {48000, kAllpass48k, kWeights48k},
};
static_assert(axo_rate_rows_ordered(kRates), "one row per rate, in rate order");

// The chain needs separate first and last sections, hence at least 2; the upper limit keeps
// indices inside the coefficient tables.
bool tables_ok(const AXOGeqObj* obj) {
  return obj->allpass_coefs != nullptr && obj->band_weights != nullptr && obj->section_count >= 2 &&
         obj->section_count <= AXO_GEQ_SECTIONS;
}

// Two first-order all-passes in series, x -> y1 -> y2, sharing the middle
// signal's history: x0 is the previous x, y10 the previous y1 (the second
// all-pass's previous input), y20 the previous y2. A(x) = c (x - y_prev) + x_prev.
// T is float, or two float lanes (left, right) that each do exactly the
// float operations.
template <class T>
struct AllpassPair {
  T y1, y2;
};
// The second all-pass needs the previous y1, so the histories are overwritten only after both
// outputs exist. From zero history with c = 0.5, an input of 1 gives y1 = 0.5 and y2 = 0.25; a
// following 0 gives y1 = 0.5 * (0 - 0.5) + 1 = 0.75 and y2 = 0.5 * (0.75 - 0.25) + 0.5 = 0.75.
template <class T>
inline AllpassPair<T> allpass_pair(T c, T x, T& x0, T& y10, T& y20) {
  const T y1 = c * (x - y10) + x0;
  const T y2 = c * (y1 - y20) + y10;
  x0 = x;
  y10 = y1;
  y20 = y2;
  return {y1, y2};
}

typedef float Lanes2 __attribute__((vector_size(8)));

// The order of the six floats must match the loads at the top of split_section and
// split_section_stereo. Flushing happens here, once per block, and not per sample.
void store_state(float* state, float u, float y1, float y2, float t, float r1, float r2) {
  state[0] = axo_flush_state(u);
  state[1] = axo_flush_state(y1);
  state[2] = axo_flush_state(y2);
  state[3] = axo_flush_state(t);
  state[4] = axo_flush_state(r1);
  state[5] = axo_flush_state(r2);
}

// One section of the band split (see axo_geq_split_first in the header).
// Every kind runs the signal path u -> y1 -> y2 and the band path
// t -> r1 -> r2; the first section feeds the band path with g y1 alone, the
// others with q/2 + g y1, and the last writes its band result to p instead
// of q (its y2 lives in the state only).
enum class SplitKind { kFirst, kMiddle, kLast };

// The first section equals a middle one whose incoming q is 0. It therefore only writes q, and the
// scratch needs no clearing beforehand.
template <SplitKind kKind>
inline void split_section(float* __restrict p, float* __restrict q, int32_t n, float c, float g,
                          float* __restrict state) {
  if (n <= 0 || p == nullptr || q == nullptr || state == nullptr) return;
  float u0 = state[0], y10 = state[1], y20 = state[2], t0 = state[3], r10 = state[4], r20 = state[5];
  for (int32_t k = 0; k < n; ++k) {
    // Halving brings u + y2 back to the input level. For a constant p of 1 the all-passes settle
    // at their input, so u, y1 and y2 become 0.5 and p stays 1. On the band path r2 then settles
    // at t, so the first section gives q = 0 and later ones pass q on unchanged.
    const float u = 0.5f * p[k];
    const AllpassPair<float> a = allpass_pair(c, u, u0, y10, y20);
    if constexpr (kKind != SplitKind::kLast) p[k] = u + a.y2;
    const float gy = g * a.y1;
    if constexpr (kKind == SplitKind::kFirst) {
      const float r2 = allpass_pair(c, gy, t0, r10, r20).y2;
      q[k] = r2 - gy;
    } else {
      const float hq = 0.5f * q[k];
      const float t = hq + gy;
      const float r2 = allpass_pair(c, t, t0, r10, r20).y2;
      // The grouping matters: float addition is not associative, and the stereo version must add
      // in the same order to give identical samples.
      const float band = (hq - gy) + r2;
      if constexpr (kKind == SplitKind::kMiddle) {
        q[k] = band;
      } else {
        // p[k] can be overwritten here because u took its value at the start of the iteration.
        p[k] = band;
      }
    }
  }
  store_state(state, u0, y10, y20, t0, r10, r20);
}

// One section on a left and a right channel at once, the channels in the two
// lanes: every lane performs the operations of split_section in the same
// order.
template <SplitKind kKind>
void split_section_stereo(float* __restrict pl, float* __restrict ql, float* __restrict pr, float* __restrict qr,
                          int32_t n, Lanes2 c, Lanes2 g, float* __restrict sl, float* __restrict sr) {
  // Unlike split_section, nothing is checked here: axo_geq_process_stereo has already tested the
  // pointers, the frame count and the tables.
  Lanes2 u0 = {sl[0], sr[0]}, y10 = {sl[1], sr[1]}, y20 = {sl[2], sr[2]};
  Lanes2 t0 = {sl[3], sr[3]}, r10 = {sl[4], sr[4]}, r20 = {sl[5], sr[5]};
  for (int32_t k = 0; k < n; ++k) {
    const Lanes2 p = {pl[k], pr[k]};
    const Lanes2 u = 0.5f * p;
    const AllpassPair<Lanes2> a = allpass_pair(c, u, u0, y10, y20);
    if constexpr (kKind != SplitKind::kLast) {
      const Lanes2 out = u + a.y2;
      pl[k] = out[0];
      pr[k] = out[1];
    }
    const Lanes2 gy = g * a.y1;
    if constexpr (kKind == SplitKind::kFirst) {
      const Lanes2 r2 = allpass_pair(c, gy, t0, r10, r20).y2;
      const Lanes2 q = r2 - gy;
      ql[k] = q[0];
      qr[k] = q[1];
    } else {
      const Lanes2 hq = 0.5f * Lanes2{ql[k], qr[k]};
      const Lanes2 t = hq + gy;
      const Lanes2 r2 = allpass_pair(c, t, t0, r10, r20).y2;
      const Lanes2 band = (hq - gy) + r2;
      if constexpr (kKind == SplitKind::kMiddle) {
        ql[k] = band[0];
        qr[k] = band[1];
      } else {
        pl[k] = band[0];
        pr[k] = band[1];
      }
    }
  }
  store_state(sl, u0[0], y10[0], y20[0], t0[0], r10[0], r20[0]);
  store_state(sr, u0[1], y10[1], y20[1], t0[1], r10[1], r20[1]);
}

// band_split on two equalisers with the same section count, their channels
// side by side.
void band_split_stereo(AXOGeqObj* left, AXOGeqObj* right, float* pl, float* ql, float* pr, float* qr, int32_t n) {
  // Both chains follow the left count, so the caller must have made sure that the counts are
  // equal.
  const int32_t count = left->section_count;
  const float* cl = left->allpass_coefs;
  const float* cr = right->allpass_coefs;
  const float* gl = left->section_gains;
  const float* gr = right->section_gains;
  float* sl = left->state;
  float* sr = right->state;
  split_section_stereo<SplitKind::kFirst>(pl, ql, pr, qr, n, Lanes2{cl[0], cr[0]}, Lanes2{gl[0], gr[0]}, sl, sr);
  // Section i owns state floats 6 * i to 6 * i + 5. With 7 sections this loop covers 1 to 5 and
  // the last section uses floats 36 to 41; with 2 sections it does not run.
  for (int32_t i = 1; i < count - 1; ++i) {
    split_section_stereo<SplitKind::kMiddle>(pl, ql, pr, qr, n, Lanes2{cl[i], cr[i]}, Lanes2{gl[i], gr[i]}, sl + 6 * i,
                                             sr + 6 * i);
  }
  const int32_t last = count - 1;
  split_section_stereo<SplitKind::kLast>(pl, ql, pr, qr, n, Lanes2{cl[last], cr[last]}, Lanes2{gl[last], gr[last]},
                                         sl + 6 * last, sr + 6 * last);
}

// The chain section by section over the whole block: each section keeps its
// six states in locals for the block, and q carries the bands from section
// to section in the scratch.
void band_split(AXOGeqObj* obj, float* p, float* q, int32_t n) {
  const int32_t count = obj->section_count;
  const float* c = obj->allpass_coefs;
  const float* g = obj->section_gains;
  float* st = obj->state;
  // Each section reads the p and q that the one before it left for the whole block, so the order
  // is fixed. Afterwards p holds the result and q is free again.
  axo_geq_split_first(p, q, n, c[0], g[0], st);
  for (int32_t i = 1; i < count - 1; ++i) axo_geq_split_middle(p, q, n, c[i], g[i], st + 6 * i);
  axo_geq_split_last(p, q, n, c[count - 1], g[count - 1], st + 6 * (count - 1));
}

// Overwrites x. The flat way reads gains[0] directly and leaves the filter states alone. The split
// way uses section_gains, which keep their old values until axo_geq_update_gains runs.
void process_way(AXOGeqObj* obj, int32_t flat, float* x, float* q, int32_t n) {
  if (flat == 1) {
    axo_apply_gain_unless_unity(x, n, obj->gains[0]);
  } else {
    band_split(obj, x, q, n);
  }
}

}  // namespace

const AXOGeqRateTables* axo_geq_rate_tables(int32_t rate) { return axo_rate_row(kRates, rate); }

int32_t axo_geq_create(AXOGeqObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[2] = {sizeof(AXOGeqObj), AXO_GEQ_STATE_FLOATS * sizeof(float)};
  void* blocks[2] = {nullptr, nullptr};
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 2, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  AXOGeqObj* obj = static_cast<AXOGeqObj*>(blocks[0]);
  const AXOGeqRateTables* t48 = axo_geq_rate_tables(48000);
  obj->enable = 1;
  obj->section_count = AXO_GEQ_SECTIONS;
  obj->mode = 2;
  obj->allpass_coefs = t48->allpass_coefs;
  obj->band_weights = t48->band_weights;
  // The gains must be set before axo_geq_is_flat reads them. The zero section gains are only
  // placeholders: changed = 1 makes the first enabled process call compute the real ones.
  for (float& g : obj->gains) g = 1.0f;
  for (float& g : obj->section_gains) g = 0.0f;
  obj->flat = axo_geq_is_flat(obj);
  obj->changed = 1;
  obj->frame_count = 256;
  // Kept equal to 1 / frame_count; both process entries update the two fields together.
  obj->frame_step = 1.0f / 256.0f;
  obj->input_gain = 1.0f;
  obj->state = static_cast<float*>(blocks[1]);
  for (int32_t i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) obj->state[i] = 0.0f;
  *out = obj;
  return AXO_DSP_OK;
}

int32_t axo_geq_init_rate(AXOGeqObj* obj, int32_t sample_rate) {
  const AXOGeqRateTables* t = axo_geq_rate_tables(sample_rate);
  if (obj == nullptr || t == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // The filter states and section_gains are not touched here; the new weights reach section_gains
  // at the next axo_geq_update_gains that finds changed set.
  obj->allpass_coefs = t->allpass_coefs;
  obj->band_weights = t->band_weights;
  obj->section_count = AXO_GEQ_SECTIONS;
  return AXO_DSP_OK;
}

void axo_geq_reset(AXOGeqObj* obj) {
  if (obj == nullptr) return;
  for (int32_t i = 0; i < AXO_GEQ_STATE_FLOATS; ++i) obj->state[i] = 0.0f;
  obj->flat = 1;  // the creation value: unity gains are flat
  obj->changed = 1;
  obj->frame_count = 256;
  obj->frame_step = 1.0f / 256.0f;
}

void axo_geq_mark_changed(AXOGeqObj* obj) {
  if (obj != nullptr) obj->changed = 1;
}

int32_t axo_geq_is_flat(const AXOGeqObj* obj) {
  if (obj == nullptr) return 0;
  const float r = obj->gains[0];
  // The limits scale with the first gain, so flatness is relative. If gains[0] is 0, both limits
  // are 0 and only zero gains count as flat.
  const float lo = AXO_GEQ_FLAT_LOW * r;
  const float hi = AXO_GEQ_FLAT_HIGH * r;
  for (int32_t i = 1; i < AXO_GEQ_BANDS; ++i) {
    const float g = obj->gains[i];
    // Written as a negated range test so that a NaN gain, for which every comparison is false,
    // counts as not flat.
    if (!(g >= lo && g <= hi)) return 0;
  }
  return 1;
}

int32_t axo_geq_update_gains(AXOGeqObj* obj) {
  if (obj == nullptr || !tables_ok(obj)) return AXO_DSP_OUT_OF_RANGE;
  if (obj->changed == 0) return AXO_DSP_OK;
  const int32_t n = obj->section_count;
  const float* w = obj->band_weights;
  // There are more sections than gains, so the end gains serve twice. With 7 sections, sections 1
  // to 5 take gains 0 to 4, and section 0 takes gain 0 again. At 48000 Hz a first gain of 2 gives
  // section 0 about 2.469 and section 1 about -3.065. The last section takes the last gain.
  obj->section_gains[0] = obj->gains[0] * w[0];
  for (int32_t i = 1; i <= n - 2; ++i) obj->section_gains[i] = w[i] * obj->gains[i - 1];
  obj->section_gains[n - 1] = obj->gains[AXO_GEQ_BANDS - 1] * w[n - 1];
  obj->flat = axo_geq_is_flat(obj);
  obj->changed = 0;
  return AXO_DSP_OK;
}

// As with the other two split entries, p, q and state must not overlap, and nothing happens for n
// below 1 or a null pointer.
void axo_geq_split_first(float* __restrict p, float* __restrict q, int32_t n, float c, float g,
                         float* __restrict state) {
  split_section<SplitKind::kFirst>(p, q, n, c, g, state);
}

void axo_geq_split_middle(float* __restrict p, float* __restrict q, int32_t n, float c, float g,
                          float* __restrict state) {
  split_section<SplitKind::kMiddle>(p, q, n, c, g, state);
}

void axo_geq_split_last(float* __restrict p, float* __restrict q, int32_t n, float c, float g,
                        float* __restrict state) {
  split_section<SplitKind::kLast>(p, q, n, c, g, state);
}

// The two channels are q and the crossfade copy in the mono call, or one q per side in the stereo
// call.
size_t axo_geq_workspace_bytes(int32_t n) { return axo_channels_workspace_bytes(2, n); }

int32_t axo_geq_process(AXOGeqObj* obj, float* samples, int32_t n, void* scratch) {
  if (obj == nullptr || samples == nullptr || n <= 0) return AXO_DSP_OUT_OF_RANGE;
  // A disabled object returns before the scratch test, so scratch may be null in that case.
  if (obj->enable == 0) return AXO_DSP_OK;
  if (scratch == nullptr || obj->state == nullptr || !tables_ok(obj)) return AXO_DSP_OUT_OF_RANGE;

  if (n != obj->frame_count) {
    obj->frame_count = n;
    obj->frame_step = 1.0f / static_cast<float>(n);
  }
  axo_apply_gain_unless_unity(samples, n, obj->input_gain);

  float* q = axo_scratch_floats(scratch);
  float* old_way = q + n;
  bool crossfade = false;
  if (obj->changed != 0) {
    // Compares the new gains with the way used so far. If both are flat or both split, the new
    // gains simply start with this block.
    if (axo_geq_is_flat(obj) != obj->flat) {
      axo_copy(samples, old_way, n);
      // The old way has to run before axo_geq_update_gains replaces the section gains and the flat
      // flag it depends on. Only one of the two ways is the split chain, so the filter states
      // still advance just once per block.
      process_way(obj, obj->flat, old_way, q, n);
      crossfade = true;
    }
    axo_geq_update_gains(obj);
  }

  // Reuses q, which the old way no longer needs.
  process_way(obj, obj->flat, samples, q, n);

  if (crossfade) {
    const float step = obj->frame_step;
    // For n = 4 the step is 0.25: the new way weighs 0, 0.25, 0.5 and 0.75, and the old way the
    // rest. The block starts purely on the old sound, and the next block is entirely new.
    float w_old = 1.0f, w_new = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
      samples[k] = w_old * old_way[k] + w_new * samples[k];
      w_old -= step;
      w_new += step;
    }
  }
  return AXO_DSP_OK;
}

int32_t axo_geq_process_stereo(AXOGeqObj* left, AXOGeqObj* right, float* samples_l, float* samples_r, int32_t n,
                               void* scratch) {
  if (left == nullptr || right == nullptr || samples_l == nullptr || samples_r == nullptr || n <= 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  // The pair runs side by side only in the steady case: both splitting, no
  // gain change pending, the same chain length, channels apart.
  const auto steady = [](const AXOGeqObj* g) {
    // A pending change may need the crossfade buffer, and the joint run has none to spare: it uses
    // that half of the scratch for the right channel's q.
    return g->enable != 0 && g->state != nullptr && tables_ok(g) && g->changed == 0 && g->flat == 0;
  };
  const uintptr_t a = reinterpret_cast<uintptr_t>(samples_l), b = reinterpret_cast<uintptr_t>(samples_r);
  const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(float);
  const bool apart = a + bytes <= b || b + bytes <= a;
  // A null scratch also takes this branch, leaving the decision to axo_geq_process, which accepts
  // it for a disabled channel. The two calls run one after the other, so they can share the
  // scratch.
  if (scratch == nullptr || !steady(left) || !steady(right) || left->section_count != right->section_count ||
      !apart) {
    const int32_t rc = axo_geq_process(left, samples_l, n, scratch);
    const int32_t rc_r = axo_geq_process(right, samples_r, n, scratch);
    return rc != AXO_DSP_OK ? rc : rc_r;
  }
  for (AXOGeqObj* g : {left, right}) {
    if (n != g->frame_count) {
      g->frame_count = n;
      g->frame_step = 1.0f / static_cast<float>(n);
    }
  }
  axo_apply_gain_unless_unity(samples_l, n, left->input_gain);
  axo_apply_gain_unless_unity(samples_r, n, right->input_gain);
  float* q = axo_scratch_floats(scratch);
  band_split_stereo(left, right, samples_l, q, samples_r, q + n, n);
  return AXO_DSP_OK;
}
