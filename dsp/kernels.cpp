#include "dsp/kernels.h"

#include <cmath>
#include <cstring>

namespace {

// Soft-clip attenuation at |v| = 0, 1/32, 2/32 .. 4.
const float kSoftClipTable[129] = {
    0.0577280298f, 0.0578960069f, 0.0583997257f, 0.0592385195f, 0.0604113005f, 0.0619165301f,
    0.0637522414f, 0.0659160465f, 0.0684051141f, 0.0712162033f, 0.0743456483f, 0.0777893737f,
    0.0815429091f, 0.0856013745f, 0.0899595097f, 0.0946116596f, 0.0995518118f, 0.104773588f,
    0.110270262f,  0.116034754f,  0.122059658f,  0.128337264f,  0.134859547f,  0.141618192f,
    0.148604617f,  0.155809954f,  0.163225085f,  0.17084071f,   0.17864725f,   0.186634958f,
    0.194793895f,  0.203113943f,  0.211584836f,  0.220196202f,  0.228937522f,  0.237798184f,
    0.246767506f,  0.255834758f,  0.264989138f,  0.274219841f,  0.283516049f,  0.292866975f,
    0.302261859f,  0.311690003f,  0.321140796f,  0.330603689f,  0.340068251f,  0.3495242f,
    0.358961433f,  0.368369997f,  0.377740055f,  0.387062132f,  0.39632687f,   0.405525178f,
    0.414648235f,  0.423687547f,  0.43263483f,   0.441482216f,  0.450222075f,  0.458847195f,
    0.467350692f,  0.475726068f,  0.483967245f,  0.492068499f,  0.500024557f,  0.507830501f,
    0.515482008f,  0.522975087f,  0.53030616f,   0.537472188f,  0.544470668f,  0.551299453f,
    0.557956874f,  0.56444186f,   0.570753694f,  0.576892197f,  0.582857728f,  0.588651001f,
    0.594273329f,  0.599726439f,  0.605012536f,  0.610134244f,  0.615094662f,  0.619897306f,
    0.624546111f,  0.629045367f,  0.633399844f,  0.637614608f,  0.641695023f,  0.645646751f,
    0.649475873f,  0.653188586f,  0.656791389f,  0.660290837f,  0.663693786f,  0.667007148f,
    0.67023778f,   0.673392773f,  0.676478982f,  0.679503322f,  0.682472467f,  0.685392916f,
    0.688270986f,  0.691112638f,  0.693923295f,  0.696708202f,  0.699471772f,  0.702217996f,
    0.704950094f,  0.707670569f,  0.710380971f,  0.713081896f,  0.715772867f,  0.718452334f,
    0.721117377f,  0.723763764f,  0.726385653f,  0.728975713f,  0.731524765f,  0.734021842f,
    0.73645401f,   0.738806069f,  0.741060555f,  0.743197739f,  0.745195031f,  0.747027397f,
    0.748666704f,  0.750081718f,  0.751238108f,
};

}  // namespace

// One first-order section per row. The third value is the negative of the first to within 4e-6 and
// the middle one is 1, which gives a nearly flat magnitude response. Rows 0 to 2 run on the left
// channel and rows 3 to 5 on the right in axo_stereo_fixed_filters, so the row order matters.
const float axo_fixed_allpass_sections[6][3] = {
    {-0.971839905f, 1.0f, 0.97183609f},   {-0.785430908f, 1.0f, 0.785429001f},
    {0.54309845f, 1.0f, -0.543100357f},   {-0.99288559f, 1.0f, 0.992883682f},
    {-0.917785645f, 1.0f, 0.91778183f},   {-0.469726562f, 1.0f, 0.469724655f},
};

void axo_copy(const float* src, float* dst, int32_t n) {
  if (n <= 0 || src == nullptr || dst == nullptr || src == dst) return;
  // Uses memmove, so src and dst may overlap; an identical pointer returns early, which lets
  // in-place callers skip the copy.
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

// Keeps the last `length` samples in time order, the oldest at line[0] and the newest at the end.
// Length 4 holding {a, b, c, d} with a block {e, f} becomes {c, d, e, f}. x must not overlap line,
// since the block is copied with memcpy.
void axo_delay_line_push(float* line, int32_t length, const float* x, int32_t n) {
  if (length <= 0 || n <= 0 || line == nullptr || x == nullptr) return;
  const size_t len = static_cast<size_t>(length);
  const size_t count = static_cast<size_t>(n);
  if (count >= len) {
    // The block alone fills the line, so the old content is dropped entirely: length 3 with n = 5
    // copies x[2] to x[4].
    std::memcpy(line, x + (count - len), len * sizeof(float));
  } else {
    // Drop the oldest n entries and append the block.
    std::memmove(line, line + count, (len - count) * sizeof(float));
    // Must follow the shift above, because these slots still hold the newest old samples until
    // they have been moved down.
    std::memcpy(line + (len - count), x, count * sizeof(float));
  }
}

void axo_apply_gain(float* __restrict x, int32_t n, float gain) {
  if (n <= 0 || x == nullptr) return;
  for (int32_t i = 0; i < n; ++i) x[i] *= gain;
}

void axo_hard_clip(float* __restrict x, int32_t n) {
  if (n <= 0 || x == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    const float v = x[i];
    // Explicit comparisons: NaN fails both and stays.
    x[i] = v >= 1.0f ? 1.0f : (v <= -1.0f ? -1.0f : v);
  }
}

// Scales by drive, then multiplies by one minus an attenuation interpolated linearly from the
// table, whose steps are 1/32. The sign comes through v, so the curve is odd. For v = 0.05, p is
// 1.6, the attenuation lies 0.6 of the way from t[1] to t[2], about 0.0582, and the output is
// about 0.0471.
void axo_soft_clip(float* __restrict x, int32_t n, float drive) {
  if (n <= 0 || x == nullptr) return;
  const float* t = kSoftClipTable;
  for (int32_t k = 0; k < n; ++k) {
    const float v = drive * x[k];
    const float p = std::fabs(v) * 32.0f;
    float att;
    // The index is formed only for p in [0, 128): huge values and NaN never
    // reach the conversion. Beyond the table (and for NaN) the attenuation is
    // t[128]; NaN then gives a NaN output through v.
    if (p < 128.0f) {
      const int32_t i = static_cast<int32_t>(p);
      // p < 128 keeps i at 127 or below, so t[i + 1] is at most the last of the 129 entries.
      att = t[i] + (t[i + 1] - t[i]) * (p - static_cast<float>(i));
    } else {
      // From |v| = 4 on the factor is constant at about 0.2488: the output is about 0.995 at v = 4
      // and keeps growing linearly beyond it, so this curve does not bound the signal to 1.
      att = t[128];
    }
    x[k] = v * (1.0f - att);
  }
}

void axo_flush_states(float* s, int32_t n) {
  if (s == nullptr) return;
  for (int32_t i = 0; i < n; ++i) s[i] = axo_flush_state(s[i]);
}

void axo_clear_non_finite(float* s, int32_t n) {
  if (s == nullptr) return;
  for (int32_t i = 0; i < n; ++i) s[i] = axo_finite_or_zero(s[i]);
}

// The step object carries the two states across the loop, and the caller's array changes only in
// end(). Null pointers or n <= 0 leave both signal and state as they were.
void axo_biquad(float* __restrict x, int32_t n, const float* __restrict section, float* __restrict state) {
  if (n <= 0 || x == nullptr || section == nullptr || state == nullptr) return;
  AXOBiquadStep f(section, state);
  for (int32_t i = 0; i < n; ++i) x[i] = f.step(x[i]);
  f.end(state);
}

void axo_first_order(float* __restrict x, int32_t n, const float* __restrict section, float* __restrict state) {
  if (n <= 0 || x == nullptr || section == nullptr || state == nullptr) return;
  AXOFirstOrderStep f(section, state);
  for (int32_t i = 0; i < n; ++i) x[i] = f.step(x[i]);
  f.end(state);
}

// Direct form I: the state is the last two inputs and last two outputs, {x1, x2, y1, y2}, not the
// two sums axo_biquad keeps. A state array therefore cannot be handed from one form to the other,
// although the five coefficients have the same layout.
void axo_biquad_df1(float* __restrict x, int32_t n, const float* __restrict section, float* __restrict state) {
  if (n <= 0 || x == nullptr || section == nullptr || state == nullptr) return;
  const float b0 = section[0], b1 = section[1], b2 = section[2], a1 = section[3], a2 = section[4];
  float x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    const float y = b0 * in + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
    // The older value moves first; assigning x1 or y1 before x2 or y2 would lose the sample from
    // two steps back.
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    x[i] = y;
  }
  state[0] = axo_finite_or_zero(x1);
  state[1] = axo_finite_or_zero(x2);
  // Only the newest output goes through axo_flush_state; the other three use axo_finite_or_zero.
  // axo_biquad_df1_stereo repeats this choice per lane, so the two must be changed together to
  // stay equal.
  state[2] = axo_flush_state(y1);
  state[3] = axo_finite_or_zero(y2);
}

// First-order form of axo_biquad_df1, with coefficients {b0, b1, a1} and state {x1, y1}.
void axo_first_order_df1(float* __restrict x, int32_t n, const float* __restrict section,
                         float* __restrict state) {
  if (n <= 0 || x == nullptr || section == nullptr || state == nullptr) return;
  const float b0 = section[0], b1 = section[1], a1 = section[2];
  float x1 = state[0], y1 = state[1];
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    const float y = b0 * in + b1 * x1 + a1 * y1;
    x1 = in;
    y1 = y;
    x[i] = y;
  }
  state[0] = axo_finite_or_zero(x1);
  state[1] = axo_flush_state(y1);
}

namespace {

// Two float lanes: left, right. As with Vec4, lane-wise + and * are the
// scalar IEEE operations.
typedef float Vec2 __attribute__((vector_size(8)));

// Pairs entry k of the left and right arrays, so the channels may use different coefficients and
// states while sharing one instruction stream.
inline Vec2 lanes(const float* cl, const float* cr, int32_t k) { return Vec2{cl[k], cr[k]}; }

// One section on both channels, a sample at a time (the operations of
// axo_biquad per lane, as AXOBiquadStep does for one channel).
struct BiquadStep2 {
  Vec2 b0, b1, b2, a1, a2, s1, s2;
  BiquadStep2(const float* cl, const float* cr, const float* sl, const float* sr)
      : b0(lanes(cl, cr, 0)), b1(lanes(cl, cr, 1)), b2(lanes(cl, cr, 2)), a1(lanes(cl, cr, 3)),
        a2(lanes(cl, cr, 4)), s1(lanes(sl, sr, 0)), s2(lanes(sl, sr, 1)) {}
  // Transposed direct form II: y needs only s1, and s1 must be updated before s2 because it takes
  // in the s2 of the previous sample. With b0 = 1, a1 = 0.5 and the rest 0, an impulse gives y = 1
  // and s1 = 0.5, then y = 0.5 and s1 = 0.25.
  Vec2 step(Vec2 in) {
    const Vec2 y = b0 * in + s1;
    s1 = b1 * in + a1 * y + s2;
    s2 = b2 * in + a2 * y;
    return y;
  }
  // Splits the lanes back into the two state arrays. Until this runs the caller's arrays hold the
  // values from before the block, so each loop over step must be followed by it.
  void end(float* sl, float* sr) const {
    sl[0] = axo_flush_state(s1[0]);
    sl[1] = axo_flush_state(s2[0]);
    sr[0] = axo_flush_state(s1[1]);
    sr[1] = axo_flush_state(s2[1]);
  }
};

// Expects l and r to be different buffers; the public wrapper handles the shared one, which would
// break __restrict and let the right output overwrite the left.
void biquad_stereo(float* __restrict l, float* __restrict r, int32_t n, const float* __restrict cl,
                   const float* __restrict cr, float* __restrict sl, float* __restrict sr) {
  BiquadStep2 f(cl, cr, sl, sr);
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 y = f.step(Vec2{l[i], r[i]});
    l[i] = y[0];
    r[i] = y[1];
  }
  f.end(sl, sr);
}

}  // namespace

void axo_biquad_stereo(float* __restrict l, float* __restrict r, int32_t n, const float* __restrict section_l,
                       const float* __restrict section_r, float* __restrict state_l, float* __restrict state_r) {
  // One null pointer skips both channels, unlike axo_iir_cascade_stereo, which still runs the side
  // that is complete.
  if (n <= 0 || l == nullptr || r == nullptr || section_l == nullptr || section_r == nullptr ||
      state_l == nullptr || state_r == nullptr) {
    return;
  }
  if (l == r) {  // one buffer named twice: the channels one after the other
    axo_biquad(l, n, section_l, state_l);
    axo_biquad(r, n, section_r, state_r);
    return;
  }
  biquad_stereo(l, r, n, section_l, section_r, state_l, state_r);
}

// Runs two sections per channel in one pass. The second section sees the first one's output for
// the same sample, as it would after two separate axo_biquad_stereo calls, but the samples are
// loaded and stored once.
void axo_biquad_pair_stereo(float* __restrict l, float* __restrict r, int32_t n, const float* first_l,
                            const float* first_r, float* first_state_l, float* first_state_r, const float* second_l,
                            const float* second_r, float* second_state_l, float* second_state_r) {
  if (n <= 0 || l == nullptr || r == nullptr || first_l == nullptr || first_r == nullptr || second_l == nullptr ||
      second_r == nullptr || first_state_l == nullptr || first_state_r == nullptr || second_state_l == nullptr ||
      second_state_r == nullptr) {
    return;
  }
  // With a shared buffer the four filters run in series: first section left, first section right,
  // then the second section in the same order.
  if (l == r) {
    axo_biquad_stereo(l, r, n, first_l, first_r, first_state_l, first_state_r);
    axo_biquad_stereo(l, r, n, second_l, second_r, second_state_l, second_state_r);
    return;
  }
  // Both state pairs are loaded before the loop and stored after it, so the two sections must not
  // share a state array: the second store would replace the first.
  BiquadStep2 f(first_l, first_r, first_state_l, first_state_r);
  BiquadStep2 g(second_l, second_r, second_state_l, second_state_r);
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 y = g.step(f.step(Vec2{l[i], r[i]}));
    l[i] = y[0];
    r[i] = y[1];
  }
  f.end(first_state_l, first_state_r);
  g.end(second_state_l, second_state_r);
}

// Two-lane axo_biquad_df1: four state words per channel, {x1, x2, y1, y2}, with the same term
// order in the sum so that each lane follows the one-channel result.
void axo_biquad_df1_stereo(float* __restrict l, float* __restrict r, int32_t n, const float* __restrict section_l,
                           const float* __restrict section_r, float* __restrict state_l, float* __restrict state_r) {
  if (n <= 0 || l == nullptr || r == nullptr || section_l == nullptr || section_r == nullptr ||
      state_l == nullptr || state_r == nullptr) {
    return;
  }
  if (l == r) {
    axo_biquad_df1(l, n, section_l, state_l);
    axo_biquad_df1(r, n, section_r, state_r);
    return;
  }
  const float* cl = section_l;
  const float* cr = section_r;
  const Vec2 b0 = lanes(cl, cr, 0), b1 = lanes(cl, cr, 1), b2 = lanes(cl, cr, 2);
  const Vec2 a1 = lanes(cl, cr, 3), a2 = lanes(cl, cr, 4);
  Vec2 x1 = lanes(state_l, state_r, 0), x2 = lanes(state_l, state_r, 1);
  Vec2 y1 = lanes(state_l, state_r, 2), y2 = lanes(state_l, state_r, 3);
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 in = {l[i], r[i]};
    const Vec2 y = b0 * in + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    l[i] = y[0];
    r[i] = y[1];
  }
  // Stores lane 0 to the left state and lane 1 to the right, with the same helper for each word as
  // the one-channel version.
  float* st[2] = {state_l, state_r};
  for (int32_t c = 0; c < 2; ++c) {
    st[c][0] = axo_finite_or_zero(x1[c]);
    st[c][1] = axo_finite_or_zero(x2[c]);
    st[c][2] = axo_flush_state(y1[c]);
    st[c][3] = axo_finite_or_zero(y2[c]);
  }
}

// Two-lane axo_first_order_df1, with three coefficients and the state {x1, y1} per channel.
void axo_first_order_df1_stereo(float* __restrict l, float* __restrict r, int32_t n,
                                const float* __restrict section_l, const float* __restrict section_r,
                                float* __restrict state_l, float* __restrict state_r) {
  if (n <= 0 || l == nullptr || r == nullptr || section_l == nullptr || section_r == nullptr ||
      state_l == nullptr || state_r == nullptr) {
    return;
  }
  if (l == r) {
    axo_first_order_df1(l, n, section_l, state_l);
    axo_first_order_df1(r, n, section_r, state_r);
    return;
  }
  const Vec2 b0 = lanes(section_l, section_r, 0), b1 = lanes(section_l, section_r, 1),
             a1 = lanes(section_l, section_r, 2);
  Vec2 x1 = lanes(state_l, state_r, 0), y1 = lanes(state_l, state_r, 1);
  for (int32_t i = 0; i < n; ++i) {
    const Vec2 in = {l[i], r[i]};
    const Vec2 y = b0 * in + b1 * x1 + a1 * y1;
    x1 = in;
    y1 = y;
    l[i] = y[0];
    r[i] = y[1];
  }
  state_l[0] = axo_finite_or_zero(x1[0]);
  state_l[1] = axo_flush_state(y1[0]);
  state_r[0] = axo_finite_or_zero(x1[1]);
  state_r[1] = axo_flush_state(y1[1]);
}

namespace {

// Sample-major cascades: G sections run sample by sample, each sample
// passing through every section before the next sample starts. Each section
// performs exactly the operations of axo_biquad in the same order on the same
// inputs, so outputs and states equal running the sections one after the
// other over the block, while the G recursions overlap in the processor.
// T is float (one channel) or Vec2 (left and right in two lanes).
struct MonoIo {
  float* x;
  float load(int32_t i) const { return x[i]; }
  void store(int32_t i, float v) const { x[i] = v; }
};
// Reads both samples before either is written, and returns the lanes in the order left, right that
// put_states relies on.
struct StereoIo {
  float* l;
  float* r;
  Vec2 load(int32_t i) const { return Vec2{l[i], r[i]}; }
  void store(int32_t i, Vec2 v) const {
    l[i] = v[0];
    r[i] = v[1];
  }
};

// The size of T selects the variant at compile time. The one-lane variant reads only cl, so
// one-channel callers may pass the same pointer for both sides. It also loads states, which are
// paired in the same way.
template <typename T>
inline T coef(const float* cl, const float* cr, int32_t k) {
  if constexpr (sizeof(T) == sizeof(float)) {
    (void)cr;
    return cl[k];
  } else {
    return T{cl[k], cr[k]};
  }
}

template <typename T>
inline void put_states(const T& s1, const T& s2, float* sl, float* sr) {
  if constexpr (sizeof(T) == sizeof(float)) {
    (void)sr;
    sl[0] = axo_flush_state(s1);
    sl[1] = axo_flush_state(s2);
  } else {
    sl[0] = axo_flush_state(s1[0]);
    sl[1] = axo_flush_state(s2[0]);
    sr[0] = axo_flush_state(s1[1]);
    sr[1] = axo_flush_state(s2[1]);
  }
}

// Copies coefficients and states of G sections into local arrays, runs the block, then stores the
// states. G is a compile-time constant so the inner loop has a fixed length. Sections lie 5 floats
// apart in the table and 2 apart in the states.
template <typename T, int G, typename Io>
void cascade_group(Io io, int32_t n, const float* __restrict cl, const float* __restrict cr, float* __restrict sl,
                   float* __restrict sr) {
  T b0[G], b1[G], b2[G], a1[G], a2[G], s1[G], s2[G];
  for (int k = 0; k < G; ++k) {
    const float* ck_l = cl + 5 * k;
    const float* ck_r = cr + 5 * k;
    b0[k] = coef<T>(ck_l, ck_r, 0);
    b1[k] = coef<T>(ck_l, ck_r, 1);
    b2[k] = coef<T>(ck_l, ck_r, 2);
    a1[k] = coef<T>(ck_l, ck_r, 3);
    a2[k] = coef<T>(ck_l, ck_r, 4);
    s1[k] = coef<T>(sl + 2 * k, sr + 2 * k, 0);
    s2[k] = coef<T>(sl + 2 * k, sr + 2 * k, 1);
  }
  for (int32_t i = 0; i < n; ++i) {
    T v = io.load(i);
    for (int k = 0; k < G; ++k) {
      const T y = b0[k] * v + s1[k];
      s1[k] = b1[k] * v + a1[k] * y + s2[k];
      s2[k] = b2[k] * v + a2[k] * y;
      // This section's output becomes the next one's input within the same sample; after the last
      // section v is the group's output.
      v = y;
    }
    io.store(i, v);
  }
  for (int k = 0; k < G; ++k) put_states<T>(s1[k], s2[k], sl + 2 * k, sr + 2 * k);
}

// cascade_group_dispatch must have a case for each size up to this value. Its default runs exactly
// six sections, so raising only this constant would leave sections of larger groups unprocessed.
constexpr int32_t kCascadeGroupMax = 6;

// Turns the run-time group size into the template argument G. run_cascade_groups supplies sizes
// from 1 to 6, and 6 takes the default.
template <typename T, typename Io>
void cascade_group_dispatch(int32_t g, Io io, int32_t n, const float* cl, const float* cr, float* sl, float* sr) {
  switch (g) {
    case 1: cascade_group<T, 1>(io, n, cl, cr, sl, sr); break;
    case 2: cascade_group<T, 2>(io, n, cl, cr, sl, sr); break;
    case 3: cascade_group<T, 3>(io, n, cl, cr, sl, sr); break;
    case 4: cascade_group<T, 4>(io, n, cl, cr, sl, sr); break;
    case 5: cascade_group<T, 5>(io, n, cl, cr, sl, sr); break;
    default: cascade_group<T, 6>(io, n, cl, cr, sl, sr); break;
  }
}

// Splits `count` sections into the fewest groups of at most
// kCascadeGroupMax, sizes as even as possible, and runs them in order.
template <typename F>
void run_cascade_groups(int32_t count, F&& run) {
  if (count <= 0) return;
  // Rounded up: 13 sections give (13 + 5) / 6 = 3 groups.
  const int32_t groups = (count + kCascadeGroupMax - 1) / kCascadeGroupMax;
  int32_t k = 0;
  for (int32_t j = 0; j < groups; ++j) {
    const int32_t left = count - k, still = groups - j;
    // Shares what is left over the groups still to come, rounding up. 13 sections in 3 groups
    // become 5, 4 and 4 rather than 6, 6 and 1. The sizes add up to count because the last group
    // takes all that remains.
    const int32_t g = (left + still - 1) / still;
    // Groups run in ascending order, each over the whole block, since a group filters in place
    // what the previous one left in the buffer.
    run(k, g);
    k += g;
  }
}

}  // namespace

// Runs both channels through cascades of equal section count, each with its own table and states.
// Each table holds 5 * count coefficients followed by the output gain.
void axo_iir_cascade_stereo(float* l, float* r, int32_t n, const float* table_l, float* states_l,
                            const float* table_r, float* states_r, int32_t count) {
  if (n <= 0 || l == nullptr || r == nullptr) return;
  if (count < 0) count = 0;
  // Cases the two lanes cannot serve go to the one-channel function, which does its own null
  // checks. A missing table on one side therefore leaves that channel unchanged while the other is
  // still filtered.
  if (l == r || table_l == nullptr || table_r == nullptr ||
      (count > 0 && (states_l == nullptr || states_r == nullptr))) {
    axo_iir_cascade(l, n, table_l, states_l, count);
    axo_iir_cascade(r, n, table_r, states_r, count);
    return;
  }
  run_cascade_groups(count, [&](int32_t k, int32_t g) {
    const size_t t = 5 * static_cast<size_t>(k), st = 2 * static_cast<size_t>(k);
    cascade_group_dispatch<Vec2>(g, StereoIo{l, r}, n, table_l + t, table_r + t, states_l + st, states_r + st);
  });
  // The gain sits right after the last section; with count 0 it is table[0], and the call only
  // scales the block.
  axo_apply_gain(l, n, table_l[5 * static_cast<size_t>(count)]);
  axo_apply_gain(r, n, table_r[5 * static_cast<size_t>(count)]);
}

void axo_iir_cascade(float* x, int32_t n, const float* table, float* states, int32_t count) {
  if (n <= 0 || x == nullptr || table == nullptr) return;
  if (count < 0) count = 0;
  // Without states the block stays untouched, gain included, rather than being scaled but
  // unfiltered.
  if (count > 0 && states == nullptr) return;
  run_cascade_groups(count, [&](int32_t k, int32_t g) {
    const size_t t = 5 * static_cast<size_t>(k), st = 2 * static_cast<size_t>(k);
    // Table and states are passed twice because cascade_group takes a left and a right pointer;
    // the float variant ignores the right one.
    cascade_group_dispatch<float>(g, MonoIo{x}, n, table + t, table + t, states + st, states + st);
  });
  axo_apply_gain(x, n, table[5 * static_cast<size_t>(count)]);
}

namespace {

// Four float lanes. Lane-wise + and * are the same IEEE single-precision
// operations as the scalar ones (no contraction), so a lane computes
// exactly what the scalar code computes.
typedef float Vec4 __attribute__((vector_size(16)));

// memcpy permits any float address. The FIR reads from p - m, which moves by one float per tap and
// so is mostly not 16-byte aligned.
inline Vec4 load4(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, Vec4 v) { std::memcpy(p, &v, sizeof v); }

// Outputs y[0 .. count-1] of y[i] = sum_{m=0}^{T-1} h[m] s[i-m], the terms
// of every output summed one by one in ascending m from 0.0f (s[i-m] must be
// readable for every i and m). Sixteen outputs at a time in four vectors of
// independent accumulators, then four, then one: each output keeps its own
// summation order, only different outputs run side by side.
void fir_outputs(const float* __restrict s, int32_t count, const float* __restrict h, int32_t taps,
                 float* __restrict y) {
  // load4(p - m) holds s[i-m] to s[i-m+3], so lane j adds the term h[m] s[i+j-m] of output i + j.
  // The index carries on through the three loops: a count of 23 is done as 16, then 4, then 3
  // single outputs.
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Vec4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const float* p = s + i;
    for (int32_t m = 0; m < taps; ++m) {
      const float hm = h[m];
      a0 += hm * load4(p - m);
      a1 += hm * load4(p - m + 4);
      a2 += hm * load4(p - m + 8);
      a3 += hm * load4(p - m + 12);
    }
    store4(y + i, a0);
    store4(y + i + 4, a1);
    store4(y + i + 8, a2);
    store4(y + i + 12, a3);
  }
  for (; i + 4 <= count; i += 4) {
    Vec4 a = {};
    const float* p = s + i;
    for (int32_t m = 0; m < taps; ++m) a += h[m] * load4(p - m);
    store4(y + i, a);
  }
  for (; i < count; ++i) {
    float acc = 0.0f;
    for (int32_t m = 0; m < taps; ++m) acc += h[m] * s[i - m];
    y[i] = acc;
  }
}

// Longest history + block head joined on the stack for the vector path
// (4 KiB); longer filters take the plain path for their first outputs.
constexpr int32_t kFirBridge = 1024;

}  // namespace

// h holds taps + 1 floats, the last being the output gain, and history holds the previous taps - 1
// inputs, oldest first. With taps = 4, y[0] = h[0] x[0] + h[1] history[2] + h[2] history[1] + h[3]
// history[0], then times h[4]. y must be separate from x, because x is read again after y has been
// written.
void axo_fir(const float* __restrict x, int32_t n, const float* __restrict h, int32_t taps, float* __restrict y,
             float* __restrict history) {
  if (n <= 0 || x == nullptr || h == nullptr || y == nullptr || taps <= 0) return;
  const int32_t hist = taps - 1;  // history length
  // A single tap needs no history, so a null pointer is accepted in that case only.
  if (hist > 0 && history == nullptr) return;
  // Every output sums h[m] x[i-m] for m = 0, 1, .. T-1 in that order.
  // Outputs whose window reaches into the history (i < head): terms m <= i
  // come from x, terms m > i from the history.
  const int32_t head = n < hist ? n : hist;
  // The limit covers history and head together. For blocks at least as long as the history the
  // head equals hist, so 2 * hist <= 1024 allows up to 513 taps; shorter blocks leave room for
  // longer filters.
  if (head > 0 && hist + head <= kFirBridge) {
    // The history followed by the head of the block, one sequence: the same
    // terms in the same order, read without a seam.
    float bridge[kFirBridge];
    std::memcpy(bridge, history, static_cast<size_t>(hist) * sizeof(float));
    std::memcpy(bridge + hist, x, static_cast<size_t>(head) * sizeof(float));
    // bridge + hist is the position of x[0]. The oldest term read is hist floats before it, which
    // is exactly bridge[0].
    fir_outputs(bridge + hist, head, h, taps, y);
  } else {
    for (int32_t i = 0; i < head; ++i) {
      float acc = 0.0f;
      for (int32_t m = 0; m <= i; ++m) acc += h[m] * x[i - m];
      for (int32_t m = i + 1; m < taps; ++m) acc += h[m] * history[hist + i - m];
      y[i] = acc;
    }
  }
  // Outputs whose window lies inside x.
  if (n > head) fir_outputs(x + head, n - head, h, taps, y + head);
  // Applied after the sums, over the head and the rest alike. The history keeps raw inputs, so a
  // changed gain acts on the next block at once.
  const float gain = h[taps];
  for (int32_t k = 0; k < n; ++k) y[k] *= gain;
  // Bring the history forward.
  if (hist > 0) {
    // Keeps the newest hist inputs. With hist = 3 and n = 2, {a, b, c} and the block {d, e} become
    // {c, d, e}; the shift has to come before the append. This step is last because the first
    // outputs still need the old history.
    if (n >= hist) {
      std::memcpy(history, x + (n - hist), static_cast<size_t>(hist) * sizeof(float));
    } else {
      std::memmove(history, history + n, static_cast<size_t>(hist - n) * sizeof(float));
      std::memcpy(history + (hist - n), x, static_cast<size_t>(n) * sizeof(float));
    }
  }
}

// Replaces left and right by a + b and a - b without scaling, so applying it twice returns the
// channels doubled, up to rounding. Both samples are read before either is written.
void axo_stereo_sum_diff(const AXOStereoBuffers* buffers, int32_t n) {
  if (n <= 0 || buffers == nullptr || buffers->left == nullptr || buffers->right == nullptr) return;
  float* l = buffers->left;
  float* r = buffers->right;
  for (int32_t i = 0; i < n; ++i) {
    const float a = l[i], b = r[i];
    l[i] = a + b;
    r[i] = a - b;
  }
}

// Sends each channel through three sections of axo_fixed_allpass_sections in series. state holds
// six floats, one per section, left first. in and out may name the same buffers, but out->left
// must not be in->right: the first copy would overwrite the right input before it is read.
void axo_stereo_fixed_filters(const AXOStereoBuffers* in, const AXOStereoBuffers* out, float* state,
                              int32_t n) {
  if (n <= 0 || in == nullptr || out == nullptr || state == nullptr) return;
  if (in->left == nullptr || in->right == nullptr || out->left == nullptr || out->right == nullptr) return;
  axo_copy(in->left, out->left, n);
  axo_copy(in->right, out->right, n);
  for (int k = 0; k < 3; ++k) axo_first_order(out->left, n, axo_fixed_allpass_sections[k], state + k);
  for (int k = 3; k < 6; ++k) axo_first_order(out->right, n, axo_fixed_allpass_sections[k], state + k);
}

// ---------------------------------------------------------------------------
// AXOIirCascade

namespace {

// Record size rounded up to a multiple of 8, so the states behind it start on an 8-byte boundary
// when the block does; 36 bytes would become 40.
constexpr size_t kCascadeRecordBytes = (sizeof(AXOIirCascade) + 7u) & ~static_cast<size_t>(7u);

// Half the order rounded up, so order 5 needs 3 sections. Widening to 64 bits first keeps the + 1
// from overflowing at the largest order.
int64_t cascade_sections(int32_t order) { return (static_cast<int64_t>(order) + 1) / 2; }

}  // namespace

// Record plus two float states per section; order 5 adds 3 * 2 * 4 = 24 bytes. 0 marks an invalid
// order.
size_t axo_iir_cascade_size(int32_t max_order) {
  if (max_order <= 0) return 0;
  return kCascadeRecordBytes + static_cast<size_t>(cascade_sections(max_order)) * 2u * sizeof(float);
}

// Builds the record at the start of a caller-supplied block of at least
// axo_iir_cascade_size(max_order) bytes, aligned to 8. The memset also zeroes the states. With a
// null table, running the cascade before axo_iir_cascade_init leaves the signal unchanged.
AXOIirCascade* axo_iir_cascade_place(void* block, int32_t max_order) {
  if (block == nullptr || max_order <= 0 || axo_align8(block) != block) return nullptr;
  const size_t bytes = axo_iir_cascade_size(max_order);
  std::memset(block, 0, bytes);
  AXOIirCascade* c = static_cast<AXOIirCascade*>(block);
  c->enable = 1;
  c->max_order = max_order;
  c->section_count = 0;
  c->table = nullptr;
  // The states live in the same block as the record, so the cascade stays valid only as long as
  // that block and must not be moved by a plain copy: this pointer would still refer to the old
  // place.
  c->states = reinterpret_cast<float*>(static_cast<unsigned char*>(block) + kCascadeRecordBytes);
  return c;
}

int32_t axo_iir_cascade_create(AXOIirCascade** out, const AXOWorkspace* workspace, AXOAllocFn alloc,
                               void* context, int32_t max_order) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  if (max_order <= 0) return AXO_DSP_OUT_OF_RANGE;
  const size_t size = axo_iir_cascade_size(max_order);
  void* block = nullptr;
  // On failure the code is passed on and *out stays null, as cleared above.
  const int32_t rc = axo_acquire_blocks(&block, &size, 1, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  *out = axo_iir_cascade_place(block, max_order);
  return AXO_DSP_OK;
}

// Attaches a table and sets the section count without resetting sections already running, so
// coefficients can be exchanged between blocks while the filter keeps its memory. On an error the
// cascade keeps its former table and count.
int32_t axo_iir_cascade_init(AXOIirCascade* cascade, int32_t order, const float* table) {
  if (cascade == nullptr || order < 0 || order > cascade->max_order) return AXO_DSP_OUT_OF_RANGE;
  if (order > 0 && table == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const int32_t sections = static_cast<int32_t>(cascade_sections(order));
  const int32_t before = cascade->section_count < 0 ? 0 : cascade->section_count;
  // Only sections that were not active before start from zero. Going from 2 to 4 sections clears
  // states 4 to 7; going down to 2 and up again clears them once more, so stale values are not
  // picked up.
  for (int32_t i = before; i < sections; ++i) {
    cascade->states[2 * i] = 0.0f;
    cascade->states[2 * i + 1] = 0.0f;
  }
  // Only the pointer is kept, so the table must outlive its use, and edits to it take effect at
  // the next run.
  cascade->table = table;
  cascade->section_count = sections;
  return AXO_DSP_OK;
}

void axo_iir_cascade_reset(AXOIirCascade* cascade) {
  if (cascade == nullptr || cascade->max_order <= 0) return;
  std::memset(cascade->states, 0, static_cast<size_t>(cascade_sections(cascade->max_order)) * 2u * sizeof(float));
}

void axo_iir_cascade_run(AXOIirCascade* cascade, float* x, int32_t n) {
  if (cascade == nullptr) return;
  axo_iir_cascade(x, n, cascade->table, cascade->states, cascade->section_count);
}

void axo_iir_cascade_run_stereo(AXOIirCascade* left, AXOIirCascade* right, float* l, float* r, int32_t n) {
  // Two lanes need the same number of sections on both sides; different counts, or a missing
  // cascade, run each channel separately.
  if (left != nullptr && right != nullptr && left->section_count == right->section_count) {
    axo_iir_cascade_stereo(l, r, n, left->table, left->states, right->table, right->states, left->section_count);
    return;
  }
  axo_iir_cascade_run(left, l, n);
  axo_iir_cascade_run(right, r, n);
}

// ---------------------------------------------------------------------------
// AXOAddBackFilter

void axo_addback_filter_setup(AXOAddBackFilter* f, float third_word, float level) {
  if (f == nullptr) return;
  f->enable = 1;
  f->create_words[0] = 0.5f;
  f->create_words[1] = 1.0f;
  f->create_words[2] = third_word;
  f->level = level;
  f->section = nullptr;
  f->state[0] = 0.0f;
  f->state[1] = 0.0f;
}

// Replaces buf by the filtered and scaled signal, without the dry part. f->section must match the
// flag: five coefficients for a biquad, three for first order. The enable field is checked by
// axo_addback_process, not here.
void axo_addback_filter_block(AXOAddBackFilter* f, float* buf, int32_t n, int32_t biquad, float level_mult) {
  if (f == nullptr || f->section == nullptr || buf == nullptr || n <= 0) return;
  if (biquad != 0) {
    axo_biquad(buf, n, f->section, f->state);
  } else {
    axo_first_order(buf, n, f->section, f->state);
  }
  axo_apply_gain(buf, n, level_mult * f->level);
}

void axo_addback_filter_block_stereo(AXOAddBackFilter* left, AXOAddBackFilter* right, float* l, float* r, int32_t n,
                                     int32_t biquad, float level_mult) {
  // Only the biquad has a two-lane path here; first-order filters, a shared buffer or an
  // incomplete side go through the one-channel function, which checks each side by itself.
  if (biquad == 0 || left == nullptr || right == nullptr || left->section == nullptr || right->section == nullptr ||
      l == nullptr || r == nullptr || l == r || n <= 0) {
    axo_addback_filter_block(left, l, n, biquad, level_mult);
    axo_addback_filter_block(right, r, n, biquad, level_mult);
    return;
  }
  axo_biquad_stereo(l, r, n, left->section, right->section, left->state, right->state);
  axo_apply_gain(l, n, level_mult * left->level);
  axo_apply_gain(r, n, level_mult * right->level);
}

// Computes x + level * level_mult * filter(x). With a section of gain 1 at DC and a product of
// 0.5, a constant 1 settles at 1.5. A disabled filter leaves x and its state alone, so it later
// resumes from the old state.
void axo_addback_process(AXOAddBackFilter* f, float* x, int32_t n, float* scratch, int32_t biquad,
                         float level_mult) {
  if (f == nullptr || f->enable == 0 || f->section == nullptr || x == nullptr || scratch == nullptr || n <= 0) {
    return;
  }
  // The filter works in place, so it gets a copy and x keeps the dry signal for the sum. scratch
  // needs n floats and must not overlap x.
  axo_copy(x, scratch, n);
  axo_addback_filter_block(f, scratch, n, biquad, level_mult);
  for (int32_t i = 0; i < n; ++i) x[i] += scratch[i];
}
