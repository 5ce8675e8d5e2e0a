#include "headphone/engine/zph_reverb.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

struct StageRow {
  int32_t left48, left44, right48, right44;
  float a, b;  // b = 1 - a^2: an exact allpass
};

// The 44.1 kHz lengths are tuned values of their own, not rescaled 48 kHz ones.
constexpr StageRow kStages[ZPH_REVERB_STAGES] = {
    {173, 159, 163, 150, 0.5f, 0.75f},
    {223, 205, 191, 176, 0.45f, 0.7975f},
    {311, 286, 337, 310, 0.4f, 0.84f},
    {383, 352, 439, 404, 0.35f, 0.8775f},
    {443, 408, 701, 645, 0.3f, 0.91f},
};
constexpr int32_t kCross48 = 20;
constexpr int32_t kCross44 = 19;

constexpr int32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultLevelBits = 0x3F266600u;  // 42598 / 65536
constexpr int32_t kDefaultCutoff = 230;
constexpr float kPi = 3.1415927f;
constexpr float kCrossGain = 0.7f;
// Adding and removing this constant rounds magnitudes below ~1e-25 to zero,
// which keeps the feedback paths out of denormal arithmetic. It relies on
// strict float semantics (no fast-math).
constexpr float kFlush = 1e-18f;

inline float Flush(float v) { return (v + kFlush) - kFlush; }

// A state this small is stored as 0: once the input stops, a recursion
// would otherwise settle on a tiny or subnormal value and stay there, and
// every later silent block would run on it.
constexpr float kTinyState = 1e-15f;

// State kept from one block to the next: a value below the tiny-state
// threshold, or one that is not finite, is stored as 0. The first clears
// the limit cycle the rounding flush above would otherwise sustain on the
// feedback loops (~1e-25), so that silence decays to exact zeros; the
// second keeps one bad block from latching for good.
inline float CleanState(float v) {
  const float m = std::fabs(v);
  return (m >= kTinyState && m <= FLT_MAX) ? v : 0.0f;
}

// The whole state is cleaned at the end of a block whose input is quiet
// (sum of magnitudes at most kTinyState: the signal has stopped, and only
// tiny values can be left) or could have made it non-finite (a sum not
// below kHugeInput, or not a number). Between the two no state can be
// non-finite (through the low-pass and five allpasses a sample grows at
// most 32-fold), and tiny values are only passing: a block of signal
// overwrites them, so it pays nothing.
constexpr float kHugeInput = 1e30f;

void CleanAllState(ZphReverb* r) {
  for (ZphReverbLowpassSection& s : r->lowpass) {
    s.x1 = CleanState(s.x1);
    s.y1 = CleanState(s.y1);
  }
  for (ZphReverbAllpassStage& st : r->stages)
    for (int32_t i = 0; i < st.length; ++i) st.buffer[i] = CleanState(st.buffer[i]);
  for (ZphReverbCrossDelay& d : r->cross)
    for (int32_t i = 0; i < d.length; ++i) d.buffer[i] = CleanState(d.buffer[i]);
}

// One allpass run over a stretch where buffer slots and samples do not
// overlap. Written as fixed groups of 8 so the compiler can keep it in
// vector registers; every sample gets exactly the scalar arithmetic.
inline void AllpassRun(float* __restrict buf, float* __restrict x, int32_t n, float a, float b) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t j = 0; j < 8; ++j) {
      const float w = buf[i + j];
      const float v = x[i + j];
      buf[i + j] = Flush(a * w + v);
      x[i + j] = Flush(b * w - a * v);
    }
  }
  for (; i < n; ++i) {
    const float w = buf[i];
    const float v = x[i];
    buf[i] = Flush(a * w + v);
    x[i] = Flush(b * w - a * v);
  }
}

// Element-wise helpers in the same fixed-group form.
// dst = g * src; returns the sum of the magnitudes written (eight running
// sums, one per lane, so that the loop stays vectorised).
inline float ScaleCopy(float* __restrict dst, const float* __restrict src, float g, int32_t n) {
  float lanes[8] = {};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t j = 0; j < 8; ++j) {
      dst[i + j] = g * src[i + j];
      lanes[j] += std::fabs(dst[i + j]);
    }
  }
  float sum = 0.0f;
  for (; i < n; ++i) {
    dst[i] = g * src[i];
    sum += std::fabs(dst[i]);
  }
  for (float l : lanes) sum += l;
  return sum;
}
inline void AddInto(float* __restrict dst, const float* __restrict src, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int32_t j = 0; j < 8; ++j) dst[i + j] += src[i + j];
  for (; i < n; ++i) dst[i] += src[i];
}
inline void ScaleInPlace(float* x, float g, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int32_t j = 0; j < 8; ++j) x[i + j] *= g;
  for (; i < n; ++i) x[i] *= g;
}
inline void SwapRun(float* __restrict buf, float* __restrict x, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t j = 0; j < 8; ++j) {
      const float t = buf[i + j];
      buf[i + j] = x[i + j];
      x[i + j] = t;
    }
  }
  for (; i < n; ++i) {
    const float t = buf[i];
    buf[i] = x[i];
    x[i] = t;
  }
}

}  // namespace

uint32_t ZphReverbGetSize() { return static_cast<uint32_t>(sizeof(ZphReverb)); }

int32_t ZphReverbLowpass(ZphReverbLowpassSection* section, int32_t cutOffHz, int32_t rate) {
  if (section == nullptr || rate < 1) return QEL_ERR_INVALID_ARG;
  // A cut-off of 0 would give cot(0) = inf (NaN coefficients), one at or
  // above half the rate an unstable pole: keep it well inside (0, rate/2).
  double fc = cutOffHz;
  if (fc < 20.0) fc = 20.0;
  const double upper = 0.45 * rate;
  if (fc > upper) fc = upper;
  const float scaled = static_cast<float>(fc) * kPi;
  const double w = static_cast<double>(scaled) * (1.0 / rate);
  const double c = std::cos(w) / std::sin(w);
  section->order = 1;
  section->a0 = 1.0f;
  section->b0 = static_cast<float>(1.0 / (c + 1.0));
  section->b1 = section->b0;
  section->a1 = static_cast<float>((1.0 - c) / (c + 1.0));
  return QEL_OK;
}

int32_t ZphReverbLowpassProcess(ZphReverbLowpassSection* s, float* x, int32_t n) {
  if (s == nullptr || x == nullptr || n < 0 || s->order == 0) return QEL_ERR_INVALID_ARG;
  const float b0 = s->b0, b1 = s->b1, a1 = s->a1;
  float x1 = s->x1, y1 = s->y1;
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    const float y = b0 * in + b1 * x1 - a1 * y1;
    x1 = in;
    y1 = y;
    x[i] = y;
  }
  s->x1 = CleanState(x1);
  s->y1 = CleanState(y1);
  return QEL_OK;
}

int32_t ZphReverbAllpassProcess(ZphReverbAllpassStage* st, float* x, int32_t n) {
  if (st == nullptr || x == nullptr || n < 0 || st->length <= 0 || st->buffer == nullptr) {
    return QEL_ERR_INVALID_ARG;
  }
  const float a = st->a, b = st->b;
  int32_t p = st->position;
  // Runs up to the buffer's end carry no dependency between their samples
  // (each reads and writes its own slot), so each run is a plain loop.
  int32_t done = 0;
  while (done < n) {
    const int32_t run = (st->length - p) < (n - done) ? (st->length - p) : (n - done);
    AllpassRun(st->buffer + p, x + done, run, a, b);
    done += run;
    p += run;
    if (p == st->length) p = 0;
  }
  st->position = p;
  return QEL_OK;
}

int32_t ZphReverbDelayProcess(ZphReverbCrossDelay* d, float* x, int32_t n) {
  if (d == nullptr || x == nullptr || n < 0 || d->length <= 0 || d->buffer == nullptr) {
    return QEL_ERR_INVALID_ARG;
  }
  int32_t p = d->position;
  int32_t done = 0;
  while (done < n) {
    const int32_t run = (d->length - p) < (n - done) ? (d->length - p) : (n - done);
    SwapRun(d->buffer + p, x + done, run);
    done += run;
    p += run;
    if (p == d->length) p = 0;
  }
  d->position = p;
  return QEL_OK;
}

int32_t ZphReverbSetRate(ZphReverb* r, int32_t rate) {
  if (r == nullptr) return QEL_ERR_INVALID_ARG;
  if (rate != 48000 && rate != 44100) return QEL_ERR_UNSUPPORTED;
  const bool is48 = rate == 48000;
  for (int32_t k = 0; k < ZPH_REVERB_STAGES; ++k) {
    const StageRow& row = kStages[k];
    ZphReverbAllpassStage* sides[2] = {&r->stages[k], &r->stages[ZPH_REVERB_STAGES + k]};
    const int32_t lengths[2] = {is48 ? row.left48 : row.left44, is48 ? row.right48 : row.right44};
    for (int side = 0; side < 2; ++side) {
      ZphReverbAllpassStage* st = sides[side];
      st->length = lengths[side];
      st->a = row.a;
      st->b = row.b;
      st->position = 0;
      std::memset(st->buffer, 0, static_cast<size_t>(st->length) * sizeof(float));
    }
  }
  for (ZphReverbCrossDelay& d : r->cross) {
    d.length = is48 ? kCross48 : kCross44;
    d.position = 0;
    std::memset(d.buffer, 0, ZPH_REVERB_CROSS_LENGTH * sizeof(float));
  }
  return QEL_OK;
}

int32_t ZphReverbInit(ZphReverb** reverb, void* memory) {
  if (reverb == nullptr || memory == nullptr) return QEL_ERR_INVALID_ARG;
  if (reinterpret_cast<uintptr_t>(memory) % 8 != 0) return QEL_ERR_MISALIGNED;
  std::memset(memory, 0, sizeof(ZphReverb));
  auto* r = static_cast<ZphReverb*>(memory);

  // Each stage owns a slice sized for its 48 kHz length, the longest it takes.
  float* left = r->leftBuffers;
  float* right = r->rightBuffers;
  for (int32_t k = 0; k < ZPH_REVERB_STAGES; ++k) {
    r->stages[k].buffer = left;
    r->stages[ZPH_REVERB_STAGES + k].buffer = right;
    left += kStages[k].left48;
    right += kStages[k].right48;
  }
  r->cross[0].buffer = r->crossBuffers[0];
  r->cross[1].buffer = r->crossBuffers[1];

  r->rate = kDefaultRate;
  r->level = std::bit_cast<float>(kDefaultLevelBits);
  r->cutoff = kDefaultCutoff;
  for (ZphReverbLowpassSection& s : r->lowpass) ZphReverbLowpass(&s, kDefaultCutoff, kDefaultRate);
  ZphReverbSetRate(r, kDefaultRate);
  *reverb = r;
  return QEL_OK;
}

int32_t ZphReverbClear(ZphReverb* r) {
  if (r == nullptr) return QEL_ERR_INVALID_ARG;
  for (ZphReverbLowpassSection& s : r->lowpass) {
    s.x1 = 0.0f;
    s.y1 = 0.0f;
  }
  for (ZphReverbCrossDelay& d : r->cross) std::memset(d.buffer, 0, ZPH_REVERB_CROSS_LENGTH * sizeof(float));
  for (ZphReverbAllpassStage& st : r->stages) {
    std::memset(st.buffer, 0, static_cast<size_t>(st.length) * sizeof(float));
  }
  return QEL_OK;
}

int32_t ZphReverbSetCutoff(ZphReverb* r, int32_t cutOffHz, int32_t rate) {
  if (r == nullptr || rate < 1) return QEL_ERR_INVALID_ARG;
  r->cutoff = cutOffHz;
  for (ZphReverbLowpassSection& s : r->lowpass) ZphReverbLowpass(&s, cutOffHz, rate);
  return QEL_OK;
}

int32_t ZphReverbSetLevel(ZphReverb* r, int32_t value) {
  if (r == nullptr) return QEL_ERR_INVALID_ARG;
  r->level = static_cast<float>(value) / 65536.0f;
  return QEL_OK;
}

int32_t ZphReverbChangeRate(ZphReverb* r, int32_t rate) {
  if (r == nullptr || rate < 1) return QEL_ERR_INVALID_ARG;
  for (ZphReverbLowpassSection& s : r->lowpass) ZphReverbLowpass(&s, r->cutoff, rate);
  const int32_t st = ZphReverbSetRate(r, rate);
  if (st == QEL_OK) r->rate = rate;
  return st;
}

int32_t ZphReverbProcess(ZphReverb* r, float* const* outputs, int32_t n, float* work) {
  if (r == nullptr || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || n < 0 ||
      (work == nullptr && n > 0)) {
    return QEL_ERR_INVALID_ARG;
  }
  if (r->level == 0.0f || n == 0) return QEL_OK;

  float g = r->level;
  if (r->rate != 48000) g = g * static_cast<float>(r->rate) / 48000.0f;

  float* outL = outputs[0];
  float* outR = outputs[1];
  float* wL = work;
  float* wR = work + n;
  const float inputSum = ScaleCopy(wL, outL, g, n) + ScaleCopy(wR, outR, g, n);
  int32_t st = ZphReverbLowpassProcess(&r->lowpass[0], wL, n);
  if (st < 0) return st;
  st = ZphReverbLowpassProcess(&r->lowpass[1], wR, n);
  if (st < 0) return st;
  for (int32_t k = 0; k < ZPH_REVERB_STAGES; ++k) {
    st = ZphReverbAllpassProcess(&r->stages[k], wL, n);
    if (st < 0) return st;
    st = ZphReverbAllpassProcess(&r->stages[ZPH_REVERB_STAGES + k], wR, n);
    if (st < 0) return st;
  }
  AddInto(outL, wL, n);
  AddInto(outR, wR, n);
  ScaleInPlace(wL, kCrossGain, n);
  ScaleInPlace(wR, kCrossGain, n);
  st = ZphReverbDelayProcess(&r->cross[0], wL, n);
  if (st < 0) return st;
  st = ZphReverbDelayProcess(&r->cross[1], wR, n);
  if (st < 0) return st;
  AddInto(outR, wL, n);
  AddInto(outL, wR, n);
  if (inputSum <= kTinyState || !(inputSum < kHugeInput)) CleanAllState(r);
  return QEL_OK;
}
